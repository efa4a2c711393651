#include "config/corechoice.h"

#include <QtTest>

using namespace zorta;
using namespace Qt::StringLiterals;

using CoreList = QList<CoreKind>;

namespace {

Profile makeProfile(const QString &protocol, const QString &transportType = QString())
{
    Profile p;
    p.protocol = protocol;
    if (!transportType.isEmpty()) {
        p.transport = TransportOptions{};
        p.transport->type = transportType;
    }
    return p;
}

TlsOptions insecureTls(const std::optional<QString> &pin = std::nullopt)
{
    TlsOptions tls;
    tls.insecure = true;
    tls.pin = pin;
    return tls;
}

} // namespace

class TestCoreChoice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void supported_data();
    void supported();
    void choose_data();
    void choose();
    void refusal_data();
    void refusal();
    void pinnedCertificatePrefersXray_data();
    void pinnedCertificatePrefersXray();
};

void TestCoreChoice::supported_data()
{
    QTest::addColumn<Profile>("profile");
    QTest::addColumn<CoreList>("expected");

    const CoreList sb{CoreSingBox};
    const CoreList xr{CoreXray};
    const CoreList xrSb{CoreXray, CoreSingBox};
    const CoreList sbXr{CoreSingBox, CoreXray};
    const TlsOptions tls;

    Profile custom = makeProfile(ProtocolId::Vless, u"xhttp"_s);
    custom.custom = CustomConfig{};
    custom.custom->core = CoreSingBox;
    QTest::addRow("custom sing-box over xhttp vless") << custom << sb;
    Profile customXray = makeProfile(ProtocolId::Unknown);
    customXray.custom = CustomConfig{};
    customXray.custom->core = CoreXray;
    QTest::addRow("custom xray whatever the protocol") << customXray << xr;

    for (const QString &p : {ProtocolId::Hysteria, ProtocolId::Tuic, ProtocolId::AnyTls,
                             ProtocolId::Ssh, ProtocolId::Naive})
        QTest::addRow("sing-box only %s", qPrintable(p)) << makeProfile(p) << sb;

    Profile hy2 = makeProfile(ProtocolId::Hysteria2);
    hy2.tls = tls;
    QTest::addRow("hysteria2 plain") << hy2 << sbXr;
    Profile hopping = hy2;
    hopping.opts.insert(u"ports"_s, u"20000-30000"_s);
    QTest::addRow("hysteria2 port hopping") << hopping << sb;
    Profile emptyPorts = hy2;
    emptyPorts.opts.insert(u"ports"_s, u""_s);
    QTest::addRow("hysteria2 empty ports") << emptyPorts << sbXr;
    Profile numberPorts = hy2;
    numberPorts.opts.insert(u"ports"_s, 443);
    QTest::addRow("hysteria2 number ports") << numberPorts << sbXr;
    Profile hy2Insecure = hy2;
    hy2Insecure.tls = insecureTls();
    QTest::addRow("hysteria2 insecure") << hy2Insecure << sb;
    Profile hy2EmptyPin = hy2;
    hy2EmptyPin.tls = insecureTls(u""_s);
    QTest::addRow("hysteria2 insecure empty pin") << hy2EmptyPin << sb;
    Profile hy2Pinned = hy2;
    hy2Pinned.tls = insecureTls(u"abcd"_s);
    QTest::addRow("hysteria2 insecure pinned") << hy2Pinned << sbXr;

    QTest::addRow("unknown") << makeProfile(ProtocolId::Unknown) << CoreList{};
    QTest::addRow("other text") << makeProfile(u"VLESS"_s) << CoreList{};
    QTest::addRow("empty protocol") << makeProfile(QString()) << CoreList{};

    Profile kcpVless = makeProfile(ProtocolId::Vless, u"kcp"_s);
    kcpVless.encryption = u"none"_s;
    QTest::addRow("kcp before vless without tls") << kcpVless << xr;
    Profile xhttpTrojan = makeProfile(ProtocolId::Trojan, u"xhttp"_s);
    xhttpTrojan.tls = insecureTls();
    QTest::addRow("xhttp before unverifiable tls") << xhttpTrojan << xr;

    Profile vlessEnc = makeProfile(ProtocolId::Vless);
    vlessEnc.encryption = u"mlkem768x25519plus.native.0rtt.key"_s;
    QTest::addRow("vless encryption without tls") << vlessEnc << xr;
    Profile vlessEncTls = vlessEnc;
    vlessEncTls.tls = tls;
    QTest::addRow("vless encryption with tls") << vlessEncTls << xr;
    Profile vlessEmptyEnc = makeProfile(ProtocolId::Vless);
    vlessEmptyEnc.encryption = u""_s;
    QTest::addRow("vless empty encryption") << vlessEmptyEnc << xr;

    Profile vlessWs = makeProfile(ProtocolId::Vless, u"ws"_s);
    vlessWs.encryption = u"none"_s;
    QTest::addRow("vless ws without tls") << vlessWs << sb;
    vlessWs.tls = tls;
    QTest::addRow("vless ws with tls") << vlessWs << xrSb;

    QTest::addRow("trojan without tls") << makeProfile(ProtocolId::Trojan) << sb;
    Profile trojanTls = makeProfile(ProtocolId::Trojan);
    trojanTls.tls = tls;
    QTest::addRow("trojan with tls") << trojanTls << xrSb;

    QTest::addRow("vmess grpc without tls") << makeProfile(ProtocolId::Vmess, u"grpc"_s) << xrSb;
    QTest::addRow("vmess quic") << makeProfile(ProtocolId::Vmess, u"quic"_s) << sb;
    QTest::addRow("vmess http") << makeProfile(ProtocolId::Vmess, u"http"_s) << sb;
    QTest::addRow("vmess httpupgrade") << makeProfile(ProtocolId::Vmess, u"httpupgrade"_s) << xrSb;
    QTest::addRow("vmess explicit tcp") << makeProfile(ProtocolId::Vmess, u"tcp"_s) << xrSb;
    Profile vmessInsecure = makeProfile(ProtocolId::Vmess, u"ws"_s);
    vmessInsecure.tls = insecureTls();
    QTest::addRow("vmess insecure tls") << vmessInsecure << sb;
    vmessInsecure.tls = insecureTls(u"pin"_s);
    QTest::addRow("vmess insecure pinned tls") << vmessInsecure << xrSb;

    Profile ssPlugin = makeProfile(ProtocolId::Shadowsocks);
    ssPlugin.pluginName = u"obfs-local"_s;
    QTest::addRow("shadowsocks plugin") << ssPlugin << sb;
    ssPlugin.pluginName = u""_s;
    QTest::addRow("shadowsocks empty plugin") << ssPlugin << sb;
    QTest::addRow("shadowsocks tcp") << makeProfile(ProtocolId::Shadowsocks, u"tcp"_s) << xrSb;
    // Xray speaks only the AEAD and 2022 methods; the older ones that sing-box still speaks go
    // there, whatever the letter case. A method neither core knows keeps the usual list.
    const struct
    {
        const char *method;
        CoreList cores;
    } methods[] = {
        {"aes-128-gcm", xrSb},
        {"AES-256-GCM", xrSb},
        {"chacha20-ietf-poly1305", xrSb},
        {"xchacha20-poly1305", xrSb},
        {"none", xrSb},
        {"plain", xrSb},
        {"2022-blake3-chacha20-poly1305", xrSb},
        {"aes-192-gcm", sb},
        {"aes-128-ctr", sb},
        {"AES-256-CFB", sb},
        {"rc4-md5", sb},
        {"chacha20-ietf", sb},
        {"xchacha20", sb},
        {"bf-cfb", xrSb},
        {"", xrSb},
    };
    for (const auto &row : methods) {
        Profile ss = makeProfile(ProtocolId::Shadowsocks);
        ss.method = QString::fromLatin1(row.method);
        QTest::addRow("shadowsocks method %s", row.method) << ss << row.cores;
    }
    Profile legacyOverXhttp = makeProfile(ProtocolId::Shadowsocks, u"xhttp"_s);
    legacyOverXhttp.method = u"rc4-md5"_s;
    QTest::addRow("shadowsocks older method before transport") << legacyOverXhttp << sb;
    Profile vmessLegacyName = makeProfile(ProtocolId::Vmess);
    vmessLegacyName.method = u"aes-128-cfb"_s;
    QTest::addRow("vmess security is no shadowsocks method") << vmessLegacyName << xrSb;

    QTest::addRow("socks") << makeProfile(ProtocolId::Socks) << xrSb;
    QTest::addRow("http") << makeProfile(ProtocolId::Http) << xrSb;
    QTest::addRow("wireguard") << makeProfile(ProtocolId::Wireguard) << sbXr;
    Profile wgKcp = makeProfile(ProtocolId::Wireguard, u"kcp"_s);
    QTest::addRow("wireguard kcp") << wgKcp << xr;
}

