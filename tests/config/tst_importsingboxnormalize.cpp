/*
 * Checks the step that admits or refuses a single sing-box outbound or endpoint and rewrites its
 * JSON for storage. Tables of inputs go through refusal(), which turns the thrown error into text,
 * so accepted and refused cases are compared in the same way. Two flags steer the outcome: whether
 * the object comes from the endpoints section, and whether it is a link in a detour chain. The
 * last tests call the path-key filter and the WireGuard peer builder directly.
 */
#include "config/importsingboxnormalize.h"

#include "jsontestutil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace zorta;
using namespace Qt::StringLiterals;
using namespace zorta::testjson;

namespace {

// Runs the normaliser and returns the thrown message, or an empty text when it succeeded.
QString refusal(const QJsonObject &outbound, bool asEndpoint, bool inChain,
                NormalizedOutbound *result = nullptr)
{
    // Catches just the sanitizer's own error type; another exception would escape and fail the
    // running test.
    try {
        const NormalizedOutbound normalized =
            normalizeSingboxOutbound(outbound, asEndpoint, inChain);
        // Written on success only, so after a refusal the caller's object keeps its previous
        // value.
        if (result)
            *result = normalized;
        return {};
    } catch (const SingboxSanitizeError &error) {
        // The messages contain Cyrillic text, so what() has to hold the same message in UTF-8. A
        // mismatch returns a text that matches no expected message and so fails the comparison.
        if (QString::fromUtf8(error.what()) != error.message)
            return u"what() differs from message"_s;
        return error.message;
    }
}

} // namespace

// Each _data slot fills the table for the test of the same name, which then runs once per row.
class TestImportSingboxNormalize : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void acceptedTypes();
    void admission_data();
    void admission();
    void rewrite_data();
    void rewrite();
    void wireguardEndpoint_data();
    void wireguardEndpoint();
    void stripPathKeysDeep();
    void peerDefaults();
};

// A size of 17 together with 17 distinct names present means the set is exactly this list. A new
// accepted type therefore has to be added here as well.
void TestImportSingboxNormalize::acceptedTypes()
{
    const QSet<QString> &types = acceptedSingboxOutboundTypes();
    QCOMPARE(types.size(), 17);
    for (const char *type :
         {"direct", "block", "socks", "http", "shadowsocks", "vmess", "trojan", "naive", "hysteria",
          "vless", "shadowtls", "tuic", "hysteria2", "anytls", "ssh", "selector", "urltest"})
        QVERIFY2(types.contains(QString::fromLatin1(type)), type);
    // WireGuard is admitted too, but by a rule outside this set, because its result is an
    // endpoint.
    QVERIFY(!types.contains(u"wireguard"_s));
}

