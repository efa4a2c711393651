/*
 * Converts profiles to sing-box outbounds and endpoints and compares the result, or the text of
 * the refusal, with JSON written by hand. The profiles are filled field by field, wrapped around
 * the user's own JSON with its detour chain, or read from share links. They all pass through
 * build(), which asks for the tag "proxy" and reports a refusal as text, so an empty text means
 * success. asObject() then joins both result arrays for a single comparison. The local SOCKS
 * upstream has a builder of its own and is compared directly.
 */
#include "config/singboxoutbounds.h"

#include "model/formaterror.h"
#include "model/sharelink.h"

#include "jsontestutil.h"
#include "testprofiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace zorta;
using namespace Qt::StringLiterals;
using namespace zorta::testjson;
using namespace zorta::test;

namespace {

// Puts both arrays into one object, so an entry that lands in the wrong array, or an extra one in
// the other, fails the same comparison.
QJsonObject asObject(const SingboxOutboundSet &set)
{
    return {{u"outbounds"_s, set.outbounds}, {u"endpoints"_s, set.endpoints}};
}

// The expected set: one outbound, no endpoints.
QJsonObject oneOutbound(const char *outbound)
{
    return {{u"outbounds"_s, QJsonArray{obj(outbound)}}, {u"endpoints"_s, QJsonArray()}};
}

// The counterpart for WireGuard, which sing-box takes as an endpoint: the outbounds must be empty.
QJsonObject oneEndpoint(const char *endpoint)
{
    return {{u"outbounds"_s, QJsonArray()}, {u"endpoints"_s, QJsonArray{obj(endpoint)}}};
}

// The message of the UnsupportedProfile thrown, or an empty text with the set in *set.
QString build(const Profile &p, SingboxOutboundSet *set = nullptr)
{
    // Only UnsupportedProfile is turned into text; any other exception reaches QtTest and fails
    // the test. *set is written on success alone and may be null when just the message matters.
    try {
        const SingboxOutboundSet result = buildSingboxOutbounds(p, u"proxy"_s);
        if (set)
            *set = result;
        return {};
    } catch (const UnsupportedProfile &error) {
        return error.message;
    }
}

} // namespace

class TestSingboxOutbounds : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void outbounds_data();
    void outbounds();
    void refusals_data();
    void refusals();
    void localSocks_data();
    void localSocks();
    void fromLinks_data();
    void fromLinks();
};

