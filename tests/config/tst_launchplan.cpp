/*
 * Checks how a profile, the settings and the launch environment become a plan of processes to
 * start, and which server host names a profile contributes. A sing-box profile needs one process.
 * An Xray profile needs one in proxy mode, but in tun mode a sing-box front takes the tun traffic
 * and hands it to Xray over a local SOCKS port, so the two configurations must agree on port and
 * credentials. A profile that cannot be launched has to raise UnsupportedProfile and yield no
 * plan. The host tests cover the names that the front resolves directly.
 */
#include "config/corechoice.h"
#include "config/launchplan.h"

#include "jsontestutil.h"
#include "testlaunchenv.h"
#include "testprofiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace Qt::StringLiterals;

using namespace zorta;
using namespace zorta::testjson;
using namespace zorta::test;

namespace {

// The port 2090 is set explicitly so that the tests can recognize it wherever the plan repeats it;
// the settings not named here keep their defaults.
AppSettings settingsFor(const QString &mode)
{
    AppSettings settings;
    settings.mode = mode;
    settings.mixedPort = 2090;
    return settings;
}

// Keeps the order of the inbounds, so comparisons against this list check order as well as
// content. A configuration without inbounds gives an empty list.
QStringList inboundTags(const QJsonObject &config)
{
    QStringList tags;
    for (const QJsonValue &inbound : config.value("inbounds").toArray())
        tags.append(inbound.toObject().value("tag").toString());
    return tags;
}

// A missing level gives an empty object at each step, so an outbound with no binding yields an
// empty string without any checks on the way.
QString boundInterface(const QJsonValue &outbound)
{
    return outbound.toObject()
        .value("streamSettings")
        .toObject()
        .value("sockopt")
        .toObject()
        .value("interface")
        .toString();
}

// Builds a plan only to see it refused. The plan itself is dropped and the message of the
// UnsupportedProfile is returned for comparison.
QString refusal(const Profile &profile, const AppSettings &settings, const LaunchEnvironment &env)
{
    return messageOf<UnsupportedProfile>([&] { buildLaunchPlan(profile, settings, env); });
}

} // namespace

class TestLaunchPlan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void singboxShape_data();
    void singboxShape();
    void xrayProxyShape();
    void frontShape();
    void frontShapeWithoutDefaultRoute();
    void noPlanOnRefusal();
    void collectHosts_data();
    void collectHosts();
    void addHost_data();
    void addHost();
};

void TestLaunchPlan::singboxShape_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("inbounds");
    // Tun mode adds the tun inbound after the mixed one, so the local proxy port stays available
    // in both modes.
    QTest::addRow("tun") << "tun" << QStringList{"mixed-in", "tun-in"};
    QTest::addRow("proxy") << "proxy" << QStringList{"mixed-in"};
}

void TestLaunchPlan::singboxShape()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, inbounds);
    const LaunchPlan plan =
        buildLaunchPlan(tuicProfile(), settingsFor(mode), connectionEnvironment());
    QCOMPARE(plan.core, CoreSingBox);
    QCOMPARE(plan.tun, mode == ConnectionMode::Tun);
    QCOMPARE(plan.mixedPort, 2090);
    // sing-box can serve the tun itself, so one process is enough even in tun mode.
    QCOMPARE(plan.items.size(), 1);
    const LaunchItem &item = plan.items.at(0);
    QCOMPARE(item.core, CoreSingBox);
    QCOMPARE(item.role, ProcessRole::Main);
    QCOMPARE(inboundTags(item.config), inbounds);
    const QJsonArray outbounds = item.config.value("outbounds").toArray();
    QCOMPARE(outbounds.at(0).toObject().value("type").toString(), u"tuic"_s);
    QCOMPARE(outbounds.at(0).toObject().value("tag").toString(), u"proxy"_s);
    // The control API listens on port 40001, while Xray's metrics use 40002 in the tests below.
    // The ports have to differ because both cores run side by side in the front shape.
    COMPARE_JSON(item.config.value("experimental"),
                 obj(R"({"clash_api":{"external_controller":"127.0.0.1:40001",
                         "secret":"00112233445566778899aabbccddeeff"}})"));
    // Only the front of an Xray profile sends processes or server names direct.
    const QJsonArray rules = item.config.value("route").toObject().value("rules").toArray();
    // In frontShape() the rule at index 1 sends Xray's process direct. Finding hijack-dns at that
    // place shows that no such rule was inserted here.
    QCOMPARE(rules.at(1).toObject().value("action").toString(), u"hijack-dns"_s);
    QVERIFY(!item.config.value("dns").toObject().contains("rules"));
}

