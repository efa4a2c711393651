/*
 * Checks the path from a pasted text or subscription body to a list of profiles and a list of
 * error messages. parseImport has to choose between JSON, base64 and plain lines, refuse HTML and
 * Clash YAML, and go on after a single bad entry. Most tests are tables of a body with the
 * expected names and messages, which are compared in order. Further tests pin the ids, which must
 * not repeat within one result, and feed in very large or deeply nested bodies. Expected link
 * errors and ids are taken from parseLink itself.
 */
#include "config/importparser.h"
#include "model/formaterror.h"
#include "model/identifiers.h"
#include "model/sharelink.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

using namespace zorta;
using namespace Qt::StringLiterals;

namespace {

// The text after # becomes the profile name, which lets the tables identify links by "One", "Two"
// and "Three".
const QString kVless1 = u"vless://b831381d-6324-4d53-ad4f-8cda48b30811@one.example:443"
                        "?security=tls&sni=one.example#One"_s;
const QString kVless2 = u"vless://b831381d-6324-4d53-ad4f-8cda48b30811@two.example:8443#Two"_s;
const QString kTrojan = u"trojan://secret@three.example:443#Three"_s;
// The port is above 65535, so the link has a supported scheme but fails to parse. That differs
// from an unsupported scheme, which yields no message of its own.
const QString kBadPort = u"trojan://secret@bad.example:99999#Bad"_s;
// Has no remarks, so its profile is named x.example:443 after the server. The sing-box
// configuration below is named after its tag, "sb".
const QString kXrayConfig = u"{\"outbounds\":[{\"protocol\":\"vless\",\"settings\":{\"vnext\":"
                            "[{\"address\":\"x.example\",\"port\":443}]}}]}"_s;
const QString kSingboxConfig =
    u"{\"outbounds\":[{\"type\":\"trojan\",\"tag\":\"sb\",\"server\":\"s.example\","
    "\"server_port\":443}]}"_s;

// Gives the standard alphabet with padding and no line breaks; rows that need another form change
// the result themselves.
QString base64(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

QString linkMessage(const QString &link)
{
    // Takes the expected message from the parser, so the tables do not repeat its wording. If the
    // link parses after all, the placeholder matches no real message and the comparison fails.
    try {
        parseLink(link, ManualGroup);
    } catch (const FormatError &error) {
        return error.message;
    }
    return u"<no error>"_s;
}

QString linkId(const QString &link, const QString &group = ManualGroup)
{
    // The id of the link on its own, before suffixes are added for repeats. The link has to be a
    // supported one, as the result is dereferenced.
    return parseLink(link, group)->id;
}

QStringList names(const ImportResult &result)
{
    QStringList list;
    for (const Profile &p : result.profiles)
        list.append(p.name);
    return list;
}

QStringList ids(const QList<Profile> &profiles)
{
    QStringList list;
    for (const Profile &p : profiles)
        list.append(p.id);
    return list;
}

void verifyDistinctIds(const ImportResult &result)
{
    const QStringList list = ids(result.profiles);
    // The set drops repeats, so equal sizes mean that no id occurs twice.
    QCOMPARE(QSet<QString>(list.begin(), list.end()).size(), list.size());
}

} // namespace

// The tables come from the slots ending in _data, which QtTest runs before the slot of the same
// name. The tests keep nothing between them, and each calls the parser with its own input.
class TestImportParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void refusals_data();
    void refusals();
    void bodies_data();
    void bodies();
    void jsonArrayMixed();
    void jsonArrayLinkFailures();
    void singboxErrorsBeforeProfiles();
    void groupIdEverywhere();
    void duplicateLinksGetSuffixes();
    void uniquify_data();
    void uniquify();
    void hostileBodies_data();
    void hostileBodies();
};

