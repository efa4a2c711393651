// The store's JSON text is written straight from the records; it must be, byte for byte, what
// QJsonDocument writes for the object the records make, whatever the strings hold (quotes,
// control characters, lone surrogates, text that looks like JSON) and whichever members are
// present.

#include "app/storetext.h"

#include "testprofiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace zorta;

namespace {

// Builds records that are awkward to write as JSON and compares the bytes storeJsonText gives for
// them with those QJsonDocument gives. Full, bare and random profiles go through
// compareWithReference, which makes both texts from one set of records and reports where they
// part. The test of pieces compares writeStoreJsonText with storeJsonText instead, so it leans on
// the other tests for the whole text being right.
QString units(std::initializer_list<char16_t> list)
{
    // The length is passed along because the lists may hold 0x00, which would end a string read up
    // to its terminator. QChar is one UTF-16 unit, so lone surrogates go in unchanged.
    return QString(reinterpret_cast<const QChar *>(std::data(list)), qsizetype(list.size()));
}

// Strings that a writer of JSON text can get wrong.
const QStringList &hostileStrings()
{
    // Built on the first call and kept, so the reference handed out stays valid for the whole run.
    // The null string comes first and stands for text that is present but empty.
    static const QStringList strings = {
        QString(),
        u"plain"_s,
        u"quote \" and backslash \\ and \\\" both"_s,
        u"\",\"id\":\"forged\",\"x\":{\"y\":[1,"_s,
        units({u'a', 0x00, 0x01, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x1b, 0x1f, 0x20}),
        units({0x7f, 0x80, 0x85, 0xa0, 0xff}),
        u"Германия 🇩🇪 | VIP — «быстрый»"_s,
        units({0x2028, 0x2029, 0xfeff, 0xfffd, 0xffff}),
        units({u'x', 0xd800, u'y'}),
        units({0xdc00, 0xd83d}),
        units({u'e', 0xd83d}),
        u"/ slash \\/ and </script>"_s,
    };
    return strings;
}

// What the store held before it was written as text: the records as QJsonObject, written by
// QJsonDocument.
QByteArray referenceText(const StoreRecords &records)
{
    QJsonArray subscriptions;
    for (const Subscription &subscription : records.subscriptions)
        subscriptions.append(subscriptionToJson(subscription));
    QJsonArray profiles;
    for (const Profile &profile : records.profiles)
        profiles.append(profileToJson(profile));
    // The order here does not matter: QJsonObject keeps its keys sorted, so localAuthAuto is
    // written first and version last. The writer under test has to put its members in that same
    // order.
    const QJsonObject root{
        {u"version"_s, 1},
        {u"settings"_s, settingsToJson(records.settings)},
        {u"localAuthInit"_s, records.localAuthInit},
        {u"localAuthAuto"_s, records.localAuthAuto},
        {u"subscriptions"_s, subscriptions},
        {u"profiles"_s, profiles},
        {u"selectedId"_s, records.selectedId},
    };
    // Compact leaves out line breaks and indentation; the indented form could not match byte for
    // byte.
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

void compareWithReference(const QList<Profile> &profiles,
                          const QList<Subscription> &subscriptions = {},
                          const AppSettings &settings = {}, const QString &selectedId = {})
{
    // The two flags differ, so a writer that swapped localAuthInit and localAuthAuto would be
    // caught.
    const StoreRecords records{settings, true, false, subscriptions, profiles, selectedId};
    const QByteArray written = storeJsonText(records);
    const QByteArray expected = referenceText(records);
    if (written != expected) {
        qsizetype at = 0;
        while (at < written.size() && at < expected.size() && written.at(at) == expected.at(at))
            ++at;
        // Prints up to 60 bytes before the difference and 60 from it on: at byte 200 that is bytes
        // 140 to 259, at byte 10 it is 0 to 119. When one text is the beginning of the other, the
        // position is the length of the shorter one.
        qWarning().noquote() << "first difference at byte" << at
                             << "\nwritten: " << written.mid(std::max<qsizetype>(0, at - 60), 120)
                             << "\nexpected:" << expected.mid(std::max<qsizetype>(0, at - 60), 120);
    }
    QCOMPARE(written, expected);
}

// Every member of a profile and its parts set, each string to `text`.
Profile fullProfile(const QString &text)
{
    Profile p;
    p.id = text + u"-id"_s;
    p.groupId = text;
    p.name = text;
    p.protocol = text;
    p.server = text;
    p.port = 65535;
    p.uuid = text;
    p.password = text;
    p.username = text;
    p.method = text;
    p.flow = text;
    p.encryption = text;
    // A negative number, to have the sign written as well.
    p.alterId = -1;
    p.packetEncoding = text;
    TlsOptions tls;
    tls.sni = text;
    // The null string at the end checks that an element without text is written as the reference
    // writes it.
    tls.alpn = QStringList{text, u"h2"_s, QString()};
    tls.fp = text;
    tls.insecure = true;
    tls.disableSni = true;
    tls.pbk = text;
    tls.sid = text;
    tls.spx = text;
    tls.pin = text;
    p.tls = tls;
    TransportOptions transport;
    transport.type = text;
    transport.host = text;
    transport.path = text;
    transport.serviceName = text;
    transport.authority = text;
    transport.mode = text;
    transport.headerType = text;
    transport.seed = text;
    // The text is a key here as well as a value, so keys need the same escaping; the array adds a
    // fraction and a null.
    transport.extra = QJsonObject{{text, QJsonArray{text, 1.5, QJsonValue()}}, {u"n"_s, 7}};
    p.transport = transport;
    p.pluginName = text;
    p.pluginOpts = text;
    p.opts = QJsonObject{{text, text}, {u"nested"_s, QJsonObject{{text, true}}}};
    CustomConfig custom;
    custom.core = CoreXray;
    custom.kind = text;
    custom.json = QJsonObject{{u"outbounds"_s, QJsonArray{QJsonObject{{u"tag"_s, text}}}}};
    // One object and one bare string, so the elements are not all of one kind.
    custom.deps = QJsonArray{QJsonObject{{u"tag"_s, text}}, text};
    p.custom = custom;
    p.source = text;
    return p;
}

Subscription fullSubscription(const QString &text)
{
    Subscription s;
    s.id = text + u"-sub"_s;
    s.name = text;
    s.url = u"https://sub.example.org/"_s + text;
    s.updatedAt = 1765000000123;
    s.updateInterval = 12;
    s.upload = 0;
    // The largest qint64, 9223372036854775807, has no exact double; a writer that went through
    // double would change its digits.
    s.download = std::numeric_limits<qint64>::max();
    s.total = 107374182400;
    s.expire = -1;
    s.supportUrl = text;
    s.webPageUrl = text;
    s.announce = text;
    s.lastError = text;
    s.hwidLimited = true;
    s.customName = true;
    return s;
}

// A profile whose members are each present or absent, and whose strings are taken from the
// hostile ones, at random.
Profile randomProfile(QRandomGenerator &random)
{
    const QStringList &strings = hostileStrings();
    const auto text = [&] { return strings.at(random.bounded(int(strings.size()))); };
    const auto maybe = [&] { return random.bounded(2) == 0; };
    // Absent and empty are different cases: nullopt leaves the member unset, while text() may give
    // the null string, which sets it to nothing.
    const auto optionalText = [&]() -> std::optional<QString> {
        if (maybe())
            return text();
        return std::nullopt;
    };
    Profile p;
    p.id = text() + QString::number(random.generate());
    p.groupId = text();
    p.name = text();
    p.protocol = maybe() ? ProtocolId::Vless : text();
    p.server = text();
    // The generator gives 32 unsigned bits, so about half of the ports come out negative; the text
    // must hold whatever int the record has.
    p.port = int(random.generate());
    p.uuid = optionalText();
    p.password = optionalText();
    p.username = optionalText();
    p.method = optionalText();
    p.flow = optionalText();
    p.encryption = optionalText();
    if (maybe())
        p.alterId = int(random.generate());
    p.packetEncoding = optionalText();
    if (maybe()) {
        TlsOptions tls;
        tls.sni = optionalText();
        if (maybe())
            tls.alpn = QStringList{text(), text()};
        tls.fp = optionalText();
        tls.insecure = maybe();
        tls.disableSni = maybe();
        tls.pbk = optionalText();
        tls.sid = optionalText();
        tls.spx = optionalText();
        tls.pin = optionalText();
        p.tls = tls;
    }
    if (maybe()) {
        TransportOptions transport;
        transport.type = text();
        transport.host = optionalText();
        transport.path = optionalText();
        transport.serviceName = optionalText();
        transport.authority = optionalText();
        transport.mode = optionalText();
        transport.headerType = optionalText();
        transport.seed = optionalText();
        // Every kind of JSON value, with undefined and null as separate cases. The shift clears
        // the top bit, so the integer is never negative but often too large for a double to hold
        // exactly.
        const QJsonValue extras[] = {QJsonValue(QJsonValue::Undefined),
                                     QJsonValue(),
                                     QJsonValue(text()),
                                     QJsonValue(false),
                                     QJsonValue(0.1 * random.bounded(100)),
                                     QJsonValue(qint64(random.generate64() >> 1)),
                                     QJsonArray{text()},
                                     QJsonObject{{text(), text()}}};
        transport.extra = extras[random.bounded(int(std::size(extras)))];
        p.transport = transport;
    }
    p.pluginName = optionalText();
    p.pluginOpts = optionalText();
    if (maybe())
        p.opts = QJsonObject{{text(), text()}};
    // Only the custom part of the full profile is taken; its other members are dropped.
    if (maybe())
        p.custom = fullProfile(text()).custom;
    p.source = optionalText();
    return p;
}

} // namespace

// Qt Test calls a slot ending in _data first, then runs the slot of the same name once for each
// row it added; QFETCH reads the columns by name, so names and types must agree in both.
class TestStoreText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyStore();
    void everyMemberWithHostileStrings_data();
    void everyMemberWithHostileStrings();
    void fewestMembers();
    void numbersAndNestedValues_data();
    void numbersAndNestedValues();
    void randomProfiles();
    void piecesMakeTheText_data();
    void piecesMakeTheText();
};

