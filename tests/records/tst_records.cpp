/*
 * Checks how profiles, and with them settings and subscriptions, are read from stored JSON and
 * written back, and how copies of a profile behave in memory. The JSON tests go from object to
 * record to object: wrong types fall back to defaults, absent stays distinct from present but
 * empty, and a file of stored records must come back byte for byte. The remaining tests cover the
 * optional parts of a Profile, which copies share until one is changed, but which compare and
 * convert like std::optional values. Two helpers supply the data, defaultWith for expected JSON
 * and fullProfile for a filled record.
 */
#include "records/appsettings.h"
#include "records/records.h"
#include "records/subscription.h"

#include "jsontestutil.h"

#include <QFile>
#include <QJsonDocument>
#include <QTest>

#include <functional>
#include <utility>

using namespace Qt::StringLiterals;

using namespace zorta;
using zorta::testjson::obj;

class TestRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaults();
    void fullProfileRoundTrips();
    void emptyOptionalsStayPresent();
    void minimalProfileWritesOnlyRequiredKeys();
    void nullExtraComesBackUndefined();
    void tolerantReading_data();
    void tolerantReading();
    void readOptionalString();
    void readStringList_data();
    void readStringList();
    void readEnumString_data();
    void readEnumString();
    void coreNames_data();
    void coreNames();
    void storedRecordsReadAndWrittenBack();
    void copiesOfAProfileStayIndependent_data();
    void copiesOfAProfileStayIndependent();
    void copiesShareTheirPartsUntilChanged();
    void partsCompareByValue();
};

