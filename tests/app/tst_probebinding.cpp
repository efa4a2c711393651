// The Xray probe binding: which outbounds get the interface, how existing socket options and key
// spellings are treated, and which server host names reach the system-resolver DNS entry.

#include "app/probebinding.h"

#include "jsontestutil.h"

#include <QTest>

using namespace zorta;
using namespace Qt::StringLiterals;
using zorta::testjson::arr;
using zorta::testjson::obj;

namespace {

const QString kIface = u"enp3s0"_s;

// A probe configuration shaped like the generator's: a proxy outbound, a direct one and a block.
const char *kProbe = R"({
  "log": {"loglevel": "error"},
  "dns": {"servers": ["1.1.1.1", {"address": "8.8.8.8", "port": 53}]},
  "inbounds": [{"tag": "mixed-in", "protocol": "mixed", "listen": "127.0.0.1", "port": 20808}],
  "outbounds": [
    {"tag": "proxy", "protocol": "vless",
     "settings": {"vnext": [{"address": "srv.example", "port": 443, "users": []}]},
     "streamSettings": {"network": "tcp", "security": "tls"}},
    {"tag": "direct", "protocol": "freedom"},
    {"tag": "block", "protocol": "blackhole"}
  ]
})";

QJsonObject boundSockopt(const QJsonObject &outbound)
{
    return outbound.value(u"streamSettings"_s)[u"sockopt"_s].toObject();
}

} // namespace