void TestImportParser::refusals_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("message");

    // The messages say, in order: JSON nested deeper than 64 levels, an HTML page in place of a
    // subscription, and Clash YAML not supported. They are compared literally, so a change of
    // wording has to be made here too.
    const QString nesting = u"Слишком глубокая вложенность JSON (больше 64 уровней)"_s;
    const QString html = u"Сервер вернул HTML-страницу вместо подписки"_s;
    const QString clash = u"Формат Clash YAML не поддерживается — нужна подписка в base64, Xray "
                          "JSON или sing-box JSON"_s;

    QTest::addRow("empty") << QString() << u"Пустой ответ"_s;
    // The ideographic space U+3000 and the byte order mark U+FEFF count as blank here.
    QTest::addRow("white space and BOM only") << u" \t\r\n\u3000\ufeff "_s << u"Пустой ответ"_s;
    // One level above the limit; the 64 levels that still parse are a row of the bodies test.
    QTest::addRow("65 levels") << QString(u"["_s.repeated(65) + u"]"_s.repeated(65)) << nesting;
    // The text is also broken JSON, yet the nesting message is expected, so the depth has to be
    // checked before the text is parsed.
    QTest::addRow("65 levels, never closed") << u"{\"a\":"_s.repeated(65) << nesting;
    // An opening bracket commits the body to JSON. The link inside is not rescued by reading the
    // text as lines.
    QTest::addRow("unclosed array") << u"[\"vless://x\""_s << u"Повреждённый JSON"_s;
    QTest::addRow("trailing comma") << u"[1,]"_s << u"Повреждённый JSON"_s;
    QTest::addRow("two values") << u"{} {}"_s << u"Повреждённый JSON"_s;
    // The page contains something like a link, so the HTML test has to come before the search for
    // links.
    QTest::addRow("doctype") << u"<!DOCTYPE html><html><body>vless://a@b:1</body></html>"_s << html;
    QTest::addRow("blanks before tag") << u"\n   <html>"_s << html;
    // The key must start a line and have nothing but blanks after it.
    QTest::addRow("clash with trailing blanks")
        << u"port: 7890\nproxies:  \t\n  - name: a\n    type: ss"_s << clash;
    QTest::addRow("clash at start") << u"proxies:\n- {name: a}"_s << clash;
    QTest::addRow("clash at end") << u"mode: rule\r\nproxies:"_s << clash;
    // U+2028 counts as a line break and U+3000 as a trailing blank.
    QTest::addRow("clash after line separator") << u"x: 1\u2028proxies:\u3000"_s << clash;
    // The first "proxies:" is followed by a list and does not count, but the search goes on to the
    // second one. The refusal then wins over the link below it.
    QTest::addRow("clash after a first false hit")
        << u"proxies: [a]\nproxies:\nvless://x"_s << clash;
    // The Clash test also applies to decoded text, unlike the HTML test.
    QTest::addRow("clash base64") << base64(u"proxies:\n  - name: a\n"_s) << clash;
}

void TestImportParser::refusals()
{
    QFETCH(QString, body);
    QFETCH(QString, message);
    const ImportResult result = parseImport(body, ManualGroup);
    // A refusal gives exactly one message and no profiles, with nothing appended such as a note
    // that no links were found.
    QCOMPARE(result.errors, QStringList{message});
    QVERIFY(result.profiles.isEmpty());
}

void TestImportParser::jsonArrayMixed()
{
    // The positions are 0 for the link, 1 for the configuration, 2 and 3 for the number and null,
    // 4 for the nested array, 5 for the plain words and 6 for the configuration again. The nested
    // array is not entered, so "Two" must not appear.
    const QString body = u"[\""_s + kVless1 + u"\", "_s + kXrayConfig + u", 3, null, [\""_s +
                         kVless2 + u"\"], \"not a link\", "_s + kXrayConfig + u"]"_s;
    const ImportResult result = parseImport(body, u"g"_s);
    // Elements of no use are passed over silently.
    QCOMPARE(result.errors, QStringList());
    QCOMPARE(names(result), (QStringList{u"One"_s, u"x.example:443"_s, u"x.example:443"_s}));
    // A link's id does not depend on its position in the array.
    QCOMPARE(result.profiles.at(0).id, linkId(kVless1, u"g"_s));
    // Positions count every element, so the same configuration at 1 and 6 has two ids.
    QCOMPARE(result.profiles.at(1).id, stableId(u"g|xray|x.example:443|x.example|443|1"));
    QCOMPARE(result.profiles.at(2).id, stableId(u"g|xray|x.example:443|x.example|443|6"));
}

