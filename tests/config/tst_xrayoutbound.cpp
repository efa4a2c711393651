/*
 * Checks that buildXrayOutbound turns a Profile into the exact JSON outbound that the Xray core
 * expects, and that it throws UnsupportedProfile for what the core cannot run. Each test slot is
 * driven by its _data companion, which fills a table whose columns the slot fetches by name. The
 * helper profiles at the top feed several tables, so changing one of them also changes the
 * expected JSON in every row that uses it. The last group passes the built outbound through
 * sanitizeCoreConfig and demands that it come back unchanged. That ties the builder's own key
 * filtering to the runtime's.
 */
#include "config/xrayoutbound.h"

#include "runtime/sanitizer.h"

#include "jsontestutil.h"
#include "testprofiles.h"

#include <QJsonDocument>
#include <QtTest>

using namespace zorta;
using namespace Qt::StringLiterals;
using namespace zorta::testjson;
using namespace zorta::test;

namespace {

// The server of every profile below that does not name its own.
const QString kServer = u"203.0.113.7"_s;

// The non-empty pbk is what makes the expected security "reality" and not "tls". The encryption is
// left unset on purpose, so the outbound row also checks that VLESS then gets "none". No port is
// given either, and the expected 443 is the default of profileAt.
Profile realityVless()
{
    Profile profile = profileAt(ProtocolId::Vless, kServer);
    profile.uuid = u"b831381d-6324-4d53-ad4f-8cda48b30811"_s;
    profile.flow = u"xtls-rprx-vision"_s;
    // The record must exist before the arrow writes below, because tls is empty in a fresh profile
    // and its presence alone already turns TLS on.
    profile.tls = TlsOptions{};
    profile.tls->sni = u"www.example.com"_s;
    profile.tls->pbk = u"PUBKEY"_s;
    profile.tls->sid = u"6ba85179e30d4fc2"_s;
    profile.tls->fp = u"chrome"_s;
    return profile;
}

// The encryption and flow are set but empty, which is not the same as unset. The expected result
// treats both as absent: encryption becomes "none" and the flow key is left out.
Profile grpcVless()
{
    Profile profile = profileAt(ProtocolId::Vless, u"vpn.example"_s, 8443);
    profile.uuid = u"id-1"_s;
    profile.encryption = u""_s;
    profile.flow = u""_s;
    profile.transport = transportOf(u"grpc"_s);
    profile.transport->serviceName = u"tun"_s;
    profile.transport->mode = u"multi"_s;
    profile.tls = TlsOptions{};
    return profile;
}

// Has no uuid, and hides a masterKeyLog two levels down in the extra object. The builder has to
// cut that key itself, because the sanitizer test accepts no removals afterwards.
Profile xhttpVless()
{
    Profile profile = profileAt(ProtocolId::Vless, kServer);
    profile.encryption = u"mlkem768x25519plus.native.0rtt.key"_s;
    profile.transport = transportOf(u"xhttp"_s);
    profile.transport->path = u"/xh"_s;
    profile.transport->extra =
        obj(R"({"noGRPCHeader":true,"downloadSettings":{"tlsSettings":{"masterKeyLog":"/k"}}})");
    profile.tls = TlsOptions{};
    profile.tls->sni = u"xh.example"_s;
    return profile;
}

// The server is a parameter so that the same keys can be tried with an IPv4 and an IPv6 address,
// whose endpoints are written differently. The options are all of valid type and range: an mtu of
// 1280 and three reserved numbers that fit in a byte, so they should be copied as they are.
Profile wireguard(const QString &server)
{
    Profile profile = profileAt(ProtocolId::Wireguard, server, 500);
    profile.opts = obj(R"({"privateKey":"PRIV=","peerPublicKey":"PEER=",
                              "localAddress":["172.16.0.2/32","fd01::2/128"],
                              "mtu":1280,"reserved":[1,2,3],"preSharedKey":"PSK="})");
    return profile;
}