// Each row gives the two flags and either the exact refusal message or, when that is empty, the
// expected kind.
void TestImportSingboxNormalize::admission_data()
{
    QTest::addColumn<QJsonObject>("outbound");
    QTest::addColumn<bool>("asEndpoint");
    QTest::addColumn<bool>("inChain");
    QTest::addColumn<QString>("message"); // empty: admitted
    QTest::addColumn<QString>("kind");

    const QString outbound = u"outbound"_s;
    const QString endpoint = u"endpoint"_s;
    auto typed = [](const QString &type) { return QJsonObject{{u"type"_s, type}}; };

    // The type is put in the message as text: an absent one reads "null", and the number in the
    // next row reads "5".
    QTest::addRow("no type") << QJsonObject() << false << false
                             << u"sing-box: тип outbound «null» не поддерживается"_s << QString();
    QTest::addRow("numeric type") << QJsonObject{{u"type"_s, 5}} << false << false
                                  << u"sing-box: тип outbound «5» не поддерживается"_s << QString();
    QTest::addRow("Wireguard capital")
        << typed(u"Wireguard"_s) << false << false
        << u"sing-box: тип outbound «Wireguard» не поддерживается"_s << QString();
    // The same type is refused in three wordings, chosen by the flags: as an outbound, as a chain
    // link and as an endpoint.
    QTest::addRow("dns own") << typed(u"dns"_s) << false << false
                             << u"sing-box: тип outbound «dns» не поддерживается"_s << QString();
    QTest::addRow("dns in chain") << typed(u"dns"_s) << false << true
                                  << u"sing-box: тип «dns» в цепочке detour не поддерживается"_s
                                  << QString();
    QTest::addRow("dns endpoint") << typed(u"dns"_s) << true << false
                                  << u"sing-box: тип endpoint «dns» не поддерживается"_s
                                  << QString();
    QTest::addRow("vless endpoint")
        << typed(u"vless"_s) << true << false
        << u"sing-box: тип endpoint «vless» не поддерживается"_s << QString();
    // Group types are admitted on their own but refused inside a chain, so the chain flag narrows
    // the accepted set.
    QTest::addRow("selector own") << typed(u"selector"_s) << false << false << QString()
                                  << outbound;
    QTest::addRow("urltest own") << typed(u"urltest"_s) << false << false << QString() << outbound;
    QTest::addRow("selector in chain")
        << typed(u"selector"_s) << false << true
        << u"sing-box: тип «selector» в цепочке detour не поддерживается"_s << QString();
    QTest::addRow("urltest in chain")
        << typed(u"urltest"_s) << false << true
        << u"sing-box: тип «urltest» в цепочке detour не поддерживается"_s << QString();
    QTest::addRow("direct in chain")
        << typed(u"direct"_s) << false << true << QString() << outbound;
    QTest::addRow("block in chain") << typed(u"block"_s) << false << true << QString() << outbound;
    QTest::addRow("vless own") << typed(u"vless"_s) << false << false << QString() << outbound;
    // The input is an outbound, yet the kind is "endpoint", because the JSON is converted to that
    // form.
    QTest::addRow("wireguard own")
        << typed(u"wireguard"_s) << false << false << QString() << endpoint;
    QTest::addRow("wireguard in chain")
        << typed(u"wireguard"_s) << false << true
        << u"sing-box: WireGuard в цепочке detour не поддерживается"_s << QString();
    QTest::addRow("wireguard endpoint")
        << typed(u"wireguard"_s) << true << false << QString() << endpoint;
    // With both flags set the endpoint rule decides. Under the chain rule this row would be
    // refused like "wireguard in chain".
    QTest::addRow("both flags: endpoint rule")
        << typed(u"wireguard"_s) << true << true << QString() << endpoint;
    QTest::addRow("unknown plugin")
        << obj(R"({"type":"shadowsocks","plugin":"simple-obfs","plugin_opts":"obfs=http"})")
        << false << false << u"sing-box: плагин Shadowsocks «simple-obfs» не поддерживается"_s
        << QString();
    // The plugin name is checked even for a type that has no use for a plugin, so the key cannot
    // pass through on another outbound.
    QTest::addRow("plugin checked whatever the type")
        << obj(R"({"type":"direct","plugin":"/usr/bin/evil"})") << false << true
        << u"sing-box: плагин Shadowsocks «/usr/bin/evil» не поддерживается"_s << QString();
}

void TestImportSingboxNormalize::admission()
{
    QFETCH(QJsonObject, outbound);
    QFETCH(bool, asEndpoint);
    QFETCH(bool, inChain);
    QFETCH(QString, message);
    QFETCH(QString, kind);

    NormalizedOutbound result;
    QCOMPARE(refusal(outbound, asEndpoint, inChain, &result), message);
    // After a refusal the result was never filled in, so its kind says nothing.
    if (message.isEmpty())
        QCOMPARE(result.kind, kind);
}

