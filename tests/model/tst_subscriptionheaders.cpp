#include "model/subscriptionheaders.h"

#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;

namespace {

QString u16(const char16_t *text)
{
    return QString::fromUtf16(text);
}

DeviceInfo sampleDevice()
{
    DeviceInfo device;
    device.hwid = u"0123456789abcdef0123456789abcdef"_s;
    device.os = u"Linux"_s;
    device.osVersion = u16(u"Debian GNU/Linux 12 (6.1.0-18-amd64)");
    device.model = u"LENOVO 20XW"_s;
    device.appVersion = u"0.5.8"_s;
    return device;
}

// A UTF-8 text as it arrives when each byte is taken as one Latin-1 character.
QString asLatin1Bytes(const QString &text)
{
    return QString::fromLatin1(text.toUtf8());
}

using Pairs = QList<QPair<QString, QString>>;

} // namespace

class TestSubscriptionHeaders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void requestHeaders_data();
    void requestHeaders();
    void userinfo_data();
    void userinfo();
    void title_data();
    void title();
    void intervalLinksAndAnnounce();
    void deviceLimit_data();
    void deviceLimit();
    void hostileValuesStayBounded();
    void isHttpUrl_data();
    void isHttpUrl();
};

void TestSubscriptionHeaders::requestHeaders_data()
{
    QTest::addColumn<DeviceInfo>("device");
    QTest::addColumn<QString>("userAgent");
    QTest::addColumn<bool>("hwidEnabled");
    QTest::addColumn<Pairs>("expected");

    const DeviceInfo device = sampleDevice();
    const QString defaultUa = u"RirevIZO/0.5.8 (Linux)"_s;
    const Pairs basic{{"User-Agent", defaultUa}, {"Accept", "*/*"}};
    const Pairs all = basic + Pairs{{"x-hwid", device.hwid},
                                    {"x-device-os", "Linux"},
                                    {"x-ver-os", "Debian GNU/Linux 12 (6.1.0-18-amd64)"},
                                    {"x-device-model", "LENOVO 20XW"}};

    QTest::addRow("default agent, device headers") << device << QString() << true << all;
    QTest::addRow("blank agent counts as empty") << device << u16(u" \u00A0\t") << false << basic;
    QTest::addRow("own agent trimmed")
        << device << " Custom/1 " << false << Pairs{{"User-Agent", "Custom/1"}, {"Accept", "*/*"}};
    DeviceInfo noHwid = device;
    noHwid.hwid.clear();
    QTest::addRow("empty hwid") << noHwid << QString() << true << basic;
    DeviceInfo sparse = device;
    sparse.osVersion.clear();
    sparse.model = u"  "_s + QChar(0) + u16(u"Тест\u00A0PC\t ");
    QTest::addRow("empty os version, cleaned model")
        << sparse << QString() << true
        << basic +
               Pairs{{"x-hwid", device.hwid}, {"x-device-os", "Linux"}, {"x-device-model", "PC"}};
    DeviceInfo noModel = device;
    noModel.model.clear();
    QTest::addRow("empty model") << noModel << QString() << true << all.mid(0, 5);
    QTest::addRow("line breaks in own agent")
        << device << "Custom/1\r\nX-Injected: 1\n"
        << false << Pairs{{"User-Agent", "Custom/1X-Injected: 1"}, {"Accept", "*/*"}};
    QTest::addRow("agent of control characters only") << device << "\r\n\t\x7f" << false << basic;
    DeviceInfo broken = device;
    broken.hwid += u"\r\nX-Injected: 1"_s;
    broken.os = u"Linux\r\n"_s;
    broken.appVersion = u"0.5.8\n"_s;
    QTest::addRow("line breaks in device values")
        << broken << QString() << true
        << Pairs{{"User-Agent", defaultUa},
                 {"Accept", "*/*"},
                 {"x-hwid", device.hwid + "X-Injected: 1"},
                 {"x-device-os", "Linux"},
                 {"x-ver-os", "Debian GNU/Linux 12 (6.1.0-18-amd64)"},
                 {"x-device-model", "LENOVO 20XW"}};
}