// Carries no TLS record. Rows that need one add it, and the others show which TLS defaults are
// written without it.
Profile hysteria2()
{
    Profile profile = profileAt(ProtocolId::Hysteria2, u"hy.example"_s, 8443);
    profile.password = u"secret"_s;
    return profile;
}

} // namespace

// Qt Test pairs a slot with the one of the same name plus _data and runs it once per row, so
// renaming one of a pair without the other cuts the test off from its rows.
class TestXrayOutbound : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void outbound_data();
    void outbound();
    void refusal_data();
    void refusal();
    void passesSanitizer_data();
    void passesSanitizer();
};

// The column names and types must match the QFETCH calls in outbound(). Each expected object is
// complete, so a key that the builder adds or drops makes its row fail.
void TestXrayOutbound::outbound_data()
{
    QTest::addColumn<Profile>("profile");
    QTest::addColumn<QJsonObject>("expected");

    QTest::addRow("vless reality with flow")
        << realityVless()
        << obj(
               R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"203.0.113.7",
            "port":443,"users":[{"id":"b831381d-6324-4d53-ad4f-8cda48b30811","encryption":"none",
            "flow":"xtls-rprx-vision"}]}]},"streamSettings":{"network":"raw","security":"reality",
            "realitySettings":{"serverName":"www.example.com","fingerprint":"chrome",
            "publicKey":"PUBKEY","shortId":"6ba85179e30d4fc2"}}})");

    // The mode "multi" becomes multiMode true and is not written as text. The TLS record has no
    // field set, yet its presence still gives security "tls" with an empty tlsSettings object.
    QTest::addRow("vless grpc multi mode, empty encryption and flow")
        << grpcVless()
        << obj(
               R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"vpn.example",
            "port":8443,"users":[{"id":"id-1","encryption":"none"}]}]},"streamSettings":{
            "network":"grpc","grpcSettings":{"serviceName":"tun","multiMode":true},
            "security":"tls","tlsSettings":{}}})");

    // A missing uuid is written as a null id, so the key stays in the user entry. Removing
    // masterKeyLog leaves its parent tlsSettings in place as an empty object, and the unset mode
    // becomes "auto".
    QTest::addRow("vless xhttp extra, own encryption, no uuid")
        << xhttpVless()
        << obj(
               R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"203.0.113.7",
            "port":443,"users":[{"id":null,"encryption":"mlkem768x25519plus.native.0rtt.key"}]}]},
            "streamSettings":{"network":"xhttp","xhttpSettings":{"path":"/xh","mode":"auto",
            "extra":{"noGRPCHeader":true,"downloadSettings":{"tlsSettings":{}}}},
            "security":"tls","tlsSettings":{"serverName":"xh.example"}}})");

    // The method is empty but set, so security stays "". The next row leaves it unset and gets
    // "auto", which pins down that only an absent method is replaced.
    Profile vmess = profileAt(ProtocolId::Vmess, kServer);
    vmess.uuid = u"u"_s;
    vmess.alterId = 4;
    vmess.method = u""_s;
    vmess.transport = transportOf(u"ws"_s);
    vmess.transport->host = u"h.example"_s;
    QTest::addRow("vmess ws, empty method, alterId")
        << vmess
        << obj(
               R"({"tag":"proxy","protocol":"vmess","settings":{"vnext":[{"address":"203.0.113.7",
            "port":443,"users":[{"id":"u","alterId":4,"security":""}]}]},"streamSettings":{
            "network":"ws","wsSettings":{"path":"/","host":"h.example"},"security":"none"}})");

    QTest::addRow("vmess defaults")
        << profileAt(ProtocolId::Vmess, kServer)
        << obj(
               R"({"tag":"proxy","protocol":"vmess","settings":{"vnext":[{"address":"203.0.113.7",
            "port":443,"users":[{"id":null,"alterId":0,"security":"auto"}]}]},
            "streamSettings":{"network":"raw","security":"none"}})");

    // The TLS record here holds only an ALPN list, so tlsSettings has that one key and no server
    // name is filled in from the address. Hysteria2 differs: its rows below expect the address as
    // the default name.
    Profile trojan = profileAt(ProtocolId::Trojan, kServer);
    trojan.password = u"pw"_s;
    trojan.tls = TlsOptions{};
    trojan.tls->alpn = QStringList{u"h2"_s};
    QTest::addRow("trojan tls")
        << trojan
        << obj(
               R"({"tag":"proxy","protocol":"trojan","settings":{"servers":[{"address":"203.0.113.7",
            "port":443,"password":"pw"}]},"streamSettings":{"network":"raw","security":"tls",
            "tlsSettings":{"alpn":["h2"]}}})");
    QTest::addRow("trojan without password")
        << profileAt(ProtocolId::Trojan, kServer)
        << obj(
               R"({"tag":"proxy","protocol":"trojan","settings":{"servers":[{"address":"203.0.113.7",
            "port":443,"password":null}]},"streamSettings":{"network":"raw","security":"none"}})");

    // The quic transport would be refused for VMess, as refusal_data shows. Here it must be
    // ignored together with the TLS record, so neither an exception nor a streamSettings key may
    // appear.
    Profile ss = profileAt(ProtocolId::Shadowsocks, u"ss.example"_s, 8388);
    ss.method = u"2022-blake3-aes-128-gcm"_s;
    ss.password = u"key"_s;
    ss.transport = transportOf(u"quic"_s);
    ss.tls = TlsOptions{};
    QTest::addRow("shadowsocks ignores transport and tls")
        << ss << obj(R"({"tag":"proxy","protocol":"shadowsocks","settings":{"servers":[{
            "address":"ss.example","port":8388,"method":"2022-blake3-aes-128-gcm",
            "password":"key"}]}})");
    QTest::addRow("shadowsocks without method and password")
        << profileAt(ProtocolId::Shadowsocks, kServer)
        << obj(R"({"tag":"proxy","protocol":"shadowsocks","settings":{"servers":[{
            "address":"203.0.113.7","port":443,"method":null,"password":null}]}})");

    // The users list depends on the username alone. A password without one is dropped, and the key
    // is absent instead of holding an empty list.
    Profile socksPasswordOnly = profileAt(ProtocolId::Socks, u"127.0.0.2"_s, 1080);
    socksPasswordOnly.password = u"pw"_s;
    QTest::addRow("socks password without username has no users")
        << socksPasswordOnly << obj(R"({"tag":"proxy","protocol":"socks","settings":{"servers":[{
            "address":"127.0.0.2","port":1080}]}})");
    // An empty username still counts as present, so one user is written, with the missing password
    // as "". The http transport, refused for VLESS and Trojan, has no effect on a SOCKS profile.
    Profile socksUser = profileAt(ProtocolId::Socks, u"s.example"_s, 1080);
    socksUser.username = u""_s;
    socksUser.transport = transportOf(u"http"_s);
    QTest::addRow("socks empty username without password")
        << socksUser << obj(R"({"tag":"proxy","protocol":"socks","settings":{"servers":[{
            "address":"s.example","port":1080,"users":[{"user":"","pass":""}]}]}})");

    // A plain HTTP proxy gets no streamSettings even though a ws transport is set.
    Profile httpPlain = profileAt(ProtocolId::Http, u"h.example"_s, 3128);
    httpPlain.username = u"me"_s;
    httpPlain.password = u"pw"_s;
    httpPlain.transport = transportOf(u"ws"_s);
    QTest::addRow("http without tls has no stream settings")
        << httpPlain << obj(R"({"tag":"proxy","protocol":"http","settings":{"servers":[{
            "address":"h.example","port":3128,"users":[{"user":"me","pass":"pw"}]}]}})");
    // Copied from the plain profile so that the TLS record is the only difference. That record
    // alone brings in the stream settings, including the ws transport that the row above ignored.
    Profile httpTls = httpPlain;
    httpTls.tls = TlsOptions{};
    QTest::addRow("http with tls")
        << httpTls << obj(R"({"tag":"proxy","protocol":"http","settings":{"servers":[{
            "address":"h.example","port":3128,"users":[{"user":"me","pass":"pw"}]}]},
            "streamSettings":{"network":"ws","wsSettings":{"path":"/"},"security":"tls",
            "tlsSettings":{}}})");

    // Checks several fallbacks at once. The missing password becomes an empty auth string, the
    // server address becomes the server name, and ALPN defaults to h3. "Salamander" with a capital
    // letter is not recognised, so no finalmask is written, and neither the quic transport nor
    // upMbps leaves a trace.
    Profile hyBare = hysteria2();
    hyBare.password.reset();
    hyBare.transport = transportOf(u"quic"_s);
    hyBare.opts = obj(R"({"obfs":"Salamander","obfsPassword":"x","upMbps":100})");
    QTest::addRow("hysteria2 without tls record, obfs in other case")
        << hyBare << obj(R"({"tag":"proxy","protocol":"hysteria","settings":{"version":2,
            "address":"hy.example","port":8443},"streamSettings":{"network":"hysteria",
            "hysteriaSettings":{"version":2,"auth":""},"security":"tls",
            "tlsSettings":{"serverName":"hy.example","alpn":["h3"]}}})");

    // Explicit values replace the defaults: the own server name and both ALPN entries, in their
    // given order. The pin is written as pinnedPeerCertSha256, while fp and insecure do not reach
    // the output.
    Profile hyFull = hysteria2();
    hyFull.tls = TlsOptions{};
    hyFull.tls->sni = u"sni.example"_s;
    hyFull.tls->alpn = QStringList{u"h3"_s, u"h2"_s};
    hyFull.tls->pin = u"PIN"_s;
    hyFull.tls->fp = u"chrome"_s;
    hyFull.tls->insecure = true;
    hyFull.opts = obj(R"({"obfs":"salamander","obfsPassword":"obfs-pw"})");
    QTest::addRow("hysteria2 with tls record and salamander")
        << hyFull << obj(R"({"tag":"proxy","protocol":"hysteria","settings":{"version":2,
            "address":"hy.example","port":8443},"streamSettings":{"network":"hysteria",
            "hysteriaSettings":{"version":2,"auth":"secret"},"security":"tls",
            "tlsSettings":{"serverName":"sni.example","alpn":["h3","h2"],
            "pinnedPeerCertSha256":"PIN"},"finalmask":{"udp":[{"type":"salamander",
            "settings":{"password":"obfs-pw"}}]}}})");

    Profile hyEmptyTls = hysteria2();
    hyEmptyTls.tls = TlsOptions{};
    hyEmptyTls.tls->sni = u""_s;
    hyEmptyTls.tls->alpn = QStringList{};
    hyEmptyTls.tls->pin = u""_s;
    hyEmptyTls.opts = obj(R"({"obfs":"salamander","obfsPassword":null})");
    QTest::addRow("hysteria2 empty tls fields, null obfs password")
        << hyEmptyTls << obj(R"({"tag":"proxy","protocol":"hysteria","settings":{"version":2,
            "address":"hy.example","port":8443},"streamSettings":{"network":"hysteria",
            "hysteriaSettings":{"version":2,"auth":"secret"},"security":"tls",
            "tlsSettings":{"serverName":"hy.example","alpn":["h3"]},"finalmask":{"udp":[{
            "type":"salamander","settings":{"password":""}}]}}})");

    // The number 12 must reach the output as a number, not as the text "12" or as an empty string.
    Profile hyNumber = hysteria2();
    hyNumber.opts = obj(R"({"obfs":"salamander","obfsPassword":12})");
    // The expected object starts from the builder's own output for the same profile without
    // options, so this row tests only what the options add. The other Hysteria2 rows check the
    // base against literal JSON.
    QJsonObject hyNumberExpected = buildXrayOutbound(hysteria2(), u"proxy"_s);
    // toObject() returns a copy, so the finalmask goes into that copy and the whole stream object
    // has to be put back under its key below. Without the second insert the expected JSON would
    // lack the mask.
    QJsonObject hyNumberStream = hyNumberExpected.value(u"streamSettings"_s).toObject();
    hyNumberStream.insert(u"finalmask"_s, obj(R"({"udp":[{"type":"salamander",
                                                      "settings":{"password":12}}]})"));
    hyNumberExpected.insert(u"streamSettings"_s, hyNumberStream);
    QTest::addRow("hysteria2 obfs password copied unchanged") << hyNumber << hyNumberExpected;

    QTest::addRow("wireguard ipv4")
        << wireguard(u"10.1.2.3"_s)
        << obj(R"({"tag":"proxy","protocol":"wireguard","settings":{"secretKey":"PRIV=",
            "address":["172.16.0.2/32","fd01::2/128"],"peers":[{"publicKey":"PEER=",
            "preSharedKey":"PSK=","endpoint":"10.1.2.3:500","allowedIPs":["0.0.0.0/0","::/0"]}],
            "mtu":1280,"reserved":[1,2,3],"noKernelTun":true}})");

    Profile wgBare = profileAt(ProtocolId::Wireguard, u"2001:db8::1"_s, 500);
    wgBare.opts = obj(R"({"localAddress":null,"preSharedKey":null,"mtu":"1280",
                             "reserved":[1,2]})");
    QTest::addRow("wireguard ipv6 with defaults")
        << wgBare << obj(R"({"tag":"proxy","protocol":"wireguard","settings":{"secretKey":null,
            "address":["10.0.0.2/32"],"peers":[{"publicKey":null,"endpoint":"[2001:db8::1]:500",
            "allowedIPs":["0.0.0.0/0","::/0"]}],"mtu":1420,"noKernelTun":true}})");

    // Draws the line between copied and checked options. Keys and the address are copied whatever
    // their JSON type, and an empty preSharedKey is kept, unlike a null one. The mtu and reserved
    // are checked: 100 is too small and becomes 1420, and the 256 does not fit in a byte, so the
    // whole reserved list is dropped.
    Profile wgOdd = profileAt(ProtocolId::Wireguard, u"wg.example"_s, 51820);
    wgOdd.opts = obj(R"({"privateKey":7,"peerPublicKey":["a"],"localAddress":"10.9.0.2/32",
                            "mtu":100,"reserved":[0,0,256],"preSharedKey":""})");
    QTest::addRow("wireguard values of other types copied, bad mtu and reserved dropped")
        << wgOdd << obj(R"({"tag":"proxy","protocol":"wireguard","settings":{"secretKey":7,
            "address":"10.9.0.2/32","peers":[{"publicKey":["a"],"preSharedKey":"",
            "endpoint":"wg.example:51820","allowedIPs":["0.0.0.0/0","::/0"]}],"mtu":1420,
            "noKernelTun":true}})");
}

