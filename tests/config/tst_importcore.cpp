/*
 * Checks how a single core configuration, already parsed into a JSON object, is recognised and
 * reduced to a profile for the server list. Most tests wrap a fragment of JSON text into an Xray
 * configuration with xrayWith, pass it to xrayConfigToProfile with a group and an index, and
 * compare a few fields of the result. The index matters because it enters the id and, when no
 * address is found, the name. The predicates that tell the two cores apart and the label helper
 * are tested directly. The tests share no state.
 */
#include "config/importcore.h"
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

// An Xray configuration: a "freedom" outbound, then the proxy outbound given as JSON text.
QJsonObject xrayWith(const QString &proxy, const QString &extraTopLevel = {})
{
    // Both arguments are spliced in as raw text: proxy has to be a complete JSON object, and
    // extraTopLevel has to bring its own leading comma, because it lands right after the bracket
    // that closes outbounds. With "freedom" in front, a conversion that simply took the first
    // outbound would fail.
    return obj(u"{\"outbounds\":[{\"protocol\":\"freedom\",\"tag\":\"direct\"},"_s + proxy +
               u"]"_s + extraTopLevel + u"}"_s);
}

} // namespace

// QtTest runs the private slots as tests. A slot whose name has a twin ending in _data runs once
// per row of the table that the twin fills, so the two names must change together.
class TestImportCore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void predicates_data();
    void predicates();
    void noProxyOutbound();
    void vlessProfile();
    void server_data();
    void server();
    void streamSettings_data();
    void streamSettings();
    void remarks_data();
    void remarks();
    void idDependsOnGroupAndIndex();
    void endpointLabels();
};

void TestImportCore::predicates_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<bool>("xray");
    QTest::addColumn<bool>("singbox");
    QTest::addRow("xray outbound")
        << u"{\"outbounds\":[{\"protocol\":\"vless\"}]}"_s << true << false;
    QTest::addRow("sing-box outbound")
        << u"{\"outbounds\":[{\"type\":\"vless\"}]}"_s << false << true;
    // The two predicates answer independently, so both can be true. Callers need an order of
    // preference for such an object.
    QTest::addRow("both keys in one outbound")
        << u"{\"outbounds\":[{\"type\":\"vless\",\"protocol\":\"vless\"}]}"_s << true << true;
    // The key alone is not enough, its value has to be a string.
    QTest::addRow("numeric protocol") << u"{\"outbounds\":[{\"protocol\":5}]}"_s << false << false;
    // Elements that are not objects do not end the search; the fourth element still decides.
    QTest::addRow("non-objects passed over")
        << u"{\"outbounds\":[1,\"x\",null,{\"protocol\":\"trojan\"}]}"_s << true << false;
    // For endpoints the array itself is the sign of sing-box, even with nothing in it, while
    // outbounds need a matching element.
    QTest::addRow("empty endpoints") << u"{\"endpoints\":[]}"_s << false << true;
    QTest::addRow("endpoints not an array") << u"{\"endpoints\":{}}"_s << false << false;
    QTest::addRow("outbounds an object")
        << u"{\"outbounds\":{\"protocol\":\"vless\"}}"_s << false << false;
    QTest::addRow("empty object") << u"{}"_s << false << false;
}

void TestImportCore::predicates()
{
    QFETCH(QString, config);
    QFETCH(bool, xray);
    QFETCH(bool, singbox);
    QCOMPARE(isXrayConfig(obj(config)), xray);
    QCOMPARE(isSingboxConfig(obj(config)), singbox);
}

void TestImportCore::noProxyOutbound()
{
    // These four protocols do not count as a proxy. A configuration with nothing else gives an
    // empty optional, the same as an empty outbounds array.
    const QJsonObject config =
        obj(u"{\"outbounds\":[{\"protocol\":\"freedom\"},{\"protocol\":\"blackhole\"},"
            "{\"protocol\":\"dns\"},{\"protocol\":\"loopback\"}]}"_s);
    QVERIFY(!xrayConfigToProfile(config, u"manual"_s, 0));
    QVERIFY(!xrayConfigToProfile(obj(u"{\"outbounds\":[]}"_s), u"manual"_s, 0));

    // Names are exact: another spelling carries traffic, and so does an outbound without one.
    const QJsonObject capital = obj(u"{\"outbounds\":[{\"protocol\":\"Freedom\"}]}"_s);
    QCOMPARE(xrayConfigToProfile(capital, u"manual"_s, 0)->protocol, u"Freedom"_s);
    const QJsonObject untyped = obj(u"{\"outbounds\":[{\"protocol\":\"dns\"},{\"tag\":\"x\"}]}"_s);
    // The "dns" outbound is skipped and the second one is taken. Its missing protocol turns into
    // the text "null", not an empty string.
    QCOMPARE(xrayConfigToProfile(untyped, u"manual"_s, 0)->protocol, u"null"_s);
}