void TestLaunchPlan::xrayProxyShape()
{
    AppSettings settings = settingsFor(ConnectionMode::Proxy);
    settings.allowLan = true;
    const LaunchPlan plan =
        buildLaunchPlan(xhttpVlessProfile(u"Edge.Example."_s), settings, connectionEnvironment());
    QCOMPARE(plan.core, CoreXray);
    QVERIFY(!plan.tun);
    QCOMPARE(plan.items.size(), 1);
    const LaunchItem &item = plan.items.at(0);
    QCOMPARE(item.core, CoreXray);
    QCOMPARE(item.role, ProcessRole::Main);
    const QJsonObject inbound = item.config.value("inbounds").toArray().at(0).toObject();
    // allowLan opens the proxy port on all interfaces. The metrics listener checked below stays on
    // loopback all the same.
    QCOMPARE(inbound.value("listen").toString(), u"0.0.0.0"_s);
    QCOMPARE(inbound.value("port").toInt(), 2090);
    QCOMPARE(item.config.value("metrics").toObject().value("listen").toString(),
             u"127.0.0.1:40002"_s);
    // Proxy mode binds nothing, whatever the environment carries.
    for (const QJsonValue &outbound : item.config.value("outbounds").toArray())
        QCOMPARE(boundInterface(outbound), QString());
}

void TestLaunchPlan::frontShape()
{
    // LAN access, credentials and the RU bypass are switched on together, so that this test shows
    // which of the two processes each setting reaches.
    AppSettings settings = settingsFor(ConnectionMode::Tun);
    settings.allowLan = true;
    settings.proxyUser = u"u"_s;
    settings.proxyPass = u"p"_s;
    settings.routing = RoutingMode::BypassRu;
    const LaunchPlan plan =
        buildLaunchPlan(xhttpVlessProfile(u"Edge.Example."_s), settings, connectionEnvironment());
    QCOMPARE(plan.core, CoreXray);
    QVERIFY(plan.tun);
    // The order is part of what is checked: Xray is item 0 and the front is item 1.
    QCOMPARE(plan.items.size(), 2);

    const LaunchItem &main = plan.items.at(0);
    QCOMPARE(main.core, CoreXray);
    QCOMPARE(main.role, ProcessRole::Main);
    const QJsonObject inbound = main.config.value("inbounds").toArray().at(0).toObject();
    // allowLan is on, yet Xray listens on loopback only, because in this shape its inbound is what
    // the front on the same machine connects to.
    QCOMPARE(inbound.value("listen").toString(), u"127.0.0.1"_s);
    QCOMPARE(inbound.value("port").toInt(), 2090);
    // The same user and password must appear in the front's SOCKS outbound below. If they
    // differed, Xray would reject the front's connections.
    COMPARE_JSON(inbound.value("settings"),
                 obj(R"({"udp":true,"auth":"password","accounts":[{"user":"u","pass":"p"}]})"));
    QCOMPARE(main.config.value("metrics").toObject().value("listen").toString(),
             u"127.0.0.1:40002"_s);
    QVERIFY(!main.config.contains("experimental"));
    const QJsonArray mainOutbounds = main.config.value("outbounds").toArray();
    // The first two outbounds are tied to the physical interface. Without that, traffic leaving
    // Xray could be routed back into the tun and go round in a loop. The third outbound carries no
    // binding.
    QCOMPARE(boundInterface(mainOutbounds.at(0)), u"eth0"_s);
    QCOMPARE(boundInterface(mainOutbounds.at(1)), u"eth0"_s);
    QCOMPARE(boundInterface(mainOutbounds.at(2)), QString());
    // The main keeps the geo databases of the environment: the RU bypass ends on "geoip:ru".
    COMPARE_JSON(main.config.value("routing").toObject().value("rules").toArray().last(),
                 obj(R"({"ip":["geoip:ru"],"outboundTag":"direct"})"));

    const LaunchItem &front = plan.items.at(1);
    QCOMPARE(front.core, CoreSingBox);
    QCOMPARE(front.role, ProcessRole::Front);
    // The front has no mixed inbound, since Xray already holds port 2090 and two processes cannot
    // both listen there.
    QCOMPARE(inboundTags(front.config), QStringList{"tun-in"});
    // The front's "proxy" is the Xray process itself, reached through the loopback inbound checked
    // above with the same port and credentials.
    COMPARE_JSON(front.config.value("outbounds"), arr(R"([
        {"type":"socks","tag":"proxy","server":"127.0.0.1","server_port":2090,"version":"5",
         "username":"u","password":"p"},
        {"type":"direct","tag":"direct"}])"));
    const QJsonArray rules = front.config.value("route").toObject().value("rules").toArray();
    // Xray's own connections must go direct. Sent to "proxy" they would come straight back to
    // Xray.
    COMPARE_JSON(rules.at(1), obj(R"({"process_name":["xray.exe","xray"],"outbound":"direct"})"));
    // The profile's "Edge.Example." arrives here lower-cased and without its final dot. The server
    // name has to be resolved outside the proxy, because the proxy cannot be reached before its
    // address is known.
    COMPARE_JSON(front.config.value("dns").toObject().value("rules").toArray().at(0),
                 obj(R"({"domain":["edge.example"],"server":"dns-direct"})"));
    // The front reads the rule-set files of the whole environment.
    COMPARE_JSON(front.config.value("route").toObject().value("rule_set"),
                 arr(R"([{"type":"local","tag":"geoip-ru","format":"binary",
                                             "path":"/cores/geoip-ru.srs"}])"));
    COMPARE_JSON(front.config.value("experimental"),
                 obj(R"({"clash_api":{"external_controller":"127.0.0.1:40001",
                         "secret":"00112233445566778899aabbccddeeff"}})"));
}