// Each row pairs an input with its whole expected output, so a key that is wrongly kept or lost
// also fails. The rows are ordinary outbounds; WireGuard has its own table.
void TestImportSingboxNormalize::rewrite_data()
{
    QTest::addColumn<QJsonObject>("input");
    QTest::addColumn<QJsonObject>("expected");

    QTest::addRow("untouched") << obj(R"({"type":"vless","tag":"a","uuid":"u","detour":"b"})")
                               << obj(R"({"type":"vless","tag":"a","uuid":"u","detour":"b"})");
    // Keys ending in "_path" are removed at any depth. An object emptied this way stays, as "ech"
    // does, and the plain "path" of the transport is not affected.
    QTest::addRow("tls file keys")
        << obj(R"({"type":"trojan","tls":{"enabled":true,"certificate_path":"/etc/c.pem",
                     "certificate":"PEM","ech":{"config_path":"/x"}},
                     "transport":{"type":"ws","path":"/ws"}})")
        << obj(R"({"type":"trojan","tls":{"enabled":true,"certificate":"PEM","ech":{}},
                     "transport":{"type":"ws","path":"/ws"}})");
    // Two of these keys match by the "_path" ending; "extra_args" and "netns" have no such ending
    // and are removed by name.
    QTest::addRow("program keys")
        << obj(R"({"type":"ssh","executable_path":"/bin/sh","extra_args":["-x"],"netns":"n",
                     "private_key_path":"/root/.ssh/id","host_key":["k"]})")
        << obj(R"({"type":"ssh","host_key":["k"]})");
    // The last key ends in U+017F, the long s, which case-folds to "s". Lower-casing alone leaves
    // that letter unchanged, so the match needs full case folding.
    QTest::addRow("path keys in any letter case")
        << obj(R"({"type":"trojan","tls":{"Certificate_Path":"/a","KEY_PATH":"/b",
                     "certificate_pathſ":["/c"]}})")
        << obj(R"({"type":"trojan","tls":{}})");

    // An accepted plugin always ends up with a plugin_opts string, here an empty one.
    QTest::addRow("plugin without options")
        << obj(R"({"type":"shadowsocks","plugin":"obfs-local"})")
        << obj(R"({"type":"shadowsocks","plugin":"obfs-local","plugin_opts":""})");
    // Options are filtered one by one between the semicolons: "cert" with its file path goes, the
    // others keep their order.
    QTest::addRow("plugin options filtered")
        << obj(R"({"type":"shadowsocks","plugin":"v2ray-plugin",
                     "plugin_opts":"mode=websocket;cert=/etc/k.pem;host=a"})")
        << obj(R"({"type":"shadowsocks","plugin":"v2ray-plugin",
                     "plugin_opts":"mode=websocket;host=a"})");
    QTest::addRow("plugin options not a string")
        << obj(R"({"type":"shadowsocks","plugin":"obfs-local","plugin_opts":{"obfs":"tls"}})")
        << obj(R"({"type":"shadowsocks","plugin":"obfs-local","plugin_opts":""})");
    // An empty plugin counts as no plugin, so its options go as well. The next two rows reach the
    // same result from a missing plugin and from one that is not a string.
    QTest::addRow("empty plugin drops both")
        << obj(R"({"type":"shadowsocks","plugin":"","plugin_opts":"obfs=tls"})")
        << obj(R"({"type":"shadowsocks"})");
    QTest::addRow("options without plugin")
        << obj(R"({"type":"shadowsocks","plugin_opts":"obfs=tls"})")
        << obj(R"({"type":"shadowsocks"})");
    QTest::addRow("plugin not a string")
        << obj(R"({"type":"shadowsocks","plugin":7})") << obj(R"({"type":"shadowsocks"})");
    // A key that differs from "plugin_opts" only in letter case is removed. Otherwise its
    // unfiltered "cert" option would get through beside the filtered key.
    QTest::addRow("second spelling of plugin options")
        << obj(R"({"type":"shadowsocks","plugin":"v2ray-plugin","plugin_opts":"tls",
                     "Plugin_Opts":"tls;cert=/etc/k.pem"})")
        << obj(R"({"type":"shadowsocks","plugin":"v2ray-plugin","plugin_opts":"tls"})");

    // domain_strategy never survives under its own name. A known value moves into a resolver
    // object that points to "dns-direct".
    QTest::addRow("strategy becomes resolver")
        << obj(R"({"type":"direct","domain_strategy":"prefer_ipv4"})")
        << obj(R"({"type":"direct","domain_resolver":{"server":"dns-direct",
                     "strategy":"prefer_ipv4"}})");
    // An unknown strategy is dropped and no resolver is created for it.
    QTest::addRow("unknown strategy dropped")
        << obj(R"({"type":"direct","domain_strategy":"as_is"})") << obj(R"({"type":"direct"})");
    QTest::addRow("strategy not a string dropped")
        << obj(R"({"type":"direct","domain_strategy":["ipv4_only"]})")
        << obj(R"({"type":"direct"})");
    // The server named by the input is replaced with "dns-direct", whatever it was.
    QTest::addRow("string resolver") << obj(R"({"type":"direct","domain_resolver":"local"})")
                                     << obj(R"({"type":"direct","domain_resolver":"dns-direct"})");
    // A null resolver still counts as present, so it becomes the plain "dns-direct" string. The
    // unknown strategy adds nothing to it.
    QTest::addRow("null resolver")
        << obj(R"({"type":"direct","domain_resolver":null,"domain_strategy":"bad"})")
        << obj(R"({"type":"direct","domain_resolver":"dns-direct"})");
    // A strategy already in the resolver object wins over domain_strategy. Only the server is
    // replaced, and unrelated keys such as "x" stay.
    QTest::addRow("object resolver keeps its strategy")
        << obj(R"({"type":"direct","domain_strategy":"ipv6_only",
                     "domain_resolver":{"server":"remote","strategy":"prefer_ipv6","x":1}})")
        << obj(R"({"type":"direct",
                     "domain_resolver":{"server":"dns-direct","strategy":"prefer_ipv6","x":1}})");
    QTest::addRow("object resolver gains the strategy")
        << obj(R"({"type":"direct","domain_strategy":"ipv6_only","domain_resolver":{}})")
        << obj(R"({"type":"direct",
                     "domain_resolver":{"server":"dns-direct","strategy":"ipv6_only"}})");
}

