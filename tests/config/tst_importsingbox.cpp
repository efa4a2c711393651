/*
 * Checks how a parsed sing-box config becomes a list of profiles and a list of refusal messages. A
 * test writes its JSON inline, passes it through convert() with a group id, and compares profiles
 * and errors with expected values. Where the stored JSON matters, the expected form is taken from
 * the normaliser itself, so these tests cover selection, naming, ids and detour chains rather than
 * the rewrite rules. The tests share no state and can run in any order.
 */
#include "config/importcore.h"
#include "config/importsingbox.h"
#include "config/importsingboxnormalize.h"
#include "model/identifiers.h"

#include "jsontestutil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace zorta;
using namespace Qt::StringLiterals;
using namespace zorta::testjson;

namespace {

// Builds the config by pasting fragments into JSON text. Each argument is the inside of an array,
// without brackets, so several entries are given separated by commas.
QJsonObject config(const QString &outbounds, const QString &endpoints = {})
{
    QString text = u"{\"outbounds\":["_s + outbounds + u"]"_s;
    // Tests null, not empty: the default argument leaves the "endpoints" key out entirely, while
    // an empty non-null string would produce an empty array.
    if (!endpoints.isNull())
        text += u",\"endpoints\":["_s + endpoints + u"]"_s;
    return obj(text + u"}"_s);
}

// Gives the form a detour link should have inside deps, by normalising it with the chain flag set.
// Pass only members that are admitted in a chain, because a refusal leaves here as an exception.
QJsonObject chainMember(const QJsonObject &member)
{
    return normalizeSingboxOutbound(member, false, true).json;
}

// Keeps both outputs of one conversion together, so a test can check that a dropped entry left the
// right message, or none.
struct Converted
{
    QList<Profile> profiles;
    QStringList errors;
};

Converted convert(const QJsonObject &cfg, const QString &group = u"manual"_s)
{
    Converted c;
    c.profiles = singboxConfigToProfiles(cfg, group, &c.errors);
    return c;
}

// Returns the first profile with that name, or null. The pointer refers to an element of the
// caller's list, so it is valid only while that list lives unchanged.
const Profile *byName(const QList<Profile> &profiles, const QString &name)
{
    for (const Profile &p : profiles) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

} // namespace

// QtTest runs the private slots as test functions. names_data() is not a test of its own: it
// supplies the rows for names().
class TestImportSingbox : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void skippedTypes();
    void plainOutbound();
    void detourChain();
    void detourEnds();
    void chainRefusal();
    void duplicateTags();
    void names_data();
    void names();
    void wireguardOutbound();
    void endpoints();
    void endpointRefusal();
    void errorsInOrderAndOthersKept();
    void withoutErrorList();
    void idsStable();
    void longChains();
};

// These types give neither a profile nor an error. The normaliser refuses "dns" with a message, so
// the empty error list shows that the converter passes over such entries instead of reporting
// them.
void TestImportSingbox::skippedTypes()
{
    const Converted c = convert(
        config(u"{\"type\":\"direct\",\"tag\":\"d\"},{\"type\":\"block\"},{\"type\":\"dns\"},"
               "{\"type\":\"selector\",\"outbounds\":[\"d\"]},{\"type\":\"urltest\"}"_s));
    QVERIFY(c.profiles.isEmpty());
    QVERIFY(c.errors.isEmpty());
}

void TestImportSingbox::plainOutbound()
{
    // The certificate_path entry is here to show that the stored JSON has been through the
    // normaliser and is not a raw copy.
    const QJsonObject outbound =
        obj(u"{\"type\":\"vless\",\"tag\":\"proxy\",\"server\":\"v.example\",\"server_port\":443,"
            "\"uuid\":\"u\",\"tls\":{\"enabled\":true,\"certificate_path\":\"/etc/x\"}}"_s);
    const Converted c = convert(QJsonObject{{u"outbounds"_s, QJsonArray{outbound}}}, u"sub-7"_s);
    QCOMPARE(c.errors, QStringList());
    QCOMPARE(c.profiles.size(), 1);
    const Profile &p = c.profiles.first();
    // The id source is group, "sb", tag, server, port and type, joined by "|". The expected value
    // goes through stableId() too, so a changed field or order fails here, but a change inside
    // stableId() does not.
    QCOMPARE(p.id, stableId(u"sub-7|sb|proxy|v.example|443|vless"));
    QCOMPARE(p.groupId, u"sub-7"_s);
    QCOMPARE(p.name, u"proxy"_s);
    QCOMPARE(p.protocol, u"vless"_s);
    QCOMPARE(p.server, u"v.example"_s);
    QCOMPARE(p.port, 443);
    // Protocol settings stay in the custom JSON; the typed fields such as uuid and tls are left
    // unset even though the outbound has both.
    QVERIFY(!p.uuid);
    QVERIFY(!p.tls);
    QVERIFY(p.custom);
    QCOMPARE(p.custom->core, CoreSingBox);
    QCOMPARE(p.custom->kind, u"outbound"_s);
    QCOMPARE(p.custom->json, normalizeSingboxOutbound(outbound, false, false).json);
    QVERIFY(!p.custom->json.value(u"tls").toObject().contains(u"certificate_path"));
    // Without a detour deps is unset, not an empty array.
    QVERIFY(!p.custom->deps);
}

