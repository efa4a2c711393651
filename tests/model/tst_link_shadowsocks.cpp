#include "linktestutil.h"

#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;
using namespace zorta::test;

class TestShadowsocksLink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void bothUserinfoFormsAgree();
};

void TestShadowsocksLink::parse_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("expected");

    // "aes-256-gcm:secret"
    QTest::addRow("base64 userinfo")
        << "ss://YWVzLTI1Ni1nY206c2VjcmV0@203.0.113.5:8388#Home"
        << R"({"name":"Home","protocol":"shadowsocks","server":"203.0.113.5","port":8388,
              "method":"aes-256-gcm","password":"secret"})";
    // "chacha20-ietf-poly1305:pä?ss", URL-safe alphabet, no padding
    QTest::addRow("url-safe base64 userinfo")
        << "ss://Y2hhY2hhMjAtaWV0Zi1wb2x5MTMwNTpww6Q_c3M@h.example:443"
        << R"({"name":"h.example:443","protocol":"shadowsocks","server":"h.example","port":443,
              "method":"chacha20-ietf-poly1305","password":"pä?ss"})";
    QTest::addRow("percent-encoded userinfo")
        << "ss://aes-128-gcm:s%40cret%3A1@h.example:8388"
        << R"({"name":"h.example:8388","protocol":"shadowsocks","server":"h.example",
              "port":8388,"method":"aes-128-gcm","password":"s@cret:1"})";
    QTest::addRow("escaped colon separates")
        << "ss://aes-128-gcm%3Apw@h.example:8388"
        << R"({"name":"h.example:8388","protocol":"shadowsocks","server":"h.example",
              "port":8388,"method":"aes-128-gcm","password":"pw"})";
    QTest::addRow("cipher lower-cased, empty password kept")
        << "ss://AES-256-GCM:@[2001:db8::1]:8388#v6"
        << R"({"name":"v6","protocol":"shadowsocks","server":"2001:db8::1","port":8388,
              "method":"aes-256-gcm","password":""})";
    QTest::addRow("password with colons")
        << "ss://rc4-md5:a:b:c@h.example:1"
        << R"({"name":"h.example:1","protocol":"shadowsocks","server":"h.example","port":1,
              "method":"rc4-md5","password":"a:b:c"})";
    // "YWJj" is base64 of "abc": decodes, but without ':'; read plainly it has none either.
    QTest::addRow("base64 without colon") << "ss://YWJj@h.example:8388"
                                          << "error: Shadowsocks: нет шифра/пароля";
    QTest::addRow("plain without colon") << "ss://just-a-password@h.example:8388"
                                         << "error: Shadowsocks: нет шифра/пароля";
    // Exported by a panel that percent-encodes the base64 padding:
    // "2022-blake3-aes-128-gcm:q7D74AV8BFV4QI75ejU/gMubXDxz12G+/Sj7EIrLvBw=:/mIN2/oJYG0IlvFbP5PK9VhFryS89tf1D+q8IDus04U="
    QTest::addRow("base64 with escaped padding")
        << "ss://MjAyMi1ibGFrZTMtYWVzLTEyOC1nY206cTdENzRBVjhCRlY0UUk3NWVqVS9nTXViWER4ejEyRysvU2o3"
           "RUlyTHZCdz06L21JTjIvb0pZRzBJbHZGYlA1UEs5VmhGcnlTODl0ZjFEK3E4SUR1czA0VT0%3D"
           "@10.20.30.40:54321#sample-tag"
        << R"({"name":"sample-tag","protocol":"shadowsocks","server":"10.20.30.40","port":54321,
              "method":"2022-blake3-aes-128-gcm",
              "password":"q7D74AV8BFV4QI75ejU/gMubXDxz12G+/Sj7EIrLvBw=:/mIN2/oJYG0IlvFbP5PK9VhFryS89tf1D+q8IDus04U="})";
    // "aes-256-gcm:secret" with escaped digits and no padding
    QTest::addRow("base64 with escaped digits")
        << "ss://YWVzLTI1Ni1nY206c2VjcmV%30@h.example:8388"
        << R"({"name":"h.example:8388","protocol":"shadowsocks","server":"h.example","port":8388,
              "method":"aes-256-gcm","password":"secret"})";
    // "YWJj%3D%3D" reads "YWJj==", base64 of "abc": no ':' either way.
    QTest::addRow("escaped base64 without colon") << "ss://YWJj%3D%3D@h.example:8388"
                                                  << "error: Shadowsocks: нет шифра/пароля";
    // A plain password that happens to look like escaped base64 stays plain.
    QTest::addRow("plain credentials with escapes")
        << "ss://aes-128-gcm:YWJj%3D@h.example:8388"
        << R"({"name":"h.example:8388","protocol":"shadowsocks","server":"h.example","port":8388,
              "method":"aes-128-gcm","password":"YWJj="})";
    QTest::addRow("missing port") << "ss://aes-128-gcm:pw@h.example"
                                  << "error: некорректный порт «»";
    QTest::addRow("port zero") << "ss://aes-128-gcm:pw@h.example:0"
                               << "error: некорректный порт «0»";
    QTest::addRow("empty host") << "ss://aes-128-gcm:pw@:8388"
                                << "error: в ссылке нет адреса сервера";

    // Plugins
    QTest::addRow("plugin with options")
        << "ss://YWVzLTI1Ni1nY206c2VjcmV0@h.example:8388/"
           "?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Dh1#P"
        << R"({"name":"P","protocol":"shadowsocks","server":"h.example","port":8388,
              "method":"aes-256-gcm","password":"secret","pluginName":"obfs-local",
              "pluginOpts":"obfs=http;obfs-host=h1"})";
    QTest::addRow("simple-obfs renamed")
        << "ss://aes-128-gcm:pw@h.example:8388?plugin=simple-obfs;obfs=tls"
        << R"({"name":"h.example:8388","protocol":"shadowsocks","server":"h.example",
              "port":8388,"method":"aes-128-gcm","password":"pw","pluginName":"obfs-local",
              "pluginOpts":"obfs=tls"})";
    QTest::addRow("other names kept")
        << "ss://aes-128-gcm:pw@h.example:8388?plugin=Simple-Obfs"
        << R"({"name":"h.example:8388","protocol":"shadowsocks","server":"h.example",
              "port":8388,"method":"aes-128-gcm","password":"pw","pluginName":"Simple-Obfs"})";
    QTest::addRow("plugin without options")
        << "ss://aes-128-gcm:pw@h.example:8388?plugin=v2ray-plugin"
        << R"({"name":"h.example:8388","protocol":"shadowsocks","server":"h.example",
              "port":8388,"method":"aes-128-gcm","password":"pw","pluginName":"v2ray-plugin"})";
    QTest::addRow("plugin with empty options")
        << "ss://aes-128-gcm:pw@h.example:8388?plugin=obfs-local%3B"
        << R"({"name":"h.example:8388","protocol":"shadowsocks","server":"h.example",
              "port":8388,"method":"aes-128-gcm","password":"pw","pluginName":"obfs-local",
              "pluginOpts":""})";
    QTest::addRow("empty plugin ignored")
        << "ss://aes-128-gcm:pw@h.example:8388?plugin="
        << R"({"name":"h.example:8388","protocol":"shadowsocks","server":"h.example",
              "port":8388,"method":"aes-128-gcm","password":"pw"})";

    // The older form: everything but the name is base64.
    // "aes-256-gcm:secret@198.51.100.7:8388"
    QTest::addRow("older form")
        << "ss://YWVzLTI1Ni1nY206c2VjcmV0QDE5OC41MS4xMDAuNzo4Mzg4#Old%20one"
        << R"({"name":"Old one","protocol":"shadowsocks","server":"198.51.100.7","port":8388,
              "method":"aes-256-gcm","password":"secret"})";
    // "aes-256-gcm:пароль@198.51.100.7:8388": its base64 text holds a '/' digit.
    QTest::addRow("older form with slash digits")
        << "ss://YWVzLTI1Ni1nY2060L/QsNGA0L7Qu9GMQDE5OC41MS4xMDAuNzo4Mzg4"
        << R"({"name":"198.51.100.7:8388","protocol":"shadowsocks","server":"198.51.100.7",
              "port":8388,"method":"aes-256-gcm","password":"пароль"})";
    // "aes-256-gcm:xпароль@198.51.100.7:8388", padded
    QTest::addRow("older form, trailing separator, outer plugin ignored")
        << "ss://YWVzLTI1Ni1nY206eNC/0LDRgNC+0LvRjEAxOTguNTEuMTAwLjc6ODM4OA==/"
           "?plugin=v2ray-plugin#N"
        << R"({"name":"N","protocol":"shadowsocks","server":"198.51.100.7","port":8388,
              "method":"aes-256-gcm","password":"xпароль"})";
    // "aes-256-gcm:pw@h.example:443/?plugin=obfs-local;obfs=http"
    QTest::addRow("older form with inner plugin")
        << "ss://YWVzLTI1Ni1nY206cHdAaC5leGFtcGxlOjQ0My8/cGx1Z2luPW9iZnMtbG9jYWw7b2Jmcz1odHRw#I"
        << R"({"name":"I","protocol":"shadowsocks","server":"h.example","port":443,
              "method":"aes-256-gcm","password":"pw","pluginName":"obfs-local",
              "pluginOpts":"obfs=http"})";
    QTest::addRow("older form not base64") << "ss://not*base64#x"
                                           << "error: Shadowsocks: не удалось разобрать ссылку";
    QTest::addRow("older form empty") << "ss://#x"
                                      << "error: Shadowsocks: не удалось разобрать ссылку";
    // "pw@h.example:443"
    QTest::addRow("older form without cipher") << "ss://cHdAaC5leGFtcGxlOjQ0Mw=="
                                               << "error: Shadowsocks: нет шифра/пароля";
    // "abc"
    QTest::addRow("older form without userinfo") << "ss://YWJj"
                                                 << "error: Shadowsocks: нет шифра/пароля";
    // "aes-256-gcm:pw@h.example:99999"
    QTest::addRow("older form bad inner port") << "ss://YWVzLTI1Ni1nY206cHdAaC5leGFtcGxlOjk5OTk5"
                                               << "error: некорректный порт «99999»";
}