// The stored form of a default profile with the given members replaced.
static QJsonObject defaultWith(const char *members)
{
    // These six keys are written even for an untouched profile; the other members appear only when
    // they hold something.
    QJsonObject object{{u"id"_s, QString()},     {u"groupId"_s, u"manual"_s},
                       {u"name"_s, QString()},   {u"protocol"_s, u"unknown"_s},
                       {u"server"_s, QString()}, {u"port"_s, 0}};
    const QJsonObject changes = obj(members);
    // A given member replaces the whole value under its key. Nested objects are not merged, so a
    // row must spell out a "tls" or "custom" object in full.
    for (auto it = changes.begin(); it != changes.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// Builds its parts anew on each call, so two results share nothing and can be equal only by value.
// The copy tests use that to get a reference that a faulty copy cannot have changed.
static Profile fullProfile()
{
    Profile p;
    p.id = u"a1b2"_s;
    p.groupId = u"sub-1"_s;
    p.name = u"Сервер 🇳🇱"_s;
    p.protocol = ProtocolId::Vless;
    p.server = u"example.org"_s;
    p.port = 443;
    p.uuid = u"0b5e2c1e-0000-4000-8000-000000000001"_s;
    p.password = u"secret"_s;
    p.username = u"user"_s;
    p.method = u"aes-128-gcm"_s;
    p.flow = u"xtls-rprx-vision"_s;
    p.encryption = u"none"_s;
    // Zero is a value here, not "unset": the member is optional and this makes it present.
    p.alterId = 0;
    p.packetEncoding = u"xudp"_s;
    TlsOptions tls;
    tls.sni = u"sni.example.org"_s;
    tls.alpn = QStringList{u"h2"_s, u"http/1.1"_s};
    tls.fp = u"chrome"_s;
    tls.insecure = true;
    tls.disableSni = true;
    tls.pbk = u"pbk"_s;
    tls.sid = u"ab"_s;
    tls.spx = u"/"_s;
    tls.pin = u"pin"_s;
    p.tls = tls;
    TransportOptions transport;
    transport.type = u"xhttp"_s;
    transport.host = u"h.example.org"_s;
    transport.path = u"/p"_s;
    transport.serviceName = u"svc"_s;
    transport.authority = u"auth"_s;
    transport.mode = u"packet-up"_s;
    transport.headerType = u"http"_s;
    transport.seed = u"seed"_s;
    // Takes any JSON value. The nested string and the fraction make sure that it is carried as
    // JSON and not reduced to text or an integer.
    transport.extra = QJsonObject{{u"xPaddingBytes"_s, u"100-1000"_s}, {u"n"_s, 1.5}};
    p.transport = transport;
    p.pluginName = u"obfs-local"_s;
    p.pluginOpts = u"obfs=http"_s;
    p.opts = QJsonObject{{u"obfs"_s, u"salamander"_s}, {u"upMbps"_s, 100}};
    CustomConfig custom;
    custom.core = CoreXray;
    custom.kind = CustomConfigKind::Config;
    custom.json = QJsonObject{{u"outbounds"_s, QJsonArray{QJsonObject{{u"tag"_s, u"x"_s}}}}};
    custom.deps = QJsonArray{QJsonObject{{u"tag"_s, u"dep"_s}}};
    p.custom = custom;
    p.source = u"vless://..."_s;
    return p;
}

void TestRecords::defaults()
{
    const Profile p;
    QCOMPARE(p.groupId, u"manual"_s);
    QCOMPARE(p.protocol, u"unknown"_s);
    QCOMPARE(p.port, 0);
    QVERIFY(p.id.isEmpty() && p.name.isEmpty() && p.server.isEmpty());
    QVERIFY(p.opts.isEmpty());
    QVERIFY(!p.uuid && !p.alterId && !p.tls && !p.transport && !p.custom && !p.source);

    // An empty object must read as the default profile, so the defaults used for missing keys and
    // those of the struct have to be changed together.
    QCOMPARE(profileFromJson(QJsonObject()), p);
    QCOMPARE(profileToJson(p), defaultWith("{}"));

    const TransportOptions t;
    QCOMPARE(t.type, u"tcp"_s);
    // Undefined is how the member says that nothing was given, since it has no optional around it.
    QVERIFY(t.extra.isUndefined());
    QCOMPARE(transportFromJson(QJsonObject()), t);
}

void TestRecords::fullProfileRoundTrips()
{
    const Profile p = fullProfile();
    const QJsonObject json = profileToJson(p);
    QCOMPARE(profileFromJson(json), p);

    // Through the text form as well, as the store keeps it.
    const QByteArray text = QJsonDocument(json).toJson(QJsonDocument::Compact);
    QCOMPARE(profileFromJson(QJsonDocument::fromJson(text).object()), p);

    // The core is stored by name, so the numeric value of CoreKind never reaches the disk.
    QCOMPARE(json.value(u"custom"_s).toObject().value(u"core"_s).toString(), u"xray"_s);
    QCOMPARE(json.value(u"tls"_s).toObject().value(u"insecure"_s), QJsonValue(true));
}

void TestRecords::emptyOptionalsStayPresent()
{
    Profile p;
    // A null QString still makes the optional present. It is written as "" and read back as an
    // empty string, which QString treats as equal to a null one.
    p.uuid = p.password = p.username = p.method = p.flow = p.encryption = QString();
    p.packetEncoding = p.pluginName = p.pluginOpts = QString();
    p.source = QString();
    p.alterId = 0;
    TlsOptions tls;
    tls.sni = tls.fp = tls.pbk = tls.sid = tls.spx = tls.pin = QString();
    tls.alpn = QStringList();
    p.tls = tls;
    TransportOptions transport;
    transport.type = QString();
    transport.host = transport.path = transport.serviceName = transport.authority = QString();
    transport.mode = transport.headerType = transport.seed = QString();
    p.transport = transport;
    CustomConfig custom;
    // An empty list of deps is present as well, while a default CustomConfig writes no deps key at
    // all.
    custom.deps = QJsonArray();
    p.custom = custom;

    const QJsonObject json = profileToJson(p);
    // Looks at the JSON itself, because a writer and a reader that both dropped empty values could
    // otherwise hide each other's mistake.
    QCOMPARE(json.value(u"uuid"_s), QJsonValue(QString()));
    QCOMPARE(json.value(u"alterId"_s), QJsonValue(0));
    QCOMPARE(json.value(u"tls"_s).toObject().value(u"alpn"_s), QJsonValue(QJsonArray()));
    QCOMPARE(json.value(u"transport"_s).toObject().value(u"type"_s), QJsonValue(QString()));
    QCOMPARE(json.value(u"custom"_s).toObject().value(u"deps"_s), QJsonValue(QJsonArray()));

    const Profile back = profileFromJson(json);
    QCOMPARE(back, p);
    // Says outright what must not be lost: present with nothing in it, rather than absent.
    QVERIFY(back.uuid.has_value() && back.uuid->isEmpty());
    QVERIFY(back.tls->alpn.has_value() && back.tls->alpn->isEmpty());
}

void TestRecords::minimalProfileWritesOnlyRequiredKeys()
{
    Profile p;
    p.tls = TlsOptions();
    p.transport = TransportOptions();
    p.custom = CustomConfig();
    // A present but empty part still gets its key, so tls becomes {}. The transport always has a
    // type, and custom has its core, kind and json.
    const QJsonObject expected = defaultWith(
        R"({"tls": {}, "transport": {"type": "tcp"},
            "custom": {"core": "sing-box", "kind": "outbound", "json": {}}})");
    QCOMPARE(profileToJson(p), expected);
}

void TestRecords::nullExtraComesBackUndefined()
{
    TransportOptions t;
    // The writer treats null like undefined and leaves the key out, so this one value does not
    // survive a round trip.
    t.extra = QJsonValue(QJsonValue::Null);
    const QJsonObject json = transportToJson(t);
    QVERIFY(!json.contains(u"extra"_s));
    QVERIFY(transportFromJson(json).extra.isUndefined());

    // A null that is stored by hand is read as it is.
    QVERIFY(transportFromJson(obj(R"({"extra": null})")).extra.isNull());
}

void TestRecords::tolerantReading_data()
{
    QTest::addColumn<QJsonObject>("stored");
    QTest::addColumn<QJsonObject>("rewritten");

    const auto row = [](const char *name, const char *stored, const char *rewritten) {
        // addRow takes a printf format, so the name goes in through "%s" and may hold any
        // character. The stored side holds just the members under test, while the rewritten side
        // is filled up with the defaults.
        QTest::addRow("%s", name) << obj(stored) << defaultWith(rewritten);
    };
    // A value of the wrong type is not converted, even when it looks like a number: the port falls
    // back to 0.
    row("port as string", R"({"port": "443"})", "{}");
    // A number too large for int is clamped to its limit, here from 1000000000000 to 2147483647,
    // instead of wrapping round.
    row("port beyond int", R"({"port": 1e12})", R"({"port": 2147483647})");
    row("port below int", R"({"port": -1e12})", R"({"port": -2147483648})");
    // Reading limits the port to the range of int and not to 0 to 65535, so code that needs a
    // usable port has to check it itself.
    row("negative port kept", R"({"port": -5})", R"({"port": -5})");
    row("port above 65535 kept", R"({"port": 70000})", R"({"port": 70000})");
    row("fractional port truncated", R"({"port": 443.9})", R"({"port": 443})");
    row("id as number", R"({"id": 5})", "{}");
    // The default replaces a missing or wrongly typed value, not an empty string, so this group
    // does not turn into "manual".
    row("empty group kept", R"({"groupId": ""})", R"({"groupId": ""})");
    row("group as null", R"({"groupId": null})", "{}");
    row("protocol as number", R"({"protocol": 3})", "{}");
    row("empty protocol kept", R"({"protocol": ""})", R"({"protocol": ""})");
    row("uuid as number", R"({"uuid": 5})", "{}");
    row("alterId as string", R"({"alterId": "5"})", "{}");
    // Cut towards zero, as for the port.
    row("alterId fraction", R"({"alterId": 5.7})", R"({"alterId": 5})");
    row("tls as string", R"({"tls": "yes"})", "{}");
    row("tls as array", R"({"tls": []})", "{}");
    // An empty object makes the part present, whereas a string or an array, as in the two rows
    // above, leaves it absent.
    row("empty tls", R"({"tls": {}})", R"({"tls": {}})");
    // A flag is set by JSON true alone; neither the string "true" nor the number 1 counts.
    row("insecure as string", R"({"tls": {"insecure": "true", "disableSni": 1}})",
        R"({"tls": {}})");
    // The flags are plain bools, so false and missing are the same and neither is written.
    row("false flags dropped", R"({"tls": {"insecure": false}})", R"({"tls": {}})");
    row("alpn as string", R"({"tls": {"alpn": "h2"}})", R"({"tls": {}})");
    row("empty alpn", R"({"tls": {"alpn": []}})", R"({"tls": {"alpn": []}})");
    // Elements that are not strings are turned into text instead of being dropped, so the list
    // keeps its length and order.
    row("alpn of mixed types", R"({"tls": {"alpn": ["h2", 3, null, 2.5]}})",
        R"({"tls": {"alpn": ["h2", "3", "null", "2.5"]}})");
    row("transport without type", R"({"transport": {"path": "/"}})",
        R"({"transport": {"type": "tcp", "path": "/"}})");
    row("empty transport type", R"({"transport": {"type": ""}})", R"({"transport": {"type": ""}})");
    row("transport type as number", R"({"transport": {"type": 1}})",
        R"({"transport": {"type": "tcp"}})");
    row("extra of any type kept", R"({"transport": {"extra": [0, "x"]}})",
        R"({"transport": {"type": "tcp", "extra": [0, "x"]}})");
    row("empty custom", R"({"custom": {}})",
        R"({"custom": {"core": "sing-box", "kind": "outbound", "json": {}}})");
    row("custom core xray", R"({"custom": {"core": "xray"}})",
        R"({"custom": {"core": "xray", "kind": "outbound", "json": {}}})");
    // Core names are matched exactly. Another case, a space or another type gives sing-box, and
    // the next save then stores that name.
    row("custom core capitalised", R"({"custom": {"core": "Xray"}})",
        R"({"custom": {"core": "sing-box", "kind": "outbound", "json": {}}})");
    row("custom core with space", R"({"custom": {"core": " xray"}})",
        R"({"custom": {"core": "sing-box", "kind": "outbound", "json": {}}})");
    row("custom core as number", R"({"custom": {"core": 1}})",
        R"({"custom": {"core": "sing-box", "kind": "outbound", "json": {}}})");
    // Unlike the core, the kind stays a string in the record, so a value that is not known is kept
    // and written back.
    row("unknown custom kind kept", R"({"custom": {"kind": "weird"}})",
        R"({"custom": {"core": "sing-box", "kind": "weird", "json": {}}})");
    row("custom json as array", R"({"custom": {"json": [1]}})",
        R"({"custom": {"core": "sing-box", "kind": "outbound", "json": {}}})");
    // Optional, so a wrong type leaves it absent, while json above falls back to an empty object.
    row("custom deps as object", R"({"custom": {"deps": {}}})",
        R"({"custom": {"core": "sing-box", "kind": "outbound", "json": {}}})");
    // The array is taken as it is, with no check of its elements: the number 1 stays beside the
    // object.
    row("custom deps kept", R"({"custom": {"deps": [{"tag": "a"}, 1]}})",
        R"({"custom": {"core": "sing-box", "kind": "outbound", "json": {}, "deps": [{"tag": "a"}, 1]}})");
    row("opts as array", R"({"opts": []})", "{}");
    // Not optional, so empty and missing are the same and the key is left out.
    row("empty opts not written", R"({"opts": {}})", "{}");
    row("opts kept", R"({"opts": {"mtu": 1280, "reserved": [1, 2, 3]}})",
        R"({"opts": {"mtu": 1280, "reserved": [1, 2, 3]}})");
    // Unknown keys are not carried along, so they are gone after the next save.
    row("unknown keys ignored", R"({"colour": "red", "name": "n"})", R"({"name": "n"})");
}

void TestRecords::tolerantReading()
{
    QFETCH(QJsonObject, stored);
    QFETCH(QJsonObject, rewritten);
    const Profile profile = profileFromJson(stored);
    QCOMPARE(profileToJson(profile), rewritten);
    // What was read survives the next save and load unchanged.
    QCOMPARE(profileFromJson(rewritten), profile);
}

void TestRecords::readOptionalString()
{
    // One key per case: text, empty text, null, number and array. Of these, just the first two
    // count as present.
    const QJsonObject o = obj(R"({"s": "x", "e": "", "n": null, "i": 1, "a": ["x"]})");
    QCOMPARE(zorta::readOptionalString(o, u"s"_s), std::optional<QString>(u"x"_s));
    QCOMPARE(zorta::readOptionalString(o, u"e"_s), std::optional<QString>(QString()));
    QVERIFY(!zorta::readOptionalString(o, u"n"_s));
    QVERIFY(!zorta::readOptionalString(o, u"i"_s));
    QVERIFY(!zorta::readOptionalString(o, u"a"_s));
    QVERIFY(!zorta::readOptionalString(o, u"missing"_s));
}

void TestRecords::readStringList_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QStringList>("expected");

    // Objects inside the list take the unquoted form of jsonToText. The array is wrapped in an
    // object under "v" because obj returns a QJsonObject.
    QTest::addRow("mixed elements")
        << QJsonValue(obj(R"({"v": ["h2", 3, null, true, {"a": [1]}]})").value(u"v"_s)) << true
        << QStringList{u"h2"_s, u"3"_s, u"null"_s, u"true"_s, u"{a: [1]}"_s};
    // An empty array gives a present, empty list; a value that is not an array gives no list at
    // all.
    QTest::addRow("empty array") << QJsonValue(QJsonArray()) << true << QStringList();
    QTest::addRow("string") << QJsonValue(u"h2"_s) << false << QStringList();
    QTest::addRow("undefined") << QJsonValue(QJsonValue::Undefined) << false << QStringList();
}

