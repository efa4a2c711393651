// A stored server's text read straight into its record must give what the JSON parser's road
// gives (the text parsed into a document, the record read out of it), and must leave to that road
// everything it does not read the same: a file of an older version or edited by hand loads as it
// did, and a broken one is refused as it was.

#include "app/storedprofile.h"
#include "app/storeparts.h"
#include "app/storeread.h"
#include "app/storetext.h"

#include "testprofiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace zorta;

namespace {

// The parser's road for one element: the record, or nothing when the text is not a JSON object.
std::optional<Profile> parsedProfile(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return profileFromJson(document.object());
}

// Fails the test when the direct road reads text otherwise than the parser's road; true when it
// read it at all.
bool readsAsTheParser(const QByteArray &text)
{
    const std::optional<Profile> direct = readWrittenProfile(text);
    if (!direct)
        return false;
    const std::optional<Profile> parsed = parsedProfile(text);
    if (!parsed) {
        QTest::qFail(qPrintable(u"read directly, refused by the parser: "_s + QString(text)),
                     __FILE__, __LINE__);
        return true;
    }
    if (!(*direct == *parsed)) {
        QTest::qFail(qPrintable(u"read otherwise than by the parser: "_s + QString(text)), __FILE__,
                     __LINE__);
    }
    return true;
}

// Not through QString::fromUcs4, which takes U+FEFF for a byte order mark and drops it.
QByteArray utf8Of(char32_t code)
{
    if (!QChar::requiresSurrogates(code))
        return QString(QChar(char16_t(code))).toUtf8();
    const QChar pair[] = {QChar(QChar::highSurrogate(code)), QChar(QChar::lowSurrogate(code))};
    return QString(pair, 2).toUtf8();
}

// The store's text as the whole of it parses, the way the program read it before it was cut.
StoreContent readWhole(const QByteArray &json)
{
    StoreContent content;
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    content.status = root.isEmpty() ? StoreContent::Unreadable : StoreContent::Read;
    if (root.isEmpty())
        return content;
    for (const QJsonValue &value : root.value(u"profiles"_s).toArray()) {
        Profile profile = profileFromJson(value.toObject());
        if (!profile.id.isEmpty())
            content.profiles.append(profile);
    }
    content.settings = settingsFromJson(root.value(u"settings"_s).toObject());
    content.localAuthInit = root.value(u"localAuthInit"_s).toBool(false);
    content.localAuthAuto = root.value(u"localAuthAuto"_s).toBool(false);
    for (const QJsonValue &value : root.value(u"subscriptions"_s).toArray()) {
        Subscription subscription = subscriptionFromJson(value.toObject());
        if (!subscription.id.isEmpty())
            content.subscriptions.append(subscription);
    }
    content.selectedId = root.value(u"selectedId"_s).toString();
    return content;
}

// Servers with every member the writer writes, and texts of every kind of character.
QList<Profile> writtenProfiles()
{
    QList<Profile> profiles;
    Profile full = test::listedProfile(u"full"_s, u"🇩🇪 Германия 1 | VIP"_s, u"sub-1"_s);
    full.alterId = -1;
    full.encryption = u"none"_s;
    full.flow = u"xtls-rprx-vision"_s;
    full.method = u"aes-128-gcm"_s;
    full.opts = QJsonObject{{u"obfs"_s, u"salamander"_s},
                            {u"upMbps"_s, 100},
                            {u"ports"_s, QJsonArray{1, 2.5, u"3-4"_s, QJsonValue::Null}}};
    full.packetEncoding = u"xudp"_s;
    full.password = u""_s;
    full.pluginName = u"obfs-local"_s;
    full.pluginOpts = u"obfs=tls;obfs-host=a.b"_s;
    full.port = 999999999;
    full.source = u"vless://x@y:1#%F0%9F"_s;
    full.username = u"user"_s;
    TlsOptions tls;
    tls.alpn = QStringList{u"h2"_s, u"http/1.1"_s};
    tls.disableSni = true;
    tls.fp = u"chrome"_s;
    tls.insecure = true;
    tls.pbk = u"key"_s;
    tls.pin = u"pin"_s;
    tls.sid = u"ab12"_s;
    tls.sni = u"sni.example"_s;
    tls.spx = u"/"_s;
    full.tls = tls;
    TransportOptions transport;
    transport.authority = u"auth"_s;
    transport.extra =
        QJsonObject{{u"xPaddingBytes"_s, u"100-1000"_s}, {u"deep"_s, QJsonArray{QJsonObject()}}};
    transport.headerType = u"http"_s;
    transport.host = u"a.example,b.example"_s;
    transport.mode = u"multi"_s;
    transport.path = u"/p?ed=2048"_s;
    transport.seed = u"seed"_s;
    transport.serviceName = u"grpc"_s;
    transport.type = u"ws"_s;
    full.transport = transport;
    profiles.append(full);

    Profile texts = test::trojanProfile(u"texts"_s);
    texts.name = u"quote \" backslash \\ slash / controls \b\f\n\r\t\x01\x1f del \x7f"_s;
    texts.server = u"Ωμέγα 中文 𝄞 ÿ"_s;
    texts.tls->alpn = QStringList();
    texts.port = -999999999;
    profiles.append(texts);

    Profile empty;
    empty.id = u"e"_s;
    empty.groupId.clear();
    empty.protocol.clear();
    empty.tls = TlsOptions();
    empty.transport = TransportOptions();
    empty.transport->extra = QJsonArray{1, u"x"_s};
    profiles.append(empty);

    Profile xhttp = test::xhttpVlessProfile(u"x.example"_s);
    xhttp.id = u"x"_s;
    xhttp.transport->extra = u"text"_s;
    profiles.append(xhttp);

    Profile noId = test::tuicProfile();
    noId.name = u"without an id"_s;
    profiles.append(noId);
    return profiles;
}

void saveFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    QVERIFY(file.commit());
}

} // namespace