void TestStoreText::emptyStore()
{
    compareWithReference({});
    const StoreRecords records{AppSettings{}, false, false, {}, {}, QString()};
    // The expected start is spelled out here, so the order of members and the form of an empty
    // list are also checked without QJsonDocument.
    QVERIFY(
        storeJsonText(records).startsWith("{\"localAuthAuto\":false,\"localAuthInit\":false,"
                                          "\"profiles\":[],\"selectedId\":\"\",\"settings\":{"));
}

void TestStoreText::everyMemberWithHostileStrings_data()
{
    QTest::addColumn<QString>("text");
    // Percent encoding turns each string into printable ASCII for the row's name; a raw 0x00 would
    // cut the name short.
    for (const QString &text : hostileStrings())
        QTest::addRow("%s", qPrintable(QString::fromLatin1(text.toUtf8().toPercentEncoding())))
            << text;
}

void TestStoreText::everyMemberWithHostileStrings()
{
    QFETCH(QString, text);
    AppSettings settings;
    settings.subUserAgent = text;
    settings.rulesDirect = {text, u"domain:example.ru"_s};
    settings.apps = {text};
    settings.proxyUser = text;
    // A second, ordinary record follows the full one in both lists, so the text between records is
    // compared too.
    compareWithReference({fullProfile(text), test::listedProfile(u"plain"_s, text)},
                         {fullSubscription(text), test::listedSubscription(text, text)}, settings,
                         text);
}

