#include "model/urlpolicy.h"

#include <QTest>

using namespace zorta;

class TestUrlPolicy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void strictHttpsHost_data();
    void strictHttpsHost();
    void isDeviceIdHeader_data();
    void isDeviceIdHeader();
    void isPublicHttpsUrl_data();
    void isPublicHttpsUrl();
    void isTrustedHost_data();
    void isTrustedHost();
    void isTrustedHttpsUrl_data();
    void isTrustedHttpsUrl();
};

namespace {

QString trusted()
{
    return trustedDomains().constFirst();
}

} // namespace

void TestUrlPolicy::strictHttpsHost_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");

    QTest::addRow("upper-case scheme, port, path, query") << "HTTPS://A.B:8443/x?y"
                                                          << "a.b";
    QTest::addRow("ipv4 literal") << "https://1.2.3.4/"
                                  << "1.2.3.4";
    QTest::addRow("fragment ends authority") << "https://a.b#frag"
                                             << "a.b";
    QTest::addRow("query ends authority") << "https://a.b?q"
                                          << "a.b";
    QTest::addRow("port 1") << "https://a.b:1"
                            << "a.b";
    QTest::addRow("port 65535") << "https://a.b:65535/"
                                << "a.b";
    QTest::addRow("hyphen and digits") << "https://my-host9.example.org/p"
                                       << "my-host9.example.org";
    QTest::addRow("single label") << "https://localhost/"
                                  << "localhost";

    QTest::addRow("scheme alone") << "https://"
                                  << "";
    QTest::addRow("empty authority") << "https:///x"
                                     << "";
    QTest::addRow("port 0") << "https://a.b:0"
                            << "";
    QTest::addRow("port 65536") << "https://a.b:65536"
                                << "";
    QTest::addRow("empty port") << "https://a.b:"
                                << "";
    QTest::addRow("six-digit port") << "https://a.b:000443"
                                    << "";
    QTest::addRow("signed port") << "https://a.b:+443"
                                 << "";
    QTest::addRow("two colons") << "https://a.b:1:2"
                                << "";
    QTest::addRow("user info") << "https://u@a.b/"
                               << "";
    QTest::addRow("user and password") << "https://u:p@a.b/"
                                       << "";
    QTest::addRow("leading dot") << "https://.a.b"
                                 << "";
    QTest::addRow("trailing dot") << "https://a.b."
                                  << "";
    QTest::addRow("double dot") << "https://a..b"
                                << "";
    QTest::addRow("underscore") << "https://a_b.c"
                                << "";
    QTest::addRow("percent escape in host") << "https://a%62.c/"
                                            << "";
    QTest::addRow("ipv6 literal") << "https://[2001:db8::1]/"
                                  << "";
    QTest::addRow("space in path") << "https://a.b/x y"
                                   << "";
    QTest::addRow("leading space") << " https://a.b/"
                                   << "";
    QTest::addRow("cyrillic in host") << QString::fromUtf8("https://пример.рф/") << "";
    QTest::addRow("cyrillic in path") << QString::fromUtf8("https://a.b/путь") << "";
    QTest::addRow("backslash in path") << "https://a.b/x\\y"
                                       << "";
    QTest::addRow("backslash before host") << "https:\\\\a.b/"
                                           << "";
    QTest::addRow("tab") << "https://a.b/\t"
                         << "";
    QTest::addRow("http") << "http://a.b/"
                          << "";
    QTest::addRow("no scheme") << "a.b/x"
                               << "";
    QTest::addRow("other scheme") << "ftp://a.b/"
                                  << "";
}

void TestUrlPolicy::strictHttpsHost()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QCOMPARE(zorta::strictHttpsHost(text), host);
}

void TestUrlPolicy::isDeviceIdHeader_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("expected");
    QTest::addRow("X-HWID") << "X-HWID" << true;
    QTest::addRow("x-hwid") << "x-hwid" << true;
    QTest::addRow("x-device-os") << "x-device-os" << true;
    QTest::addRow("X-Device-Model") << "X-Device-Model" << true;
    QTest::addRow("X-VER-OS") << "X-VER-OS" << true;
    QTest::addRow("x-device without dash") << "x-device" << false;
    QTest::addRow("x-hwid-suffix") << "x-hwid2" << false;
    QTest::addRow("User-Agent") << "User-Agent" << false;
    QTest::addRow("Accept") << "Accept" << false;
    QTest::addRow("empty") << "" << false;
}