void TestRecords::readStringList()
{
    QFETCH(QJsonValue, value);
    QFETCH(bool, present);
    QFETCH(QStringList, expected);
    const auto list = zorta::readStringList(value);
    QCOMPARE(list.has_value(), present);
    if (present)
        QCOMPARE(*list, expected);
}

void TestRecords::readEnumString_data()
{
    QTest::addColumn<QJsonValue>("stored");
    QTest::addColumn<QString>("expected");

    // The allowed values and the fallback are those of ConnectionMode. The match is exact, with no
    // trimming and no change of case.
    QTest::addRow("allowed") << QJsonValue(u"tun"_s) << u"tun"_s;
    QTest::addRow("other case") << QJsonValue(u"TUN"_s) << u"proxy"_s;
    QTest::addRow("padded") << QJsonValue(u" tun"_s) << u"proxy"_s;
    QTest::addRow("unknown") << QJsonValue(u"vpn"_s) << u"proxy"_s;
    QTest::addRow("not a string") << QJsonValue(1) << u"proxy"_s;
    QTest::addRow("missing") << QJsonValue(QJsonValue::Undefined) << u"proxy"_s;
}

void TestRecords::readEnumString()
{
    QFETCH(QJsonValue, stored);
    QFETCH(QString, expected);
    QJsonObject o;
    // An undefined value stands for a missing key, so nothing is put into the object for that row.
    if (!stored.isUndefined())
        o.insert(u"mode"_s, stored);
    QCOMPARE(zorta::readEnumString(o, u"mode"_s, ConnectionMode::values(), ConnectionMode::Proxy),
             expected);
}