void TestImportParser::jsonArrayLinkFailures()
{
    // Strings of an array go to the link parser as they are: no trimming, no comment test.
    const QString body = u"[\"# comment\", \" "_s + kVless2 + u"\", \""_s + kBadPort + u"\", \""_s +
                         kVless1 + u"\"]"_s;
    const ImportResult result = parseImport(body, ManualGroup);
    QCOMPARE(result.errors, QStringList{linkMessage(kBadPort)});
    // Tests just that "One" is present, which leaves open what becomes of the link with a blank in
    // front.
    QVERIFY(names(result).contains(u"One"_s));
    const ImportResult none = parseImport(u"[\"ssr://a\", \"text\"]"_s, ManualGroup);
    QVERIFY(none.profiles.isEmpty());
    // An array without usable links stays silent, whereas lines of text in the same state give a
    // message.
    QVERIFY(none.errors.isEmpty());
}

// Rows of the bodies test: subscription bodies and pasted text of links.
static void addTextRows()
{
    // Says that not one supported link was found.
    const QString noLinks = u"Не найдено ни одной поддерживаемой ссылки"_s;

    // Exactly at the limit. The outer array holds nothing but another array, which is passed over,
    // so the result is empty without a message.
    QTest::addRow("64 levels parse")
        << QString(u"["_s.repeated(64) + u"]"_s.repeated(64)) << QStringList() << QStringList();
    QTest::addRow("base64 of links") << base64(kVless1 + u"\r\n"_s + kTrojan + u"\n"_s)
                                     << QStringList{u"One"_s, u"Three"_s} << QStringList();
    // The decoder has to accept - and _ for + and /, do without the = padding and ignore the line
    // break put in after 40 characters.
    QTest::addRow("url-safe base64 without padding, wrapped")
        << base64(kVless1 + u"\n"_s + kVless2)
               .replace(u'+', u'-')
               .replace(u'/', u'_')
               .remove(u'=')
               .insert(40, u"\n"_s)
        << QStringList{u"One"_s, u"Two"_s} << QStringList();
    // Decoded text is examined for JSON again, with leading blanks skipped.
    QTest::addRow("base64 of JSON array")
        << base64(u"  [\""_s + kVless2 + u"\"]"_s) << QStringList{u"Two"_s} << QStringList();
    // Blank text found after decoding gives no message, while a blank body is refused as empty.
    QTest::addRow("base64 of white space") << base64(u" \n\t "_s) << QStringList() << QStringList();
    // The decoded text is treated as lines, and its one line is no link.
    QTest::addRow("base64 decoding to HTML is not refused")
        << base64(u"<html>"_s) << QStringList() << QStringList{noLinks};
    // One "://" makes the whole body plain text. The base64 line is then an unsupported line and
    // is skipped, so "Two" is missing.
    QTest::addRow("body with :// is never decoded")
        << QString(base64(kVless2) + u"\n"_s + kVless1) << QStringList{u"One"_s} << QStringList();
    // Lines are trimmed before the comment test, and a link behind # is not imported.
    QTest::addRow("plain links with comments and blanks")
        << QString(u"# list\n\n// note\n  "_s + kVless1 + u"  \n#"_s + kVless2 + u"\n"_s + kTrojan)
        << QStringList{u"One"_s, u"Three"_s} << QStringList();
    // The message about missing links needs at least one line that is neither blank nor a comment.
    QTest::addRow("comments only") << u"# a\n// b\n\n#c"_s << QStringList() << QStringList();
    // An unsupported line is not reported once something else has been found.
    QTest::addRow("unsupported scheme and a link")
        << QString(u"ssr://abc\n"_s + kVless2) << QStringList{u"Two"_s} << QStringList();
    QTest::addRow("unsupported schemes only")
        << u"ssr://abc\nhttps://example.com/sub\nplain words"_s << QStringList()
        << QStringList{noLinks};
    QTest::addRow("not base64, no links")
        << u"hello world!"_s << QStringList() << QStringList{noLinks};
    // The link's own error is enough; the general message is not added to it.
    QTest::addRow("failed link and unsupported line")
        << QString(u"ssr://abc\n"_s + kBadPort) << QStringList()
        << QStringList{linkMessage(kBadPort)};
    QTest::addRow("failed link between good ones")
        << QString(kVless1 + u"\n"_s + kBadPort + u"\n"_s + kVless2)
        << QStringList{u"One"_s, u"Two"_s} << QStringList{linkMessage(kBadPort)};
    // This row and the next three just miss the Clash test: an indented key, a value on the same
    // line, U+0085, which counts neither as a blank nor as a line break, and a capital letter. In
    // each case the link must still be imported.
    QTest::addRow("indented proxies key")
        << QString(u"mode: x\n  proxies:\n"_s + kVless1) << QStringList{u"One"_s} << QStringList();
    QTest::addRow("proxies with flow list")
        << QString(u"proxies: []\n"_s + kVless1) << QStringList{u"One"_s} << QStringList();
    QTest::addRow("proxies followed by NEL")
        << QString(u"proxies:\u0085\n"_s + kVless1) << QStringList{u"One"_s} << QStringList();
    QTest::addRow("Proxies in capitals")
        << QString(u"Proxies:\n"_s + kVless1) << QStringList{u"One"_s} << QStringList();
}