// Rows of the outbounds test: a profile of every protocol the link parsers store.
static void addProtocolRows()
{
    {
        // Called with the protocol alone, profileAt gives srv.example and port 443, as the
        // expected rows show. Optional members that are not assigned here stay unset, which is not
        // the same as empty.
        Profile p = profileAt(ProtocolId::Vless);
        p.uuid = u"11111111-2222-3333-4444-555555555555"_s;
        p.flow = u"xtls-rprx-vision"_s;
        // Neither this value nor spx below has a counterpart in the expected outbound, so both
        // must disappear without a refusal.
        p.encryption = u"none"_s;
        TlsOptions tls;
        tls.sni = u"www.microsoft.com"_s;
        tls.fp = u"chrome"_s;
        // The public key goes into a "reality" object together with sid as the short id, while fp
        // becomes the separate "utls" object.
        tls.pbk = u"Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw"_s;
        tls.sid = u"6ba85179e30d4fc2"_s;
        tls.spx = u"/"_s;
        p.tls = tls;
        // A transport object with nothing filled in means a plain connection, so no "transport"
        // member is expected. The unset packet encoding, by contrast, is written as its default
        // "xudp".
        p.transport = TransportOptions{};
        QTest::addRow("vless reality")
            << p
            << oneOutbound(
                   R"({"type":"vless","tag":"proxy","server":"srv.example","server_port":443,
                "uuid":"11111111-2222-3333-4444-555555555555","flow":"xtls-rprx-vision",
                "packet_encoding":"xudp",
                "tls":{"enabled":true,"server_name":"www.microsoft.com",
                       "utls":{"enabled":true,"fingerprint":"chrome"},
                       "reality":{"enabled":true,"public_key":"Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw",
                                  "short_id":"6ba85179e30d4fc2"}}})");
    }
    {
        Profile p = profileAt(ProtocolId::Vless);
        // QString() makes the member set but empty. An empty flow is left out, while an empty
        // packet encoding is written as "" and so switches off the "xudp" default. The uuid was
        // never assigned and shows up as null.
        p.flow = QString();
        p.packetEncoding = QString();
        QTest::addRow("vless unset and empty")
            << p
            << oneOutbound(
                   R"({"type":"vless","tag":"proxy","server":"srv.example","server_port":443,
                "uuid":null,"packet_encoding":""})");
    }
    {
        Profile p = profileAt(ProtocolId::Vless, u"1.2.3.4"_s, 8443);
        p.uuid = u"u"_s;
        p.packetEncoding = u"packetaddr"_s;
        TlsOptions tls;
        tls.sni = u"cdn.example"_s;
        tls.alpn = QStringList{u"http/1.1"_s};
        p.tls = tls;
        TransportOptions ws;
        ws.type = u"ws"_s;
        ws.host = u"cdn.example"_s;
        // The "ed" parameter is taken out of the path: "/chat?ed=2560" becomes the path "/chat"
        // plus max_early_data 2560. The header name is added along with it.
        ws.path = u"/chat?ed=2560"_s;
        p.transport = ws;
        QTest::addRow("vless websocket early data")
            << p
            << oneOutbound(R"({"type":"vless","tag":"proxy","server":"1.2.3.4","server_port":8443,
                "uuid":"u","packet_encoding":"packetaddr",
                "tls":{"enabled":true,"server_name":"cdn.example","alpn":["http/1.1"]},
                "transport":{"type":"ws","path":"/chat","headers":{"Host":"cdn.example"},
                             "max_early_data":2560,
                             "early_data_header_name":"Sec-WebSocket-Protocol"}})");
    }
    {
        // An unset method becomes "auto" and an unset alterId becomes 0. The next row sets both
        // and expects its own values.
        Profile p = profileAt(ProtocolId::Vmess);
        p.uuid = u"u"_s;
        QTest::addRow("vmess defaults")
            << p
            << oneOutbound(
                   R"({"type":"vmess","tag":"proxy","server":"srv.example","server_port":443,
                "uuid":"u","security":"auto","alter_id":0})");
        // Going on with the same profile is fine here and below, because the row above has already
        // taken a copy.
        p.method = u"aes-128-gcm"_s;
        p.alterId = 4;
        TransportOptions grpc;
        grpc.type = u"grpc"_s;
        grpc.serviceName = u"svc"_s;
        p.transport = grpc;
        // TLS options without any detail still switch TLS on, giving just {"enabled":true}.
        p.tls = TlsOptions{};
        QTest::addRow("vmess grpc")
            << p
            << oneOutbound(
                   R"({"type":"vmess","tag":"proxy","server":"srv.example","server_port":443,
                "uuid":"u","security":"aes-128-gcm","alter_id":4,"tls":{"enabled":true},
                "transport":{"type":"grpc","service_name":"svc"}})");
    }
    {
        // An unset password is written as null and not left out, so the member is always there for
        // this protocol.
        Profile p = profileAt(ProtocolId::Trojan);
        QTest::addRow("trojan no password")
            << p
            << oneOutbound(
                   R"({"type":"trojan","tag":"proxy","server":"srv.example","server_port":443,
                "password":null})");
        p.password = u"secret"_s;
        TlsOptions tls;
        tls.sni = u"srv.example"_s;
        tls.insecure = true;
        // Neither the pin nor "insecure" is expected in the outbound. In the hysteria2 row, which
        // has no pin, "insecure" is written.
        tls.pin = u"0123abcd"_s;
        p.tls = tls;
        // A pinned certificate is verified normally instead of being accepted unchecked.
        QTest::addRow("trojan pinned certificate")
            << p
            << oneOutbound(
                   R"({"type":"trojan","tag":"proxy","server":"srv.example","server_port":443,
                "password":"secret","tls":{"enabled":true,"server_name":"srv.example"}})");
    }
    {
        Profile p = profileAt(ProtocolId::Shadowsocks);
        p.method = u"2022-blake3-aes-128-gcm"_s;
        p.password = u"pw"_s;
        p.pluginOpts = u"obfs=http"_s; // without a plugin name nothing is written
        // The Shadowsocks outbound has no TLS section, so the options set here must leave no
        // trace.
        p.tls = TlsOptions{};
        QTest::addRow("shadowsocks")
            << p
            << oneOutbound(
                   R"({"type":"shadowsocks","tag":"proxy","server":"srv.example","server_port":443,
                "method":"2022-blake3-aes-128-gcm","password":"pw"})");
        // Here a plugin name without options gives an empty "plugin_opts", where the row before
        // had options without a name and got neither member.
        p.pluginName = u"obfs-local"_s;
        p.pluginOpts.reset();
        QTest::addRow("shadowsocks plugin without options")
            << p
            << oneOutbound(
                   R"({"type":"shadowsocks","tag":"proxy","server":"srv.example","server_port":443,
                "method":"2022-blake3-aes-128-gcm","password":"pw","plugin":"obfs-local",
                "plugin_opts":""})");
        p.pluginName = u"v2ray-plugin"_s;
        // The options are filtered one by one. "cert", which names a local file, and "loglevel"
        // are dropped, and the rest is joined again in its order as "mode=websocket;host=cdn".
        p.pluginOpts = u"mode=websocket;host=cdn;cert=/etc/key.pem;loglevel=none"_s;
        QTest::addRow("shadowsocks plugin options filtered")
            << p
            << oneOutbound(
                   R"({"type":"shadowsocks","tag":"proxy","server":"srv.example","server_port":443,
                "method":"2022-blake3-aes-128-gcm","password":"pw","plugin":"v2ray-plugin",
                "plugin_opts":"mode=websocket;host=cdn"})");
        Profile bare = profileAt(ProtocolId::Shadowsocks);
        QTest::addRow("shadowsocks unset")
            << bare
            << oneOutbound(
                   R"({"type":"shadowsocks","tag":"proxy","server":"srv.example","server_port":443,
                "method":null,"password":null})");
    }
    {
        // Unset credentials are left out here, unlike the null that Trojan and Shadowsocks get.
        // The version is the text "5" and not a number.
        Profile p = profileAt(ProtocolId::Socks, u"10.0.0.1"_s, 1080);
        QTest::addRow("socks anonymous")
            << p
            << oneOutbound(R"({"type":"socks","tag":"proxy","server":"10.0.0.1","server_port":1080,
                "version":"5"})");
        // A user name that is set but empty is written as "". As with Shadowsocks, TLS options
        // have no effect on this outbound.
        p.username = QString();
        p.password = u"p"_s;
        p.tls = TlsOptions{};
        QTest::addRow("socks empty user")
            << p
            << oneOutbound(R"({"type":"socks","tag":"proxy","server":"10.0.0.1","server_port":1080,
                "version":"5","username":"","password":"p"})");
    }
    {
        Profile p = profileAt(ProtocolId::Http, u"h"_s, 8080);
        p.username = QString();
        TransportOptions ws;
        ws.type = u"ws"_s;
        p.transport = ws; // HTTP proxies carry no transport object
        QTest::addRow("http plain")
            << p << oneOutbound(R"({"type":"http","tag":"proxy","server":"h","server_port":8080,
                "username":""})");
        p.username = u"u"_s;
        p.password = u"p"_s;
        TlsOptions tls;
        // With a fingerprint but no server name, "utls" appears and "server_name" does not;
        // nothing is filled in from the address, as it is for naive.
        tls.fp = u"edge"_s;
        p.tls = tls;
        QTest::addRow("http tls")
            << p << oneOutbound(R"({"type":"http","tag":"proxy","server":"h","server_port":8080,
                "username":"u","password":"p",
                "tls":{"enabled":true,"utls":{"enabled":true,"fingerprint":"edge"}}})");
    }
    {
        Profile p = profileAt(ProtocolId::Hysteria2);
        p.password = u"pw"_s;
        p.opts = obj(R"({"ports":"443,20000-30000","obfs":"salamander","upMbps":50,
                            "downMbps":200})");
        TlsOptions tls;
        tls.sni = u"h2.example"_s;
        // Written as "insecure":true, since no pin is set. The fingerprint and public key below
        // are left out: hysteria2 runs over QUIC, where the uTLS and Reality objects do not apply.
        tls.insecure = true;
        tls.fp = u"chrome"_s;
        tls.pbk = u"k"_s;
        p.tls = tls;
        QTest::addRow("hysteria2 port hopping")
            << p
            << oneOutbound(
                   R"({"type":"hysteria2","tag":"proxy","server":"srv.example","server_port":443,
                "password":"pw","server_ports":["443:443","20000:30000"],
                "obfs":{"type":"salamander","password":""},"up_mbps":50,"down_mbps":200,
                "tls":{"enabled":true,"server_name":"h2.example","insecure":true}})");
        Profile q = profileAt(ProtocolId::Hysteria2);
        q.opts = obj(R"({"ports":443,"obfs":"","obfsPassword":"x","upMbps":0})");
        QTest::addRow("hysteria2 defaults")
            << q
            << oneOutbound(
                   R"({"type":"hysteria2","tag":"proxy","server":"srv.example","server_port":443,
                "password":"","tls":{"enabled":true}})");
        // No part of "abc,," is a port, so "server_ports" is left out altogether. An empty array
        // is not written.
        q.opts = obj(R"({"ports":"abc,,","obfs":"salamander","obfsPassword":"op"})");
        QTest::addRow("hysteria2 unusable ports")
            << q
            << oneOutbound(
                   R"({"type":"hysteria2","tag":"proxy","server":"srv.example","server_port":443,
                "password":"","obfs":{"type":"salamander","password":"op"},
                "tls":{"enabled":true}})");
    }
    {
        // Hysteria has rates of its own to fall back on: the 0 is replaced by 20 and the missing
        // download rate by 100. A null authStr counts as not given.
        Profile p = profileAt(ProtocolId::Hysteria);
        p.opts = obj(R"({"upMbps":0,"authStr":null})");
        QTest::addRow("hysteria defaults")
            << p
            << oneOutbound(
                   R"({"type":"hysteria","tag":"proxy","server":"srv.example","server_port":443,
                "up_mbps":20,"down_mbps":100,"tls":{"enabled":true}})");
        // Given rates replace both defaults, and TLS options set by the profile are used in place
        // of the bare enabled object.
        p.opts = obj(R"({"upMbps":10,"downMbps":30,"authStr":"a","obfs":"o"})");
        TlsOptions tls;
        tls.alpn = QStringList{u"hysteria"_s};
        p.tls = tls;
        QTest::addRow("hysteria options")
            << p
            << oneOutbound(
                   R"({"type":"hysteria","tag":"proxy","server":"srv.example","server_port":443,
                "up_mbps":10,"down_mbps":30,"auth_str":"a","obfs":"o",
                "tls":{"enabled":true,"alpn":["hysteria"]}})");
    }
    {
        // Two kinds of missing value meet here: the uuid is written as null and the password as an
        // empty text. TLS is switched on without being asked for, as for the hysteria protocols.
        Profile p = profileAt(ProtocolId::Tuic);
        QTest::addRow("tuic defaults")
            << p
            << oneOutbound(R"({"type":"tuic","tag":"proxy","server":"srv.example","server_port":443,
                "uuid":null,"password":"","tls":{"enabled":true}})");
        p.uuid = u"u"_s;
        p.password = u"p"_s;
        p.opts = obj(R"({"congestionControl":"bbr","udpRelayMode":"quic"})");
        QTest::addRow("tuic options")
            << p
            << oneOutbound(R"({"type":"tuic","tag":"proxy","server":"srv.example","server_port":443,
                "uuid":"u","password":"p","congestion_control":"bbr","udp_relay_mode":"quic",
                "tls":{"enabled":true}})");
    }
    {
        // AnyTLS needs TLS by design, so the section is written even when the profile has none.
        // The unset password is null here, not "" as for TUIC.
        Profile p = profileAt(ProtocolId::AnyTls);
        QTest::addRow("anytls without tls")
            << p
            << oneOutbound(
                   R"({"type":"anytls","tag":"proxy","server":"srv.example","server_port":443,
                "password":null,"tls":{"enabled":true}})");
        p.password = u"p"_s;
        TlsOptions tls;
        tls.fp = u"firefox"_s;
        p.tls = tls;
        QTest::addRow("anytls utls")
            << p
            << oneOutbound(
                   R"({"type":"anytls","tag":"proxy","server":"srv.example","server_port":443,
                "password":"p","tls":{"enabled":true,"utls":{"enabled":true,"fingerprint":"firefox"}}})");
    }
    {
        // Without a user name SSH logs in as "root". No password member is written until the
        // profile has one.
        Profile p = profileAt(ProtocolId::Ssh, u"s"_s, 22);
        QTest::addRow("ssh defaults")
            << p
            << oneOutbound(
                   R"({"type":"ssh","tag":"proxy","server":"s","server_port":22,"user":"root"})");
        p.username = u"admin"_s;
        // Set but empty, so "password":"" is written next to the key. An unset password would be
        // left out, as in the row above.
        p.password = QString();
        p.opts = obj(R"({"privateKey":"-----BEGIN KEY-----"})");
        QTest::addRow("ssh key")
            << p << oneOutbound(R"({"type":"ssh","tag":"proxy","server":"s","server_port":22,
                "user":"admin","password":"","private_key":"-----BEGIN KEY-----"})");
    }
    {
        Profile p = profileAt(ProtocolId::Naive);
        // Only a JSON true turns QUIC on; the text "true" is ignored. Without TLS options the
        // section is still written, and the server address serves as the server name.
        p.opts = obj(R"({"quic":"true"})");
        QTest::addRow("naive without tls")
            << p
            << oneOutbound(
                   R"({"type":"naive","tag":"proxy","server":"srv.example","server_port":443,
                "username":null,"password":null,
                "tls":{"enabled":true,"server_name":"srv.example"}})");
        p.username = u"u"_s;
        p.password = u"p"_s;
        p.opts = obj(R"({"quic":true})");
        TlsOptions tls;
        tls.sni = u"front.example"_s;
        // For naive neither "insecure" nor the fingerprint is passed on, so the expected TLS
        // section holds the server name and nothing else.
        tls.insecure = true;
        tls.fp = u"chrome"_s;
        p.tls = tls;
        QTest::addRow("naive quic")
            << p
            << oneOutbound(
                   R"({"type":"naive","tag":"proxy","server":"srv.example","server_port":443,
                "username":"u","password":"p",
                "tls":{"enabled":true,"server_name":"front.example"},"quic":true})");
        // An empty server name is treated like an unset one and replaced by the address, so no
        // empty "server_name" is written.
        tls.sni = QString();
        p.tls = tls;
        p.opts = QJsonObject();
        QTest::addRow("naive empty sni")
            << p
            << oneOutbound(
                   R"({"type":"naive","tag":"proxy","server":"srv.example","server_port":443,
                "username":"u","password":"p",
                "tls":{"enabled":true,"server_name":"srv.example"}})");
    }
    {
        // The server becomes the single peer of an endpoint, and the two catch-all networks let it
        // carry all IPv4 and IPv6 traffic. TLS options are ignored.
        Profile p = profileAt(ProtocolId::Wireguard, u"wg.example"_s, 51820);
        p.opts = obj(R"({"privateKey":"PRIV","peerPublicKey":"PUB","preSharedKey":"PSK",
                            "localAddress":["10.7.0.2/32","fd00::2/128"],"mtu":1280,
                            "reserved":[1,2,3]})");
        p.tls = TlsOptions{};
        QTest::addRow("wireguard")
            << p << oneEndpoint(R"({"type":"wireguard","tag":"proxy","mtu":1280,
                "address":["10.7.0.2/32","fd00::2/128"],"private_key":"PRIV",
                "peers":[{"address":"wg.example","port":51820,"public_key":"PUB",
                          "allowed_ips":["0.0.0.0/0","::/0"],"pre_shared_key":"PSK",
                          "reserved":[1,2,3]}]})");
        p.opts = obj(R"({"mtu":100,"reserved":[1,2],"preSharedKey":null})");
        QTest::addRow("wireguard defaults")
            << p << oneEndpoint(R"({"type":"wireguard","tag":"proxy","mtu":1408,
                "address":["10.0.0.2/32"],"private_key":null,
                "peers":[{"address":"wg.example","port":51820,"public_key":null,
                          "allowed_ips":["0.0.0.0/0","::/0"]}]})");
    }
}