void TestRecords::coreNames_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<CoreKind>("core");

    QTest::addRow("xray") << u"xray"_s << CoreXray;
    QTest::addRow("sing-box") << u"sing-box"_s << CoreSingBox;
    // Whatever is not exactly "xray" means sing-box, so parsing a core name cannot fail.
    QTest::addRow("capitalised") << u"Xray"_s << CoreSingBox;
    QTest::addRow("trailing space") << u"xray "_s << CoreSingBox;
    QTest::addRow("empty") << QString() << CoreSingBox;
}

void TestRecords::coreNames()
{
    QFETCH(QString, text);
    QFETCH(CoreKind, core);
    QCOMPARE(parseCoreKind(text), core);

    QCOMPARE(coreName(CoreXray), u"xray"_s);
    QCOMPARE(coreName(CoreSingBox), u"sing-box"_s);
    // Numbers outside the two known cores also give the sing-box name, so the result is never
    // empty.
    QCOMPARE(coreName(2), u"sing-box"_s);
    QCOMPARE(coreName(-1), u"sing-box"_s);
}

// A store as the program writes it (compact JSON, keys in Qt's order) with a record of every
// kind: every protocol, both cores' custom profiles, every optional field and setting set away
// from its default. Reading and writing it back gives the same bytes, so the stored names of
// protocols, modes and fields cannot drift from what users already have on disk.
void TestRecords::storedRecordsReadAndWrittenBack()
{
    QFile file(QFINDTESTDATA("records/data/stored-records.json"));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QByteArray stored = file.readAll();
    QJsonParseError error;
    // The result is built in the parsed root, so top-level keys other than the three replaced
    // below are written back as they were.
    QJsonObject root = QJsonDocument::fromJson(stored, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);

    // The order of the array is kept and each record goes through its reader and its writer. A
    // field that either of them forgets is missing from the bytes compared at the end.
    QJsonArray subscriptions;
    for (const QJsonValue &value : root.value(u"subscriptions"_s).toArray())
        subscriptions.append(subscriptionToJson(subscriptionFromJson(value.toObject())));
    QJsonArray profiles;
    for (const QJsonValue &value : root.value(u"profiles"_s).toArray())
        profiles.append(profileToJson(profileFromJson(value.toObject())));
    root.insert(u"settings"_s,
                settingsToJson(settingsFromJson(root.value(u"settings"_s).toObject())));
    root.insert(u"subscriptions"_s, subscriptions);
    root.insert(u"profiles"_s, profiles);
    // Works as a byte comparison because QJsonObject sorts its keys and the compact form adds no
    // spaces. The data file must be written the same way, without a final line break.
    QCOMPARE(QJsonDocument(root).toJson(QJsonDocument::Compact), stored);
}