// The tag comes from the caller and not from the profile, so "proxy" here has to agree with the
// tag in every expected object.
void TestXrayOutbound::outbound()
{
    QFETCH(Profile, profile);
    QFETCH(QJsonObject, expected);
    const QJsonObject actual = buildXrayOutbound(profile, u"proxy"_s);
    COMPARE_JSON(actual, expected);
}

// Each row holds the complete message shown to the user, so a change of wording in the builder has
// to be repeated here.
void TestXrayOutbound::refusal_data()
{
    QTest::addColumn<Profile>("profile");
    QTest::addColumn<QString>("message");

    const QString protocolMessage = u"Протокол «%1» не поддерживается ядром Xray"_s;
    // Each pair is the protocol in the profile and the name the message must show. Listed
    // protocols have their own spelling, such as AnyTLS, while "hy2" is shown in capitals. The
    // "VLESS" row proves that identifiers are matched by exact case, since the same protocol under
    // ProtocolId::Vless is accepted.
    const QList<std::pair<QString, QString>> protocols{
        {ProtocolId::Hysteria, u"Hysteria"_s},
        {ProtocolId::Tuic, u"TUIC"_s},
        {ProtocolId::AnyTls, u"AnyTLS"_s},
        {ProtocolId::Ssh, u"SSH"_s},
        {ProtocolId::Naive, u"NaiveProxy"_s},
        {ProtocolId::Unknown, u"UNKNOWN"_s},
        {u"VLESS"_s, u"VLESS"_s},
        {u"hy2"_s, u"HY2"_s},
    };
    for (const auto &[protocol, shown] : protocols) {
        QTest::addRow("protocol %s", qPrintable(protocol))
            << profileAt(protocol, kServer) << protocolMessage.arg(shown);
    }

    const QString pluginMessage = u"Плагины Shadowsocks не поддерживаются ядром Xray"_s;
    // A plugin name that is set but empty is refused as well: what counts is that the field is
    // present, not what it holds.
    Profile pluginEmpty = profileAt(ProtocolId::Shadowsocks, kServer);
    pluginEmpty.pluginName = u""_s;
    QTest::addRow("shadowsocks with empty plugin name") << pluginEmpty << pluginMessage;
    Profile plugin = profileAt(ProtocolId::Shadowsocks, kServer);
    plugin.pluginName = u"v2ray-plugin"_s;
    plugin.pluginOpts = u"mode=websocket"_s;
    QTest::addRow("shadowsocks with plugin") << plugin << pluginMessage;

    const QString transportMessage = u"Транспорт «%1» не поддерживается ядром Xray"_s;
    // The rest of this profile is accepted in outbound_data, so the transport is the only cause of
    // the refusal.
    Profile vlessH2 = realityVless();
    vlessH2.transport = transportOf(u"http"_s);
    QTest::addRow("vless over http/2") << vlessH2 << transportMessage.arg(u"http"_s);
    Profile vmessQuic = profileAt(ProtocolId::Vmess, kServer);
    vmessQuic.transport = transportOf(u"quic"_s);
    QTest::addRow("vmess over quic") << vmessQuic << transportMessage.arg(u"quic"_s);
    Profile trojanH2 = profileAt(ProtocolId::Trojan, kServer);
    trojanH2.transport = transportOf(u"http"_s);
    QTest::addRow("trojan over http/2") << trojanH2 << transportMessage.arg(u"http"_s);
    // An HTTP proxy uses its transport only together with TLS, as the two HTTP rows in
    // outbound_data show, so the TLS record is needed here for the quic transport to matter.
    Profile httpTlsQuic = profileAt(ProtocolId::Http, kServer);
    httpTlsQuic.transport = transportOf(u"quic"_s);
    httpTlsQuic.tls = TlsOptions{};
    QTest::addRow("http with tls over quic") << httpTlsQuic << transportMessage.arg(u"quic"_s);
}