// Follows a to b to c. The "direct" outbound c gives no profile of its own but is still a valid
// link, so three outbounds make two profiles.
void TestImportSingbox::detourChain()
{
    const QJsonObject a = obj(
        u"{\"type\":\"vless\",\"tag\":\"a\",\"server\":\"h\",\"server_port\":1,\"detour\":\"b\"}"_s);
    const QJsonObject b = obj(u"{\"type\":\"socks\",\"tag\":\"b\",\"server\":\"s\","
                              "\"server_port\":2,\"detour\":\"c\",\"domain_strategy\":"
                              "\"prefer_ipv4\"}"_s);
    const QJsonObject cc = obj(u"{\"type\":\"direct\",\"tag\":\"c\"}"_s);
    const Converted c = convert(QJsonObject{{u"outbounds"_s, QJsonArray{a, b, cc}}});
    QCOMPARE(c.errors, QStringList());
    QCOMPARE(c.profiles.size(), 2);
    QCOMPARE(c.profiles.at(0).name, u"a"_s);
    QCOMPARE(c.profiles.at(1).name, u"b"_s);
    // Links are stored nearest first and without the profile itself: a holds b and c, b holds c.
    // The extra parentheses keep the comma inside the braces from being read as a macro argument
    // separator.
    QCOMPARE(*c.profiles.at(0).custom->deps, (QJsonArray{chainMember(b), chainMember(cc)}));
    QCOMPARE(*c.profiles.at(1).custom->deps, QJsonArray{chainMember(cc)});
    // The member keeps its own tag and detour; its options are normalised.
    const QJsonObject firstDep = c.profiles.at(0).custom->deps->at(0).toObject();
    QCOMPARE(firstDep.value(u"tag").toString(), u"b"_s);
    QCOMPARE(firstDep.value(u"detour").toString(), u"c"_s);
    QVERIFY(!firstDep.contains(u"domain_strategy"));
    // The profile keeps its detour tag, which matches the tag of the first entry in deps.
    QCOMPARE(c.profiles.at(0).custom->json.value(u"detour").toString(), u"b"_s);
}

// A chain that cannot be followed further just ends; it is not an error. The cases are an unknown
// tag, a loop of two, an outbound naming itself, a detour that is not a string, and a loop that
// does not include the starting outbound.
void TestImportSingbox::detourEnds()
{
    const Converted c =
        convert(config(u"{\"type\":\"trojan\",\"tag\":\"missing\",\"detour\":\"nowhere\"},"
                       "{\"type\":\"trojan\",\"tag\":\"a\",\"detour\":\"b\"},"
                       "{\"type\":\"trojan\",\"tag\":\"b\",\"detour\":\"a\"},"
                       "{\"type\":\"trojan\",\"tag\":\"self\",\"detour\":\"self\"},"
                       "{\"type\":\"trojan\",\"tag\":\"num\",\"detour\":5},"
                       "{\"type\":\"trojan\",\"tag\":\"tail\",\"detour\":\"x\"},"
                       "{\"type\":\"socks\",\"tag\":\"x\",\"detour\":\"y\"},"
                       "{\"type\":\"socks\",\"tag\":\"y\",\"detour\":\"x\"}"_s));
    QCOMPARE(c.errors, QStringList());
    QCOMPARE(c.profiles.size(), 8);

    const Profile *missing = byName(c.profiles, u"missing"_s);
    QVERIFY(!missing->custom->deps);
    // The dangling tag stays in the JSON although nothing was found for it.
    QCOMPARE(missing->custom->json.value(u"detour").toString(), u"nowhere"_s);

    // From a the walk takes b, then meets a again and stops, so deps holds one link. The same
    // happens from b the other way round.
    const Profile *a = byName(c.profiles, u"a"_s);
    const Profile *b = byName(c.profiles, u"b"_s);
    QCOMPARE(a->custom->deps->size(), 1);
    QCOMPARE(a->custom->deps->at(0).toObject().value(u"tag").toString(), u"b"_s);
    QCOMPARE(b->custom->deps->size(), 1);
    QCOMPARE(b->custom->deps->at(0).toObject().value(u"tag").toString(), u"a"_s);

    // The start counts as already visited, so a self detour adds nothing, and the number 5 names
    // no outbound.
    QVERIFY(!byName(c.profiles, u"self"_s)->custom->deps);
    QVERIFY(!byName(c.profiles, u"num"_s)->custom->deps);
    // A loop further down the chain ends where it comes back.
    QCOMPARE(byName(c.profiles, u"tail"_s)->custom->deps->size(), 2);
}