// Rows of the bodies test: whole configurations of either core.
static void addCoreConfigRows()
{
    QTest::addRow("xray object") << kXrayConfig << QStringList{u"x.example:443"_s} << QStringList();
    QTest::addRow("sing-box object") << kSingboxConfig << QStringList{u"sb"_s} << QStringList();
    QTest::addRow("xray without proxy")
        << u"{\"outbounds\":[{\"protocol\":\"freedom\"},{\"protocol\":\"blackhole\"}]}"_s
        << QStringList() << QStringList{u"В конфиге Xray нет прокси-сервера"_s};
    QTest::addRow("sing-box with direct and block only")
        << u"{\"outbounds\":[{\"type\":\"direct\"},{\"type\":\"block\"}]}"_s << QStringList()
        << QStringList{u"В конфиге sing-box нет прокси-серверов"_s};
    // An empty endpoints array is enough to recognise sing-box, so its own message appears and not
    // the one for unknown JSON.
    QTest::addRow("sing-box empty endpoints")
        << u"{\"endpoints\":[]}"_s << QStringList()
        << QStringList{u"В конфиге sing-box нет прокси-серверов"_s};
    // Two of the four outbounds are reported: "tor" by its type and tag, and "vless" because its
    // detour leads to a "dns" outbound. The "dns" outbounds themselves are passed over silently.
    // With messages present, the one about missing proxies is not added.
    QTest::addRow("sing-box all refused")
        << u"{\"outbounds\":[{\"type\":\"tor\",\"tag\":\"a\"},{\"type\":\"dns\"},{\"type\":"
           "\"vless\",\"detour\":\"d\"},{\"type\":\"dns\",\"tag\":\"d\"}]}"_s
        << QStringList()
        << QStringList{u"sing-box: тип outbound «tor» не поддерживается («a»)"_s,
                       u"sing-box: тип «dns» в цепочке detour не поддерживается"_s};
    // Xray is preferred when both predicates hold; the name both:1 comes from the Xray style
    // settings.
    QTest::addRow("looks like both is xray")
        << u"{\"outbounds\":[{\"type\":\"trojan\",\"protocol\":\"trojan\",\"settings\":"
           "{\"servers\":[{\"address\":\"both\",\"port\":1}]}}]}"_s
        << QStringList{u"both:1"_s} << QStringList();
    QTest::addRow("unknown object")
        << u"{\"log\":{}}"_s << QStringList() << QStringList{u"Неизвестный формат JSON"_s};
    // The unknown first object adds a message but does not stop the two configurations after it.
    QTest::addRow("array of configs")
        << QString(u"["_s + u"{\"a\":1}, "_s + kSingboxConfig + u", "_s + kXrayConfig + u"]"_s)
        << QStringList{u"sb"_s, u"x.example:443"_s} << QStringList{u"Неизвестный формат JSON"_s};
    // An empty array is valid JSON with nothing to import, so neither list gets an entry.
    QTest::addRow("top-level string") << u"[]"_s << QStringList() << QStringList();
}