void TestImportSingboxNormalize::rewrite()
{
    QFETCH(QJsonObject, input);
    QFETCH(QJsonObject, expected);

    // Kept to prove that the rewrite works on its own copy and leaves the caller's object
    // unchanged.
    const QJsonObject before = input;
    NormalizedOutbound result;
    const QString message = refusal(input, false, false, &result);
    QVERIFY2(message.isEmpty(), qPrintable(message));
    QCOMPARE(result.kind, u"outbound"_s);
    COMPARE_JSON(result.json, expected);
    QCOMPARE(input, before);
}

// Covers the conversion from the outbound layout, where one peer may be spread over top-level
// keys, to the endpoint layout with a peers array.
void TestImportSingboxNormalize::wireguardEndpoint_data()
{
    QTest::addColumn<QJsonObject>("input");
    QTest::addColumn<bool>("asEndpoint");
    QTest::addColumn<QJsonObject>("expected");

    // The server, port, keys and reserved bytes move into a single peer, and local_address
    // replaces any existing "address". Interface options, "gso" and "network" are dropped, while
    // "detour", "mtu" and "private_key" stay at the top level.
    QTest::addRow("outbound form")
        << obj(R"({"type":"wireguard","tag":"wg","detour":"d","server":"1.2.3.4",
                     "server_port":51820,"peer_public_key":"PUB","pre_shared_key":"PSK",
                     "local_address":["10.1.0.2/32"],"private_key":"PRIV","mtu":1280,
                     "reserved":[1,2,3],"system_interface":true,"interface_name":"wg0",
                     "gso":true,"network":"udp","address":"ignored"})")
        << false
        << obj(R"({"type":"wireguard","tag":"wg","detour":"d","private_key":"PRIV","mtu":1280,
                     "address":["10.1.0.2/32"],
                     "peers":[{"address":"1.2.3.4","port":51820,"public_key":"PUB",
                               "pre_shared_key":"PSK","allowed_ips":["0.0.0.0/0","::/0"],
                               "reserved":[1,2,3]}]})");
    // With at least one object in "peers" the top-level peer keys are ignored. The second peer
    // shows this: its missing server becomes null instead of "top". The 5 is skipped and a null
    // "reserved" is left out.
    QTest::addRow("peers array wins")
        << obj(R"({"type":"wireguard","server":"top","server_port":1,"peer_public_key":"T",
                     "peers":[{"server":"a","server_port":2,"public_key":"A",
                               "allowed_ips":["10.0.0.0/8"],"reserved":null},
                              5,
                              {"server_port":3,"public_key":"B","pre_shared_key":"K"}]})")
        << false << obj(R"({"type":"wireguard",
                     "peers":[{"address":"a","port":2,"public_key":"A","allowed_ips":["10.0.0.0/8"]},
                              {"address":null,"port":3,"public_key":"B","pre_shared_key":"K",
                               "allowed_ips":["0.0.0.0/0","::/0"]}]})");
    // An empty array falls back to the top-level keys. Required peer fields that are missing are
    // written as null, and a null local_address gives no "address" key.
    QTest::addRow("empty peers array")
        << obj(R"({"type":"wireguard","server":"s","peers":[],"local_address":null})") << false
        << obj(R"({"type":"wireguard",
                     "peers":[{"address":"s","port":null,"public_key":null,
                               "allowed_ips":["0.0.0.0/0","::/0"]}]})");
    // What counts is whether the array holds an object, not whether it has entries, so ["x"] falls
    // back as well.
    QTest::addRow("peers without objects")
        << obj(R"({"type":"wireguard","server":"s","server_port":9,"peers":["x"]})") << false
        << obj(R"({"type":"wireguard",
                     "peers":[{"address":"s","port":9,"public_key":null,
                               "allowed_ips":["0.0.0.0/0","::/0"]}]})");
    // The general clean-up applies to this form too: the path key is gone, and the resolver made
    // from domain_strategy is carried over into the endpoint.
    QTest::addRow("paths and resolver first")
        << obj(R"({"type":"wireguard","server":"s","server_port":9,"peer_public_key":"P",
                     "domain_strategy":"prefer_ipv4","udp_fragment_path":"/x"})")
        << false << obj(R"({"type":"wireguard",
                     "domain_resolver":{"server":"dns-direct","strategy":"prefer_ipv4"},
                     "peers":[{"address":"s","port":9,"public_key":"P",
                               "allowed_ips":["0.0.0.0/0","::/0"]}]})");
    // An object from the endpoints section is not converted, so its local_address and peers stay
    // as given. Path keys are still removed and the resolver still points to "dns-direct".
    QTest::addRow("endpoint kept as it is")
        << obj(R"({"type":"wireguard","tag":"e","local_address":["10.0.0.2/32"],
                     "address":["10.9.0.2/32"],"peers":[{"address":"a","port":1}],
                     "private_key_path":"/k","domain_resolver":"x"})")
        << true << obj(R"({"type":"wireguard","tag":"e","local_address":["10.0.0.2/32"],
                     "address":["10.9.0.2/32"],"peers":[{"address":"a","port":1}],
                     "domain_resolver":"dns-direct"})");
}

