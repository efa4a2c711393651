#include "update/releasemanifest.h"

#include "model/urlpolicy.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace zorta;
using namespace Qt::StringLiterals;

namespace {

const QString kDigest = u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"_s;
const QString kDigestTar = QString(64, u'7');
const QJsonValue Absent(QJsonValue::Undefined);

// An https address on this build's first trusted domain.
QString trusted(const QString &path)
{
    return u"https://" + trustedDomains().first() + path;
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray withLinux(const QJsonObject &section, const QJsonObject &top = {})
{
    QJsonObject root = top;
    root.insert(u"linux"_s, section);
    return json(root);
}

QJsonObject debSection()
{
    return {{"version", "1.2.3"}, {"url", trusted(u"/z.deb"_s)}, {"sha256", kDigest}};
}

QJsonObject bothSection()
{
    QJsonObject s = debSection();
    s.insert(u"urlTarGz"_s, trusted(u"/z.tar.gz"_s));
    s.insert(u"sha256TarGz"_s, kDigestTar);
    return s;
}

QJsonObject with(QJsonObject object, const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return object;
}

// Nested arrays around a value: depth counts the brackets.
QByteArray nested(int depth)
{
    QByteArray inner = "1";
    for (int i = 1; i < depth; ++i)
        inner = '[' + inner + ']';
    return R"({"x":)" + inner + R"(,"linux":)" + json(debSection()) + "}";
}

} // namespace

class TestReleaseManifest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void sizeLimit();
    void acceptedFields();
    void parseVersion_data();
    void parseVersion();
    void compareVersions_data();
    void compareVersions();
    void sanitizeNotes();
    void jsonValueDisplay_data();
    void jsonValueDisplay();
    void validators();
};