void TestImportCore::vlessProfile()
{
    const QJsonObject config = xrayWith(
        u"{\"protocol\":\"vless\",\"settings\":{\"vnext\":[{\"address\":\"srv-a\",\"port\":443,"
        "\"users\":[{\"id\":\"u\"}]}]}}"_s);
    const std::optional<Profile> profile = xrayConfigToProfile(config, u"sub-1"_s, 0);
    QVERIFY(profile);
    QCOMPARE(profile->groupId, u"sub-1"_s);
    QCOMPARE(profile->protocol, u"vless"_s);
    QCOMPARE(profile->server, u"srv-a"_s);
    QCOMPARE(profile->port, 443);
    QCOMPARE(profile->name, u"srv-a:443"_s);
    // The hashed text is group, core, name, server, port and index, joined by bars. Changing a
    // part or the order gives the same configuration another id.
    QCOMPARE(profile->id, stableId(u"sub-1|xray|srv-a:443|srv-a|443|0"));
    QVERIFY(!profile->tls);
    QVERIFY(!profile->transport);
    // The user id "u" of the vnext record is not copied into the profile; it stays in the JSON
    // kept under custom.
    QVERIFY(!profile->uuid);
    QVERIFY(profile->custom);
    QCOMPARE(profile->custom->core, CoreXray);
    QCOMPARE(profile->custom->kind, u"config"_s);
    // The configuration is kept whole, including the "freedom" outbound that the summary fields
    // pass over.
    QCOMPARE(profile->custom->json, config);
    QVERIFY(!profile->custom->deps);
}

void TestImportCore::server_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("name");

    // An empty vnext falls through to servers, and a port given as text is read as a number.
    QTest::addRow("servers record, port as text")
        << u"{\"vnext\":[],\"servers\":[{\"address\":\"s.example\",\"port\":\"8443\"}]}"_s
        << u"s.example"_s << 8443 << u"s.example:8443"_s;
    // The prefix 0x is honoured: 1BB is 256 + 176 + 11 = 443.
    QTest::addRow("hexadecimal port text")
        << u"{\"servers\":[{\"address\":\"h\",\"port\":\"0x1BB\"}]}"_s << u"h"_s << 443
        << u"h:443"_s;
    QTest::addRow("port text not a number")
        << u"{\"servers\":[{\"address\":\"h\",\"port\":\"https\"}]}"_s << u"h"_s << 0 << u"h:0"_s;
    // Negative ports are passed on as they are, not clamped to 0.
    QTest::addRow("negative port")
        << u"{\"servers\":[{\"address\":\"h\",\"port\":-5}]}"_s << u"h"_s << -5 << u"h:-5"_s;
    // 4294967296 is 2^32. The port field stops at the largest int, while the name is built from
    // the wider value before that limit applies.
    QTest::addRow("port beyond int keeps 64-bit name")
        << u"{\"servers\":[{\"address\":\"h\",\"port\":4294967296}]}"_s << u"h"_s
        << std::numeric_limits<int>::max() << u"h:4294967296"_s;
    QTest::addRow("no port") << u"{\"servers\":[{\"address\":\"h\"}]}"_s << u"h"_s << 0 << u"h:0"_s;
    // Just the first element of a list is looked at: "x" is no object, so servers is tried next
    // and the "later" record is ignored. The flat address ranks below both lists.
    QTest::addRow("vnext string falls to servers")
        << u"{\"vnext\":[\"x\",{\"address\":\"later\"}],\"servers\":[{\"address\":\"s\","
           "\"port\":1}],\"address\":\"flat\",\"port\":2}"_s
        << u"s"_s << 1 << u"s:1"_s;
    QTest::addRow("first elements not objects fall to flat address")
        << u"{\"vnext\":[\"x\"],\"servers\":[7,{\"address\":\"later\"}],\"address\":\"flat\","
           "\"port\":2}"_s
        << u"flat"_s << 2 << u"flat:2"_s;
    // A null address counts as none, and then the port 2 beside it is dropped too.
    QTest::addRow("null flat address")
        << u"{\"address\":null,\"port\":2}"_s << QString() << 0 << u"Xray #3"_s;
    QTest::addRow("numeric address as text")
        << u"{\"address\":12,\"port\":2}"_s << u"12"_s << 2 << u"12:2"_s;
    // The split has to come at the last colon, since the address holds colons itself. The brackets
    // stay in the server field, which keeps the name unambiguous.
    QTest::addRow("wireguard bracketed IPv6")
        << u"{\"peers\":[{\"endpoint\":\"[2001:db8::1]:443\"}]}"_s << u"[2001:db8::1]"_s << 443
        << u"[2001:db8::1]:443"_s;
    // Without a host before the colon the endpoint is dropped as a whole, so 443 does not reach
    // the port.
    QTest::addRow("wireguard endpoint with colon first")
        << u"{\"peers\":[{\"endpoint\":\":443\"}]}"_s << QString() << 0 << u"Xray #3"_s;
    QTest::addRow("wireguard endpoint without colon")
        << u"{\"peers\":[{\"endpoint\":\"wg.example\"}]}"_s << QString() << 0 << u"Xray #3"_s;
    QTest::addRow("wireguard port not a number")
        << u"{\"peers\":[{\"endpoint\":\"wg.example:x\"}]}"_s << u"wg.example"_s << 0
        << u"wg.example:0"_s;
    // The servers record has an empty address but still sets the port to 7. The unusable endpoint
    // leaves that value alone, and the name falls back because the server is empty.
    QTest::addRow("wireguard keeps earlier port when endpoint unusable")
        << u"{\"servers\":[{\"address\":\"\",\"port\":7}],\"peers\":[{\"endpoint\":\"x\"}]}"_s
        << QString() << 7 << u"Xray #3"_s;
    QTest::addRow("wireguard first peer not an object")
        << u"{\"peers\":[1,{\"endpoint\":\"h:1\"}]}"_s << QString() << 0 << u"Xray #3"_s;
    // Unreadable settings do not make the conversion fail: a profile with no address is still
    // returned.
    QTest::addRow("settings not an object") << u"[]"_s << QString() << 0 << u"Xray #3"_s;
}