using ProfileChange = std::function<void(Profile &)>;
// Makes the type known to Qt's metatype system, which addColumn and QFETCH need to carry it. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(ProfileChange)

void TestRecords::copiesOfAProfileStayIndependent_data()
{
    // The rows reach into a profile by different ways: ->, *, value(), emplace, reset and
    // assignment. Each way must separate the copy before it writes, so a new way to change a part
    // should get its own row.
    QTest::addColumn<ProfileChange>("change");
    const auto row = [](const char *name, ProfileChange change) { QTest::newRow(name) << change; };
    row("tls member through ->", [](Profile &p) { p.tls->sni = u"other.example.org"_s; });
    // Two levels deep: the list is itself an optional inside the shared TLS part, so the part must
    // be separated before the list grows.
    row("tls list member", [](Profile &p) { p.tls->alpn->append(u"h3"_s); });
    row("tls flag through *", [](Profile &p) { (*p.tls).insecure = false; });
    row("tls through value()", [](Profile &p) { p.tls.value().pin.reset(); });
    row("tls replaced", [](Profile &p) { p.tls = TlsOptions(); });
    row("tls emplaced", [](Profile &p) { p.tls.emplace(); });
    row("tls removed", [](Profile &p) { p.tls.reset(); });
    row("tls set absent", [](Profile &p) { p.tls = std::nullopt; });
    row("transport member", [](Profile &p) { p.transport->path = u"/q"_s; });
    row("transport type", [](Profile &p) { p.transport->type = u"ws"_s; });
    row("transport extra", [](Profile &p) { p.transport->extra = QJsonValue(); });
    row("transport removed", [](Profile &p) { p.transport.reset(); });
    row("custom json", [](Profile &p) { p.custom->json.insert(u"log"_s, QJsonObject()); });
    row("custom deps", [](Profile &p) { p.custom->deps.reset(); });
    row("custom core", [](Profile &p) { p.custom->core = CoreSingBox; });
    row("custom removed", [](Profile &p) { p.custom = {}; });
    // The text members go through a shared holder too, so changing the string in place must not
    // reach the other copy.
    row("boxed text through ->", [](Profile &p) { p.flow->append(u"-udp443"_s); });
    row("boxed text through *", [](Profile &p) { *p.method = u"none"_s; });
    row("boxed text replaced", [](Profile &p) { p.username = u"other"_s; });
    row("boxed text removed", [](Profile &p) { p.pluginOpts = std::nullopt; });
    // Moving takes the contents out of p, and taken is destroyed when the lambda returns. Parts
    // that another copy still shares must outlive both.
    row("moved from", [](Profile &p) { Profile taken = std::move(p); });
    row("whole profile replaced", [](Profile &p) { p = Profile(); });
}