void TestImportParser::bodies_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("errors");

    // QtTest needs the columns before the first row, so the two helpers have to run after the
    // lines above.
    addTextRows();
    addCoreConfigRows();
}

void TestImportParser::bodies()
{
    QFETCH(QString, body);
    QFETCH(QStringList, names);
    QFETCH(QStringList, errors);
    const ImportResult result = parseImport(body, ManualGroup);
    // QFETCH declares a local variable called names, which hides the function; the leading ::
    // reaches the function.
    QCOMPARE(::names(result), names);
    QCOMPARE(result.errors, errors);
}

void TestImportParser::singboxErrorsBeforeProfiles()
{
    // Messages of one sing-box configuration come first; its profiles follow those of earlier
    // elements.
    ImportResult result;
    // A message from before has to survive, as importCoreConfig adds to the result and does not
    // reset it.
    result.errors.append(u"earlier"_s);
    importCoreConfig(QJsonDocument::fromJson(
                         "{\"outbounds\":[{\"type\":\"ssh\",\"tag\":\"p\"},{\"type\":\"tor\"}]}")
                         .object(),
                     u"g"_s, result, 3);
    // The "tor" outbound has no tag here, so the part of the message in brackets is left out.
    QCOMPARE(result.errors,
             (QStringList{u"earlier"_s, u"sing-box: тип outbound «tor» не поддерживается"_s}));
    QCOMPARE(names(result), QStringList{u"p"_s});
    QCOMPARE(result.profiles.first().groupId, u"g"_s);
}

void TestImportParser::groupIdEverywhere()
{
    // Combines the three sources of profiles: an Xray configuration, a sing-box configuration and
    // a link.
    const QString body =
        u"["_s + kXrayConfig + u","_s + kSingboxConfig + u",\""_s + kTrojan + u"\"]"_s;
    for (const QString &group : {u"manual"_s, u"sub-42"_s}) {
        const ImportResult result = parseImport(body, group);
        QCOMPARE(result.profiles.size(), 3);
        for (const Profile &p : result.profiles)
            QCOMPARE(p.groupId, group);
    }
    // The first profile is the one from Xray, whose id takes in the group. The same body in two
    // groups must not give equal ids.
    QVERIFY(parseImport(body, u"a"_s).profiles.first().id !=
            parseImport(body, u"b"_s).profiles.first().id);
}

void TestImportParser::duplicateLinksGetSuffixes()
{
    // The fragment does not take part in a link's id: the three lines share one.
    const QString base = u"vless://b831381d-6324-4d53-ad4f-8cda48b30811@dup.example:443"_s;
    const QString x = linkId(base);
    const ImportResult lines =
        parseImport(base + u"#a\n"_s + base + u"#b\n"_s + base + u"#c"_s, ManualGroup);
    // The first occurrence keeps its id and the later ones count up from 1, in the order of the
    // lines.
    QCOMPARE(ids(lines.profiles), (QStringList{x, x + u"-1"_s, x + u"-2"_s}));

    // The same numbering has to apply to arrays and, below, to decoded text.
    const ImportResult array =
        parseImport(u"[\""_s + base + u"\",\""_s + base + u"\"]"_s, ManualGroup);
    QCOMPARE(ids(array.profiles), (QStringList{x, x + u"-1"_s}));

    const ImportResult coded = parseImport(base64(base + u"\n"_s + base), ManualGroup);
    QCOMPARE(ids(coded.profiles), (QStringList{x, x + u"-1"_s}));
}