// One refused link drops the whole profile that depends on it, instead of storing a shortened
// chain.
void TestImportSingbox::chainRefusal()
{
    const Converted c = convert(
        config(u"{\"type\":\"vless\",\"tag\":\"a\",\"detour\":\"sel\"},"
               "{\"type\":\"selector\",\"tag\":\"sel\",\"outbounds\":[\"x\"]},"
               "{\"type\":\"vless\",\"tag\":\"w\",\"detour\":\"wg\"},"
               "{\"type\":\"wireguard\",\"tag\":\"wg\",\"server\":\"h\",\"server_port\":51820},"
               "{\"type\":\"vless\",\"detour\":\"sel\"}"_s));
    // The name in brackets is the outbound where the chain starts, not the refused link. The last
    // outbound has no tag, so its message has no bracketed part.
    QCOMPARE(c.errors, (QStringList{
                           u"sing-box: тип «selector» в цепочке detour не поддерживается («a»)"_s,
                           u"sing-box: WireGuard в цепочке detour не поддерживается («w»)"_s,
                           u"sing-box: тип «selector» в цепочке detour не поддерживается"_s,
                       }));
    // Only the WireGuard outbound itself is usable.
    QCOMPARE(c.profiles.size(), 1);
    // The selector is passed over silently as an outbound of its own, yet it is refused as a link.
    // WireGuard is likewise refused as a link but accepted on its own.
    QCOMPARE(c.profiles.first().name, u"wg"_s);
}

// When two outbounds share a tag, a detour resolves to the later one. Both still become profiles,
// hence three in total.
void TestImportSingbox::duplicateTags()
{
    const Converted c =
        convert(config(u"{\"type\":\"vless\",\"tag\":\"a\",\"detour\":\"d\"},"
                       "{\"type\":\"socks\",\"tag\":\"d\",\"server\":\"first\"},"
                       "{\"type\":\"http\",\"tag\":\"d\",\"server\":\"second\"}"_s));
    QCOMPARE(c.profiles.size(), 3);
    const QJsonObject dep = c.profiles.at(0).custom->deps->at(0).toObject();
    QCOMPARE(dep.value(u"server").toString(), u"second"_s);
}