void TestImportCore::server()
{
    QFETCH(QString, settings);
    QFETCH(QString, server);
    QFETCH(int, port);
    QFETCH(QString, name);
    const QJsonObject config =
        xrayWith(u"{\"protocol\":\"wireguard\",\"settings\":"_s + settings + u"}"_s);
    // Index 2 gives the fallback name "Xray #3", as names count from 1. The protocol is
    // "wireguard" in all rows, so the tests of peers and of the other address forms share one
    // path.
    const std::optional<Profile> profile = xrayConfigToProfile(config, u"manual"_s, 2);
    QVERIFY(profile);
    QCOMPARE(profile->server, server);
    QCOMPARE(profile->port, port);
    QCOMPARE(profile->name, name);
}

void TestImportCore::streamSettings_data()
{
    QTest::addColumn<QString>("stream");
    QTest::addColumn<QString>("tls");       // "none", "tls" or "reality"
    QTest::addColumn<QString>("transport"); // "" for none

    QTest::addRow("reality") << u"{\"security\":\"reality\",\"realitySettings\":{\"publicKey\":"
                                "\"k\",\"serverName\":\"sni\"}}"_s
                             << u"reality"_s << QString();
    // The server name and fingerprint given here must not show up in the profile; the test
    // compares with default options.
    QTest::addRow("tls keeps defaults") << u"{\"security\":\"tls\",\"tlsSettings\":{"
                                           "\"serverName\":\"sni\",\"fingerprint\":\"chrome\"}}"_s
                                        << u"tls"_s << QString();
    QTest::addRow("none") << u"{\"security\":\"none\"}"_s << u"none"_s << QString();
    // The value is compared with its case, so "TLS" means no TLS at all.
    QTest::addRow("capital TLS") << u"{\"security\":\"TLS\"}"_s << u"none"_s << QString();
    QTest::addRow("security not a string") << u"{\"security\":true}"_s << u"none"_s << QString();
    // "raw", a missing network and a null one all mean plain transport, which is stored as no
    // transport options.
    QTest::addRow("raw") << u"{\"network\":\"raw\"}"_s << u"none"_s << QString();
    QTest::addRow("no network") << u"{}"_s << u"none"_s << QString();
    QTest::addRow("null network") << u"{\"network\":null}"_s << u"none"_s << QString();
    // This row and the next two are older or alternative names mapped to one stored name.
    QTest::addRow("h2") << u"{\"network\":\"h2\"}"_s << u"none"_s << u"http"_s;
    QTest::addRow("mkcp") << u"{\"network\":\"mkcp\"}"_s << u"none"_s << u"kcp"_s;
    QTest::addRow("splithttp") << u"{\"network\":\"splithttp\"}"_s << u"none"_s << u"xhttp"_s;
    QTest::addRow("ws") << u"{\"network\":\"ws\",\"wsSettings\":{\"path\":\"/p\"}}"_s << u"none"_s
                        << u"ws"_s;
    // Names outside the alias table pass through unchanged, so "H2" does not become "http".
    QTest::addRow("alias keys exact") << u"{\"network\":\"H2\"}"_s << u"none"_s << u"H2"_s;
    QTest::addRow("reality over grpc")
        << u"{\"network\":\"grpc\",\"security\":\"reality\"}"_s << u"reality"_s << u"grpc"_s;
}