void TestSubscriptionHeaders::requestHeaders()
{
    QFETCH(DeviceInfo, device);
    QFETCH(QString, userAgent);
    QFETCH(bool, hwidEnabled);
    AppSettings settings;
    settings.subUserAgent = userAgent;
    settings.hwidEnabled = hwidEnabled;
    QTEST(subscriptionRequestHeaders(device, settings), "expected");
}

void TestSubscriptionHeaders::userinfo_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<qint64>("upload");   // -1: absent
    QTest::addColumn<qint64>("download"); // -1: absent
    QTest::addColumn<qint64>("total");    // -1: absent
    QTest::addColumn<qint64>("expire");   // -1: absent

    QTest::addRow("mixed good and bad")
        << "upload=1; download=2.5; total=-1; expire=9007199254740992; foo=3; junk" << 1LL << 2LL
        << -1LL << -1LL;
    QTest::addRow("upper-case key, spaces")
        << " UPLOAD = 5 ;Total=1e3" << 5LL << -1LL << 1000LL << -1LL;
    QTest::addRow("largest exact integer")
        << "expire=9007199254740991;download=9007199254740991.0;total=9007199254740992.0" << -1LL
        << 9007199254740991LL << -1LL << 9007199254740991LL;
    QTest::addRow("repeated key overwrites") << "upload=1;upload=7" << 7LL << -1LL << -1LL << -1LL;
    QTest::addRow("non-finite and words")
        << "upload=NaN;download=Infinity;total=abc;expire=" << -1LL << -1LL << -1LL << -1LL;
    QTest::addRow("zero kept") << "total=0;expire=0.9" << -1LL << -1LL << 0LL << 0LL;
    QTest::addRow("blank header") << "   " << -1LL << -1LL << -1LL << -1LL;
}

void TestSubscriptionHeaders::userinfo()
{
    QFETCH(QString, value);
    const SubscriptionInfo info = parseSubscriptionHeaders({{u"subscription-userinfo"_s, value}});
    const auto orAbsent = [](const std::optional<qint64> &v) { return v.value_or(-1); };
    QTEST(orAbsent(info.upload), "upload");
    QTEST(orAbsent(info.download), "download");
    QTEST(orAbsent(info.total), "total");
    QTEST(orAbsent(info.expire), "expire");
}

void TestSubscriptionHeaders::title_data()
{
    QTest::addColumn<HeaderMap>("headers");
    QTest::addColumn<QString>("title"); // "<absent>" when none

    const QString absent = u"<absent>"_s;
    const auto title = [](const QString &v) { return HeaderMap{{"profile-title", v}}; };
    const auto disposition = [](const QString &v) { return HeaderMap{{"content-disposition", v}}; };

    QTest::addRow("base64") << title("base64:0J/RgNC40LLQtdGC") << u16(u"Привет");
    QTest::addRow("BASE64 prefix any case") << title(" BaSe64:0J/RgNC40LLQtdGC ") << u16(u"Привет");
    QTest::addRow("invalid base64 kept") << title("BASE64:!!") << "BASE64:!!";
    QTest::addRow("percent-encoded") << title("%D0%9C%D0%BE%D0%B9%20VPN") << u16(u"Мой VPN");
    QTest::addRow("UTF-8 read as Latin-1 repaired")
        << title(asLatin1Bytes(u16(u"Мой VPN"))) << u16(u"Мой VPN");
    QTest::addRow("real Latin-1 kept") << title(u16(u"Caf\u00E9")) << u16(u"Caf\u00E9");
    QTest::addRow("controls stripped") << title(u16(u"\u202EName\u0007\tX")) << u"NameX"_s;
    QTest::addRow("control characters only") << title(u16(u"\u0001\u0002\u200E")) << absent;
    QTest::addRow("blank title falls back")
        << HeaderMap{{"profile-title", "  "}, {"content-disposition", "filename=a.txt"}} << "a.txt";
    QTest::addRow("title present ignores disposition")
        << HeaderMap{{"profile-title", "\x01"}, {"content-disposition", "filename=a.txt"}}
        << absent;
    QTest::addRow("filename* utf-8")
        << disposition("attachment; filename*=UTF-8''%D0%A1%D0%B0%D0%B9%D1%82.txt")
        << u16(u"Сайт.txt");
    QTest::addRow("quoted filename")
        << disposition("attachment; filename=\"list.yaml\"") << "list.yaml";
    QTest::addRow("plain filename ends at quote or semicolon")
        << disposition("attachment; filename=list.yaml; size=3") << "list.yaml";
    QTest::addRow("filename* wins")
        << disposition("attachment; filename=\"old.txt\"; filename*=utf-8''new%20one.txt")
        << "new one.txt";
    QTest::addRow("filename* with other charset keeps prefix")
        << disposition("attachment; filename*=iso-8859-1'en'x.txt") << "iso-8859-1'en'x.txt";
    QTest::addRow("empty filename* passed over")
        << disposition("attachment; filename*=; filename=\"b.txt\"") << "b.txt";
    QTest::addRow("empty quoted filename passed over")
        << disposition("filename=\"\"; FILENAME=c.txt") << "c.txt";
    QTest::addRow("no filename") << disposition("attachment") << absent;
    QTest::addRow("nothing") << HeaderMap{} << absent;
}