class TestStoredProfile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsAsTheParserReads_data();
    void readsAsTheParserReads();
    void everyCharacterReadsAsTheParserReadsIt();
    void writtenServersTakeTheDirectRoad();
    void storeReadsAsItsWholeTextParses_data();
    void storeReadsAsItsWholeTextParses();
};

void TestStoredProfile::readsAsTheParserReads_data()
{
    QTest::addColumn<QByteArray>("text");
    // Whether the text is in the writer's form, read directly; else the parser's road reads it.
    QTest::addColumn<bool>("direct");

    // As the writer writes.
    QTest::newRow("empty object") << QByteArray("{}") << true;
    QTest::newRow("no id") << QByteArray(R"({"name":"x","port":1})") << true;
    QTest::newRow("every member")
        << QByteArray(
               R"({"alterId":0,"encryption":"none","flow":"f","groupId":"g","id":"a","method":"m",)"
               R"("name":"n","opts":{"a":[1,{"b":"}"}],"c":null},"packetEncoding":"xudp",)"
               R"("password":"p","pluginName":"pn","pluginOpts":"po","port":443,"protocol":"vless",)"
               R"("server":"s","source":"src","tls":{"alpn":["h2","http/1.1"],"disableSni":true,)"
               R"("fp":"chrome","insecure":false,"pbk":"k","pin":"pi","sid":"si","sni":"sn","spx":"/"},)"
               R"("transport":{"authority":"au","extra":{"x":["]"]},"headerType":"h","host":"ho",)"
               R"("mode":"mo","path":"/","seed":"se","serviceName":"sv","type":"grpc"},)"
               R"("username":"u","uuid":"id"})")
        << true;
    QTest::newRow("short escapes") << QByteArray(R"({"id":"q\"b\\s\/b\bf\fn\nr\rt\t"})") << true;
    QTest::newRow("unicode escapes")
        << QByteArray(R"({"id":"\u0000\u001f\u0041\u00e9\u0416\u4E2D\ufffd\uFDCF\uFDF0"})") << true;
    QTest::newRow("raw UTF-8") << QByteArray("{\"id\":\"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x87\xa9\"}")
                               << true;
    QTest::newRow("UTF-8 after an escape")
        << QByteArray("{\"id\":\"\\n\xc3\xa9\xf4\x8f\xbf\xbd\"}") << true;
    QTest::newRow("numbers at nine digits")
        << QByteArray(R"({"alterId":-999999999,"id":"a","port":999999999})") << true;
    QTest::newRow("zero") << QByteArray(R"({"alterId":0,"id":"a","port":0})") << true;
    QTest::newRow("empty parts") << QByteArray(
                                        R"({"id":"","opts":{},"tls":{"alpn":[]},"transport":{}})")
                                 << true;
    QTest::newRow("extra as a list")
        << QByteArray(R"({"id":"a","transport":{"extra":[[],{}]}})") << true;
    QTest::newRow("extra as a text")
        << QByteArray(R"({"id":"a","transport":{"extra":"x"}})") << true;

    // Texts the writer does not write, read by the parser.
    QTest::newRow("surrogate pair") << QByteArray(R"({"id":"\ud83c\udde9"})") << false;
    QTest::newRow("lone high surrogate") << QByteArray(R"({"id":"\ud800x"})") << false;
    QTest::newRow("lone low surrogate") << QByteArray(R"({"id":"\udc00"})") << false;
    QTest::newRow("surrogates reversed") << QByteArray(R"({"id":"\udc00\ud800"})") << false;
    QTest::newRow("escaped byte order mark") << QByteArray(R"({"id":"\ufeffa"})") << false;
    QTest::newRow("raw byte order mark") << QByteArray("{\"id\":\"\xef\xbb\xbf"
                                                       "a\"}")
                                         << false;
    QTest::newRow("noncharacter") << QByteArray("{\"id\":\"\xef\xbf\xbf\"}") << false;
    QTest::newRow("escaped noncharacter") << QByteArray(R"({"id":"\uFFFE"})") << false;
    QTest::newRow("overlong UTF-8") << QByteArray("{\"id\":\"\xc0\x80\"}") << false;
    QTest::newRow("lone continuation byte") << QByteArray("{\"id\":\"\x80\"}") << false;
    QTest::newRow("cut UTF-8") << QByteArray("{\"id\":\"\xe2\x82\"}") << false;
    QTest::newRow("UTF-8 surrogate") << QByteArray("{\"id\":\"\xed\xa0\x80\"}") << false;
    QTest::newRow("past the last code point")
        << QByteArray("{\"id\":\"\xf4\x90\x80\x80\"}") << false;
    QTest::newRow("Latin-1 byte") << QByteArray("{\"id\":\"caf\xe9\"}") << false;
    QTest::newRow("raw control character") << QByteArray("{\"id\":\"a\x01\"}") << false;
    QTest::newRow("raw tab") << QByteArray("{\"id\":\"a\tb\"}") << false;
    QTest::newRow("unknown escape") << QByteArray(R"({"id":"\x41"})") << false;
    QTest::newRow("short unicode escape") << QByteArray(R"({"id":"\u41"})") << false;
    QTest::newRow("bad hex digit") << QByteArray(R"({"id":"\u00g1"})") << false;
    QTest::newRow("keys in another order") << QByteArray(R"({"name":"n","id":"a"})") << false;
    QTest::newRow("duplicate key") << QByteArray(R"({"id":"a","id":"b"})") << false;
    QTest::newRow("duplicate key apart")
        << QByteArray(R"({"id":"a","name":"n","id":"b"})") << false;
    QTest::newRow("duplicate inner key")
        << QByteArray(R"({"id":"a","tls":{"sni":"x","sni":"y"}})") << false;
    QTest::newRow("inner keys in another order")
        << QByteArray(R"({"id":"a","tls":{"sni":"x","fp":"y"}})") << false;
    QTest::newRow("unknown key") << QByteArray(R"({"id":"a","zzz":1})") << false;
    QTest::newRow("nested unknown object")
        << QByteArray(R"({"id":"a","more":{"x":{"y":[1,"}"]}},"name":"n"})") << false;
    QTest::newRow("unknown inner key") << QByteArray(R"({"id":"a","tls":{"zz":1}})") << false;
    QTest::newRow("escaped key") << QByteArray(R"({"i\u0064":"a"})") << false;
    QTest::newRow("key with a quote") << QByteArray(R"({"i\"d":"a"})") << false;
    QTest::newRow("the user's own configuration")
        << QByteArray(R"({"custom":{"core":"xray","json":{"a":1},"kind":"config"},"id":"c"})")
        << false;
    QTest::newRow("space before") << QByteArray(R"( {"id":"a"})") << false;
    QTest::newRow("space inside") << QByteArray(R"({"id": "a"})") << false;
    QTest::newRow("newline inside") << QByteArray("{\n\"id\":\"a\"\n}") << false;
    QTest::newRow("null id") << QByteArray(R"({"id":null,"name":"n"})") << false;
    QTest::newRow("null optional") << QByteArray(R"({"id":"a","uuid":null})") << false;
    QTest::newRow("null part") << QByteArray(R"({"id":"a","tls":null})") << false;
    QTest::newRow("null extra") << QByteArray(R"({"id":"a","transport":{"extra":null}})") << false;
    QTest::newRow("number as id") << QByteArray(R"({"id":1})") << false;
    QTest::newRow("text as port") << QByteArray(R"({"id":"a","port":"443"})") << false;
    QTest::newRow("fraction") << QByteArray(R"({"id":"a","port":443.5})") << false;
    QTest::newRow("whole fraction") << QByteArray(R"({"id":"a","port":443.0})") << false;
    QTest::newRow("exponent") << QByteArray(R"({"id":"a","port":1e3})") << false;
    QTest::newRow("negative zero") << QByteArray(R"({"id":"a","port":-0})") << false;
    QTest::newRow("leading zero") << QByteArray(R"({"id":"a","port":0443})") << false;
    QTest::newRow("ten digits") << QByteArray(R"({"id":"a","port":1000000000})") << false;
    QTest::newRow("largest int") << QByteArray(R"({"id":"a","port":2147483647})") << false;
    QTest::newRow("past the largest int") << QByteArray(R"({"id":"a","port":2147483648})") << false;
    QTest::newRow("below the least int")
        << QByteArray(R"({"alterId":-2147483649,"id":"a"})") << false;
    QTest::newRow("past the largest double") << QByteArray(R"({"id":"a","port":1e400})") << false;
    QTest::newRow("large integer")
        << QByteArray(R"({"id":"a","port":9223372036854775808})") << false;
    QTest::newRow("number as flag") << QByteArray(R"({"id":"a","tls":{"insecure":1}})") << false;
    QTest::newRow("number in alpn") << QByteArray(R"({"id":"a","tls":{"alpn":["h2",1]}})") << false;
    QTest::newRow("list as options") << QByteArray(R"({"id":"a","opts":[1]})") << false;
    QTest::newRow("text as options") << QByteArray(R"({"id":"a","opts":"x"})") << false;
    QTest::newRow("number as extra")
        << QByteArray(R"({"id":"a","transport":{"extra":5}})") << false;
    QTest::newRow("deep options") << QByteArray(R"({"id":"a","opts":{"x":)" + QByteArray(100, '[') +
                                                QByteArray(100, ']') + "}}")
                                  << false;

    // Broken: refused by both roads.
    QTest::newRow("cut after the value") << QByteArray(R"({"id":"a")") << false;
    QTest::newRow("cut in a string") << QByteArray(R"({"id":"a)") << false;
    QTest::newRow("cut after the colon") << QByteArray(R"({"id":)") << false;
    QTest::newRow("cut after the key") << QByteArray(R"({"id")") << false;
    QTest::newRow("cut in an escape") << QByteArray(R"({"id":"\u00)") << false;
    QTest::newRow("cut in options") << QByteArray(R"({"id":"a","opts":{"x":1)") << false;
    QTest::newRow("only a brace") << QByteArray("{") << false;
    QTest::newRow("trailing comma") << QByteArray(R"({"id":"a",})") << false;
    QTest::newRow("closed twice") << QByteArray(R"({"id":"a"}})") << false;
    QTest::newRow("text after") << QByteArray(R"({"id":"a"}x)") << false;
    QTest::newRow("bad literal") << QByteArray(R"({"id":"a","tls":{"insecure":tru}})") << false;
    QTest::newRow("broken options") << QByteArray(R"({"id":"a","opts":{"x":}})") << false;
    QTest::newRow("options with a bracket too many")
        << QByteArray(R"({"id":"a","opts":{"x":[1]]}})") << false;
    QTest::newRow("unterminated alpn") << QByteArray(R"({"id":"a","tls":{"alpn":["h2"}})") << false;
    QTest::newRow("not an object") << QByteArray(R"(["id","a"])") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestStoredProfile::readsAsTheParserReads()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, direct);
    QCOMPARE(readsAsTheParser(text), direct);
}

