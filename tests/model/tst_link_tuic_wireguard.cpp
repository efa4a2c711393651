#include "linktestutil.h"

#include <QTest>

using namespace zorta;
using namespace zorta::test;

class TestTuicWireguardLink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
};

void TestTuicWireguardLink::parse_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("expected");

    // TUIC
    QTest::addRow("tuic full")
        << "tuic://0b1c6c8e-2c6a-4d4e-9f1a-3b2d1c0e9f8a:p%40ss@h.example:443?sni=s.example"
           "&alpn=h3,spdy/3.1&allow_insecure=true&allowInsecure=0&disable_sni=1"
           "&congestion_control=bbr&udp_relay_mode=quic#T"
        << R"({"name":"T","protocol":"tuic","server":"h.example","port":443,
              "uuid":"0b1c6c8e-2c6a-4d4e-9f1a-3b2d1c0e9f8a","password":"p@ss",
              "tls":{"sni":"s.example","alpn":["h3","spdy/3.1"],"insecure":true,
              "disableSni":true},"opts":{"congestionControl":"bbr","udpRelayMode":"quic"}})";
    QTest::addRow("tuic uuid only, default alpn")
        << "tuic://id@h.example:443"
        << R"({"name":"h.example:443","protocol":"tuic","server":"h.example","port":443,
              "uuid":"id","password":"","tls":{"alpn":["h3"]}})";
    QTest::addRow("tuic dashed spellings and later insecure names")
        << "tuic://id:pw@h.example:443?alpn=%20,%20&insecure=1&congestion-control=cubic"
           "&udp-relay-mode=native"
        << R"({"name":"h.example:443","protocol":"tuic","server":"h.example","port":443,
              "uuid":"id","password":"pw","tls":{"alpn":["h3"],"insecure":true},
              "opts":{"congestionControl":"cubic","udpRelayMode":"native"}})";
    QTest::addRow("tuic escaped colon separates")
        << "tuic://id%3Apw@h.example:443?disable_sni=0"
        << R"({"name":"h.example:443","protocol":"tuic","server":"h.example","port":443,
              "uuid":"id","password":"pw","tls":{"alpn":["h3"]}})";
    QTest::addRow("tuic without uuid") << "tuic://h.example:443"
                                       << "error: TUIC без UUID";
    QTest::addRow("tuic uuid checked before port") << "tuic://h.example"
                                                   << "error: TUIC без UUID";
    QTest::addRow("tuic without port") << "tuic://id:pw@h.example"
                                       << "error: некорректный порт «»";

    // WireGuard
    QTest::addRow("wireguard full")
        << "wireguard://priv%2Bkey%3D@h.example:51820?publickey=pub&publicKey=other"
           "&privateKey=ignored&address=10.1.0.2,fd00::2,10.9.0.1/24&presharedkey=psk"
           "&mtu=1280&reserved=1,2,3#W"
        << R"({"name":"W","protocol":"wireguard","server":"h.example","port":51820,
              "opts":{"privateKey":"priv+key=","peerPublicKey":"pub",
              "localAddress":["10.1.0.2/32","fd00::2/128","10.9.0.1/24"],
              "preSharedKey":"psk","mtu":1280,"reserved":[1,2,3]}})";
    QTest::addRow("wg keys from parameters, defaults")
        << "WG://[2001:db8::7]:51820?privateKey=k1&peer=k2"
        << R"({"name":"2001:db8::7:51820","protocol":"wireguard","server":"2001:db8::7",
              "port":51820,"opts":{"privateKey":"k1","peerPublicKey":"k2",
              "localAddress":["10.0.0.2/32"]}})";
    QTest::addRow("wg ip and psk spellings")
        << "wg://k1@h.example:51820?publicKey=k2&ip=%20,172.16.0.2%20&psk=s"
        << R"({"name":"h.example:51820","protocol":"wireguard","server":"h.example",
              "port":51820,"opts":{"privateKey":"k1","peerPublicKey":"k2",
              "localAddress":["172.16.0.2/32"],"preSharedKey":"s"}})";
    QTest::addRow("wg mtu and reserved out of range")
        << "wg://k1@h.example:51820?publickey=k2&mtu=575&reserved=1,2,256"
        << R"({"name":"h.example:51820","protocol":"wireguard","server":"h.example",
              "port":51820,"opts":{"privateKey":"k1","peerPublicKey":"k2",
              "localAddress":["10.0.0.2/32"]}})";
    QTest::addRow("wg mtu above range, reserved too short")
        << "wg://k1@h.example:51820?publickey=k2&mtu=9001&reserved=1,2"
        << R"({"name":"h.example:51820","protocol":"wireguard","server":"h.example",
              "port":51820,"opts":{"privateKey":"k1","peerPublicKey":"k2",
              "localAddress":["10.0.0.2/32"]}})";
    QTest::addRow("wg mtu and reserved bounds")
        << "wg://k1@h.example:51820?publickey=k2&mtu=9000&reserved=0,%20255%20,,7"
        << R"({"name":"h.example:51820","protocol":"wireguard","server":"h.example",
              "port":51820,"opts":{"privateKey":"k1","peerPublicKey":"k2",
              "localAddress":["10.0.0.2/32"],"mtu":9000,"reserved":[0,255,7]}})";
    QTest::addRow("wg reserved of four") << "wg://k1@h.example:51820?publickey=k2&reserved=1,2,3,4"
                                         << R"({"name":"h.example:51820","protocol":"wireguard",
              "server":"h.example","port":51820,"opts":{"privateKey":"k1",
              "peerPublicKey":"k2","localAddress":["10.0.0.2/32"]}})";
    QTest::addRow("wg without public key")
        << "wg://k1@h.example:51820"
        << "error: WireGuard: нужны приватный ключ и публичный ключ сервера";
    QTest::addRow("wg without private key")
        << "wireguard://h.example:51820?publickey=k2&privatekey="
        << "error: WireGuard: нужны приватный ключ и публичный ключ сервера";
    QTest::addRow("wg keys checked before port")
        << "wg://k1@h.example"
        << "error: WireGuard: нужны приватный ключ и публичный ключ сервера";
    QTest::addRow("wg without port") << "wg://k1@h.example?publickey=k2"
                                     << "error: некорректный порт «»";
}

void TestTuicWireguardLink::parse()
{
    QFETCH(QString, link);
    QFETCH(QString, expected);
    QCOMPARE(parsedText(link), expectedText(expected));
}

QTEST_GUILESS_MAIN(TestTuicWireguardLink)
#include "tst_link_tuic_wireguard.moc"