// The messages are compared word for word, since they are what build() and the exception pass on.
// A change in wording has to be made here too.
void TestSingboxOutbounds::refusals_data()
{
    QTest::addColumn<Profile>("input");
    QTest::addColumn<QString>("message");

    QTest::addRow("unknown protocol")
        << profileAt(u"foo"_s) << u"Протокол «FOO» не поддерживается ядром sing-box"_s;
    // Protocol names are matched in exact case, but the message shows them in capitals. That is
    // why "Vless" is refused with a text naming VLESS.
    QTest::addRow("protocol case is exact")
        << profileAt(u"Vless"_s) << u"Протокол «VLESS» не поддерживается ядром sing-box"_s;
    {
        Profile p = profileAt(ProtocolId::Shadowsocks);
        p.pluginName = u"simple-obfs"_s;
        QTest::addRow("unknown plugin")
            << p << u"Плагин Shadowsocks «simple-obfs» не поддерживается"_s;
        // Set but empty is refused like an unknown plugin. An unset name, as in the plain
        // Shadowsocks row, means that no plugin is wanted.
        p.pluginName = QString();
        QTest::addRow("empty plugin") << p << u"Плагин Shadowsocks «» не поддерживается"_s;
    }
    // Three protocols that carry a transport object must refuse one that sing-box does not have,
    // instead of leaving it out and connecting in a different way.
    for (const QString &protocol : {ProtocolId::Vless, ProtocolId::Vmess, ProtocolId::Trojan}) {
        Profile p = profileAt(protocol);
        TransportOptions t;
        t.type = u"xhttp"_s;
        p.transport = t;
        QTest::addRow("%s xhttp", qPrintable(protocol))
            << p << u"Транспорт «xhttp» не поддерживается ядром sing-box"_s;
    }
    {
        // Refused before anything is looked at, even an object the normaliser would refuse.
        Profile p = customProfile(obj(R"({"type":"dns"})"), arr(R"([{"type":"selector"}])"),
                                  CustomConfigKind::Config, CoreXray);
        QTest::addRow("custom xray") << p << u"Этот профиль запускается только на ядре Xray"_s;
        // The same object with another kind gives the same message, so the core is checked before
        // the kind.
        p.custom->kind = CustomConfigKind::Endpoint;
        QTest::addRow("custom xray endpoint")
            << p << u"Этот профиль запускается только на ядре Xray"_s;
    }
    QTest::addRow("custom unknown type")
        << customProfile(obj(R"({"type":"dns","tag":"x"})"), std::nullopt)
        << u"sing-box: тип outbound «dns» не поддерживается"_s;
    // The kind decides which types are allowed: "vless" is valid as an outbound but not as an
    // endpoint.
    QTest::addRow("custom endpoint of another type")
        << customProfile(obj(R"({"type":"vless"})"), std::nullopt, CustomConfigKind::Endpoint)
        << u"sing-box: тип endpoint «vless» не поддерживается"_s;
    // Every object of the chain is checked, not just the main one: "direct" passes and the
    // selector behind it is refused.
    QTest::addRow("custom selector in chain")
        << customProfile(obj(R"({"type":"vless","detour":"s"})"),
                         arr(R"([{"type":"direct"},{"type":"selector","tag":"s"}])"))
        << u"sing-box: тип «selector» в цепочке detour не поддерживается"_s;
    // WireGuard is accepted as the main object, where it becomes an endpoint, but not as a link in
    // a chain.
    QTest::addRow("custom wireguard in chain")
        << customProfile(obj(R"({"type":"vless"})"), arr(R"([{"type":"wireguard"}])"))
        << u"sing-box: WireGuard в цепочке detour не поддерживается"_s;
    // The list of known plugins also applies to JSON the user wrote, and to chain entries too.
    QTest::addRow("custom plugin in chain")
        << customProfile(obj(R"({"type":"vless"})"),
                         arr(R"([{"type":"shadowsocks","plugin":"kcptun"}])"))
        << u"sing-box: плагин Shadowsocks «kcptun» не поддерживается"_s;
}