void TestUrlPolicy::isDeviceIdHeader()
{
    QFETCH(QString, name);
    QFETCH(bool, expected);
    QCOMPARE(zorta::isDeviceIdHeader(name), expected);
}

void TestUrlPolicy::isPublicHttpsUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("expected");
    QTest::addRow("public name") << "https://sub.example.com/path?x=1" << true;
    QTest::addRow("upper-case scheme") << "HTTPS://example.com/" << true;
    QTest::addRow("public ipv4") << "https://8.8.8.8/" << true;
    QTest::addRow("public ipv6") << "https://[2606:4700:4700::1111]/" << true;
    QTest::addRow("private ipv4") << "https://10.0.0.1/" << false;
    QTest::addRow("loopback") << "https://127.0.0.1:8443/" << false;
    QTest::addRow("cgnat") << "https://100.64.1.1/" << false;
    QTest::addRow("link-local ipv6") << "https://[fe80::1]/" << false;
    QTest::addRow("unique-local ipv6") << "https://[fd00::1]/" << false;
    QTest::addRow("single label") << "https://router/" << false;
    QTest::addRow("under .local") << "https://printer.local/" << false;
    QTest::addRow("localhost") << "https://localhost/" << false;
    QTest::addRow("http public") << "http://example.com/" << false;
    QTest::addRow("no scheme") << "example.com" << false;
    QTest::addRow("empty") << "" << false;
}

void TestUrlPolicy::isPublicHttpsUrl()
{
    QFETCH(QString, url);
    QFETCH(bool, expected);
    QCOMPARE(zorta::isPublicHttpsUrl(QUrl(url)), expected);
}

void TestUrlPolicy::isTrustedHost_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("expected");
    const QString t = trusted();
    QTest::addRow("the domain") << t << true;
    QTest::addRow("upper case") << t.toUpper() << true;
    QTest::addRow("subdomain") << "sub." + t << true;
    QTest::addRow("deeper subdomain, any case") << "A.B." + t.toUpper() << true;
    QTest::addRow("same letters without dot") << "evil" + t << false;
    QTest::addRow("trailing dot") << t + "." << false;
    QTest::addRow("domain as a prefix") << t + ".evil.com" << false;
    QTest::addRow("other") << "example.com" << false;
    QTest::addRow("empty") << "" << false;
}

void TestUrlPolicy::isTrustedHost()
{
    QFETCH(QString, host);
    QFETCH(bool, expected);
    QCOMPARE(zorta::isTrustedHost(host), expected);
}

void TestUrlPolicy::isTrustedHttpsUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("expected");
    const QString t = trusted();
    QTest::addRow("path and query") << "https://" + t + "/releases/latest.json?ch=stable" << true;
    QTest::addRow("subdomain and port") << "https://dl." + t + ":8443/a" << true;
    QTest::addRow("user info") << "https://user@" + t + "/" << false;
    QTest::addRow("port 0") << "https://" + t + ":0/" << false;
    QTest::addRow("port 70000") << "https://" + t + ":70000/" << false;
    QTest::addRow("plain http") << "http://" + t + "/" << false;
    QTest::addRow("look-alike host") << "https://" + t + ".evil.com/" << false;
    QTest::addRow("trusted name in path") << "https://evil.com/" + t << false;
    QTest::addRow("backslash trick") << "https://evil.com\\@" + t + "/" << false;
    QTest::addRow("empty") << "" << false;
}

void TestUrlPolicy::isTrustedHttpsUrl()
{
    QFETCH(QString, url);
    QFETCH(bool, expected);
    QCOMPARE(zorta::isTrustedHttpsUrl(url), expected);
}

QTEST_GUILESS_MAIN(TestUrlPolicy)
#include "tst_urlpolicy.moc"
