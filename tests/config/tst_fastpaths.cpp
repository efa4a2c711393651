// The fast text helpers and the parallel import against the code they replaced: over the fuzz
// corpus of the import, every string of the link and import test tables, variants of each
// (base64 in every alphabet, padding and white space, broken digits) and seeded random bytes,
// results must be the same, byte for byte (a null text and an empty one count as different).

#include "config/importparser.h"
#include "model/base64.h"
#include "model/casemap.h"
#include "model/controlchars.h"
#include "model/formaterror.h"
#include "model/identifiers.h"
#include "model/lines.h"
#include "model/linkurl.h"
#include "model/percentdecode.h"
#include "model/utf8.h"

#include "referencetext.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThreadPool>
#include <QUrl>
#include <QtTest>

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

using namespace zorta;

namespace {

// Keeps apart in failure messages the three outcomes that same() tells apart: no value, a null
// string and real text.
QString describe(const std::optional<QString> &text)
{
    if (!text)
        return u"(none)"_s;
    if (text->isNull())
        return u"(null)"_s;
    return u'"' + *text + u'"';
}

// QString's == takes null and empty as equal, so isNull() is compared as well: QString() against
// u""_s is a mismatch here. Callers may pass plain strings, which convert to an optional holding
// them.
bool same(const std::optional<QString> &a, const std::optional<QString> &b)
{
    return a.has_value() == b.has_value() && (!a || (a->isNull() == b->isNull() && *a == *b));
}

QString readText(const QString &path)
{
    // A file that cannot be opened gives a null string and no error; malformed UTF-8 in a file
    // arrives as U+FFFD.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The string literals of the link and import test tables, unescaped only where it is simple.
QStringList tableStrings()
{
    static const QRegularExpression literal(uR"re("((?:[^"\\\n]|\\.)*)")re"_s);
    QStringList strings;
    for (const char *folder : {"tests/model", "tests/config"}) {
        QDirIterator files(QStringLiteral(ZORTA_SOURCE_DIR "/") + QLatin1String(folder),
                           {u"*.cpp"_s});
        while (files.hasNext()) {
            const QString text = readText(files.next());
            for (const QRegularExpressionMatch &match : literal.globalMatch(text)) {
                QString s = match.captured(1);
                // Only escaped quotes and backslashes are undone: \n in the source stays a
                // backslash and an n, so no table string holds a real line feed.
                s.replace(u"\\\""_s, u"\""_s);
                s.replace(u"\\\\"_s, u"\\"_s);
                strings.append(s);
            }
        }
    }
    return strings;
}

QStringList corpusTexts()
{
    QStringList texts;
    QDirIterator files(QStringLiteral(ZORTA_SOURCE_DIR "/tests/fuzz/corpus/fuzz_parseimport"),
                       QDir::Files);
    while (files.hasNext())
        texts.append(readText(files.next()));
    return texts;
}

// Every text, its lines, its words and the pieces a link splits into.
QStringList sampleTexts()
{
    static const QRegularExpression words(u"\\s+"_s);
    static const QRegularExpression pieces(u"[@?#&=/]"_s);
    QStringList samples;
    for (const QString &text : corpusTexts() + tableStrings()) {
        samples.append(text);
        for (const QString &line : text.split(u'\n')) {
            samples.append(line);
            for (const QString &word : line.split(words, Qt::SkipEmptyParts)) {
                samples.append(word);
                samples.append(word.split(pieces));
            }
        }
    }
    // Equality here does not see null, so a null and an empty string would merge into one;
    // initTestCase() adds both after this step. The first copy of each text keeps its place.
    samples.removeDuplicates();
    return samples;
}

// Base64 forms of a text and broken variants of each.
QStringList base64Variants(const QString &text, QRandomGenerator &random)
{
    const QByteArray bytes = text.toUtf8();
    // The text itself comes first, unencoded. Each of the four encodings adds five variants, and
    // two more when it has over two characters, so a text of two or more bytes gives 1 + 4 × 7 =
    // 29.
    QStringList variants{text};
    for (const QByteArray::Base64Options options :
         {QByteArray::Base64Options(QByteArray::Base64Encoding),
          QByteArray::Base64Options(QByteArray::Base64UrlEncoding),
          QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals,
          QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals}) {
        const QString encoded = QString::fromLatin1(bytes.toBase64(options));
        variants.append(encoded);
        // chopped() needs a count no larger than the size; an empty text encodes to nothing, and
        // then nothing is cut.
        variants.append(encoded.chopped(std::min<qsizetype>(1, encoded.size())));
        // On an unpadded encoding the added signs make short and full padding: "A" gives "QQ",
        // then "QQ=" and "QQ==". On a padded one they are surplus.
        variants.append(encoded + u'=');
        variants.append(encoded + u"=="_s);
        variants.append(u"\uFEFF " + encoded + u"\r\n");
        if (encoded.size() > 2) {
            const qsizetype at = random.bounded(int(encoded.size()));
            static const char16_t inserted[] = {u' ', u'\n', u'\t', 0x00A0, 0x0085, 0x2028,
                                                u'=', u'*',  u'-',  u'_',   u'%',   0x3000};
            QString broken = encoded;
            broken.insert(at, QChar(inserted[random.bounded(int(std::size(inserted)))]));
            variants.append(broken);
            QString flipped = encoded;
            // The string has exactly 12 characters, so the index stops short of its terminator.
            // The draw may hit the character already there and leave the text unbroken.
            flipped[at] = QChar(u"AZaz09+/-_=."[random.bounded(12)]);
            variants.append(flipped);
        }
    }
    return variants;
}

QByteArray randomBytes(QRandomGenerator &random)
{
    static const uchar interesting[] = {0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xC2,
                                        0xDF, 0xE0, 0xED, 0xEF, 0xBB, 0xF0, 0xF4, 0xF5,
                                        0xFF, 0x9F, 0xA0, 0x90, 0x8F, 0x3A, 0x0A, 0x25};
    QByteArray bytes;
    // Counts steps, not bytes: 0 to 13 steps, each adding one byte or a whole three-byte mark,
    // give at most 39 bytes.
    const int length = random.bounded(14);
    for (int i = 0; i < length; ++i) {
        if (random.bounded(6) == 0) {
            bytes.append("\xEF\xBB\xBF");
            continue;
        }
        bytes.append(char(random.bounded(3) == 0
                              ? random.bounded(256)
                              : interesting[random.bounded(int(std::size(interesting)))]));
    }
    return bytes;
}

// Puts a whole import into one string, so a single comparison covers the profiles, their order and
// the messages. Compact JSON holds no raw line feed, so the first one divides profiles from
// messages; the last message ends the string, which parallelRuns() relies on.
QString resultText(const ImportResult &result)
{
    QJsonArray profiles;
    for (const Profile &profile : result.profiles)
        profiles.append(profileToJson(profile));
    return QString::fromUtf8(QJsonDocument(profiles).toJson(QJsonDocument::Compact)) + u'\n' +
           result.errors.join(u'\n');
}

// Sets the thread limit of the process-wide pool for one scope and restores it at the end. A
// failing QCOMPARE returns from the test function, and the destructor still keeps the changed
// limit from reaching later tests.
class PoolSize
{
public:
    explicit PoolSize(int threads)
        : m_saved(QThreadPool::globalInstance()->maxThreadCount())
    {
        QThreadPool::globalInstance()->setMaxThreadCount(threads);
    }
    ~PoolSize() { QThreadPool::globalInstance()->setMaxThreadCount(m_saved); }

private:
    int m_saved;
};

} // namespace

// Qt Test runs initTestCase() first and skips the other tests if it fails, so they can count on
// m_samples being filled. Each slot ending in _data supplies the rows for the slot of the same
// name without that ending. The tests only read the samples, so none depends on another having
// run.
class TestFastPaths : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void textHelpers();
    void stableIdRandomTexts();
    void linkSplitter();
    void base64AndUtf8();
    void uniqueIds();
    void clashYaml();
    void parallelImport();
    void parallelRuns_data();
    void parallelRuns();
    void parallelBase64_data();
    void parallelBase64();
    void base64Pieces();

private:
    QStringList m_samples;
};

void TestFastPaths::initTestCase()
{
    m_samples = sampleTexts();
    // The corpus and the tables must really have been found.
    QVERIFY2(m_samples.size() > 2000, qPrintable(QString::number(m_samples.size())));
    // Added after the count check and after duplicates were removed, as null and empty would have
    // been merged. The rest are hard cases for the helpers: capitals outside ASCII, a high
    // surrogate with no partner, direction marks and control characters.
    m_samples.append({QString(), u""_s, u"İSTANBUL Ǆ ẞ"_s, QString(QChar(0xD800)) + u"x",
                      u"\U0001F1E9\U0001F1EA ДЕ \u200E\u202A"_s, u"\x01name\x7F\u0085 \n"_s});
}

void TestFastPaths::textHelpers()
{
    for (const QString &text : std::as_const(m_samples)) {
        const QString lower = toLowerInvariant(text);
        const QString referenceLower = reference::toLowerInvariant(text);
        QVERIFY2(same(lower, referenceLower), qPrintable(text));
        QCOMPARE(stableId(text), reference::stableId(text));
        QVERIFY2(same(percentDecode(text), reference::percentDecode(text)), qPrintable(text));
        const QString escaped = QString::fromLatin1(QUrl::toPercentEncoding(text));
        QVERIFY2(same(percentDecode(escaped), reference::percentDecode(escaped)),
                 qPrintable(escaped));
        // Here two current functions are checked against each other, the views against
        // splitLines(). The views point into the buffer of text and hold only while it stays
        // unchanged.
        const QList<QStringView> views = splitLineViews(text);
        QStringList viewed;
        for (const QStringView view : views)
            viewed.append(view.toString());
        QCOMPARE(viewed, splitLines(text));
        for (const bool keepLineFeed : {false, true}) {
            QVERIFY2(same(stripControls(text, keepLineFeed),
                          reference::stripControls(text, keepLineFeed)),
                     qPrintable(text));
        }
    }
}

// Random texts of every length remainder, mostly ASCII with any UTF-16 unit mixed in, hashed
// whole and cut into parts at random points: the parts hash as the joined text would.
void TestFastPaths::stableIdRandomTexts()
{
    QRandomGenerator random(17);
    for (int round = 0; round < 200000; ++round) {
        // Lengths run from 0 to 39. The buffer starts uninitialised, so the loop below must set
        // each character.
        QString text(random.bounded(40), Qt::Uninitialized);
        for (QChar &c : text)
            c = QChar(char16_t(random.bounded(4) == 0 ? random.bounded(0x10000)
                                                      : random.bounded(0x20, 0x7F)));
        const QString expected = reference::stableId(text);
        QCOMPARE(stableId(text), expected);
        // a lies in 0 to size and b in a to size, so parts may be empty. With size 10, a = 3 and b
        // = 7 the parts hold 3, 4 and 3 characters; an empty text gives three empty parts.
        const qsizetype a = random.bounded(int(text.size()) + 1);
        const qsizetype b = a + random.bounded(int(text.size() - a) + 1);
        const QStringView view(text);
        QCOMPARE(stableId({view.first(a), view.sliced(a, b - a), view.sliced(b)}), expected);
    }
    for (const QString &text : std::as_const(m_samples)) {
        const QStringView view(text);
        const qsizetype at = text.size() / 3;
        QCOMPARE(stableId({view.first(at), view.sliced(at)}), reference::stableId(text));
    }
}

namespace {

// Every part of a split link, or the message it was refused with.
QString splitText(const std::function<ParsedLink()> &split)
{
    // A refusal becomes text too, so one comparison covers both outcomes: both parsers must refuse
    // the same links with the same words. The call has to happen inside this block, so splitText()
    // takes a function and not a finished link.
    try {
        const ParsedLink link = split();
        QStringList parts;
        for (const QString &part :
             {link.scheme, link.userinfo, link.host, link.portText, link.path, link.fragment})
            parts.append(part.isNull() ? u"(null)"_s : u'"' + part + u'"');
        // A null value prints as a=(null) and an empty one as a=, so a parser that mixes up the
        // two is noticed.
        for (auto it = link.query.begin(); it != link.query.end(); ++it)
            parts.append(it.key() + u'=' + it.value() + (it.value().isNull() ? u"(null)" : u""));
        return parts.join(u' ');
    } catch (const FormatError &error) {
        return u"error: "_s + error.message;
    }
}

} // namespace

void TestFastPaths::linkSplitter()
{
    const QStringList extra = {u"vless://id@h:1?a=1&amp;amp;b=2&amp;;c=3#x&amp;y"_s,
                               u"ss://@:?&&=&#"_s, u"a://[::1"_s, u"a://[]:/"_s};
    for (const QString &text : m_samples + extra) {
        QCOMPARE(splitText([&] { return parseLinkUrl(text); }),
                 splitText([&] { return reference::parseLinkUrl(text); }));
    }
}

void TestFastPaths::base64AndUtf8()
{
    QRandomGenerator random(17);
    qsizetype decoded = 0;
    for (const QString &text : std::as_const(m_samples)) {
        for (const QString &variant : base64Variants(text, random)) {
            const std::optional<QString> fast = base64Decode(variant);
            const std::optional<QString> slow = reference::base64Decode(variant);
            QVERIFY2(same(fast, slow),
                     qPrintable(variant + u" → " + describe(fast) + u" vs " + describe(slow)));
            decoded += fast.has_value();
        }
    }
    // Most well-formed variants decode: the comparison is not only over refusals.
    QVERIFY(decoded > m_samples.size());

    for (int i = 0; i < 100000; ++i) {
        const QByteArray bytes = randomBytes(random);
        QVERIFY2(same(decodeUtf8Strict(bytes), reference::decodeUtf8Strict(bytes)),
                 bytes.toHex().constData());
        const QString encoded = QString::fromLatin1(bytes.toBase64());
        QVERIFY2(same(base64Decode(encoded), reference::base64Decode(encoded)),
                 qPrintable(encoded));
    }
}

void TestFastPaths::uniqueIds()
{
    QRandomGenerator random(23);
    for (int round = 0; round < 2000; ++round) {
        // Up to 11 profiles share seven ids, so repeats are common, and ids such as a-1 and a-1-1
        // already look like numbered forms of others.
        QList<Profile> profiles(random.bounded(12));
        for (Profile &profile : profiles) {
            static const char *ids[] = {"a", "b", "a-1", "a-2", "b-1", "a-1-1", ""};
            profile.id = QString::fromLatin1(ids[random.bounded(int(std::size(ids)))]);
        }
        // The copy is taken before either function runs, because both change their list in place
        // and must start from the same ids.
        QList<Profile> expected = profiles;
        reference::uniquifyProfileIds(expected);
        uniquifyProfileIds(profiles);
        QCOMPARE(profiles, expected);
    }
}

void TestFastPaths::clashYaml()
{
    static const QString clash = u"Формат Clash YAML не поддерживается — нужна "
                                 "подписка в base64, Xray JSON или sing-box JSON"_s;
    const QString link = u"trojan://pw@h.example:443"_s;
    int found = 0;
    for (const QString &before : {u""_s, u"x"_s, u" "_s})
        for (const QString &separator :
             {u"\n"_s, u"\r"_s, u"\r\n"_s, u"\u2028"_s, u"\u2029"_s, u"\u0085"_s, u"\t"_s})
            for (const QString &after :
                 {u""_s, u"  "_s, u" \u00A0\u3000"_s, u" x"_s, u"\u0085"_s, u"[]"_s})
                for (const QString &tail : {u""_s, u"\n"_s, u"\u2028z"_s}) {
                    // The loops give 3 × 7 × 6 × 3 = 378 bodies. The key stands between two links,
                    // so text before and after it is present in each of them.
                    const QString text =
                        link + separator + before + u"proxies:"_s + after + tail + separator + link;
                    const bool expected = reference::isClashYaml(text);
                    found += expected;
                    // The whole error list must be this one message; a body with other errors, or
                    // with more than one, does not count as refused.
                    const bool refused = parseImport(text, u"g"_s).errors == QStringList{clash};
                    QVERIFY2(refused == expected, qPrintable(text));
                }
    QVERIFY(found > 0);
}

void TestFastPaths::parallelImport()
{
    // Every table string and corpus line, several times over (so ids repeat), as one body large
    // enough to be parsed on many threads.
    QStringList lines;
    for (int copy = 0; copy < 3; ++copy) {
        for (const QString &text : std::as_const(m_samples)) {
            // Leaves out texts with line breaks, so that each sample stays one line when joined
            // with line feeds.
            if (!text.contains(u'\n') && !text.contains(u'\r'))
                lines.append(text);
        }
    }
    const QString body = lines.join(u'\n');
    QVERIFY(lines.size() > 4096);

    const QString many = resultText(parseImport(body, u"sub"_s));
    QString one;
    {
        const PoolSize pool(1);
        one = resultText(parseImport(body, u"sub"_s));
    }
    QCOMPARE(many, one);
    const QString encoded = QString::fromLatin1(body.toUtf8().toBase64());
    QCOMPARE(resultText(parseImport(encoded, u"sub"_s)), one);
}

void TestFastPaths::parallelRuns_data()
{
    // A large body is parsed in runs cut after line feeds: line breaks of every kind, and Clash
    // list lines, fall on and around the cuts; the body is cut differently for each pool size.
    QTest::addColumn<QString>("inserted");
    QTest::addColumn<bool>("clash");
    QTest::newRow("links only") << QString() << false;
    QTest::newRow("list line late") << u"\nproxies:\n"_s << true;
    QTest::newRow("list line with blanks, CR ended") << u"\r\nproxies: \u3000\r"_s << true;
    QTest::newRow("list after U+2029") << u"x\u2029proxies:\n"_s << true;
    QTest::newRow("list at the end") << u"\nproxies:"_s << true;
    QTest::newRow("indented, no list") << u"\n proxies:\n"_s << false;
    QTest::newRow("list after NEL, no list") << u"\n\u0085proxies:\n"_s << false;
}

void TestFastPaths::parallelRuns()
{
    QFETCH(QString, inserted);
    QFETCH(bool, clash);
    // Seeded anew for each row, so the rows share the same body and differ only in what is
    // inserted.
    QRandomGenerator random(31);
    static const QString breaks[] = {u"\n"_s,   u"\r\n"_s,   u"\r"_s,
                                     u"\n\n"_s, u"\r\r\n"_s, u"\n \n"_s};
    QString body;
    for (int copy = 0; copy < 2; ++copy) {
        for (const QString &text : std::as_const(m_samples)) {
            // The tables' own Clash bodies stay out: the row decides.
            if (text.contains(u'\n') || text.contains(u'\r') || text.contains(u"proxies:"))
                continue;
            body += text + breaks[random.bounded(int(std::size(breaks)))];
        }
    }
    QVERIFY(body.size() > 4 * 32 * 1024);
    // Text ending in the key goes at the very end, since anything after it would join its line.
    // Other texts go nine tenths in: at 180000 in a body of 200000 units. That may split a sample,
    // so the break inside the inserted text is what starts the key's line.
    if (!inserted.isEmpty())
        body.insert(inserted.endsWith(u"proxies:") ? body.size() : body.size() * 9 / 10, inserted);
    QCOMPARE(reference::isClashYaml(body), clash);

    QString one;
    {
        const PoolSize pool(1);
        one = resultText(parseImport(body, u"sub"_s));
    }
    QCOMPARE(one.endsWith(u"\nФормат Clash YAML не поддерживается — нужна подписка в base64, "
                          "Xray JSON или sing-box JSON"_s),
             clash);
    for (const int threads : {2, 3, 16}) {
        const PoolSize pool(threads);
        QCOMPARE(resultText(parseImport(body, u"sub"_s)), one);
    }
}

void TestFastPaths::parallelBase64_data()
{
    // A large base64 body is decoded in pieces on several threads: white space, padding and
    // foreign characters anywhere in it, and UTF-8 sequences across the pieces' edges, must give
    // what the one decoder gives for the whole body.
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("inserted");
    QTest::addColumn<double>("where");
    // "bom" and "broken" change the bytes before encoding, "url" picks the alphabet and "wrapped"
    // adds line feeds afterwards; "standard" matches no branch and gives plain padded base64.
    QTest::newRow("one line") << u"standard"_s << QString() << 0.0;
    QTest::newRow("URL-safe, no padding") << u"url"_s << QString() << 0.0;
    QTest::newRow("wrapped every 76") << u"wrapped"_s << QString() << 0.0;
    QTest::newRow("line feed in the middle") << u"standard"_s << u"\n"_s << 0.5;
    QTest::newRow("blank near the start") << u"standard"_s << u" "_s << 0.01;
    QTest::newRow("padding in the middle") << u"standard"_s << u"="_s << 0.5;
    QTest::newRow("foreign character late") << u"standard"_s << u"*"_s << 0.97;
    QTest::newRow("colon in the middle") << u"standard"_s << u":"_s << 0.5;
    QTest::newRow("blank at the end") << u"standard"_s << u"\u3000"_s << 1.0;
    QTest::newRow("byte-order mark first") << u"bom"_s << QString() << 0.0;
    QTest::newRow("broken UTF-8 in the middle") << u"broken"_s << QString() << 0.0;
}

void TestFastPaths::parallelBase64()
{
    QFETCH(QString, encoding);
    QFETCH(QString, inserted);
    QFETCH(double, where);
    // Cyrillic comments put two-byte sequences on every edge the pieces could have; a few links
    // show what was read.
    QByteArray text;
    // Runs until the text holds 163840 bytes, which base64 turns into over 218000 characters. The
    // first link comes at i = 7, then at 47 and 87, and the last check looks for that first name.
    for (int i = 0; text.size() < 160 * 1024; ++i) {
        const QByteArray name = QStringLiteral("Сервер %1 ✓").arg(i).toUtf8();
        if (i % 40 == 7)
            text += "trojan://pw" + QByteArray::number(i) + "@h.example:443#" + name + '\n';
        else
            text += "# " + name + '\n';
    }
    if (encoding == u"bom")
        text.prepend("\xEF\xBB\xBF");
    // An extra lead byte leaves malformed UTF-8 wherever it lands: ahead of D0 A1 it gives D0 D0
    // A1, and the first D0 has no continuation byte.
    if (encoding == u"broken")
        text.insert(text.size() / 2, '\xD0');
    QString body = QString::fromLatin1(text.toBase64(
        encoding == u"url" ? QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals
                           : QByteArray::Base64Encoding));
    if (encoding == u"wrapped") {
        // The step is 77 because each line feed just inserted moves the rest on by one: breaks
        // land at 76, 153 and so on.
        for (qsizetype at = 76; at < body.size(); at += 77)
            body.insert(at, u'\n');
    }
    // Scales by the size less one and cuts off the fraction: in a body of 1000 characters 0.5
    // gives position 499.
    if (!inserted.isEmpty())
        body.insert(qsizetype(double(body.size() - 1) * where), inserted);

    const std::optional<QString> expected = reference::base64Decode(body.trimmed());
    QCOMPARE(base64Decode(body.trimmed()).has_value(), expected.has_value());
    QString one;
    {
        const PoolSize pool(1);
        one = resultText(parseImport(body, u"sub"_s));
    }
    for (const int threads : {2, 5, 16}) {
        const PoolSize pool(threads);
        QCOMPARE(resultText(parseImport(body, u"sub"_s)), one);
    }
    // The body was read as the text it encodes exactly when it is well-formed base64 of UTF-8.
    QCOMPARE(one.contains(u"Сервер 7 ✓"), expected.has_value());
}

void TestFastPaths::base64Pieces()
{
    // Every edge between pieces meets padding, white space, a partial group or a foreign
    // character: the pieces give what the one decoder gives for the whole text.
    const QString plain = u"trojan://pw@h.example:443#Сервер ✓ 🇩🇪\n"_s.repeated(3);
    QStringList texts;
    for (const QByteArray::Base64Options options :
         {QByteArray::Base64Options(QByteArray::Base64Encoding),
          QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals}) {
        const QString encoded = QString::fromLatin1(plain.toUtf8().toBase64(options));
        for (const QString &inserted :
             {u"="_s, u"=="_s, u"QQ=="_s, u"QQ"_s, u"Q"_s, u" "_s, u"\n  "_s, u"*"_s}) {
            // The upper bound is included, so the last insertion comes after the final character.
            // With 209 positions, 8 insertions and 2 alphabets this makes 3344 texts.
            for (qsizetype at = 0; at <= encoded.size(); ++at)
                texts.append(QString(encoded).insert(at, inserted));
        }
    }
    qsizetype decoded = 0;
    for (const QString &text : std::as_const(texts)) {
        const std::optional<QString> expected = reference::base64Decode(text);
        decoded += expected.has_value();
        for (const qsizetype pieces : {1, 2, 3, 5, 8}) {
            QVERIFY2(same(decodeBase64Body(text, pieces), expected),
                     qPrintable(text + u" in "_s + QString::number(pieces)));
        }
    }
    // At least 335 of the 3344 texts must decode, so agreement is not reached by refusals alone.
    QVERIFY(decoded > texts.size() / 10);
}

QTEST_GUILESS_MAIN(TestFastPaths)
#include "tst_fastpaths.moc"