// Only UnsupportedProfile is caught, so an exception of another type fails the test and is not
// taken for a refusal.
void TestXrayOutbound::refusal()
{
    QFETCH(Profile, profile);
    QFETCH(QString, message);
    try {
        const QJsonObject outbound = buildXrayOutbound(profile, u"proxy"_s);
        // Reached only when nothing was thrown. Printing the JSON shows what the builder made of a
        // profile it should have refused.
        QFAIL(qPrintable(compact(outbound)));
    } catch (const UnsupportedProfile &refusal) {
        QCOMPARE(refusal.message, message);
        // The text is Cyrillic, so what() has to carry it as UTF-8 to survive the way through a
        // plain char string.
        QCOMPARE(QString::fromUtf8(refusal.what()), message);
    }
}

// No expected column is needed, because the builder's own output is what the sanitizer must give
// back. The rows are chosen to cover differently shaped outbounds, since a key unknown to the
// sanitizer can hide in any of them.
void TestXrayOutbound::passesSanitizer_data()
{
    QTest::addColumn<Profile>("profile");

    QTest::addRow("vless reality") << realityVless();
    QTest::addRow("vless grpc") << grpcVless();
    QTest::addRow("vless xhttp") << xhttpVless();
    // The http header with two hosts gives the deepest raw settings: a request object with its own
    // path list and Host list.
    Profile rawHttp = profileAt(ProtocolId::Vmess, kServer);
    rawHttp.transport = transportOf(u"tcp"_s);
    rawHttp.transport->headerType = u"http"_s;
    rawHttp.transport->host = u"a.example,b.example"_s;
    QTest::addRow("vmess raw with http header") << rawHttp;
    Profile kcp = profileAt(ProtocolId::Trojan, kServer);
    kcp.password = u"pw"_s;
    kcp.transport = transportOf(u"kcp"_s);
    kcp.transport->headerType = u"srtp"_s;
    kcp.transport->seed = u"seed"_s;
    QTest::addRow("trojan kcp") << kcp;
    Profile ss = profileAt(ProtocolId::Shadowsocks, kServer);
    ss.method = u"aes-256-gcm"_s;
    ss.password = u"pw"_s;
    QTest::addRow("shadowsocks") << ss;
    Profile socks = profileAt(ProtocolId::Socks, kServer);
    socks.username = u"u"_s;
    QTest::addRow("socks") << socks;
    // The salamander option brings the finalmask block into the check, and the pin brings in
    // pinnedPeerCertSha256.
    Profile hy = hysteria2();
    hy.opts = obj(R"({"obfs":"salamander","obfsPassword":"p"})");
    hy.tls = TlsOptions{};
    hy.tls->pin = u"PIN"_s;
    QTest::addRow("hysteria2") << hy;
    QTest::addRow("wireguard ipv4") << wireguard(u"10.1.2.3"_s);
    QTest::addRow("wireguard ipv6") << wireguard(u"2001:db8::1"_s);
}