// Rows pair the cleaned values shown in a profile with the id source, which is built from the raw
// JSON values. The two differ wherever cleaning or conversion changes something.
void TestImportSingbox::names_data()
{
    QTest::addColumn<QString>("outbound");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("idSource");

    // An absent field is written as "null" in the id source. With no tag or server the name falls
    // back to the type.
    QTest::addRow("neither tag nor server")
        << u"{\"type\":\"ssh\"}"_s << u"ssh"_s << QString() << 0 << u"g|sb|null|null|null|ssh"_s;
    // With the tag absent the name is the server alone, without the port.
    QTest::addRow("server without tag")
        << u"{\"type\":\"ssh\",\"server\":\"h.example\",\"server_port\":22}"_s << u"h.example"_s
        << u"h.example"_s << 22 << u"g|sb|null|h.example|22|ssh"_s;
    // A tag that is present but blank gives "h:22", unlike an absent tag, which would give just
    // "h". The id source keeps the two spaces.
    QTest::addRow("blank tag with server")
        << u"{\"type\":\"ssh\",\"tag\":\"  \",\"server\":\"h\",\"server_port\":22}"_s << u"h:22"_s
        << u"h"_s << 22 << u"g|sb|  |h|22|ssh"_s;
    // A tag made up of a control character is blank once cleaned, so the type is used, while the
    // id source keeps the character.
    QTest::addRow("blank tag without server")
        << u"{\"type\":\"ssh\",\"tag\":\"\\u0007\"}"_s << u"ssh"_s << QString() << 0
        << u"g|sb|\u0007|null|null|ssh"_s;
    // The direction override and the NUL are removed from the name but stay in the id source. The
    // _s literal carries its own length, so the embedded NUL does not cut the text short.
    QTest::addRow("tag with controls")
        << u"{\"type\":\"ssh\",\"tag\":\"\\u202eName\\u0000\"}"_s << u"Name"_s << QString() << 0
        << u"g|sb|\u202eName\u0000|null|null|ssh"_s;
    // A port given as a string is not converted and reads as 0, though its text still enters the
    // id source.
    QTest::addRow("port as string")
        << u"{\"type\":\"socks\",\"tag\":\"t\",\"server\":\"h\",\"server_port\":\"1080\"}"_s
        << u"t"_s << u"h"_s << 0 << u"g|sb|t|h|1080|socks"_s;
    // 1e12 does not fit an int and is held at the maximum, 2147483647. The id source has the full
    // number in plain digits, not in exponent form.
    QTest::addRow("port out of int range")
        << u"{\"type\":\"socks\",\"tag\":\"t\",\"server\":\"h\",\"server_port\":1e12}"_s << u"t"_s
        << u"h"_s << std::numeric_limits<int>::max() << u"g|sb|t|h|1000000000000|socks"_s;
    QTest::addRow("numeric tag") << u"{\"type\":\"socks\",\"tag\":7,\"server\":\"h\"}"_s << u"7"_s
                                 << u"h"_s << 0 << u"g|sb|7|h|null|socks"_s;
}

void TestImportSingbox::names()
{
    QFETCH(QString, outbound);
    QFETCH(QString, name);
    QFETCH(QString, server);
    QFETCH(int, port);
    QFETCH(QString, idSource);
    const Converted c = convert(config(outbound), u"g"_s);
    QCOMPARE(c.errors, QStringList());
    QCOMPARE(c.profiles.size(), 1);
    QCOMPARE(c.profiles.first().name, name);
    QCOMPARE(c.profiles.first().server, server);
    QCOMPARE(c.profiles.first().port, port);
    QCOMPARE(c.profiles.first().id, stableId(idSource));
}

// Server and port come from the first peer when the outbound has no top-level ones. Name and id do
// not look into the peers: the name falls back to the type and the id source has "null" for tag,
// server and port.
void TestImportSingbox::wireguardOutbound()
{
    const QJsonObject wg =
        obj(u"{\"type\":\"wireguard\",\"private_key\":\"k\",\"local_address\":[\"10.0.0.2/32\"],"
            "\"peers\":[{\"server\":\"p.example\",\"server_port\":51820,\"public_key\":\"pk\"},"
            "{\"server\":\"q\",\"server_port\":1}]}"_s);
    const Converted c = convert(QJsonObject{{u"outbounds"_s, QJsonArray{wg}}}, u"g"_s);
    QCOMPARE(c.errors, QStringList());
    QCOMPARE(c.profiles.size(), 1);
    const Profile &p = c.profiles.first();
    QCOMPARE(p.protocol, u"wireguard"_s);
    QCOMPARE(p.server, u"p.example"_s);
    QCOMPARE(p.port, 51820);
    QCOMPARE(p.name, u"wireguard"_s);
    QCOMPARE(p.id, stableId(u"g|sb|null|null|null|wireguard"));
    // A WireGuard outbound is stored in endpoint form, so its kind differs from that of the
    // section it came from.
    QCOMPARE(p.custom->kind, u"endpoint"_s);
    QCOMPARE(p.custom->json, normalizeSingboxOutbound(wg, false, false).json);
    QCOMPARE(p.custom->json.value(u"peers").toArray().size(), 2);
}

