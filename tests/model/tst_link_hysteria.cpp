#include "linktestutil.h"

#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;
using namespace zorta::test;

class TestHysteriaLink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void optionTypes();
};

void TestHysteriaLink::parse_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("expected");

    // Hysteria2
    QTest::addRow("hy2 minimal")
        << "hy2://h.example:443"
        << R"({"name":"h.example:443","protocol":"hysteria2","server":"h.example","port":443,
              "password":"","tls":{}})";
    QTest::addRow("hysteria2 full")
        << "HYSTERIA2://p%40ss@h.example:8443/?sni=s.example&peer=p.example&alpn=h3,%20h2"
           "&insecure=1&pinSHA256=AB:CD&obfs=salamander&obfs-password=o&mport=20000-30000"
           "&upmbps=50&down=200#Fast"
        << R"({"name":"Fast","protocol":"hysteria2","server":"h.example","port":8443,
              "password":"p@ss","tls":{"sni":"s.example","alpn":["h3","h2"],"insecure":true,
              "pin":"AB:CD"},"opts":{"obfs":"salamander","obfsPassword":"o",
              "ports":"20000-30000","upMbps":50,"downMbps":200}})";
    QTest::addRow("peer and allowInsecure as fallbacks")
        << "hy2://pw@h.example:443?peer=p.example&insecure=&allowInsecure=true"
        << R"({"name":"h.example:443","protocol":"hysteria2","server":"h.example","port":443,
              "password":"pw","tls":{"sni":"p.example","insecure":true}})";
    QTest::addRow("insecure not truthy")
        << "hy2://pw@h.example:443?insecure=TRUE"
        << R"({"name":"h.example:443","protocol":"hysteria2","server":"h.example","port":443,
              "password":"pw","tls":{}})";
    QTest::addRow("port list in the port")
        << "hy2://pw@h.example:443,20000-30000"
        << R"({"name":"h.example:443","protocol":"hysteria2","server":"h.example","port":443,
              "password":"pw","tls":{},"opts":{"ports":"443,20000-30000"}})";
    QTest::addRow("port range in the port")
        << "hy2://pw@h.example:20000-30000"
        << R"({"name":"h.example:20000","protocol":"hysteria2","server":"h.example",
              "port":20000,"password":"pw","tls":{},"opts":{"ports":"20000-30000"}})";
    QTest::addRow("mport wins over the port list")
        << "hy2://pw@h.example:443,20000-30000?mport=40000-41000"
        << R"({"name":"h.example:443","protocol":"hysteria2","server":"h.example","port":443,
              "password":"pw","tls":{},"opts":{"ports":"40000-41000"}})";
    QTest::addRow("ports parameter")
        << "hy2://pw@h.example:443?ports=1000,2000-2100"
        << R"({"name":"h.example:443","protocol":"hysteria2","server":"h.example","port":443,
              "password":"pw","tls":{},"opts":{"ports":"1000,2000-2100"}})";
    QTest::addRow("unusable port list left out")
        << "hy2://pw@h.example:443?mport=abc"
        << R"({"name":"h.example:443","protocol":"hysteria2","server":"h.example","port":443,
              "password":"pw","tls":{}})";
    QTest::addRow("bad first port") << "hy2://pw@h.example:x,443"
                                    << "error: некорректный порт «x,443»";
    QTest::addRow("obfs none")
        << "hy2://pw@h.example:443?obfs=none&obfs-password=o"
        << R"({"name":"h.example:443","protocol":"hysteria2","server":"h.example","port":443,
              "password":"pw","tls":{}})";
    QTest::addRow("obfs NONE is a name")
        << "hy2://pw@h.example:443?obfs=NONE"
        << R"({"name":"h.example:443","protocol":"hysteria2","server":"h.example","port":443,
              "password":"pw","tls":{},"opts":{"obfs":"NONE","obfsPassword":""}})";
    QTest::addRow("obfs without password")
        << "hy2://pw@h.example:443?obfs=salamander&obfsPassword="
        << R"({"name":"h.example:443","protocol":"hysteria2","server":"h.example","port":443,
              "password":"pw","tls":{},"opts":{"obfs":"salamander","obfsPassword":""}})";
    QTest::addRow("obfsPassword spelling")
        << "hy2://pw@h.example:443?obfs=salamander&obfsPassword=k"
        << R"({"name":"h.example:443","protocol":"hysteria2","server":"h.example","port":443,
              "password":"pw","tls":{},"opts":{"obfs":"salamander","obfsPassword":"k"}})";
    QTest::addRow("bandwidth out of range")
        << "hy2://pw@h.example:443?up=0&down=100001"
        << R"({"name":"h.example:443","protocol":"hysteria2","server":"h.example","port":443,
              "password":"pw","tls":{}})";
    QTest::addRow("bandwidth bounds")
        << "hy2://pw@h.example:443?up=1&downmbps=100000"
        << R"({"name":"h.example:443","protocol":"hysteria2","server":"h.example","port":443,
              "password":"pw","tls":{},"opts":{"upMbps":1,"downMbps":100000}})";
    QTest::addRow("bandwidth with units ignored")
        << "hy2://pw@h.example:443?up=50%20mbps&down=-5"
        << R"({"name":"h.example:443","protocol":"hysteria2","server":"h.example","port":443,
              "password":"pw","tls":{}})";

    // Hysteria (version 1)
    QTest::addRow("hysteria defaults")
        << "hysteria://h.example:443"
        << R"({"name":"h.example:443","protocol":"hysteria","server":"h.example","port":443,
              "tls":{},"opts":{"upMbps":20,"downMbps":100}})";
    QTest::addRow("hysteria full")
        << "hysteria://h.example:443?protocol=udp&auth=a%20b&peer=p.example&sni=s.example"
           "&alpn=hysteria&insecure=1&obfsParam=xplus&upmbps=30&downmbps=300#H1"
        << R"({"name":"H1","protocol":"hysteria","server":"h.example","port":443,
              "tls":{"sni":"p.example","alpn":["hysteria"],"insecure":true},
              "opts":{"authStr":"a b","obfs":"xplus","upMbps":30,"downMbps":300}})";
    QTest::addRow("auth parameter wins over userinfo")
        << "hysteria://user%21@h.example:443?auth=param"
        << R"({"name":"h.example:443","protocol":"hysteria","server":"h.example","port":443,
              "tls":{},"opts":{"authStr":"param","upMbps":20,"downMbps":100}})";
    QTest::addRow("auth from userinfo")
        << "hysteria://user%21@h.example:443?sni=s.example"
        << R"({"name":"h.example:443","protocol":"hysteria","server":"h.example","port":443,
              "tls":{"sni":"s.example"},"opts":{"authStr":"user!","upMbps":20,
              "downMbps":100}})";
    QTest::addRow("invalid bandwidth falls back")
        << "hysteria://h.example:443?upmbps=0&downmbps=fast&up=50"
        << R"({"name":"h.example:443","protocol":"hysteria","server":"h.example","port":443,
              "tls":{},"opts":{"upMbps":20,"downMbps":100}})";
    QTest::addRow("faketcp mode") << "hysteria://h.example:443?protocol=faketcp"
                                  << "error: Hysteria: режим «faketcp» не поддерживается "
                                     "(только udp)";
    QTest::addRow("UDP in capitals") << "hysteria://h.example:443?protocol=UDP"
                                     << "error: Hysteria: режим «UDP» не поддерживается "
                                        "(только udp)";
    QTest::addRow("port checked before mode") << "hysteria://h.example?protocol=wechat-video"
                                              << "error: некорректный порт «»";
    QTest::addRow("hysteria port list is not hopping")
        << "hysteria://h.example:443,500-600"
        << R"({"name":"h.example:443","protocol":"hysteria","server":"h.example","port":443,
              "tls":{},"opts":{"upMbps":20,"downMbps":100}})";
}