void TestReleaseManifest::parse_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("debianLike");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("sha256");

    const QString linux = u"linux"_s;
    const QString urlMsg = u"ссылка %1 не https или не с сайта сервиса: %2"_s;

    QTest::addRow("depth 8 accepted")
        << nested(8) << linux << true << 0 << QString() << trusted(u"/z.deb"_s) << kDigest;
    QTest::addRow("depth 9 rejected") << nested(9) << linux << true << 3
                                      << u"вложенность JSON больше 8"_s << QString() << QString();
    QTest::addRow("brackets in strings do not count")
        << withLinux(debSection(), {{"x", "[[[[[[[[[[{{{{{"}}) << linux << true << 0 << QString()
        << trusted(u"/z.deb"_s) << kDigest;
    QTest::addRow("not json") << QByteArray("{\"linux\":") << linux << true << 3
                              << u"не JSON: unterminated object"_s << QString() << QString();
    QTest::addRow("top-level array") << QByteArray("[1]") << linux << true << 3
                                     << u"в файле не JSON-объект"_s << QString() << QString();
    QTest::addRow("no linux section") << json({{"windows", debSection()}}) << linux << true << 1
                                      << u"нет раздела «linux»"_s << QString() << QString();
    QTest::addRow("linux section a string") << json({{"linux", "1.2.3"}}) << linux << true << 1
                                            << u"нет раздела «linux»"_s << QString() << QString();

    QTest::addRow("version missing")
        << withLinux(with(debSection(), u"version"_s, Absent)) << linux << true << 2
        << u"неверный номер версии: "_s << QString() << QString();
    QTest::addRow("version a number")
        << withLinux(with(debSection(), u"version"_s, 2)) << linux << true << 2
        << u"неверный номер версии: 2"_s << QString() << QString();
    QTest::addRow("version unparsable")
        << withLinux(with(debSection(), u"version"_s, u"beta"_s)) << linux << true << 2
        << u"неверный номер версии: beta"_s << QString() << QString();

    QTest::addRow("url null") << withLinux(with(debSection(), u"url"_s, QJsonValue::Null)) << linux
                              << true << 2 << urlMsg.arg(u"url"_s, u"null"_s) << QString()
                              << QString();
    QTest::addRow("url plain http")
        << withLinux(with(debSection(), u"url"_s,
                          QString(u"http://" + trustedDomains().first() + u"/z.deb")))
        << linux << true << 2
        << urlMsg.arg(u"url"_s, u"http://" + trustedDomains().first() + u"/z.deb") << QString()
        << QString();
    QTest::addRow("url foreign host")
        << withLinux(with(debSection(), u"url"_s, u"https://example.net/z.deb"_s)) << linux << true
        << 2 << urlMsg.arg(u"url"_s, u"https://example.net/z.deb"_s) << QString() << QString();
    QTest::addRow("urlTarGz a number")
        << withLinux(with(bothSection(), u"urlTarGz"_s, 5)) << linux << true << 2
        << urlMsg.arg(u"urlTarGz"_s, u"5"_s) << QString() << QString();
    QTest::addRow("urlTarGz ignored off linux")
        << json({{"windows", with(debSection(), u"urlTarGz"_s, 5)}}) << u"windows"_s << false << 0
        << QString() << trusted(u"/z.deb"_s) << kDigest;
    QTest::addRow("no url at all")
        << withLinux(with(debSection(), u"url"_s, Absent)) << linux << true << 2
        << u"нет ссылки на загрузку"_s << QString() << QString();

    QTest::addRow("debian-like takes the deb") << withLinux(bothSection()) << linux << true << 0
                                               << QString() << trusted(u"/z.deb"_s) << kDigest;
    QTest::addRow("other systems take the archive")
        << withLinux(bothSection()) << linux << false << 0 << QString() << trusted(u"/z.tar.gz"_s)
        << kDigestTar;
    const QJsonObject onlyTar = with(with(bothSection(), u"url"_s, Absent), u"sha256"_s, Absent);
    QTest::addRow("only the archive, debian-like")
        << withLinux(onlyTar) << linux << true << 0 << QString() << trusted(u"/z.tar.gz"_s)
        << kDigestTar;
    QTest::addRow("only the archive, other system")
        << withLinux(onlyTar) << linux << false << 0 << QString() << trusted(u"/z.tar.gz"_s)
        << kDigestTar;

    QTest::addRow("digest missing")
        << withLinux(with(debSection(), u"sha256"_s, Absent)) << linux << true << 2
        << u"нет SHA-256 файла (sha256): "_s << QString() << QString();
    QTest::addRow("archive digest missing")
        << withLinux(with(bothSection(), u"sha256TarGz"_s, Absent)) << linux << false << 2
        << u"нет SHA-256 файла (sha256TarGz): "_s << QString() << QString();
    QTest::addRow("digest 63 digits")
        << withLinux(with(debSection(), u"sha256"_s, kDigest.left(63))) << linux << true << 2
        << u"нет SHA-256 файла (sha256): "_s + kDigest.left(63) << QString() << QString();
    QTest::addRow("digest not hex")
        << withLinux(with(debSection(), u"sha256"_s, QString(kDigest.left(63) + u'g'))) << linux
        << true << 2 << u"нет SHA-256 файла (sha256): "_s + kDigest.left(63) + u'g' << QString()
        << QString();
    QTest::addRow("upper-case digest stored lower-case")
        << withLinux(with(debSection(), u"sha256"_s, kDigest.toUpper())) << linux << true << 0
        << QString() << trusted(u"/z.deb"_s) << kDigest;

    QTest::addRow("channel not a telegram link")
        << withLinux(debSection(), {{"channel", "https://example.net/x"}}) << linux << true << 0
        << u"адрес канала не принят: https://example.net/x"_s << trusted(u"/z.deb"_s) << kDigest;
    QTest::addRow("channel a number")
        << withLinux(debSection(), {{"channel", 7}}) << linux << true << 0
        << u"адрес канала не принят: 7"_s << trusted(u"/z.deb"_s) << kDigest;
}

void TestReleaseManifest::parse()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, platform);
    QFETCH(bool, debianLike);
    QFETCH(int, status);
    QFETCH(QString, error);
    QFETCH(QString, url);
    QFETCH(QString, sha256);

    const ManifestResult result = parseManifest(data, platform, debianLike);
    if (QByteArray(QTest::currentDataTag()) == "not json")
        QVERIFY2(result.error.startsWith(u"не JSON: "), qPrintable(result.error));
    else
        QCOMPARE(result.error, error);
    QCOMPARE(result.status, status);
    QCOMPARE(result.release.url, url);
    QCOMPARE(result.release.sha256, sha256);
    if (status != 0)
        QCOMPARE(result.release, ReleaseInfo());
}