// The runtime gate checks every configuration once more before a core starts: what this builder
// writes must pass it whole, without a key being cut away.
void TestXrayOutbound::passesSanitizer()
{
    QFETCH(Profile, profile);
    const QJsonObject outbound = buildXrayOutbound(profile, u"proxy"_s);
    // The sanitizer works on a whole configuration, so the outbound is set between a local inbound
    // and a direct outbound. It must stay first in the list, because the comparison below reads
    // index 0.
    QJsonObject config{
        {u"inbounds"_s, QJsonArray{obj(R"({"tag":"mixed-in","protocol":"mixed",
                                              "listen":"127.0.0.1","port":10808})")}},
        {u"outbounds"_s, QJsonArray{outbound, obj(R"({"tag":"direct","protocol":"freedom"})")}},
    };
    QString error;
    QStringList removed;
    // The configuration is changed in place, and its result is looked at only after the call has
    // succeeded. On failure the error text explains the row.
    QVERIFY2(sanitizeCoreConfig(CoreXray, config, QString(), &error, &removed), qPrintable(error));
    // Checked before the comparison because it names the keys that were cut, which is easier to
    // act on than two differing objects.
    QVERIFY2(removed.isEmpty(), qPrintable(removed.join(u", ")));
    const QJsonObject sanitized = config.value(u"outbounds"_s).toArray().at(0).toObject();
    // Catches changes that were not reported as removals, such as a rewritten value.
    COMPARE_JSON(sanitized, outbound);
}

// Supplies main() without a GUI application, so the test can run where there is no display. The
// moc output is included after it because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestXrayOutbound)
#include "tst_xrayoutbound.moc"