// A change made through one copy of a profile never shows in another, whichever copy it is made
// through, and the changed copy no longer equals the other.
void TestRecords::copiesOfAProfileStayIndependent()
{
    QFETCH(ProfileChange, change);
    // Taken from a profile built separately, which shares no parts with the ones changed below.
    const QJsonObject stored = profileToJson(fullProfile());

    Profile original = fullProfile();
    Profile copy = original;
    change(copy);
    // Both the JSON and the record are compared, so a leaked change is noticed even if the writer
    // or operator== overlooks the member.
    QCOMPARE(profileToJson(original), stored);
    QCOMPARE(original, fullProfile());
    // A moved-from profile promises no particular contents, so that row makes no claim about being
    // different.
    if (qstrcmp(QTest::currentDataTag(), "moved from") != 0)
        QVERIFY(copy != original);

    Profile second = original;
    // The other direction: now the profile that was copied from is changed and the copy must stay
    // as it was. From here on original no longer has its first contents.
    change(original);
    QCOMPARE(profileToJson(second), stored);
    QCOMPARE(second, fullProfile());

    // Lists of profiles copy the same way.
    QList<Profile> list{fullProfile(), fullProfile()};
    const QList<Profile> listCopy = list;
    // The non-const access separates the two lists first, which copies their profiles. Those
    // copies still share their parts, so the change must separate the parts as well.
    change(list[1]);
    QCOMPARE(profileToJson(listCopy.at(1)), stored);
    QCOMPARE(list.at(0), listCopy.at(0));
}