void TestCoreChoice::supported()
{
    QFETCH(Profile, profile);
    QFETCH(CoreList, expected);
    QCOMPARE(supportedCores(profile), expected);
}

void TestCoreChoice::choose_data()
{
    QTest::addColumn<Profile>("profile");
    QTest::addColumn<QString>("preferred");
    QTest::addColumn<CoreKind>("expected");

    Profile xrSb = makeProfile(ProtocolId::Vmess);
    Profile sbXr = makeProfile(ProtocolId::Wireguard);
    Profile sb = makeProfile(ProtocolId::Tuic);
    Profile xr = makeProfile(ProtocolId::Vmess, u"xhttp"_s);

    const struct
    {
        const char *name;
        Profile profile;
        CoreKind autoCore, singbox, xray;
    } rows[] = {
        {"[xray, sing-box]", xrSb, CoreXray, CoreSingBox, CoreXray},
        {"[sing-box, xray]", sbXr, CoreSingBox, CoreSingBox, CoreXray},
        {"[sing-box]", sb, CoreSingBox, CoreSingBox, CoreSingBox},
        {"[xray]", xr, CoreXray, CoreXray, CoreXray},
    };
    for (const auto &row : rows) {
        QTest::addRow("%s auto", row.name) << row.profile << u"auto"_s << row.autoCore;
        QTest::addRow("%s sing-box", row.name) << row.profile << u"sing-box"_s << row.singbox;
        QTest::addRow("%s xray", row.name) << row.profile << u"xray"_s << row.xray;
    }
    // Anything but exactly "auto" or "xray" reads as sing-box.
    QTest::addRow("Auto is not auto") << xrSb << u"Auto"_s << CoreSingBox;
    QTest::addRow("XRAY reads as sing-box") << sbXr << u"XRAY"_s << CoreSingBox;
    QTest::addRow("empty reads as sing-box") << xrSb << QString() << CoreSingBox;

    Profile custom = makeProfile(ProtocolId::Vless, u"xhttp"_s);
    custom.custom = CustomConfig{};
    QTest::addRow("custom sing-box with xray preferred") << custom << u"xray"_s << CoreSingBox;
}