// Only what every profile has: each optional member is left out, each flag is false.
void TestStoreText::fewestMembers()
{
    Profile bare;
    Profile withParts;
    // These parts are present with nothing set in them, which is not the same as the absent parts
    // of the bare profile.
    withParts.tls = TlsOptions{};
    withParts.transport = TransportOptions{};
    withParts.custom = CustomConfig{};
    Subscription subscription;
    compareWithReference({bare, withParts}, {subscription});
}

void TestStoreText::numbersAndNestedValues_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QJsonValue>("extra");
    QTest::addRow("zero, null extra") << 0 << QJsonValue();
    QTest::addRow("negative, undefined extra") << -443 << QJsonValue(QJsonValue::Undefined);
    // An integral double: whether it is written with a fraction is for QJsonDocument to decide,
    // and the writer has to follow.
    QTest::addRow("largest, integral double") << std::numeric_limits<int>::max() << QJsonValue(2.0);
    QTest::addRow("smallest, fraction") << std::numeric_limits<int>::min() << QJsonValue(0.1);
    QTest::addRow("huge double") << 1 << QJsonValue(1.5e300);
    QTest::addRow("tiny double") << 1 << QJsonValue(4.9e-324);
    QTest::addRow("negative zero") << 1 << QJsonValue(-0.0);
    // This is 2^53 + 1; as a double it would round to 9007199254740992 and the last digit would
    // differ.
    QTest::addRow("beyond double precision") << 1 << QJsonValue(qint64(9007199254740993));
    QTest::addRow("largest integer") << 1 << QJsonValue(std::numeric_limits<qint64>::max());
    QTest::addRow("bool") << 1 << QJsonValue(true);
    QTest::addRow("string") << 1 << QJsonValue(u"a\nb"_s);
    QTest::addRow("empty array") << 1 << QJsonValue(QJsonArray{});
    QTest::addRow("empty object") << 1 << QJsonValue(QJsonObject{});
    QTest::addRow("deep") << 1
                          << QJsonValue(QJsonObject{
                                 {u"a"_s, QJsonArray{QJsonObject{{u"b\"\\"_s, QJsonArray{}}}}}});
}