// Copying a profile copies none of its TLS, transport and custom parts; reading them through a
// const copy never copies them either.
void TestRecords::copiesShareTheirPartsUntilChanged()
{
    const Profile original = fullProfile();
    Profile copy = original;
    // Equal addresses prove sharing. Without as_const the access to copy would count as a possible
    // change and separate the part, so the addresses would differ.
    QCOMPARE(&*std::as_const(copy).tls, &*original.tls);
    QCOMPARE(&std::as_const(copy).transport->path, &original.transport->path);
    QCOMPARE(&std::as_const(copy).custom.value(), &original.custom.value());

    // Asking for write access gives copy its own TLS part before sni is set, which is why the
    // address differs afterwards.
    copy.tls->sni = u"other.example.org"_s;
    QVERIFY(&*std::as_const(copy).tls != &*original.tls);
    QCOMPARE(original.tls->sni, u"sni.example.org"_s);
    // The parts not changed are still shared.
    QCOMPARE(&*std::as_const(copy).transport, &*original.transport);
}

void TestRecords::partsCompareByValue()
{
    Profile a = fullProfile();
    Profile b = fullProfile();
    QCOMPARE(a, b); // built apart, equal by value
    // A part can be compared with a plain TlsOptions as well as with another part or with nullopt.
    QVERIFY(a.tls == *b.tls);
    QVERIFY(a.tls != std::nullopt);

    // Present with default values differs from absent.
    Profile withDefaults;
    // A present part equals an absent one in no case, even when its members all have their
    // defaults, just as {} and a missing key differ in the JSON.
    withDefaults.tls = TlsOptions();
    QVERIFY(withDefaults != Profile());
    TlsOptions fallback;
    fallback.sni = u"x"_s;
    // The fallback is used just for an absent part: here the present default wins over it, and in
    // the next line the fallback is returned.
    QCOMPARE(withDefaults.tls.value_or(fallback), TlsOptions());
    QCOMPARE(Profile().tls.value_or(fallback), fallback);
    const Profile empty;
    // One call is on a const profile and the next on a temporary that is not const, so both forms
    // of value() are checked to throw.
    QVERIFY_THROWS_EXCEPTION(std::bad_optional_access, empty.tls.value());
    QVERIFY_THROWS_EXCEPTION(std::bad_optional_access, Profile().custom.value());
    withDefaults.tls.reset();
    QCOMPARE(withDefaults, Profile());

    // Against a std::optional: two absent values are equal, as between two std::optionals.
    QVERIFY(Profile().flow == std::optional<QString>());
    // With the std::optional on the left, to show that the comparison works in either order.
    QVERIFY(std::optional<QString>() == Profile().flow);
    QVERIFY(a.flow == std::optional<QString>(u"xtls-rprx-vision"_s));
    QVERIFY(a.flow != std::optional<QString>());
    // Absent and present but empty stay different across the two types as well.
    QVERIFY(Profile().flow != std::optional<QString>(QString()));
    // The implicit conversion must give the same result as the explicit toOptional().
    const std::optional<QString> converted = a.method;
    QCOMPARE(converted, a.method.toOptional());

    // A std::optional converts both ways.
    b.transport = std::optional<TransportOptions>();
    QVERIFY(!b.transport);
    b.transport = std::optional<TransportOptions>(*a.transport);
    // b got its transport from a copy of the value and not from a's part, so this equality comes
    // from the members.
    QCOMPARE(b.transport, a.transport);
    QCOMPARE(b.transport.toOptional(), std::optional<TransportOptions>(*a.transport));
}

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