void TestImportParser::uniquify_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addRow("three copies") << QStringList{u"x"_s, u"x"_s, u"x"_s}
                                  << QStringList{u"x"_s, u"x-1"_s, u"x-2"_s};
    // The second x cannot become x-1, since that id belongs to a later profile. The ids present
    // have to be collected before the first one is changed.
    QTest::addRow("suffix listed later")
        << QStringList{u"x"_s, u"x"_s, u"x-1"_s} << QStringList{u"x"_s, u"x-2"_s, u"x-1"_s};
    QTest::addRow("suffix listed first")
        << QStringList{u"x-1"_s, u"x"_s, u"x"_s} << QStringList{u"x-1"_s, u"x"_s, u"x-2"_s};
    // The first x-1 keeps its id. Its copy is a repeat of x-1, not of x, and so gets a suffix of
    // its own: x-1-1.
    QTest::addRow("copies of a suffix") << QStringList{u"x"_s, u"x"_s, u"x-1"_s, u"x-1"_s}
                                        << QStringList{u"x"_s, u"x-2"_s, u"x-1"_s, u"x-1-1"_s};
    // For the second x, 1 and 2 are listed, which gives x-3. For the third, 3 has just been used
    // and 4 is listed, which gives x-5.
    QTest::addRow("several listed suffixes skipped")
        << QStringList{u"x"_s, u"x-2"_s, u"x"_s, u"x-1"_s, u"x"_s, u"x-4"_s}
        << QStringList{u"x"_s, u"x-2"_s, u"x-3"_s, u"x-1"_s, u"x-5"_s, u"x-4"_s};
    QTest::addRow("case-sensitive") << QStringList{u"X"_s, u"x"_s} << QStringList{u"X"_s, u"x"_s};
    // Empty ids are treated like others: the second gets the bare suffix.
    QTest::addRow("empty ids") << QStringList{QString(), QString()}
                               << QStringList{QString(), u"-1"_s};
    // The count runs separately for each id, so the repeats of b do not move the numbers of a.
    QTest::addRow("interleaved") << QStringList{u"a"_s, u"b"_s, u"a"_s, u"b"_s, u"a"_s}
                                 << QStringList{u"a"_s, u"b"_s, u"a-1"_s, u"b-1"_s, u"a-2"_s};
}

void TestImportParser::uniquify()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QList<Profile> profiles;
    for (const QString &id : before) {
        Profile p;
        p.id = id;
        profiles.append(p);
    }
    // Kept because uniquifyProfileIds changes the list in place, and the loop below has to start
    // from the original ids each time.
    const QList<Profile> given = profiles;
    uniquifyProfileIds(profiles);
    QCOMPARE(ids(profiles), after);

    // Renumbering only from some profile on: those before keep their ids, even a repeated one,
    // and the later ones get what they get in the whole list.
    for (qsizetype first = 0; first <= before.size(); ++first) {
        QList<Profile> tail = given;
        uniquifyProfileIds(tail, first);
        QCOMPARE(ids(tail), before.first(first) + after.sliced(first));
    }
}