void TestStoreText::numbersAndNestedValues()
{
    QFETCH(int, port);
    QFETCH(QJsonValue, extra);
    Profile p = test::listedProfile(u"id"_s, u"name"_s);
    p.port = port;
    p.alterId = port;
    p.transport = TransportOptions{};
    p.transport->extra = extra;
    // QJsonObject drops a key whose value is undefined, so null stands in to keep the member in
    // opts. The transport above still gets the undefined value itself.
    p.opts = QJsonObject{{u"extra"_s, extra.isUndefined() ? QJsonValue() : extra}};
    compareWithReference({p});
}

void TestStoreText::randomProfiles()
{
    // The fixed seed makes the same 400 profiles on every run, so a difference found once can be
    // found again.
    QRandomGenerator random(20261218);
    QList<Profile> profiles;
    for (int i = 0; i < 400; ++i)
        profiles.append(randomProfile(random));
    compareWithReference(profiles, {}, AppSettings{}, profiles.at(7).id);
}

void TestStoreText::piecesMakeTheText_data()
{
    QTest::addColumn<int>("profiles");
    // Pieces are counted from 0, so 2 refuses the third one.
    QTest::addColumn<int>("refusedPiece");   // -1: none, -2: the last
    QTest::addColumn<int>("abandonedPiece"); // abandoned while this piece is taken; -1: never

    QTest::addRow("empty store") << 0 << -1 << -1;
    QTest::addRow("one piece") << 20 << -1 << -1;
    // Enough profiles for at least three pieces, which the test checks; the rows that refuse piece
    // 2 or abandon at piece 1 depend on it.
    QTest::addRow("many pieces") << 6000 << -1 << -1;
    QTest::addRow("first piece refused") << 6000 << 0 << -1;
    QTest::addRow("a later piece refused") << 6000 << 2 << -1;
    QTest::addRow("last piece refused") << 6000 << -2 << -1;
    QTest::addRow("abandoned between pieces") << 6000 << -1 << 1;
}

// The pieces of a store written as it is made, after the head, are the store's text; a refused
// piece or an abandoned text ends the writing with false.
void TestStoreText::piecesMakeTheText()
{
    QFETCH(int, profiles);
    QFETCH(int, refusedPiece);
    QFETCH(int, abandonedPiece);

    QRandomGenerator random(20261219);
    QList<Profile> list;
    for (int i = 0; i < profiles; ++i)
        list.append(randomProfile(random));
    const AppSettings settings;
    const QList<Subscription> subscriptions;
    const QString selectedId = list.isEmpty() ? QString() : list.constLast().id;
    std::atomic_bool abandon = false;
    // The records hold the address of the flag, so a change made inside the callback below is seen
    // by the writing in progress.
    const StoreRecords records{settings, false, true, subscriptions, list, selectedId, &abandon};
    const QByteArray whole = storeJsonText(records, "HEAD");

    QList<QByteArray> pieces;
    // The piece is stored before it is judged, so size() - 1 is its own number and a refused piece
    // is in the list too. With -1 nothing is refused. Setting the flag does not refuse the current
    // piece; the writing has to notice the flag by itself.
    const auto write = [&](int refused) {
        return writeStoreJsonText(records, "HEAD", [&](QByteArrayView piece) {
            pieces.append(piece.toByteArray());
            if (pieces.size() - 1 == abandonedPiece)
                abandon = true;
            return pieces.size() - 1 != refused;
        });
    };
    if (refusedPiece == -2) {
        // How many pieces there are, from a writing that takes them all.
        QVERIFY(write(-1));
        // The number of the last piece is known only after a full writing. It must be above 0, or
        // this row would repeat the one that refuses the first piece.
        refusedPiece = int(pieces.size()) - 1;
        QVERIFY(refusedPiece > 0);
        // Without this the second writing would number its pieces on from the first, and the
        // refusal would never match the right one.
        pieces.clear();
    }
    const bool written = write(refusedPiece);

    if (refusedPiece >= 0 || abandonedPiece >= 0) {
        QVERIFY(!written);
        // The piece that ended the writing is the last one received: refusing piece 2 gives max(2,
        // -1) + 1 = 3 pieces, abandoning at piece 1 gives max(-1, 1) + 1 = 2.
        QCOMPARE(pieces.size(), std::max(refusedPiece, abandonedPiece) + 1);
        return;
    }
    QVERIFY(written);
    QVERIFY(pieces.size() >= (profiles > 1000 ? 3 : 1));
    QCOMPARE(pieces.join(), whole);
    QVERIFY(whole.startsWith("HEAD{"));
    // Past the four characters of HEAD the text is the same as one written without a head.
    QCOMPARE(whole.mid(4), storeJsonText(records));
}

QTEST_GUILESS_MAIN(TestStoreText)
#include "tst_storetext.moc"