void TestLaunchPlan::frontShapeWithoutDefaultRoute()
{
    LaunchEnvironment env = connectionEnvironment();
    // With no known outbound interface there is no name to bind to. The plan must still be built,
    // just without bindings.
    env.outboundInterface.reset();
    const LaunchPlan plan =
        buildLaunchPlan(xhttpVlessProfile(u"203.0.113.5"_s), settingsFor("tun"), env);
    QCOMPARE(plan.items.size(), 2);
    for (const QJsonValue &outbound : plan.items.at(0).config.value("outbounds").toArray())
        QCOMPARE(boundInterface(outbound), QString());
    // An IP address needs no resolving: no direct DNS rule for it.
    const QJsonValue dnsRules = plan.items.at(1).config.value("dns").toObject().value("rules");
    QVERIFY(dnsRules.isUndefined());
}

void TestLaunchPlan::noPlanOnRefusal()
{
    Profile unknown;
    unknown.protocol = u"gopher"_s;
    // The message is taken from chooseCore() directly, so the comparison below shows that
    // buildLaunchPlan() passes the chooser's refusal on unchanged.
    const QString chooserMessage =
        messageOf<UnsupportedProfile>([&] { chooseCore(unknown, PreferredCore::Auto); });
    QVERIFY(chooserMessage.startsWith(u"Протокол «"_s));
    QCOMPARE(refusal(unknown, settingsFor("tun"), connectionEnvironment()), chooserMessage);

    // The core is Xray but its generator refuses after the front was built: still no plan.
    Profile custom;
    custom.protocol = ProtocolId::Vless;
    custom.custom = CustomConfig();
    custom.custom->core = CoreXray;
    // The custom part names Xray as its core but holds a single outbound instead of a whole
    // configuration, and that combination is refused. The expected message says that the profile
    // runs only on the sing-box core.
    custom.custom->kind = CustomConfigKind::Outbound;
    custom.custom->json = obj(R"({"protocol":"vless"})");
    // Both modes are tried because tun builds two configurations and proxy only one, and the
    // refusal must be the same on either path.
    for (const QString &mode : {ConnectionMode::Tun, ConnectionMode::Proxy}) {
        QCOMPARE(refusal(custom, settingsFor(mode), connectionEnvironment()),
                 u"Этот профиль запускается только на ядре sing-box"_s);
    }
}

void TestLaunchPlan::collectHosts_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("custom"); // "" for none; else a JSON object
    // Holds the core of the custom configuration. It is 0 in rows without one, where the test does
    // not read it.
    QTest::addColumn<int>("core");
    QTest::addColumn<QStringList>("expected");

    // Outer blanks and all trailing dots go, and case is lowered: " Srv.Example.. " becomes
    // "srv.example".
    QTest::addRow("plain, lower-cased, trailing dots") << " Srv.Example.. "
                                                       << "" << 0 << QStringList{"srv.example"};
    QTest::addRow("ipv4 server") << "192.0.2.1"
                                 << "" << 0 << QStringList();
    QTest::addRow("ipv6 server") << "2001:db8::1"
                                 << "" << 0 << QStringList();
    // With a custom Xray configuration the profile's own server is ignored and hosts come from the
    // outbounds, sorted and without duplicates. "B.example" and "b.example" merge into one.
    // "freedom" is skipped by exact spelling, so "Freedom" still counts. Endpoints lose their
    // port, which leaves wg.example, while the IPv6 address and the unclosed bracket give nothing.
    // The entries 7, 5 and "not an object" are passed over without an error.
    QTest::addRow("custom xray") << "ignored.example"
                                 << R"({
        "outbounds": [
          {"protocol": "vless", "settings": {"vnext": [{"address": "B.example"},
                                                       {"address": "a.example"}, 7]}},
          {"protocol": "freedom", "settings": {"address": "free.example"}},
          {"protocol": "Freedom", "settings": {"address": "notskipped.example"}},
          {"protocol": "trojan", "settings": {"servers": [{"address": "b.example"}]}},
          {"protocol": "wireguard", "settings": {"peers": [{"endpoint": "[2001:db8::1]:51820"},
                                                           {"endpoint": "wg.example:51820"},
                                                           {"endpoint": "[broken"}]}},
          {"protocol": "socks", "settings": {"address": 5}},
          "not an object"
        ]})" << int(CoreXray)
                                 << QStringList{"a.example", "b.example", "notskipped.example",
                                                "wg.example"};
    // Keys match in any case, and both "Outbounds" and "outbounds" are read. In the second, an
    // address directly in the settings is collected along with those in the server list.
    QTest::addRow("custom xray, keys in other cases") << ""
                                                      << R"({
        "Outbounds": [{"PROTOCOL": "vmess", "SETTINGS": {"Vnext": [{"Address": "up.example"}]}}],
        "outbounds": [{"protocol": "http", "settings": {"Servers": [{"ADDRESS": "h.example"}],
                                                        "Address": "direct.example"}}]
        })" << int(CoreXray) << QStringList{"direct.example", "h.example", "up.example"};
    // When the protocol key appears in two spellings, one skipped protocol among the values is
    // enough to skip the outbound, here "dns" beside "vless".
    QTest::addRow("skip on any matching protocol")
        << ""
        << R"({"outbounds": [{"protocol": "vless", "Protocol": "dns",
                                     "settings": {"address": "x.example"}}]})"
        << int(CoreXray) << QStringList();
    // A custom sing-box configuration gives no hosts, and the profile's server field is not used
    // in its place.
    QTest::addRow("custom sing-box contributes nothing")
        << "srv.example"
        << R"({"type": "vless", "server": "srv.example"})" << int(CoreSingBox) << QStringList();
}