void TestImportSingboxNormalize::wireguardEndpoint()
{
    QFETCH(QJsonObject, input);
    QFETCH(bool, asEndpoint);
    QFETCH(QJsonObject, expected);

    NormalizedOutbound result;
    const QString message = refusal(input, asEndpoint, false, &result);
    QVERIFY2(message.isEmpty(), qPrintable(message));
    // The kind is "endpoint" for both input forms, so code that stores the result need not know
    // which one it came from.
    QCOMPARE(result.kind, u"endpoint"_s);
    COMPARE_JSON(result.json, expected);
}

// The filter has to go through objects in arrays and arrays in arrays. "_path" alone already
// matches the ending, while "path", "paths" and "path_prefix" do not and are kept.
void TestImportSingboxNormalize::stripPathKeysDeep()
{
    const QJsonValue input = obj(R"({"a":[{"cert_paths":["/x"],"path":"/keep"},1,"s",
                                         [{"netns":"n","b":{"key_path":"/k","v":true}}]],
                                        "path_prefix":"keep","_path":"/y","paths":"keep"})");
    const QJsonObject expected = obj(R"({"a":[{"path":"/keep"},1,"s",[{"b":{"v":true}}]],
                                           "path_prefix":"keep","paths":"keep"})");
    COMPARE_JSON(stripPathKeys(input).toObject(), expected);

    // Only keys are matched. A string value that looks like a path key comes back unchanged, as do
    // arrays of plain values.
    QCOMPARE(stripPathKeys(QJsonValue(u"x_path"_s)), QJsonValue(u"x_path"_s));
    QCOMPARE(stripPathKeys(QJsonArray{1, u"a"_s}), QJsonValue(QJsonArray{1, u"a"_s}));
}

// Arguments are address, port, public key, pre-shared key, allowed IPs and reserved. The first
// three are always written, the pre-shared key and reserved are left out when null, and null
// allowed IPs become the two ranges covering IPv4 and IPv6.
void TestImportSingboxNormalize::peerDefaults()
{
    // Inserting an undefined value into a QJsonObject removes the key, so the builder has to turn
    // undefined into null for the required fields to appear.
    const QJsonValue undefined(QJsonValue::Undefined);
    const QJsonValue null(QJsonValue::Null);
    COMPARE_JSON(wireguardPeer(undefined, undefined, undefined, null, null, null),
                 obj(R"({"address":null,"port":null,"public_key":null,
                           "allowed_ips":["0.0.0.0/0","::/0"]})"));
    // Values are copied unchecked.
    COMPARE_JSON(wireguardPeer(u"h"_s, u"443"_s, 1, true, u"10.0.0.0/8"_s, u"r"_s),
                 obj(R"({"address":"h","port":"443","public_key":1,"pre_shared_key":true,
                           "allowed_ips":"10.0.0.0/8","reserved":"r"})"));
}

// Gives this file its own main(), so it runs as a test program separate from the converter tests.
QTEST_GUILESS_MAIN(TestImportSingboxNormalize)
#include "tst_importsingboxnormalize.moc"