void TestImportSingbox::endpoints()
{
    // The leading 1 is not an object and is passed over, so the first usable peer is e.example and
    // "later" is never consulted.
    const QJsonObject withPeer =
        obj(u"{\"type\":\"wireguard\",\"peers\":[1,{\"address\":\"e.example\",\"port\":51820},"
            "{\"address\":\"later\"}]}"_s);
    const QJsonObject tagged =
        obj(u"{\"type\":\"wireguard\",\"tag\":\"wg-ep\",\"peers\":[{\"address\":\"a\","
            "\"port\":\"9\"}]}"_s);
    const QJsonObject bare = obj(u"{\"type\":\"wireguard\"}"_s);
    // The 5 among the endpoints is dropped without an error, which is why four entries remain from
    // the two sections.
    const QJsonObject cfg{{u"outbounds"_s, QJsonArray{obj(u"{\"type\":\"tuic\",\"tag\":"
                                                          "\"t\"}"_s)}},
                          {u"endpoints"_s, QJsonArray{withPeer, 5, tagged, bare}}};
    const Converted c = convert(cfg, u"g"_s);
    QCOMPARE(c.errors, QStringList());
    QCOMPARE(c.profiles.size(), 4);
    QCOMPARE(c.profiles.at(0).name, u"t"_s); // outbounds first

    const Profile &first = c.profiles.at(1);
    QCOMPARE(first.name, u"e.example"_s);
    QCOMPARE(first.server, u"e.example"_s);
    QCOMPARE(first.port, 51820);
    QCOMPARE(first.protocol, u"wireguard"_s);
    // Endpoint ids use the prefix "sbep" and have no type at the end. Unlike for a WireGuard
    // outbound, the peer's address and port do enter the id source and the name.
    QCOMPARE(first.id, stableId(u"g|sbep|null|e.example|51820"));
    QCOMPARE(first.custom->kind, u"endpoint"_s);
    QCOMPARE(first.custom->json, normalizeSingboxOutbound(withPeer, true, false).json);

    // The string port "9" gives port 0 but appears as 9 in the id source, the same rule as for
    // outbounds.
    QCOMPARE(c.profiles.at(2).name, u"wg-ep"_s);
    QCOMPARE(c.profiles.at(2).port, 0);
    QCOMPARE(c.profiles.at(2).id, stableId(u"g|sbep|wg-ep|a|9"));
    // With no tag and no peer the name is "WireGuard", not the lower-case type used for outbounds.
    QCOMPARE(c.profiles.at(3).name, u"WireGuard"_s);
    QCOMPARE(c.profiles.at(3).id, stableId(u"g|sbep|null|null|null"));
}

void TestImportSingbox::endpointRefusal()
{
    // Endpoints are not subject to the outbound skip list: a "direct" endpoint is refused.
    const Converted c = convert(
        obj(u"{\"endpoints\":[{\"type\":\"tailscale\",\"tag\":\"ts\"},{\"type\":\"direct\"},"
            "{\"type\":\"tailscale\",\"tag\":\" \\u200e \"}]}"_s));
    QVERIFY(c.profiles.isEmpty());
    // The third tag is spaces around an invisible direction mark. It is blank once cleaned, so the
    // message ends without a bracketed name, as it does when the tag is missing.
    QCOMPARE(c.errors,
             (QStringList{u"sing-box: тип endpoint «tailscale» не поддерживается («ts»)"_s,
                          u"sing-box: тип endpoint «direct» не поддерживается"_s,
                          u"sing-box: тип endpoint «tailscale» не поддерживается"_s}));
}

// A refused entry does not stop the conversion: the ones after it are still converted, and
// messages follow the order of the input.
void TestImportSingbox::errorsInOrderAndOthersKept()
{
    const Converted c =
        convert(config(u"{\"type\":\"hysteria2\",\"tag\":\"ok-1\"},"
                       "{\"tag\":\"untyped\"},"
                       "{\"type\":\"shadowsocks\",\"tag\":\"bad plugin\",\"plugin\":\"run-me\"},"
                       "{\"type\":\"Wireguard\",\"tag\":\"caps\"},"
                       "{\"type\":\"anytls\",\"tag\":\"ok-2\"}"_s));
    // A missing type is reported as "null", and type names are case-sensitive, so "Wireguard" is
    // unknown.
    QCOMPARE(c.errors,
             (QStringList{
                 u"sing-box: тип outbound «null» не поддерживается («untyped»)"_s,
                 u"sing-box: плагин Shadowsocks «run-me» не поддерживается («bad plugin»)"_s,
                 u"sing-box: тип outbound «Wireguard» не поддерживается («caps»)"_s,
             }));
    QCOMPARE(c.profiles.size(), 2);
    QCOMPARE(c.profiles.at(0).name, u"ok-1"_s);
    QCOMPARE(c.profiles.at(1).name, u"ok-2"_s);
}