void TestImportCore::streamSettings()
{
    QFETCH(QString, stream);
    QFETCH(QString, tls);
    QFETCH(QString, transport);
    const QJsonObject config = xrayWith(
        u"{\"protocol\":\"vless\",\"settings\":{\"vnext\":[{\"address\":\"h\",\"port\":1}]},"
        "\"streamSettings\":"_s +
        stream + u"}"_s);
    const std::optional<Profile> profile = xrayConfigToProfile(config, u"manual"_s, 0);
    QVERIFY(profile);
    if (tls == u"none") {
        QVERIFY(!profile->tls);
    } else {
        QVERIFY(profile->tls);
        // The whole structure is compared, so a field copied from the stream settings by mistake
        // makes the test fail.
        TlsOptions expected;
        // The public key field gets the fixed word "json" for reality, not the key "k" of the row.
        // It marks the kind of security; the real key stays in the stored JSON.
        if (tls == u"reality")
            expected.pbk = u"json"_s;
        QCOMPARE(*profile->tls, expected);
    }
    if (transport.isEmpty()) {
        QVERIFY(!profile->transport);
    } else {
        QVERIFY(profile->transport);
        TransportOptions expected;
        expected.type = transport;
        QCOMPARE(*profile->transport, expected);
    }
}

void TestImportCore::remarks_data()
{
    QTest::addColumn<QString>("remarks");
    QTest::addColumn<QString>("name");
    QTest::addRow("plain") << u"\"My server\""_s << u"My server"_s;
    // The direction mark U+202E and the bell are removed first and the ends trimmed after that;
    // the space inside the name stays.
    QTest::addRow("controls stripped") << u"\"\\u202eMy\\u0007 server \""_s << u"My server"_s;
    QTest::addRow("white space only") << u"\"  \\t \""_s << u"h:1"_s;
    QTest::addRow("controls only") << u"\"\\u0001\\u200e\""_s << u"h:1"_s;
    // Unlike a numeric address, numeric remarks are not turned into text but ignored.
    QTest::addRow("not a string") << u"42"_s << u"h:1"_s;
}

void TestImportCore::remarks()
{
    // The column holds raw JSON, which is why the string rows carry their own quotes.
    QFETCH(QString, remarks);
    QFETCH(QString, name);
    const QJsonObject config =
        xrayWith(u"{\"protocol\":\"trojan\",\"settings\":{\"servers\":[{\"address\":\"h\","
                 "\"port\":1}]}}"_s,
                 u",\"remarks\":"_s + remarks);
    QCOMPARE(xrayConfigToProfile(config, u"manual"_s, 0)->name, name);
}

void TestImportCore::idDependsOnGroupAndIndex()
{
    // Without settings there is no address, so the name comes from the index.
    const QJsonObject config = xrayWith(u"{\"protocol\":\"vmess\"}"_s);
    const Profile first = *xrayConfigToProfile(config, u"manual"_s, 0);
    const Profile again = *xrayConfigToProfile(config, u"manual"_s, 0);
    const Profile moved = *xrayConfigToProfile(config, u"manual"_s, 4);
    const Profile other = *xrayConfigToProfile(config, u"sub"_s, 0);
    QCOMPARE(first.name, u"Xray #1"_s);
    QCOMPARE(moved.name, u"Xray #5"_s);
    QCOMPARE(first.id, again.id);
    // The empty server leaves two bars side by side, followed by port 0 and index 0.
    QCOMPARE(first.id, stableId(u"manual|xray|Xray #1||0|0"));
    QVERIFY(first.id != moved.id);
    QVERIFY(first.id != other.id);
}

void TestImportCore::endpointLabels()
{
    // The arguments are name, host, port and fallback, tried in that order. Port 0 does not
    // prevent the host and port form; an empty host does.
    QCOMPARE(endpointLabel(QString(), u"h"_s, 0, u"fb"_s), u"h:0"_s);
    QCOMPARE(endpointLabel(QString(), QString(), 1, u"fb"_s), u"fb"_s);
    // Blanks around the mark U+200F leave nothing once cleaned, so this name counts as empty.
    QCOMPARE(endpointLabel(u" \u200f "_s, u"h"_s, -3, u"fb"_s), u"h:-3"_s);
    QCOMPARE(endpointLabel(u"\u0007 name "_s, u"h"_s, 1, u"fb"_s), u"name"_s);
}

// Builds a main function with QCoreApplication, so no display is needed. The generated moc code is
// included below because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestImportCore)
#include "tst_importcore.moc"