void TestLaunchPlan::collectHosts()
{
    QFETCH(QString, server);
    QFETCH(QString, custom);
    QFETCH(int, core);
    QFETCH(QStringList, expected);
    Profile profile;
    profile.server = server;
    // An empty text leaves the custom part unset, which sends collectServerHosts() to the
    // profile's own server.
    if (!custom.isEmpty()) {
        profile.custom = CustomConfig();
        profile.custom->core = core;
        profile.custom->kind = CustomConfigKind::Config;
        profile.custom->json = obj(custom);
    }
    // Both sides are lists, so this also checks that the hosts come out sorted.
    QCOMPARE(collectServerHosts(profile), expected);
}

void TestLaunchPlan::addHost_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("stripPort");
    QTest::addColumn<QString>("expected"); // "" when nothing is added

    QTest::addRow("not a string") << QJsonValue(42) << false << "";
    QTest::addRow("blank") << QJsonValue(" ") << false << "";
    QTest::addRow("only dots") << QJsonValue("...") << false << "";
    // Without stripping, the colon is simply part of the text and ":80" stays in the result.
    QTest::addRow("port kept without strip")
        << QJsonValue("h.example:80") << false << "h.example:80";
    // The steps depend on their order: trim the blanks, cut ":80", then drop the trailing dot and
    // lower the case. The dot stands before the port, so removing dots first would leave
    // "h.example.".
    QTest::addRow("port stripped") << QJsonValue(" H.Example.:80 ") << true << "h.example";
    // Only the part after the last colon is a port, so "name:x:80" keeps its first colon.
    QTest::addRow("last colon") << QJsonValue("name:x:80") << true << "name:x";
    QTest::addRow("bracketed name") << QJsonValue("[Name.Example]:1") << true << "name.example";
    // The brackets and port are removed first, and what remains is an IP address, which is not a
    // host name. The bracketed name in the row above goes through the same steps and is kept.
    QTest::addRow("bracketed ipv6") << QJsonValue("[fd00::1]:1") << true << "";
    QTest::addRow("unclosed bracket") << QJsonValue("[fd00::1") << true << "";
    QTest::addRow("ipv4 with port") << QJsonValue("198.51.100.1:443") << true << "";
    // Case is lowered beyond ASCII too, and the name stays in Unicode without being converted to
    // its ASCII form.
    QTest::addRow("unicode lower-cased") << QJsonValue("ПРИМЕР.РФ") << false << "пример.рф";
}

void TestLaunchPlan::addHost()
{
    QFETCH(QJsonValue, value);
    QFETCH(bool, stripPort);
    QFETCH(QString, expected);
    QSet<QString> hosts;
    // The set is filled by the function itself, so an input that is refused must leave it empty
    // instead of adding an empty string.
    addServerHost(hosts, value, stripPort);
    addServerHost(hosts, value, stripPort); // a second time adds no duplicate
    if (expected.isEmpty())
        QVERIFY(hosts.isEmpty());
    else
        QCOMPARE(hosts, QSet<QString>{expected});
}

QTEST_GUILESS_MAIN(TestLaunchPlan)
#include "tst_launchplan.moc"