void TestImportParser::hostileBodies_data()
{
    QTest::addColumn<QString>("body");

    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    QRandomGenerator random(20240601);
    QByteArray bytes(2 << 20, Qt::Uninitialized);
    // fillRange counts in 32-bit words, hence the division by 4; 2 MiB divides evenly.
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    QTest::addRow("2 MiB of random bytes") << QString::fromUtf8(bytes);
    QTest::addRow("random bytes as base64")
        << QString::fromLatin1(bytes.left(512 << 10).toBase64());

    QTest::addRow("a million opening brackets") << u"["_s.repeated(1000000);
    // Starts with a letter, so the body does not begin like JSON although the brackets follow at
    // once.
    QTest::addRow("deep nesting behind a word") << QString(u"a"_s + u"[{"_s.repeated(500000));
    QTest::addRow("deep nesting in base64") << base64(u"["_s.repeated(100000));
    // These brackets are the content of a JSON string and do not nest.
    QTest::addRow("deep nesting inside a string")
        << QString(u"[\""_s + u"["_s.repeated(1000000) + u"\"]"_s);

    QString manyLines;
    // Mixes good links, a failing one, an unsupported scheme, a comment, malformed links and a
    // near miss of the Clash key. With ten entries, each occurs 200 times in the 2,000 lines.
    const QStringList pool = {kVless1,       kVless2,        kTrojan,          kBadPort,
                              u"ssr://x"_s,  u"# c"_s,       u"vmess://%%%"_s, u"ss://"_s,
                              u"hy2://@:"_s, u"proxies: x"_s};
    for (int i = 0; i < 2000; ++i)
        manyLines += pool.at(i % pool.size()) + u'\n';
    QTest::addRow("2,000 mixed lines") << manyLines;
    QTest::addRow("2,000 mixed lines in base64") << base64(manyLines);
    // One id repeated 2,000 times, which makes the numbering go up to 1999.
    QTest::addRow("2,000 copies of one link") << QString(kVless1 + u'\n').repeated(2000);

    // The user part has 1,048,576 characters, and the query adds 262,144 percent escapes to
    // decode.
    QTest::addRow("one 3 MiB link") << QString(u"vless://"_s + u"a"_s.repeated(1 << 20) +
                                               u"@h:1"_s + u"?x="_s + u"%41"_s.repeated(1 << 18));
    // Each repetition is another false hit for the Clash test, all on a single line.
    QTest::addRow("2 MiB without line breaks") << u"proxies:x"_s.repeated(1 << 18);
    // About a million line breaks with blank lines between them, then one line with text.
    QTest::addRow("line separators only") << QString(u"\u2028"_s.repeated(1 << 20) + u"x"_s);

    QJsonArray strings;
    // Two of three elements are the same link, so 1,333 profiles start out with one id.
    for (int i = 0; i < 2000; ++i)
        strings.append(i % 3 ? kVless2 : u"nonsense"_s);
    QTest::addRow("JSON array of 2,000 strings")
        << QString::fromUtf8(QJsonDocument(strings).toJson(QJsonDocument::Compact));

    QJsonArray configs;
    for (int i = 0; i < 2000; ++i) {
        configs.append(
            QJsonDocument::fromJson(i % 2 ? kXrayConfig.toUtf8() : kSingboxConfig.toUtf8())
                .object());
    }
    QTest::addRow("JSON array of 2,000 configurations")
        << QString::fromUtf8(QJsonDocument(configs).toJson(QJsonDocument::Compact));

    // Every outbound detours to the next one.
    QJsonArray chain;
    // The tags run from 0 to 999, and the last detour names "1000", a tag that no outbound has.
    // Following the chain has to cope with both its length and its open end.
    for (int i = 0; i < 1000; ++i) {
        chain.append(QJsonObject{{u"type"_s, u"vless"_s},
                                 {u"tag"_s, QString::number(i)},
                                 {u"detour"_s, QString::number(i + 1)}});
    }
    QTest::addRow("sing-box chain of 1,000 outbounds") << QString::fromUtf8(
        QJsonDocument(QJsonObject{{u"outbounds"_s, chain}}).toJson(QJsonDocument::Compact));
}

void TestImportParser::hostileBodies()
{
    QFETCH(QString, body);
    ImportResult result;
    try {
        // No particular result is expected for these bodies. What must hold is that no exception
        // gets out, that ids do not repeat and that no message is empty.
        result = parseImport(body, u"sub"_s);
    } catch (...) {
        QFAIL("parseImport threw");
    }
    verifyDistinctIds(result);
    // as_const keeps the loop from detaching the shared list.
    for (const QString &error : std::as_const(result.errors))
        QVERIFY(!error.isEmpty());
}

// Like the other test program, this one runs with QCoreApplication and needs no display.
QTEST_GUILESS_MAIN(TestImportParser)
#include "tst_importparser.moc"
