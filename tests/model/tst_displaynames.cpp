/*
 * Checks the labels shown for a profile: the name of its protocol, and a badge line joining that
 * name with its security, transport and custom configuration. The badge rows build Profile values
 * in code, setting only the optional parts a case needs, and compare the complete joined string.
 * This pins the order of the parts and the separator as well as their wording.
 */
#include "model/displaynames.h"
#include "records/records.h"

#include <QtTest>

using namespace zorta;
using namespace Qt::StringLiterals;

class TestDisplayNames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void protocolNames_data();
    void protocolNames();
    void badges_data();
    void badges();
};

void TestDisplayNames::protocolNames_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("expected");
    QTest::addRow("vless") << "vless"
                           << "VLESS";
    QTest::addRow("vmess") << "vmess"
                           << "VMess";
    QTest::addRow("socks") << "socks"
                           << "SOCKS5";
    QTest::addRow("http") << "http"
                          << "HTTP";
    QTest::addRow("wireguard") << "wireguard"
                               << "WireGuard";
    QTest::addRow("anytls") << "anytls"
                            << "AnyTLS";
    QTest::addRow("naive") << "naive"
                           << "NaiveProxy";
    QTest::addRow("unknown upper-cased") << "unknown"
                                         << "UNKNOWN";
    QTest::addRow("wrong case upper-cased") << "Vless"
                                            << "VLESS";
    // The result is not "NaiveProxy", which proves the lookup is case-sensitive; the "Vless" row
    // cannot show that, since both ways give the same text.
    QTest::addRow("wrong case not looked up") << "Naive"
                                              << "NAIVE";
    QTest::addRow("non-ascii upper-cased") << u"прокси"_s << u"ПРОКСИ"_s;
    QTest::addRow("empty") << ""
                           << "";
}

void TestDisplayNames::protocolNames()
{
    QFETCH(QString, protocol);
    QFETCH(QString, expected);
    QCOMPARE(protocolDisplayName(protocol), expected);
}

void TestDisplayNames::badges_data()
{
    QTest::addColumn<Profile>("profile");
    QTest::addColumn<QString>("expected");

    // Leaves tls, transport and custom unset, so a badge beyond the protocol name comes only from
    // what a row adds.
    const auto make = [](const QString &protocol) {
        Profile p;
        p.protocol = protocol;
        return p;
    };
    const auto transport = [](const QString &type) {
        TransportOptions t;
        t.type = type;
        return t;
    };

    QTest::addRow("protocol only, no separator") << make(ProtocolId::Shadowsocks) << "Shadowsocks";

    // A non-empty pbk turns the security part from TLS into Reality; the two are never shown
    // together in these rows.
    Profile reality = make(ProtocolId::Vless);
    reality.tls = TlsOptions{};
    reality.tls->pbk = u"key"_s;
    reality.transport = transport(u"grpc"_s);
    QTest::addRow("vless reality grpc") << reality << u"VLESS · Reality · gRPC"_s;

    Profile trojan = make(ProtocolId::Trojan);
    trojan.tls = TlsOptions{};
    trojan.transport = transport(u"tcp"_s);
    QTest::addRow("tcp transport adds nothing") << trojan << u"Trojan · TLS"_s;

    // The key is present but empty, so testing only whether pbk is set would wrongly give Reality.
    Profile emptyPbk = make(ProtocolId::Vless);
    emptyPbk.tls = TlsOptions{};
    emptyPbk.tls->pbk = QString();
    QTest::addRow("empty pbk is plain tls") << emptyPbk << u"VLESS · TLS"_s;

    Profile ws = make(ProtocolId::Vmess);
    ws.transport = transport(u"ws"_s);
    QTest::addRow("vmess ws without tls") << ws << u"VMess · WebSocket"_s;

    Profile h2 = make(ProtocolId::Vless);
    h2.transport = transport(u"h2"_s);
    QTest::addRow("type outside the table shown as is") << h2 << u"VLESS · h2"_s;

    // Only the exact type "tcp" is left out. An empty type still adds its separator, hence the
    // trailing space in the expected text.
    Profile emptyType = make(ProtocolId::Vless);
    emptyType.transport = transport(QString());
    QTest::addRow("empty type shown as an empty part") << emptyType << u"VLESS · "_s;

    // Upper-case "TCP" misses both the "tcp" exception and the name table, so it appears
    // unchanged.
    Profile upperTcp = make(ProtocolId::Vless);
    upperTcp.transport = transport(u"TCP"_s);
    QTest::addRow("type compared exactly") << upperTcp << u"VLESS · TCP"_s;

    Profile http = make(ProtocolId::Vmess);
    http.tls = TlsOptions{};
    http.transport = transport(u"http"_s);
    QTest::addRow("http transport is HTTP/2") << http << u"VMess · TLS · HTTP/2"_s;

    // Only the kind Config adds "JSON"; the loop at the end covers the kinds that add nothing.
    Profile config = make(ProtocolId::Vless);
    config.custom = CustomConfig{};
    config.custom->kind = CustomConfigKind::Config;
    QTest::addRow("whole config") << config << u"VLESS · JSON"_s;

    // Copies the profile above, so custom is already set and the row shows the order: protocol,
    // security, transport, JSON.
    Profile all = config;
    all.tls = TlsOptions{};
    all.transport = transport(u"xhttp"_s);
    QTest::addRow("all four parts") << all << u"VLESS · TLS · XHTTP · JSON"_s;

    // The row name includes the kind, which keeps the two rows apart in the test report.
    for (const QString &kind : {CustomConfigKind::Outbound, CustomConfigKind::Endpoint}) {
        Profile custom = make(ProtocolId::Wireguard);
        custom.custom = CustomConfig{};
        custom.custom->kind = kind;
        QTest::addRow("custom %s adds nothing", qPrintable(kind)) << custom << "WireGuard";
    }
}

void TestDisplayNames::badges()
{
    QFETCH(Profile, profile);
    QFETCH(QString, expected);
    QCOMPARE(profileBadges(profile), expected);
}

QTEST_GUILESS_MAIN(TestDisplayNames)
#include "tst_displaynames.moc"