void TestShadowsocksLink::parse()
{
    QFETCH(QString, link);
    QFETCH(QString, expected);
    QCOMPARE(parsedText(link), expectedText(expected));
}

void TestShadowsocksLink::bothUserinfoFormsAgree()
{
    const QString encoded = parsedText(
        u"ss://YWVzLTI1Ni1nY206c2VjcmV0@h.example:8388?plugin=obfs-local%3Bobfs%3Dhttp#S"_s);
    const QString plain = parsedText(u"ss://aes-256-gcm:secret@h.example:8388?plugin=obfs-local"
                                     "%3Bobfs%3Dhttp#S"_s);
    const QString older = parsedText(u"ss://YWVzLTI1Ni1nY206c2VjcmV0QDE5OC41MS4xMDAuNzo4Mzg4#S"_s)
                              .replace(u"198.51.100.7"_s, u"h.example"_s);
    QVERIFY(encoded.startsWith(u'{'));
    QCOMPARE(plain, encoded);
    // The older form carries no plugin here; everything else is the same.
    QJsonObject withoutPlugin = QJsonDocument::fromJson(encoded.toUtf8()).object();
    withoutPlugin.remove(u"pluginName"_s);
    withoutPlugin.remove(u"pluginOpts"_s);
    QCOMPARE(older, compact(withoutPlugin));
}

QTEST_GUILESS_MAIN(TestShadowsocksLink)
#include "tst_link_shadowsocks.moc"
