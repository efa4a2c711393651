/*
 * Checks how pasted text is sorted into subscription addresses and other items. Text that opens
 * like JSON stays whole; other text is taken line by line, and application links are unwrapped to
 * their payload before that payload is sorted. A second function returns the same items as one
 * joined string. Its test reuses all the rows of the first and compares the two functions with
 * each other, so both must change together.
 */
#include "model/importtext.h"

#include <QRegularExpression>
#include <QtTest>

using namespace zorta;
using namespace Qt::StringLiterals;

namespace {

// The non-ASCII name at the end makes the encoded rows depend on correct UTF-8 decoding.
const QString kLink = u"vless://b831381d-6324-4d53-ad4f-8cda48b30811@h.example:443?type=ws#Имя"_s;

// Escapes everything but letters, digits and "-._~", so the "?", "=" and "#" of a link cannot be
// taken for parts of the link around it.
QString percentEncoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString base64(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

} // namespace

class TestImportText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void classify_data();
    void classify();
    void joinedIsTheItemsJoined_data();
    void joinedIsTheItemsJoined();
};

void TestImportText::classify_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QStringList>("items");

    const QString encodedLink = percentEncoded(kLink);
    const QString sub = u"https://sub.example/path?token=1&x=2"_s;

    QTest::addRow("empty") << QString() << QStringList() << QStringList();
    // U+FEFF counts as blank here although QChar::isSpace() does not accept it.
    QTest::addRow("blank") << u" \n\t\r\n\ufeff\u3000"_s << QStringList() << QStringList();
    // The address on the second line is part of the JSON and must not become a subscription. Only
    // the outer white space goes.
    QTest::addRow("JSON array with many lines")
        << u"\n  [\"a\",\n\"https://x\",\n{}]  \n"_s << QStringList()
        << QStringList{u"[\"a\",\n\"https://x\",\n{}]"_s};
    // The opening brace alone decides; the text need not parse.
    QTest::addRow("JSON object, even broken")
        << u"{ nope\nhttps://x"_s << QStringList() << QStringList{u"{ nope\nhttps://x"_s};
    QTest::addRow("JSON only later is line by line")
        << u"x\n{\"a\":1}"_s << QStringList() << QStringList{u"x"_s, u"{\"a\":1}"_s};
    QTest::addRow("link, blank line, capital address")
        << QString(kLink + u"\r\n   \r\n  HTTPS://SUB.EXAMPLE/A  "_s)
        << QStringList{u"HTTPS://SUB.EXAMPLE/A"_s} << QStringList{kLink};
    // Both slashes are required, so "https:/c" is an ordinary item, while the case of the scheme
    // does not matter.
    QTest::addRow("http and mixed-case scheme")
        << u"http://a.example\nHtTp://b.example\nhttps:/c\nftp://d"_s
        << QStringList{u"http://a.example"_s, u"HtTp://b.example"_s}
        << QStringList{u"https:/c"_s, u"ftp://d"_s};

    // The slash, "?" and "url=" are peeled off in turn before the rest is unescaped.
    QTest::addRow("import with slash, ?, url= and encoded link")
        << QString(u"rirevizo://import/?url="_s + encodedLink) << QStringList()
        << QStringList{kLink};
    QTest::addRow("capital zorta subscribe ?url= encoded address")
        << QString(u"ZORTA://SUBSCRIBE?URL="_s + percentEncoded(sub)) << QStringList{sub}
        << QStringList();
    QTest::addRow("add directly followed by base64")
        << QString(u"rirevizo://add"_s + base64(kLink)) << QStringList() << QStringList{kLink};
    QTest::addRow("install-config with slash and base64 address")
        << QString(u"zorta://install-config/"_s + base64(sub)) << QStringList{sub} << QStringList();
    // The action name needs no delimiter after it: "importurl=" is read as "import" followed by
    // "url=".
    QTest::addRow("url= right after the action")
        << QString(u"zorta://importurl="_s + kLink) << QStringList() << QStringList{kLink};
    QTest::addRow("plain link payload")
        << QString(u"zorta://add/"_s + kLink) << QStringList() << QStringList{kLink};
    // "100%" ends in an incomplete escape, so the payload is passed on as written instead of being
    // dropped.
    QTest::addRow("malformed escape kept") << u"zorta://add/vless://x@h:1#100%"_s << QStringList()
                                           << QStringList{u"vless://x@h:1#100%"_s};
    QTest::addRow("payload neither escaped nor base64")
        << u"zorta://import/?url=hello world"_s << QStringList() << QStringList{u"hello world"_s};
    // The decoded payload is not split again, so even the address inside it stays in the item and
    // is not listed as a subscription.
    QTest::addRow("base64 of several lines stays one item")
        << QString(u"rirevizo://import?"_s + base64(kLink + u"\n"_s + sub)) << QStringList()
        << QStringList{kLink + u"\n"_s + sub};
    // Unescaping has to come before Base64 decoding, as the escaped text may hold "%3D" in place
    // of the padding.
    QTest::addRow("percent-encoded base64")
        << QString(u"zorta://add/"_s + percentEncoded(base64(sub))) << QStringList{sub}
        << QStringList();

    // With nothing after the action there is no payload, and the link itself becomes the item.
    QTest::addRow("ends after the action")
        << u"rirevizo://import"_s << QStringList() << QStringList{u"rirevizo://import"_s};
    QTest::addRow("unknown action")
        << u"rirevizo://open/abc"_s << QStringList() << QStringList{u"rirevizo://open/abc"_s};
    // A prefix is peeled only while some text remains after it. So "/" stays here, "/?" leaves
    // "?", and "?url=" leaves "url=" in the rows below.
    QTest::addRow("import and one slash")
        << u"zorta://import/"_s << QStringList() << QStringList{u"/"_s};
    QTest::addRow("slash and question mark only")
        << u"zorta://import/?"_s << QStringList() << QStringList{u"?"_s};
    QTest::addRow("url= only") << u"zorta://add?url="_s << QStringList() << QStringList{u"url="_s};
    // Padding alone is valid Base64 for empty text, so the link yields neither an address nor an
    // item.
    QTest::addRow("payload decoding to nothing")
        << u"zorta://add/=="_s << QStringList() << QStringList();
    QTest::addRow("scheme without slashes")
        << u"zorta:import/abc"_s << QStringList() << QStringList{u"zorta:import/abc"_s};
    QTest::addRow("scheme alone") << u"zorta://"_s << QStringList() << QStringList{u"zorta://"_s};
    QTest::addRow("line separator in payload")
        << QString(u"zorta://add/"_s + kLink + u"\u2028x"_s) << QStringList()
        << QStringList{u"zorta://add/"_s + kLink + u"\u2028x"_s};
    QTest::addRow("application link among lines")
        << QString(u"https://one.example\nrirevizo://subscribe/?url="_s + percentEncoded(sub) +
                   u"\n"_s + kLink)
        << QStringList{u"https://one.example"_s, sub} << QStringList{kLink};
}