// The error list is optional. With a null pointer the refused "tor" entry is dropped without a
// message, and conversion goes on to the ssh entry.
void TestImportSingbox::withoutErrorList()
{
    const QJsonObject cfg = config(u"{\"type\":\"dns\"},{\"type\":\"tor\",\"tag\":\"x\"},"
                                   "{\"type\":\"ssh\",\"tag\":\"y\"}"_s);
    const QList<Profile> profiles = singboxConfigToProfiles(cfg, u"g"_s, nullptr);
    QCOMPARE(profiles.size(), 1);
    QCOMPARE(profiles.first().name, u"y"_s);
}

// Converting the same config again into the same group must give equal ids, and another group must
// give different ones. Index 0 is an outbound and index 1 an endpoint, so both id forms are
// covered.
void TestImportSingbox::idsStable()
{
    const QJsonObject cfg = config(u"{\"type\":\"vmess\",\"tag\":\"a\",\"server\":\"h\"}"_s,
                                   u"{\"type\":\"wireguard\",\"tag\":\"e\"}"_s);
    const Converted first = convert(cfg, u"g1"_s);
    const Converted again = convert(cfg, u"g1"_s);
    const Converted other = convert(cfg, u"g2"_s);
    QCOMPARE(first.profiles.size(), 2);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(first.profiles.at(i).id, again.profiles.at(i).id);
        QVERIFY(first.profiles.at(i).id != other.profiles.at(i).id);
    }
}

void TestImportSingbox::longChains()
{
    // n outbounds, each detouring to the next: a chain up to the limit is kept whole, a longer
    // one is refused, so neither the work nor the stored chains grow with the square of n.
    const int n = 5000;
    QJsonArray outbounds;
    for (int i = 0; i < n; ++i) {
        QJsonObject o{{u"type"_s, u"socks"_s}, {u"tag"_s, u"o%1"_s.arg(i)}};
        // The last outbound has no detour, so outbound i has n - 1 - i links after it.
        if (i + 1 < n)
            o.insert(u"detour"_s, u"o%1"_s.arg(i + 1));
        outbounds.append(o);
    }
    const Converted c = convert(QJsonObject{{u"outbounds"_s, outbounds}});
    // Chains of 0 up to the limit are kept, which is limit + 1 outbounds. With a limit of 3 and n
    // = 10, for example, outbounds 6 to 9 would stay and 0 to 5 would be refused.
    const int kept = kSingboxDetourChainLimit + 1; // the last ones have short enough chains
    QCOMPARE(c.profiles.size(), kept);
    QCOMPARE(c.errors.size(), n - kept);
    QCOMPARE(c.errors.first(),
             u"sing-box: слишком длинная цепочка detour (больше %1 звеньев) («o0»)"_s.arg(
                 kSingboxDetourChainLimit));
    // The first profile kept sits exactly on the limit, which checks that the limit itself is
    // still allowed.
    QCOMPARE(c.profiles.first().name, u"o%1"_s.arg(n - kept));
    QCOMPARE(c.profiles.first().custom->deps->size(), kSingboxDetourChainLimit);
    QVERIFY(!c.profiles.last().custom->deps);

    // A refused member is refused for every chain that runs through it.
    QJsonArray shared;
    // These outbounds have no tag, so their messages carry no name. The "dns" target is skipped
    // silently as an entry of its own, which leaves exactly one error for each of the 200.
    for (int i = 0; i < 200; ++i)
        shared.append(QJsonObject{{u"type"_s, u"vless"_s}, {u"detour"_s, u"bad"_s}});
    shared.append(QJsonObject{{u"type"_s, u"dns"_s}, {u"tag"_s, u"bad"_s}});
    const Converted s = convert(QJsonObject{{u"outbounds"_s, shared}});
    QVERIFY(s.profiles.isEmpty());
    QCOMPARE(s.errors.size(), 200);
    QCOMPARE(s.errors.last(), u"sing-box: тип «dns» в цепочке detour не поддерживается"_s);
}

// Supplies main() with a core application and no GUI. The moc include after it is needed because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestImportSingbox)
#include "tst_importsingbox.moc"