void TestHysteriaLink::parse()
{
    QFETCH(QString, link);
    QFETCH(QString, expected);
    QCOMPARE(parsedText(link), expectedText(expected));
}

// The generators read these keys by JSON type: numbers must not arrive as strings.
void TestHysteriaLink::optionTypes()
{
    const std::optional<Profile> two = parseLink(
        u"hy2://pw@h.example:443?up=50&down=60&obfs=salamander&mport=1000"_s, ManualGroup);
    QVERIFY(two);
    QVERIFY(two->opts.value(u"upMbps"_s).isDouble());
    QCOMPARE(two->opts.value(u"upMbps"_s).toInt(), 50);
    QVERIFY(two->opts.value(u"downMbps"_s).isDouble());
    QVERIFY(two->opts.value(u"ports"_s).isString());
    QVERIFY(two->opts.value(u"obfsPassword"_s).isString());
    QVERIFY(two->password.has_value());

    const std::optional<Profile> one = parseLink(u"hysteria://h.example:443"_s, ManualGroup);
    QVERIFY(one);
    QVERIFY(one->opts.value(u"upMbps"_s).isDouble());
    QVERIFY(one->opts.value(u"downMbps"_s).isDouble());
    QVERIFY(!one->password.has_value());
}

QTEST_GUILESS_MAIN(TestHysteriaLink)
#include "tst_link_hysteria.moc"