void TestSubscriptionHeaders::title()
{
    QFETCH(HeaderMap, headers);
    QTEST(parseSubscriptionHeaders(headers).title.value_or(u"<absent>"_s), "title");
}

void TestSubscriptionHeaders::intervalLinksAndAnnounce()
{
    const auto interval = [](const QString &v) {
        return parseSubscriptionHeaders({{u"profile-update-interval"_s, v}}).updateInterval;
    };
    QCOMPARE(interval(u"24"_s), std::optional<qint64>(24));
    QCOMPARE(interval(u" 24 "_s), std::optional<qint64>(24));
    for (const char *bad : {"0", "-3", "12h", "", "1.5"})
        QVERIFY2(!interval(QString::fromLatin1(bad)), bad);

    const SubscriptionInfo links = parseSubscriptionHeaders({
        {u"support-url"_s, u" tg://resolve?domain=x "_s},
        {u"profile-web-page-url"_s, u"https://example.org/p"_s},
    });
    QCOMPARE(links.supportUrl, std::optional<QString>(u"tg://resolve?domain=x"_s));
    QCOMPARE(links.webPageUrl, std::optional<QString>(u"https://example.org/p"_s));
    for (const char *bad : {"ftp://x", "HTTPS://x", "javascript:alert(1)", "http:/x"}) {
        const SubscriptionInfo info =
            parseSubscriptionHeaders({{u"support-url"_s, QString::fromLatin1(bad)}});
        QVERIFY2(!info.supportUrl, bad);
    }

    const SubscriptionInfo announce =
        parseSubscriptionHeaders({{u"announce"_s, u"base64:0J/RgNC40LLQtdGCCgrQnNC40YAHIA=="_s}});
    QCOMPARE(announce.announce, std::optional<QString>(u16(u"Привет\n\nМир")));
    QVERIFY(!parseSubscriptionHeaders({{u"announce"_s, u"%0A%0A"_s}}).announce);
}

void TestSubscriptionHeaders::deviceLimit_data()
{
    QTest::addColumn<HeaderMap>("headers");
    QTest::addColumn<bool>("limited");
    QTest::addRow("reached true") << HeaderMap{{"x-hwid-max-devices-reached", "true"}} << true;
    QTest::addRow("reached 0, limit yes")
        << HeaderMap{{"x-hwid-max-devices-reached", "0"}, {"x-hwid-limit", "yes"}} << true;
    QTest::addRow("reached 1, limit false")
        << HeaderMap{{"x-hwid-max-devices-reached", "1"}, {"x-hwid-limit", "false"}} << true;
    QTest::addRow("limit TRUE") << HeaderMap{{"x-hwid-limit", "TRUE"}} << false;
    QTest::addRow("limit True") << HeaderMap{{"x-hwid-limit", "True"}} << true;
    QTest::addRow("none") << HeaderMap{} << false;
}