class TestProbeBinding : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void leavesUntouched_data()
    {
        QTest::addColumn<int>("core");
        QTest::addColumn<QString>("iface");
        QTest::addColumn<QString>("config");

        QTest::addRow("sing-box probe") << int(CoreSingBox) << kIface << QString::fromUtf8(kProbe);
        QTest::addRow("no interface") << int(CoreXray) << QString() << QString::fromUtf8(kProbe);
        QTest::addRow("outbounds not an array")
            << int(CoreXray) << kIface
            << u"{\"outbounds\": {\"protocol\": \"vless\"}, \"dns\": {\"servers\": [\"1.1.1.1\"]}}"_s;
        QTest::addRow("no outbounds")
            << int(CoreXray) << kIface << u"{\"dns\": {\"servers\": [\"1.1.1.1\"]}}"_s;
    }

    void leavesUntouched()
    {
        QFETCH(int, core);
        QFETCH(QString, iface);
        QFETCH(QString, config);
        const QJsonObject before = obj(config);
        QJsonObject after = before;
        bindXrayToInterface(CoreKind(core), after, iface);
        QCOMPARE(after, before);
    }

    void bindsConnectingOutbounds()
    {
        QJsonObject config = obj(kProbe);
        bindXrayToInterface(CoreXray, config, kIface);
        const QJsonArray outbounds = config.value(u"outbounds"_s).toArray();
        const QJsonObject bound =
            QJsonObject{{u"interface"_s, kIface}, {u"domainStrategy"_s, u"UseIPv4"_s}};
        // The proxy keeps its stream settings; freedom gains them.
        QCOMPARE(boundSockopt(outbounds.at(0).toObject()), bound);
        QCOMPARE(outbounds.at(0)[u"streamSettings"_s][u"security"_s].toString(), u"tls"_s);
        QCOMPARE(outbounds.at(1)[u"streamSettings"_s].toObject(),
                 (QJsonObject{{u"sockopt"_s, bound}}));
        QCOMPARE(outbounds.at(2).toObject(), obj(kProbe)[u"outbounds"_s][2].toObject());

        // The resolver entry comes first, the user's servers follow in order.
        const QJsonArray servers = config.value(u"dns"_s)[u"servers"_s].toArray();
        QCOMPARE(servers.size(), 3);
        QCOMPARE(servers.at(0).toObject(),
                 (QJsonObject{{u"address"_s, u"localhost"_s},
                              {u"domains"_s, QJsonArray{u"full:srv.example"_s}},
                              {u"queryStrategy"_s, u"UseIPv4"_s},
                              {u"skipFallback"_s, true}}));
        QCOMPARE(servers.at(1).toString(), u"1.1.1.1"_s);
        QCOMPARE(servers.at(2).toObject(), obj(R"({"address": "8.8.8.8", "port": 53})"));
    }

    void keySpellings()
    {
        // Keys found case-insensitively stay under their spelling; the two bound socket options
        // end under exactly one key each; other socket options stay.
        QJsonObject config = obj(R"({
          "Outbounds": [
            {"Protocol": "BlackHole", "settings": {}},
            {"protocol": "DNS"},
            {"protocol": "Loopback", "settings": {"inboundTag": "x"}},
            {"PROTOCOL": "Trojan", "settings": {"servers": [{"address": "t.example", "port": 1}]},
             "StreamSettings": {"SockOpt": {"Interface": "wlan9", "DOMAINSTRATEGY": "AsIs",
                                            "mark": 7}}},
            "not an object",
            {"protocol": "vmess", "streamSettings": "not an object"}
          ],
          "DNS": {"Servers": ["1.1.1.1"]}
        })");
        bindXrayToInterface(CoreXray, config, kIface);
        QVERIFY(!config.contains(u"outbounds"_s));
        const QJsonArray outbounds = config.value(u"Outbounds"_s).toArray();
        const QJsonArray original = obj(R"({"a": [{"Protocol": "BlackHole", "settings": {}},
            {"protocol": "DNS"}, {"protocol": "Loopback", "settings": {"inboundTag": "x"}}]})")
                                        .value(u"a"_s)
                                        .toArray();
        for (int i = 0; i < 3; ++i)
            QCOMPARE(outbounds.at(i).toObject(), original.at(i).toObject());

        const QJsonObject trojan = outbounds.at(3).toObject();
        QCOMPARE(trojan.keys(), (QStringList{u"PROTOCOL"_s, u"StreamSettings"_s, u"settings"_s}));
        QCOMPARE(trojan[u"StreamSettings"_s].toObject().keys(), QStringList{u"SockOpt"_s});
        QCOMPARE(trojan[u"StreamSettings"_s][u"SockOpt"_s].toObject(),
                 (QJsonObject{{u"interface"_s, kIface},
                              {u"domainStrategy"_s, u"UseIPv4"_s},
                              {u"mark"_s, 7}}));
        QCOMPARE(outbounds.at(4).toString(), u"not an object"_s);
        QCOMPARE(boundSockopt(outbounds.at(5).toObject()),
                 (QJsonObject{{u"interface"_s, kIface}, {u"domainStrategy"_s, u"UseIPv4"_s}}));

        const QJsonArray servers = config.value(u"DNS"_s)[u"Servers"_s].toArray();
        QCOMPARE(servers.size(), 2);
        QCOMPARE(servers.at(0)[u"domains"_s].toArray(), QJsonArray{u"full:t.example"_s});
    }

    void noResolverEntry_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addRow("no dns") << uR"({"outbounds": [{"protocol": "vless",
            "settings": {"vnext": [{"address": "a.example"}]}}]})"_s;
        QTest::addRow("empty server list") << uR"({"dns": {"servers": []}, "outbounds": [
            {"protocol": "vless", "settings": {"vnext": [{"address": "a.example"}]}}]})"_s;
        QTest::addRow("servers not an array") << uR"({"dns": {"servers": "1.1.1.1"}, "outbounds": [
            {"protocol": "vless", "settings": {"vnext": [{"address": "a.example"}]}}]})"_s;
        QTest::addRow("only IP servers") << uR"({"dns": {"servers": ["1.1.1.1"]}, "outbounds": [
            {"protocol": "vless", "settings": {"vnext": [{"address": "10.0.0.1"}]}}]})"_s;
    }

    void noResolverEntry()
    {
        QFETCH(QString, config);
        const QJsonObject before = obj(config);
        QJsonObject after = before;
        bindXrayToInterface(CoreXray, after, kIface);
        QCOMPARE(after.value(u"dns"_s), before.value(u"dns"_s));
        // The outbounds are bound all the same.
        QCOMPARE(boundSockopt(after.value(u"outbounds"_s)[0].toObject())
                     .value(u"interface"_s)
                     .toString(),
                 kIface);
    }

    void serverHosts_data()
    {
        QTest::addColumn<QString>("outbounds");
        QTest::addColumn<QStringList>("hosts");

        QTest::addRow("every place, in order")
            << uR"([{"settings": {"address": "a.example", "vnext": [{"address": "b.example"}],
                    "servers": [{"address": "c.example"}], "peers": [{"endpoint": "d.example:51820"}]}}])"_s
            << QStringList{u"a.example"_s, u"b.example"_s, u"c.example"_s, u"d.example"_s};
        QTest::addRow("repeats once, case kept")
            << uR"([{"settings": {"vnext": [{"address": "a.example"}]}},
                   {"settings": {"servers": [{"address": " a.example:443 "}, {"address": "A.example"}]}}])"_s
            << QStringList{u"a.example"_s, u"A.example"_s};
        QTest::addRow("IP literals")
            << uR"([{"settings": {"servers": [{"address": "10.1.2.3"}, {"address": "[2001:db8::1]:443"},
                    {"address": "2001:db8::2"}, {"address": "10.1.2.4:8443"}, {"address": "[bracketed.example]"}]}}])"_s
            << QStringList{};
        QTest::addRow("blank and wrong types")
            << uR"([{"settings": {"address": "  "}}, {"settings": {"address": 5}}, "x", 3,
                   {"settings": {"vnext": "a.example", "peers": [{"endpoint": ":51820"}]}}])"_s
            << QStringList{};
        QTest::addRow("keys matched exactly")
            << uR"([{"Settings": {"address": "a.example"}}, {"settings": {"Address": "b.example",
                    "VNext": [{"address": "c.example"}]}}, {"settings": {"address": "d.example"}}])"_s
            << QStringList{u"d.example"_s};
    }

    void serverHosts()
    {
        QFETCH(QString, outbounds);
        QFETCH(QStringList, hosts);
        QCOMPARE(outboundServerHosts(arr(outbounds)), hosts);
    }
};

QTEST_APPLESS_MAIN(TestProbeBinding)
#include "tst_probebinding.moc"