// Every character, raw in UTF-8 and as an escape, at every place of an eight-byte word, alone and
// between others; what the direct road reads it reads as the parser does. The characters the
// writer writes raw (all but the control characters, the surrogates, the noncharacters and the
// byte order mark) and the escapes it writes are read directly.
void TestStoredProfile::everyCharacterReadsAsTheParserReadsIt()
{
    for (char32_t code = 0; code <= 0x10ffff; ++code) {
        const bool surrogate = code >= 0xd800 && code <= 0xdfff;
        const bool nonCharacter =
            (code & 0xfffe) == 0xfffe || (code >= 0xfdd0 && code <= 0xfdef) || code == 0xfeff;
        // Past the first two planes, one in 61 code points, and the last ones of each plane.
        if (code > 0x1ffff && code % 61 != 0 && (code & 0xffff) < 0xfff0)
            continue;
        const QByteArray before(int(code % 17), 'b');
        const QByteArray after = "12345678";
        if (!surrogate && code != '"' && code != '\\') {
            // In a text without escapes, and in one with.
            const QByteArray raw = utf8Of(code);
            const bool plain = readsAsTheParser("{\"id\":\"" + before + raw + after + "\"}");
            const bool escaped =
                readsAsTheParser("{\"id\":\"a" + raw + "\\n" + before + raw + after + "\"}");
            const bool expected = code >= 0x20 && !nonCharacter;
            QVERIFY2(plain == expected && escaped == expected,
                     qPrintable(u"raw U+"_s + QString::number(uint(code), 16)));
        }
        if (code <= 0xffff) {
            const QByteArray hex = QByteArray::number(uint(code), 16).rightJustified(4, '0');
            const bool read = readsAsTheParser("{\"id\":\"" + before + "\\u" + hex + after + "\\u" +
                                               hex.toUpper() + "\"}");
            QVERIFY2(read == (!surrogate && !nonCharacter),
                     qPrintable(u"escaped U+"_s + QString::number(uint(code), 16)));
        }
        if (QTest::currentTestFailed())
            return;
    }
}