void TestReleaseManifest::sizeLimit()
{
    QByteArray exact = withLinux(debSection());
    exact.insert(1, "\"pad\":\"" + QByteArray(65536 - exact.size() - 9, 'x') + "\",");
    QCOMPARE(exact.size(), 65536);
    QCOMPARE(parseManifest(exact, u"linux"_s, true).status, 0);

    const QByteArray over = exact + ' ';
    const ManifestResult result = parseManifest(over, u"linux"_s, true);
    QCOMPARE(result.status, 3);
    QCOMPARE(result.error, u"файл больше 64 КБ"_s);
}

void TestReleaseManifest::acceptedFields()
{
    QJsonObject section = debSection();
    section.insert(u"version"_s, u"  1.4.0-rc1\u0007\u200F "_s);
    section.insert(u"notes"_s, u"  Исправления\r\n\u0001второе  "_s);
    section.insert(u"critical"_s, true);
    section.insert(u"channel"_s, u"https://t.me/inside"_s); // only read at the top level
    ManifestResult result =
        parseManifest(withLinux(section, {{"channel", "https://t.me/zorta"}}), u"linux"_s, true);
    QCOMPARE(result.status, 0);
    QCOMPARE(result.error, QString());
    const ReleaseInfo expected{u"1.4.0-rc1"_s, trusted(u"/z.deb"_s),
                               kDigest,        u"Исправления\nвторое"_s,
                               true,           u"https://t.me/zorta"_s};
    QCOMPARE(result.release, expected);

    // The channel inside the section is not a fallback; "true" as a string is not critical; notes
    // of another type count as none; the version is cut to 32 units.
    section.insert(u"critical"_s, u"true"_s);
    section.insert(u"notes"_s, 5);
    section.insert(u"version"_s, QString(u"2.0." + QString(40, u'1')));
    result = parseManifest(withLinux(section), u"linux"_s, true);
    QCOMPARE(result.status, 2); // a part of ten or more digits
    section.insert(u"version"_s, QString(u"2.0-" + QString(40, u'x')));
    result = parseManifest(withLinux(section), u"linux"_s, true);
    QCOMPARE(result.status, 0);
    QCOMPARE(result.release.version, u"2.0-" + QString(28, u'x'));
    QVERIFY(!result.release.critical);
    QVERIFY(result.release.notes.isEmpty());
    QVERIFY(result.release.channel.isEmpty());
    QVERIFY(result.error.isEmpty()); // no top-level channel, no warning
}

void TestReleaseManifest::parseVersion_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("parts"); // empty: rejected

    QTest::addRow("plain") << u"1.2.3"_s << QList<int>{1, 2, 3};
    QTest::addRow("leading v") << u"v1.2.3"_s << QList<int>{1, 2, 3};
    QTest::addRow("leading V") << u"V1.2.3"_s << QList<int>{1, 2, 3};
    QTest::addRow("spaces around") << u"  1.2.3 \t"_s << QList<int>{1, 2, 3};
    QTest::addRow("suffix dropped") << u"1.2.3-beta"_s << QList<int>{1, 2, 3};
    QTest::addRow("trailing dot") << u"1.2."_s << QList<int>{1, 2};
    QTest::addRow("nine digits") << u"999999999.0"_s << QList<int>{999999999, 0};
    QTest::addRow("single number") << u"7"_s << QList<int>{7};
    QTest::addRow("two dots in a row") << u"1..2"_s << QList<int>();
    QTest::addRow("leading dot") << u".1.2"_s << QList<int>();
    QTest::addRow("lone v") << u"v"_s << QList<int>();
    QTest::addRow("only dots") << u"..."_s << QList<int>();
    QTest::addRow("no digits") << u"beta"_s << QList<int>();
    QTest::addRow("empty") << u"  "_s << QList<int>();
    QTest::addRow("ten digits") << u"1.1234567890"_s << QList<int>();
    QTest::addRow("v then space") << u"v 1.2"_s << QList<int>();
}

void TestReleaseManifest::parseVersion()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, parts);
    const auto parsed = zorta::parseVersion(text);
    if (parts.isEmpty())
        QVERIFY(!parsed);
    else
        QCOMPARE(parsed.value_or(QList<int>()), parts);
}