void TestSingboxOutbounds::refusals()
{
    QFETCH(Profile, input);
    QFETCH(QString, message);
    // If nothing is thrown, build() returns an empty text and this comparison fails. The second
    // call below can therefore do without a check that it throws.
    QCOMPARE(build(input), message);
    try {
        buildSingboxOutbounds(input, u"proxy"_s);
    } catch (const UnsupportedProfile &error) {
        // what() has to carry the same message as UTF-8, for code that catches the exception as a
        // std::exception.
        QCOMPARE(QString::fromUtf8(error.what()), message);
    }
}

// Rows of the outbounds test: the user's own sing-box outbounds and endpoints with their chains.
static void addCustomRows()
{
    // The main object is renamed to "proxy" and the chain entries to proxy-dep-1 and so on, with
    // the detours following. The number 5 is skipped without using up an index, so "b" becomes
    // proxy-dep-2. A detour to a tag outside the chain, "elsewhere", is left as it is.
    QTest::addRow("chain with a skipped entry")
        << customProfile(obj(R"({"type":"vless","tag":"main","detour":"a","uuid":"u"})"),
                         arr(R"([{"type":"trojan","tag":"a","detour":"b"},5,
                                   {"type":"socks","tag":"b","detour":"elsewhere"}])"))
        << obj(R"({"outbounds":[
                {"type":"vless","tag":"proxy","detour":"proxy-dep-1","uuid":"u"},
                {"type":"trojan","tag":"proxy-dep-1","detour":"proxy-dep-2"},
                {"type":"socks","tag":"proxy-dep-2","detour":"elsewhere"}],
              "endpoints":[]})");
    // Tags are mapped once, the main object first: "x" is proxy and the first "d" is proxy-dep-1.
    // The second "d" and the second "x" get new names of their own, yet detours to "d" or "x"
    // still lead to the first holders. An entry without a tag is numbered too, and a detour of 7,
    // which matches no tag, is kept.
    QTest::addRow("first mapping of a tag wins")
        << customProfile(obj(R"({"type":"vless","tag":"x","detour":"d"})"),
                         arr(R"([{"type":"direct","tag":"d","detour":"x"},
                                   {"type":"direct","tag":"d"},
                                   {"type":"direct","tag":"x","detour":"d"},
                                   {"type":"block","detour":7}])"))
        << obj(R"({"outbounds":[
                {"type":"vless","tag":"proxy","detour":"proxy-dep-1"},
                {"type":"direct","tag":"proxy-dep-1","detour":"proxy"},
                {"type":"direct","tag":"proxy-dep-2"},
                {"type":"direct","tag":"proxy-dep-3","detour":"proxy-dep-1"},
                {"type":"block","tag":"proxy-dep-4","detour":7}]
              ,"endpoints":[]})");
    // Tags given as numbers are compared by their text, so the tag 2 is found by the detour "2"
    // and the tag 1 by "1".
    QTest::addRow("old tags as text")
        << customProfile(obj(R"({"type":"vless","tag":1,"detour":"2"})"),
                         arr(R"([{"type":"direct","tag":2,"detour":"1"}])"))
        << obj(R"({"outbounds":[
                {"type":"vless","tag":"proxy","detour":"proxy-dep-1"},
                {"type":"direct","tag":"proxy-dep-1","detour":"proxy"}],
              "endpoints":[]})");
    // The two arrays work together here: the endpoint goes into one and its chain into the other,
    // and the renamed detour links them by tag.
    QTest::addRow("endpoint with chain")
        << customProfile(obj(R"({"type":"wireguard","tag":"wg","detour":"hop",
                                     "address":["10.0.0.2/32"],"private_key":"k",
                                     "peers":[{"address":"a","port":1,"public_key":"p"}]})"),
                         arr(R"([{"type":"shadowsocks","tag":"hop","method":"m","password":"p"}])"),
                         CustomConfigKind::Endpoint)
        << obj(R"({"outbounds":[
                {"type":"shadowsocks","tag":"proxy-dep-1","method":"m","password":"p"}],
              "endpoints":[
                {"type":"wireguard","tag":"proxy","detour":"proxy-dep-1",
                 "address":["10.0.0.2/32"],"private_key":"k",
                 "peers":[{"address":"a","port":1,"public_key":"p"}]}]})");
    // The older outbound form is rebuilt as an endpoint: server and server_port move into a peer,
    // local_address becomes address, and the allowed networks are added because the old form has
    // none.
    QTest::addRow("wireguard outbound becomes an endpoint")
        << customProfile(obj(R"({"type":"wireguard","tag":"wg","server":"s","server_port":2,
                                     "peer_public_key":"P","local_address":["10.1.0.2/32"],
                                     "private_key":"k"})"),
                         std::nullopt)
        << obj(R"({"outbounds":[],"endpoints":[
                {"type":"wireguard","tag":"proxy","private_key":"k","address":["10.1.0.2/32"],
                 "peers":[{"address":"s","port":2,"public_key":"P",
                           "allowed_ips":["0.0.0.0/0","::/0"]}]}]})");
    // Keys that name local files are removed at any depth and in any case, as "Key_Path" shows.
    // The old domain_strategy is turned into a domain_resolver that keeps the strategy. The
    // resolver "local" is replaced by "dns-direct", a DNS server that the generated configuration
    // defines.
    QTest::addRow("config kind read as outbound, no local files")
        << customProfile(obj(R"({"type":"trojan","tag":"t","password":"p",
                                     "tls":{"enabled":true,"certificate_path":"/etc/ca.pem",
                                            "Key_Path":"/etc/key.pem"},
                                     "domain_strategy":"ipv4_only"})"),
                         arr(R"([{"type":"ssh","tag":"j","private_key_path":"/root/.ssh/id",
                                    "domain_resolver":"local"}])"),
                         CustomConfigKind::Config)
        << obj(R"({"outbounds":[
                {"type":"trojan","tag":"proxy","password":"p","tls":{"enabled":true},
                 "domain_resolver":{"server":"dns-direct","strategy":"ipv4_only"}},
                {"type":"ssh","tag":"proxy-dep-1","domain_resolver":"dns-direct"}],
              "endpoints":[]})");
}