void TestSubscriptionHeaders::deviceLimit()
{
    QFETCH(HeaderMap, headers);
    QTEST(parseSubscriptionHeaders(headers).hwidLimited, "limited");
}

void TestSubscriptionHeaders::hostileValuesStayBounded()
{
    // Large values of every kind give results no longer than the input, without
    // control characters, and in linear time.
    const qsizetype size = 1 << 18;
    const QString controls(size, QChar(0x0001));
    const QString semicolons = u"filename*=;"_s.repeated(size / 11);
    const QString latin1(size, QChar(0x00C3));
    const QString percents = u"%D0%"_s.repeated(size / 4);
    const QString base64 = u"base64:"_s + u"0JEH"_s.repeated(size / 4);
    HeaderMap headers{{"subscription-userinfo", u"upload=1;"_s.repeated(size / 9)},
                      {"content-disposition", semicolons + u"filename="_s + latin1},
                      {"announce", controls + percents},
                      {"support-url", u"https://"_s + controls}};
    SubscriptionInfo info = parseSubscriptionHeaders(headers);
    QVERIFY(info.title && info.title->size() == size);
    QVERIFY(info.announce && info.announce->size() == percents.size());
    QVERIFY(info.supportUrl); // taken as sent; the caller's URL policy judges it
    QCOMPARE(info.upload, std::optional<qint64>(1));

    headers.insert(u"profile-title"_s, base64);
    info = parseSubscriptionHeaders(headers);
    QCOMPARE(info.title, std::optional<QString>(u16(u"Б").repeated(size / 4)));
}

void TestSubscriptionHeaders::isHttpUrl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");

    QTest::addRow("plain") << "http://a" << true;
    QTest::addRow("https with backslashes") << "HTTPS:\\\\a" << true;
    QTest::addRow("mixed slashes") << "hTtP:/\\a/b" << true;
    QTest::addRow("one slash") << "http:/a" << false;
    QTest::addRow("ftp") << "ftp://a" << false;
    QTest::addRow("no host") << "http://" << false;
    QTest::addRow("no host before path") << "http:///x" << false;
    QTest::addRow("userinfo") << "http://u@h" << true;
    QTest::addRow("two @") << "http://u@v@h" << false;
    QTest::addRow("empty host after @") << "http://u@" << false;
    QTest::addRow("ipv6 with port and path") << "http://[::1]:80/x" << true;
    QTest::addRow("unclosed ipv6") << "http://[::1" << false;
    QTest::addRow("zone") << "http://[fe80::1%25eth0]" << true;
    QTest::addRow("zone with bad escape") << "http://[fe80::1%25eth%zz]" << false;
    QTest::addRow("bad ipv6") << "http://[1::2::3]" << false;
    QTest::addRow("ipvfuture") << "http://[vF.abc]" << true;
    QTest::addRow("ipvfuture without digits") << "http://[v.abc]" << false;
    QTest::addRow("slash inside brackets") << "http://[::1/x]" << false;
    QTest::addRow("plus port") << "http://h:+80" << true;
    QTest::addRow("bad port") << "http://h:8x" << false;
    QTest::addRow("empty port") << "http://h:" << true;
    QTest::addRow("huge digit port") << "http://h:99999999999999999999999" << true;
    QTest::addRow("brackets in plain host") << "http://h[1]" << false;
    QTest::addRow("query ends authority") << "https://h?x=[" << true;
    QTest::addRow("path not examined") << "https://example.org/a b@c" << true;
}

void TestSubscriptionHeaders::isHttpUrl()
{
    QFETCH(QString, text);
    QTEST(zorta::isHttpUrl(text), "accepted");
}

QTEST_GUILESS_MAIN(TestSubscriptionHeaders)
#include "tst_subscriptionheaders.moc"