void TestReleaseManifest::compareVersions_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("result");

    QTest::addRow("missing part counts as 0") << u"1.2"_s << u"1.2.0"_s << 0;
    QTest::addRow("numeric, not text") << u"1.10"_s << u"1.9"_s << 1;
    QTest::addRow("older") << u"0.5.8"_s << u"0.6"_s << -1;
    QTest::addRow("longer is newer") << u"1.2.0.1"_s << u"1.2"_s << 1;
    QTest::addRow("suffix ignored") << u"v2.0-rc1"_s << u"2.0"_s << 0;
    QTest::addRow("unparsable against a version") << u"x"_s << u"1.0"_s << -1;
    QTest::addRow("version against unparsable") << u"1.0"_s << u"x"_s << 1;
    QTest::addRow("both unparsable") << u"x"_s << u"y"_s << 0;
}

void TestReleaseManifest::compareVersions()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, result);
    QCOMPARE(zorta::compareVersions(a, b), result);
}

void TestReleaseManifest::sanitizeNotes()
{
    // The 2000th unit is the first half of a surrogate pair: it must not be left alone.
    const QString emoji = u"\U0001F600"_s;
    QString notes = QString(1999, u'a') + emoji;
    QCOMPARE(notes.size(), 2001);
    QCOMPARE(zorta::sanitizeNotes(notes), QString(1999, u'a'));

    // A pair that ends exactly at the cut stays whole.
    notes = QString(1998, u'a') + emoji + u"bbb";
    QCOMPARE(zorta::sanitizeNotes(notes), QString(1998, u'a') + emoji);

    // Controls go (line feeds stay), then the cut, then trimming again.
    QCOMPARE(zorta::sanitizeNotes(u"\u202Eone\n\ttwo\u0000\n"_s), u"one\ntwo"_s);
    QCOMPARE(zorta::sanitizeNotes(QString(1999, u'a') + u"   tail"), QString(1999, u'a'));
}

void TestReleaseManifest::jsonValueDisplay_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("display");

    QTest::addRow("absent") << QJsonValue(QJsonValue::Undefined) << QString();
    QTest::addRow("null") << QJsonValue(QJsonValue::Null) << u"null"_s;
    QTest::addRow("true") << QJsonValue(true) << u"true"_s;
    QTest::addRow("whole double") << QJsonValue(1.0) << u"1"_s;
    QTest::addRow("fraction") << QJsonValue(1.5) << u"1.5"_s;
    QTest::addRow("array") << QJsonValue(QJsonArray{1, "a"}) << u"[1,\"a\"]"_s;
    QTest::addRow("object") << QJsonValue(QJsonObject{{"k", "v"}}) << u"{\"k\":\"v\"}"_s;
    QTest::addRow("string without controls") << QJsonValue(u"a\nb\u200Ec"_s) << u"abc"_s;
    QTest::addRow("long string cut") << QJsonValue(QString(300, u'я')) << QString(200, u'я');
    QTest::addRow("long array cut")
        << QJsonValue(QJsonArray::fromStringList(QStringList(100, u"abc"_s)))
        << QString(u"[" + QStringList(100, u"\"abc\""_s).join(u',')).left(200);
}

void TestReleaseManifest::jsonValueDisplay()
{
    QFETCH(QJsonValue, value);
    QFETCH(QString, display);
    QCOMPARE(zorta::jsonValueDisplay(value), display);
}

void TestReleaseManifest::validators()
{
    QVERIFY(isSha256Hex(kDigest));
    QVERIFY(isSha256Hex(kDigest.toUpper()));
    QVERIFY(!isSha256Hex(kDigest + u'0'));
    QVERIFY(!isSha256Hex(kDigest.left(63) + u'g'));
    QVERIFY(!isSha256Hex(kDigest.left(63) + u'٣')); // a non-ASCII digit

    QVERIFY(isTelegramLink(u"https://t.me/zorta"_s));
    QVERIFY(isTelegramLink(u"HTTPS://T.ME/zorta"_s));
    QVERIFY(!isTelegramLink(u"https://t.me/"_s));
    QVERIFY(!isTelegramLink(u"https://t.me"_s));
    QVERIFY(!isTelegramLink(u"http://t.me/zorta"_s));
    QVERIFY(!isTelegramLink(u"https://evil.t.me/zorta"_s));
    QVERIFY(!isTelegramLink(u"https://t.me.evil.net/zorta"_s));
    QVERIFY(!isTelegramLink(u"https://t.me:8443/zorta"_s));
    QVERIFY(!isTelegramLink(u"https://user@t.me/zorta"_s));
    QVERIFY(!isTelegramLink(u"https://t.me/zor ta"_s));
}

QTEST_GUILESS_MAIN(TestReleaseManifest)
#include "tst_releasemanifest.moc"