// The columns have to exist before the first row is added, so they are declared here, ahead of the
// two helpers that fill the table.
void TestSingboxOutbounds::outbounds_data()
{
    QTest::addColumn<Profile>("input");
    QTest::addColumn<QJsonObject>("expected");

    addProtocolRows();
    addCustomRows();
}

void TestSingboxOutbounds::outbounds()
{
    QFETCH(Profile, input);
    QFETCH(QJsonObject, expected);

    SingboxOutboundSet set;
    const QString message = build(input, &set);
    // Checked before the comparison, so an unexpected refusal is shown with its own text and not
    // as a difference from an empty set.
    QVERIFY2(message.isEmpty(), qPrintable(message));
    COMPARE_JSON(asObject(set), expected);
}

// The login is written only when both halves are non-empty, the same condition that the mixed
// inbound of the sing-box configuration uses for its "users". If the two differed, one side would
// ask for a login that the other does not send.
void TestSingboxOutbounds::localSocks_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QJsonObject>("expected");

    QTest::addRow("credentials")
        << u"u"_s << u"p"_s
        << oneOutbound(R"({"type":"socks","tag":"proxy","server":"127.0.0.1","server_port":2080,
                         "version":"5","username":"u","password":"p"})");
    QTest::addRow("empty password")
        << u"u"_s << QString()
        << oneOutbound(R"({"type":"socks","tag":"proxy","server":"127.0.0.1","server_port":2080,
                         "version":"5"})");
    QTest::addRow("empty user")
        << QString() << u"p"_s
        << oneOutbound(R"({"type":"socks","tag":"proxy","server":"127.0.0.1","server_port":2080,
                         "version":"5"})");
}