void TestImportText::classify()
{
    QFETCH(QString, text);
    QFETCH(QStringList, urls);
    QFETCH(QStringList, items);
    const ImportText result = classifyImportText(text);
    QCOMPARE(result.subscriptionUrls, urls);
    QCOMPARE(result.items, items);
}

// The added rows leave the urls and items columns empty, because the slot using them fetches only
// the text.
void TestImportText::joinedIsTheItemsJoined_data()
{
    classify_data();

    // Lines of every kind, some twice, ending in LF, CR LF or CR.
    QStringList lines;
    // Each case is used 40 times, with the number making some lines unique and others repeated.
    for (int i = 0; i < 400; ++i) {
        const QString n = QString::number(i);
        switch (i % 10) {
        case 0:
            lines << u"  trojan://p"_s + n + u"@t"_s + n + u".example:443#Сервер "_s + n + u"\t"_s;
            break;
        case 1:
            lines << kLink;
            break;
        case 2:
            lines << QString();
            break;
        case 3:
            lines << u"trojan://bad@bad.example:99999#Bad"_s;
            break;
        case 4:
            lines << u"zorta://add/"_s +
                         base64(u"ss://YWVzLTI1Ni1nY206cA@s"_s + n + u".example:1#S"_s);
            break;
        case 5:
            lines << u"HTTPS://sub"_s + n + u".example/x"_s;
            break;
        case 6:
            // Adds two entries, a comment and a line of nothing but Unicode spaces, so the list
            // grows faster than i.
            lines << u"# комментарий"_s << u"\u3000 \u00a0"_s;
            break;
        case 7:
            // The payload decodes to two links in one item, so the item itself contains a line
            // feed.
            lines << u"rirevizo://import?"_s + base64(kLink + u"\n"_s + kLink);
            break;
        case 8:
            lines << u"not a link at all"_s;
            break;
        default:
            lines << lines.value(i / 2);
        }
    }
    QString mixed;
    // Ten steps of the loop above add eleven entries, and 11 is not a multiple of 3, so each case
    // meets all three line ends over time.
    for (qsizetype i = 0; i < lines.size(); ++i)
        mixed += lines.at(i) + QStringList{u"\n"_s, u"\r\n"_s, u"\r"_s}.at(i % 3);
    QTest::addRow("many lines of every kind, mixed line ends")
        << mixed << QStringList() << QStringList();
    QTest::addRow("the same in white space")
        << u"\r\n \ufeff"_s + mixed + u"\u2029 "_s << QStringList() << QStringList();
    QTest::addRow("a base64 body") << base64(mixed) << QStringList() << QStringList();
    // Inserts CR LF after each full run of 76 characters, the usual line length of Base64 in mail.
    QTest::addRow("a base64 body cut into lines")
        << base64(mixed).replace(QRegularExpression(u"(.{76})"_s), u"\\1\r\n"_s) << QStringList()
        << QStringList();
}

// The joined sorting is the sorting with its items joined by line feeds, and nothing else.
void TestImportText::joinedIsTheItemsJoined()
{
    QFETCH(QString, text);
    const ImportText list = classifyImportText(text);
    const JoinedImportText joined = classifyImportTextJoined(text);
    QCOMPARE(joined.subscriptionUrls, list.subscriptionUrls);
    QCOMPARE(joined.items, list.items.join(u'\n'));
    // A list with a single empty item would join to the same text as an empty list; this check
    // tells them apart.
    QCOMPARE(joined.items.isEmpty(), list.items.isEmpty());
}

QTEST_GUILESS_MAIN(TestImportText)
#include "tst_importtext.moc"