void TestCoreChoice::choose()
{
    QFETCH(Profile, profile);
    QFETCH(QString, preferred);
    QFETCH(CoreKind, expected);
    QCOMPARE(chooseCore(profile, preferred), expected);
}

void TestCoreChoice::refusal_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("message");
    QTest::addRow("unknown") << ProtocolId::Unknown << u"Протокол «UNKNOWN» не поддерживается"_s;
    QTest::addRow("other text") << u"Wstunnel"_s << u"Протокол «WSTUNNEL» не поддерживается"_s;
}

void TestCoreChoice::refusal()
{
    QFETCH(QString, protocol);
    QFETCH(QString, message);
    for (const QString &preferred : {u"auto"_s, u"sing-box"_s, u"xray"_s}) {
        try {
            chooseCore(makeProfile(protocol), preferred);
            QFAIL("chooseCore did not throw");
        } catch (const UnsupportedProfile &e) {
            QCOMPARE(e.message, message);
            QCOMPARE(QString::fromUtf8(e.what()), message);
        }
    }
}

// With verification off and a pinned certificate only Xray checks the pin, so "auto" must not
// pick sing-box even where sing-box comes first; an explicit preference still holds.
void TestCoreChoice::pinnedCertificatePrefersXray_data()
{
    QTest::addColumn<Profile>("profile");
    QTest::addColumn<QString>("preferred");
    QTest::addColumn<CoreKind>("expected");

    Profile hy2 = makeProfile(ProtocolId::Hysteria2);
    hy2.tls = insecureTls(u"sha256pin"_s);
    QTest::addRow("hysteria2 auto") << hy2 << u"auto"_s << CoreXray;
    QTest::addRow("hysteria2 xray") << hy2 << u"xray"_s << CoreXray;
    QTest::addRow("hysteria2 sing-box") << hy2 << u"sing-box"_s << CoreSingBox;

    Profile wg = makeProfile(ProtocolId::Wireguard);
    wg.tls = insecureTls(u"sha256pin"_s);
    QTest::addRow("wireguard auto") << wg << u"auto"_s << CoreXray;

    Profile hopping = hy2;
    hopping.opts.insert(u"ports"_s, u"20000-30000"_s);
    QTest::addRow("no xray in the list") << hopping << u"auto"_s << CoreSingBox;

    Profile verified = makeProfile(ProtocolId::Hysteria2);
    verified.tls = TlsOptions{};
    verified.tls->pin = u"sha256pin"_s;
    QTest::addRow("pin with verification on") << verified << u"auto"_s << CoreSingBox;

    Profile custom = hy2;
    custom.custom = CustomConfig{};
    QTest::addRow("custom sing-box config") << custom << u"auto"_s << CoreSingBox;
}

void TestCoreChoice::pinnedCertificatePrefersXray()
{
    QFETCH(Profile, profile);
    QFETCH(QString, preferred);
    QFETCH(CoreKind, expected);
    QCOMPARE(chooseCore(profile, preferred), expected);
}

QTEST_GUILESS_MAIN(TestCoreChoice)
#include "tst_corechoice.moc"