void TestSingboxOutbounds::localSocks()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QJsonObject, expected);
    COMPARE_JSON(asObject(buildLocalSocksUpstream(2080, user, password)), expected);
}

// The profile options the link parsers store reach the outbound under the keys read here.
void TestSingboxOutbounds::fromLinks_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QJsonObject>("expected");

    // The parameter "type=tcp" must end up as no transport at all, and the name after '#' must not
    // appear in the outbound. The packet encoding is not in the link and comes from the default.
    QTest::addRow("vless reality")
        << u"vless://uuid-1@r.example:443?security=reality&sni=www.example.com&fp=firefox"
           "&pbk=PUB&sid=ab&flow=xtls-rprx-vision&type=tcp#R"_s
        << oneOutbound(R"({"type":"vless","tag":"proxy","server":"r.example","server_port":443,
                "uuid":"uuid-1","flow":"xtls-rprx-vision","packet_encoding":"xudp",
                "tls":{"enabled":true,"server_name":"www.example.com",
                       "utls":{"enabled":true,"fingerprint":"firefox"},
                       "reality":{"enabled":true,"public_key":"PUB","short_id":"ab"}}})");
    // "mport" is stored as the port list and gives the single range 20000:30000. The 443 of the
    // address stays in "server_port" and is not added to the ranges.
    QTest::addRow("hysteria2 port hopping")
        << u"hysteria2://pw@h.example:443?mport=20000-30000&obfs=salamander&obfs-password=op"
           "&sni=h.example#H"_s
        << oneOutbound(R"({"type":"hysteria2","tag":"proxy","server":"h.example","server_port":443,
                "password":"pw","server_ports":["20000:30000"],
                "obfs":{"type":"salamander","password":"op"},
                "tls":{"enabled":true,"server_name":"h.example"}})");
    QTest::addRow("wireguard")
        << u"wireguard://PRIV@w.example:51820?publickey=PUB&address=10.8.0.2,fd00::2&mtu=1420"
           "&reserved=1,2,3#W"_s
        << oneEndpoint(R"({"type":"wireguard","tag":"proxy","mtu":1420,
                "address":["10.8.0.2/32","fd00::2/128"],"private_key":"PRIV",
                "peers":[{"address":"w.example","port":51820,"public_key":"PUB",
                          "allowed_ips":["0.0.0.0/0","::/0"],"reserved":[1,2,3]}]})");
}

void TestSingboxOutbounds::fromLinks()
{
    QFETCH(QString, link);
    QFETCH(QJsonObject, expected);

    std::optional<Profile> parsed;
    // Reading can fail in two ways: a FormatError carries its reason and is reported here, while
    // text that is no link at all gives an empty value, caught by the check after it.
    try {
        parsed = parseLink(link, ManualGroup);
    } catch (const FormatError &error) {
        QFAIL(qPrintable(error.message));
    }
    QVERIFY(parsed);
    SingboxOutboundSet set;
    const QString message = build(*parsed, &set);
    QVERIFY2(message.isEmpty(), qPrintable(message));
    COMPARE_JSON(asObject(set), expected);
}

QTEST_GUILESS_MAIN(TestSingboxOutbounds)
#include "tst_singboxoutbounds.moc"
