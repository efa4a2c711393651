#include "linktestutil.h"

#include <QTest>

using namespace zorta;
using namespace zorta::test;

class TestTrojanSocksLink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
};

void TestTrojanSocksLink::parse_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("expected");

    // Trojan
    QTest::addRow("trojan tls by default")
        << "trojan://p%40ss@h.example:443#T"
        << R"({"name":"T","protocol":"trojan","server":"h.example","port":443,
              "password":"p@ss","tls":{}})";
    QTest::addRow("trojan full")
        << "TROJAN://pw@h.example:443?security=tls&sni=s.example&alpn=h2&fp=chrome"
           "&allowInsecure=1&flow=xtls-rprx-vision&type=ws&host=w.example&path=%2Fws"
        << R"({"name":"h.example:443","protocol":"trojan","server":"h.example","port":443,
              "password":"pw","flow":"xtls-rprx-vision","tls":{"sni":"s.example",
              "alpn":["h2"],"fp":"chrome","insecure":true},
              "transport":{"type":"ws","host":"w.example","path":"/ws"}})";
    QTest::addRow("trojan security none")
        << "trojan://pw@h.example:80?security=none&type=grpc&serviceName=svc"
        << R"({"name":"h.example:80","protocol":"trojan","server":"h.example","port":80,
              "password":"pw","transport":{"type":"grpc","serviceName":"svc"}})";
    QTest::addRow("trojan reality")
        << "trojan://pw@h.example:443?security=reality&pbk=KEY&sid=ab"
        << R"({"name":"h.example:443","protocol":"trojan","server":"h.example","port":443,
              "password":"pw","tls":{"fp":"chrome","pbk":"KEY","sid":"ab"}})";
    QTest::addRow("trojan reality without key") << "trojan://pw@h.example:443?security=reality"
                                                << "error: Reality без публичного ключа (pbk)";
    QTest::addRow("trojan bad transport") << "trojan://pw@h.example:443?type=Foo"
                                          << "error: неподдерживаемый транспорт «Foo»";
    QTest::addRow("trojan without password") << "trojan://h.example:443"
                                             << "error: Trojan без пароля";
    QTest::addRow("trojan password checked before port") << "trojan://h.example"
                                                         << "error: Trojan без пароля";
    QTest::addRow("trojan without port") << "trojan://pw@h.example"
                                         << "error: некорректный порт «»";

    // SOCKS
    QTest::addRow("socks without credentials")
        << "socks://h.example:1080"
        << R"({"name":"h.example:1080","protocol":"socks","server":"h.example","port":1080})";
    QTest::addRow("socks5 plain credentials")
        << "SOCKS5://al%40ice:pa%3Ass@h.example:1080#S"
        << R"({"name":"S","protocol":"socks","server":"h.example","port":1080,
              "username":"al@ice","password":"pa:ss"})";
    // "alice:wonder"
    QTest::addRow("socks base64 credentials")
        << "socks://YWxpY2U6d29uZGVy@h.example:1080"
        << R"({"name":"h.example:1080","protocol":"socks","server":"h.example","port":1080,
              "username":"alice","password":"wonder"})";
    // "bob": decodes to a user name alone
    QTest::addRow("socks base64 user only")
        << "socks://Ym9i@h.example:1080"
        << R"({"name":"h.example:1080","protocol":"socks","server":"h.example","port":1080,
              "username":"bob"})";
    QTest::addRow("socks user name that is not base64")
        << "socks://admin@h.example:1080"
        << R"({"name":"h.example:1080","protocol":"socks","server":"h.example","port":1080,
              "username":"admin"})";
    QTest::addRow("socks password only")
        << "socks://:secret@h.example:1080"
        << R"({"name":"h.example:1080","protocol":"socks","server":"h.example","port":1080,
              "password":"secret"})";
    QTest::addRow("socks empty pair")
        << "socks://:@h.example:1080"
        << R"({"name":"h.example:1080","protocol":"socks","server":"h.example","port":1080})";
    QTest::addRow("socks ignores the query")
        << "socks://u:p@h.example:1080?security=tls&type=ws"
        << R"({"name":"h.example:1080","protocol":"socks","server":"h.example","port":1080,
              "username":"u","password":"p"})";
    QTest::addRow("socks without port") << "socks5://u:p@h.example"
                                        << "error: некорректный порт «»";
    QTest::addRow("socks without host") << "socks://u:p@:1080"
                                        << "error: в ссылке нет адреса сервера";
}

void TestTrojanSocksLink::parse()
{
    QFETCH(QString, link);
    QFETCH(QString, expected);
    QCOMPARE(parsedText(link), expectedText(expected));
}

QTEST_GUILESS_MAIN(TestTrojanSocksLink)
#include "tst_link_trojan_socks.moc"