// The writer's text of servers of every shape is read directly, to the servers written; a server
// of the user's own configuration is left to the parser.
void TestStoredProfile::writtenServersTakeTheDirectRoad()
{
    const QList<Profile> written = writtenProfiles();
    QList<Profile> stored = written;
    stored.append(test::customProfile(QJsonObject{{u"type"_s, u"direct"_s}}));
    stored.last().id = u"custom"_s;
    const AppSettings settings;
    const QList<Subscription> subscriptions;
    const QString selected;
    const QByteArray json =
        storeJsonText({settings, false, false, subscriptions, stored, selected});
    const std::optional<StoreParts> parts = splitStoreText(json);
    QVERIFY(parts);
    QCOMPARE(parts->profiles.size(), stored.size());
    for (qsizetype i = 0; i < written.size(); ++i) {
        const QByteArray text = parts->profiles.at(i).toByteArray();
        QVERIFY2(readsAsTheParser(text), text.constData());
        QVERIFY2(*readWrittenProfile(text) == written.at(i), text.constData());
    }
    QVERIFY(!readWrittenProfile(parts->profiles.last()));
}

void TestStoredProfile::storeReadsAsItsWholeTextParses_data()
{
    QTest::addColumn<QByteArray>("json");

    const AppSettings settings;
    const QList<Subscription> subscriptions{test::listedSubscription(u"s1"_s, u"Sub"_s)};
    QList<Profile> profiles = writtenProfiles();
    // Enough text to be cut on several threads and read on several.
    for (int i = 0; i < 9000; ++i)
        profiles.append(test::listedProfile(u"id-"_s + QString::number(i), u"Сервер"_s));
    const QByteArray written =
        storeJsonText({settings, true, false, subscriptions, profiles, u"id-7"_s});
    QTest::newRow("as written") << written;

    // A server on the list changed by hand in the middle of the list.
    const auto edited = [&written](const QByteArray &from, const QByteArray &to) {
        QByteArray text = written;
        const qsizetype at = text.indexOf(from);
        Q_ASSERT(at > 0);
        return text.replace(at, from.size(), to);
    };
    QTest::newRow("keys in another order")
        << edited(R"({"groupId":"manual","id":"id-1200",)", R"({"id":"id-1200","groupId":"x",)");
    QTest::newRow("surrogate pair") << edited(R"("id":"id-1300")", R"("id":"\ud83c\udde9")");
    QTest::newRow("duplicate id") << edited(R"("id":"id-1400")", R"("id":"a","id":"id-1400b")");
    QTest::newRow("null id") << edited(R"("id":"id-1500")", R"("id":null)");
    QTest::newRow("spaces") << edited(R"("id":"id-1600")", " \"id\" :\t\"id-1600\" ");
    QTest::newRow("unknown members")
        << edited(R"("id":"id-1700")", R"("id":"id-1700","more":{"x":[{}]})");
    QTest::newRow("number at a limit") << edited(R"("port":443)", R"("port":-2147483649)");
    QTest::newRow("not an object") << edited(R"({"groupId":"manual","id":"id-1800",)",
                                             R"(7,{"groupId":"manual","id":"id-1800",)");
    // Broken: the store is set aside whole, nothing of it read.
    QTest::newRow("cut in a server") << edited(R"("id":"id-1900")", R"("id":"id-1900)");
    QTest::newRow("bad escape") << edited(R"("id":"id-2000")", R"("id":"id\x")");
    QTest::newRow("bad UTF-8") << edited(R"("name":"Сервер")", "\"name\":\"\xd0\"");
    QTest::newRow("trailing comma in a server")
        << edited(R"("id":"id-2100")", R"("id":"id-2100",)");
    QTest::newRow("cut at the end") << written.first(written.size() - 1);
    QTest::newRow("repeated list")
        << edited(R"("selectedId")", R"("profiles":[{"id":"other"}],"selectedId")");
    QTest::newRow("no object") << QByteArray("[]");
    QTest::newRow("empty object") << QByteArray("{}");
    QTest::newRow("empty") << QByteArray();
}

// The store read as the program reads it (cut into pieces, the servers read directly or through
// the parser on several threads) holds what its whole text parsed at once holds, or is refused
// as that is.
void TestStoredProfile::storeReadsAsItsWholeTextParses()
{
    QFETCH(QByteArray, json);
    QTemporaryDir dir;
    const QString path = storeFilePath(dir.path());
    saveFile(path, "PLAIN1" + json);
    const StoreContent whole = readWhole(json);
    for (const qsizetype threads : {qsizetype(1), kMaxStoreReadingThreads}) {
        const StoreContent read = readStoreFile(path, threads);
        QCOMPARE(read.status, whole.status);
        QCOMPARE(read.profiles.size(), whole.profiles.size());
        QVERIFY(read.profiles == whole.profiles);
        QVERIFY(read.settings == whole.settings);
        QCOMPARE(read.subscriptions, whole.subscriptions);
        QCOMPARE(read.selectedId, whole.selectedId);
        QCOMPARE(read.localAuthInit, whole.localAuthInit);
        QCOMPARE(read.localAuthAuto, whole.localAuthAuto);
    }
}

QTEST_GUILESS_MAIN(TestStoredProfile)
#include "tst_storedprofile.moc"
