/*
 * Builds Xray configurations from a profile, settings and a launch environment, then compares the
 * resulting JSON with literals written out in the tests. Most tests start from vlessProfile,
 * defaultSettings and linuxEnv and change just the fields under study, so a difference in the
 * output points at those fields. Custom profiles take another path, where the user's own JSON is
 * the starting point and the generated inbound, log and statistics are laid over it. Nothing is
 * carried from one test to the next: the only shared data are the two constant domain lists.
 */
#include "config/singboxconfig.h"
#include "config/xrayconfig.h"
#include "config/xrayoutbound.h"

#include "jsontestutil.h"
#include "testprofiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace Qt::StringLiterals;

using namespace zorta;
using namespace zorta::testjson;
using namespace zorta::test;

namespace {

// The tls member is reached through ->, so a TlsOptions value has to be assigned before sni can be
// written. No transport is set here; outboundRefusalPassesThrough adds its own.
Profile vlessProfile()
{
    Profile profile = profileAt(ProtocolId::Vless, u"example.com"_s);
    profile.uuid = kTestUuid;
    profile.tls = TlsOptions();
    profile.tls->sni = u"example.com"_s;
    return profile;
}

// The user's own Xray configuration.
Profile customXrayProfile(const QJsonObject &json)
{
    Profile profile = customProfile(json, std::nullopt, CustomConfigKind::Config, CoreXray);
    // The protocol reads Vless although the content is a full configuration. customConfiguration
    // still expects the user's outbounds back, so the custom part of the profile decides the path
    // and not this value.
    profile.protocol = ProtocolId::Vless;
    return profile;
}

// Everything but the mode keeps its AppSettings default. The literals in globalWithoutRules, such
// as port 2080 and log level "warning", therefore depend on those defaults and must follow if they
// change.
AppSettings defaultSettings()
{
    AppSettings settings;
    settings.mode = ConnectionMode::Proxy;
    return settings;
}

// Geo data and the metrics port are left at their defaults. Tests count on the port being unset:
// statistics and the "untouched" case of statisticsMergeCustomPolicy expect no statistics sections
// from this environment.
LaunchEnvironment linuxEnv()
{
    LaunchEnvironment env;
    env.platform = u"linux"_s;
    return env;
}

// An absent section becomes an empty object, so a configuration without "routing" fails in the
// comparison that follows instead of needing a check of its own.
QJsonObject routing(const QJsonObject &config)
{
    return config.value("routing").toObject();
}

// Both lists are bare JSON fragments without brackets. That lets the tests extend them, join them
// with a comma, or wrap them as "[%1]", and use the same text for a routing rule and for the
// domains of the direct DNS server.
const char *kRuDomains =
    R"("domain:ru","domain:su","domain:xn--p1ai","domain:xn--p1acf","domain:xn--80adxhks","domain:zorta")";
const char *kLanDomains = R"("domain:local","domain:lan","domain:home.arpa","domain:localhost")";

} // namespace

// Qt Test runs the private slots as tests and calls the slot with the _data suffix first to fill a
// table. The matching test then runs once for each row, so a new row needs no new code in the test
// itself.
class TestXrayConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void globalWithoutRules();
    void routingModes_data();
    void routingModes();
    void userRules_data();
    void userRules();
    void everyRuleInOrder();
    void dnsAddress_data();
    void dnsAddress();
    void mixedInbound();
    void logLevel_data();
    void logLevel();
    void statistics();
    void statisticsMergeCustomPolicy();
    void customConfiguration();
    void customRefused_data();
    void customRefused();
    void bindInterface();
    void outboundRefusalPassesThrough();
};

// Compares the whole object, so an extra section in the output fails the test just as a wrong
// value does. The rule list is empty, and Xray sends traffic that matches no rule to the first
// outbound, which is why "proxy" must stay ahead of "direct" and "block".
void TestXrayConfig::globalWithoutRules()
{
    const Profile profile = vlessProfile();
    const QJsonObject config =
        buildXrayConfig(profile, defaultSettings(), linuxEnv(), std::nullopt);

    QJsonObject expected = obj(R"({
        "log": {"loglevel": "warning"},
        "dns": {"servers": ["https://1.1.1.1/dns-query"], "queryStrategy": "UseIPv4"},
        "inbounds": [{"tag":"mixed-in","listen":"127.0.0.1","port":2080,"protocol":"mixed",
                      "settings":{"udp":true},
                      "sniffing":{"enabled":true,"destOverride":["http","tls","quic"],"routeOnly":true}}],
        "routing": {"domainStrategy": "AsIs", "rules": []}
    })");
    // The proxy outbound comes from buildXrayOutbound itself. This test therefore fixes its tag
    // and its place in the array, but not the details of its content.
    QJsonArray outbounds{buildXrayOutbound(profile, u"proxy"_s)};
    outbounds.append(obj(R"({"tag":"direct","protocol":"freedom"})"));
    outbounds.append(obj(R"({"tag":"block","protocol":"blackhole"})"));
    expected.insert("outbounds", outbounds);
    COMPARE_JSON(config, expected);
}

// Values in a row are streamed in the order of the addColumn calls and must have the declared
// types. Plain string literals are accepted for QString columns because Qt Test converts them.
void TestXrayConfig::routingModes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("geo");
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QString>("strategy");
    QTest::addColumn<QString>("directDomains"); // "" for no direct DNS server

    // Names and addresses sit in two separate rules because all conditions inside one Xray rule
    // must match together; a single rule with both would miss a LAN address reached without a
    // name. The text has no outer brackets so that further rules can be appended to it.
    const QString lanRules =
        QString(R"({"domain":[%1],"outboundTag":"direct"},{"ip":["10.0.0.0/8","172.16.0.0/12",
            "192.168.0.0/16","127.0.0.0/8","169.254.0.0/16","100.64.0.0/10","fc00::/7",
            "fe80::/10","::1/128"],"outboundTag":"direct"})")
            .arg(kLanDomains);

    // Geo data being present changes nothing by itself: global mode still gives no rules and a
    // single DNS server.
    QTest::addRow("global with geo") << "global" << true << "[]"
                                     << "AsIs"
                                     << "";
    // The strategy stays "AsIs" even though one of the rules lists addresses, so the built-in LAN
    // ranges do not cause names to be resolved for routing.
    QTest::addRow("bypass-lan") << "bypass-lan" << false << QString("[%1]").arg(lanRules) << "AsIs"
                                << QString(kLanDomains);
    // The mode is compared with exact case. "BYPASS-RU" is not recognised, so despite the geo data
    // no Russian rule appears and the result equals the row above.
    QTest::addRow("other text acts as bypass-lan")
        << "BYPASS-RU" << true << QString("[%1]").arg(lanRules) << "AsIs" << QString(kLanDomains);
    // Without geo data only the domains written out in the code are used. No address rule is added
    // for this mode, so the strategy remains "AsIs".
    QTest::addRow("bypass-ru without geo")
        << "bypass-ru" << false
        << QString(R"([%1,{"domain":[%2],"outboundTag":"direct"}])").arg(lanRules, kRuDomains)
        << "AsIs" << QString("%1,%2").arg(kLanDomains, kRuDomains);
    // Geo data adds "geosite:category-ru" to the domain rule and a second rule for "geoip:ru". The
    // latter needs an address, and "IPIfNonMatch" makes Xray resolve a name that matched no rule
    // and try the rules again with the result.
    QTest::addRow("bypass-ru with geo")
        << "bypass-ru" << true
        << QString(R"([%1,{"domain":[%2,"geosite:category-ru"],"outboundTag":"direct"},
                      {"ip":["geoip:ru"],"outboundTag":"direct"}])")
               .arg(lanRules, kRuDomains)
        << "IPIfNonMatch" << QString(R"(%1,%2,"geosite:category-ru")").arg(kLanDomains, kRuDomains);
}

void TestXrayConfig::routingModes()
{
    QFETCH(QString, mode);
    QFETCH(bool, geo);
    QFETCH(QString, rules);
    QFETCH(QString, strategy);
    QFETCH(QString, directDomains);

    AppSettings settings = defaultSettings();
    settings.routing = mode;
    LaunchEnvironment env = linuxEnv();
    env.hasGeoDat = geo;
    const QJsonObject config = buildXrayConfig(vlessProfile(), settings, env, std::nullopt);

    COMPARE_JSON(routing(config).value("rules"), arr(rules));
    QCOMPARE(routing(config).value("domainStrategy").toString(), strategy);

    // The general server comes first. The second one, "localhost", is expected only when there are
    // direct domains, and skipFallback keeps Xray from asking it about names outside its list.
    QJsonArray servers{u"https://1.1.1.1/dns-query"_s};
    if (!directDomains.isEmpty()) {
        QJsonObject direct{{"address", "localhost"}, {"skipFallback", true}};
        direct.insert("domains", arr(QString("[%1]").arg(directDomains)));
        servers.append(direct);
    }
    COMPARE_JSON(config.value("dns").toObject().value("servers"), servers);
}

// Covers how the three user lists are sorted into rules: which prefix a line gets, which lines are
// dropped, and which of them reach the direct DNS server.
void TestXrayConfig::userRules_data()
{
    QTest::addColumn<QStringList>("block");
    QTest::addColumn<QStringList>("proxy");
    QTest::addColumn<QStringList>("direct");
    QTest::addColumn<bool>("geo");
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QString>("strategy");
    QTest::addColumn<QString>("directDomains"); // "" for no direct DNS server

    // One mixed list becomes two rules. "ads.example" gets the "domain:" prefix, and the two
    // networks keep their order in an address rule placed after it. A user's address rule is
    // enough to switch the strategy, even without geo data.
    QTest::addRow("block domains and ips, domain rule first")
        << QStringList{"192.0.2.0/24", "ads.example", "2001:db8::/32"} << QStringList()
        << QStringList() << false << R"([{"domain":["domain:ads.example"],"outboundTag":"block"},
               {"ip":["192.0.2.0/24","2001:db8::/32"],"outboundTag":"block"}])"
        << "IPIfNonMatch"
        << "";
    // Within a rule the entries are grouped by prefix as domain, full, keyword, regexp, whatever
    // the input order: "keyword:bank", "full:a.ru", "b.ru", "regexp:x" comes out starting with
    // "domain:b.ru". "full:Tube.example" is lower-cased, but the capital V of the regular
    // expression is kept, since changing case there could change its meaning.
    QTest::addRow("order block, proxy, direct; prefix order")
        << QStringList{"keyword:ads"} << QStringList{"regexp:^V\\.", "full:Tube.example"}
        << QStringList{"keyword:bank", "full:a.ru", "b.ru", "regexp:x"} << false
        << R"([{"domain":["keyword:ads"],"outboundTag":"block"},
               {"domain":["full:tube.example","regexp:^V\\."],"outboundTag":"proxy"},
               {"domain":["domain:b.ru","full:a.ru","keyword:bank","regexp:x"],"outboundTag":"direct"}])"
        << "AsIs"
        << R"("domain:b.ru","full:a.ru","keyword:bank","regexp:x")";
    // Without geo data the geosite and geoip lines are dropped. A list left with no entries
    // produces no rule at all, and the dropped geoip lines do not switch the strategy either.
    QTest::addRow("geo lines vanish without geo data")
        << QStringList{"geosite:ads", "geoip:cn"} << QStringList{"geoip:us"}
        << QStringList{"geosite:private"} << false << "[]"
        << "AsIs"
        << "";
    QTest::addRow("geo lines with geo data")
        << QStringList{"geosite:ads", "geoip:cn"} << QStringList()
        << QStringList{"geosite:private", "10.1.0.0/16", "geoip:private"} << true
        << R"([{"domain":["geosite:ads"],"outboundTag":"block"},
               {"ip":["geoip:cn"],"outboundTag":"block"},
               {"domain":["geosite:private"],"outboundTag":"direct"},
               {"ip":["10.1.0.0/16","geoip:private"],"outboundTag":"direct"}])"
        << "IPIfNonMatch"
        << R"("geosite:private")";
}

void TestXrayConfig::userRules()
{
    QFETCH(QStringList, block);
    QFETCH(QStringList, proxy);
    QFETCH(QStringList, direct);
    QFETCH(bool, geo);
    QFETCH(QString, rules);
    QFETCH(QString, strategy);
    QFETCH(QString, directDomains);

    AppSettings settings = defaultSettings();
    settings.rulesBlock = block;
    settings.rulesProxy = proxy;
    settings.rulesDirect = direct;
    LaunchEnvironment env = linuxEnv();
    env.hasGeoDat = geo;
    const QJsonObject config = buildXrayConfig(vlessProfile(), settings, env, std::nullopt);

    COMPARE_JSON(routing(config).value("rules"), arr(rules));
    QCOMPARE(routing(config).value("domainStrategy").toString(), strategy);
    const QJsonArray servers = config.value("dns").toObject().value("servers").toArray();
    // The size is checked before the second server is read, because QJsonArray::at needs a valid
    // index and a failed QCOMPARE leaves the function first.
    if (directDomains.isEmpty()) {
        QCOMPARE(servers.size(), 1);
    } else {
        QCOMPARE(servers.size(), 2);
        COMPARE_JSON(servers.at(1).toObject().value("domains"),
                     arr(QString("[%1]").arg(directDomains)));
    }
}

// Every routing row at once under the Russian bypass with geo data: Xray takes the first rule
// that matches, and the direct DNS server resolves the direct list before the LAN and RU names.
void TestXrayConfig::everyRuleInOrder()
{
    AppSettings settings = defaultSettings();
    settings.routing = RoutingMode::BypassRu;
    // Each user list holds at least one name and one address or geo entry, so block, proxy and
    // direct all produce a domain rule followed by an address rule.
    settings.rulesBlock = {"ads.example", "geoip:cn"};
    settings.rulesProxy = {"tube.example", "198.51.100.0/24"};
    settings.rulesDirect = {"bank.example", "geosite:private", "10.1.0.0/16"};
    LaunchEnvironment env = linuxEnv();
    env.hasGeoDat = true;
    const QJsonObject config = buildXrayConfig(vlessProfile(), settings, env, std::nullopt);

    // The user's rules stand ahead of those of the routing mode. A name the user blocks is thus
    // blocked even if it ends in a Russian domain, because the bypass rule further down is never
    // reached.
    COMPARE_JSON(routing(config).value("rules"), arr(QString(R"([
        {"domain":["domain:ads.example"],"outboundTag":"block"},
        {"ip":["geoip:cn"],"outboundTag":"block"},
        {"domain":["domain:tube.example"],"outboundTag":"proxy"},
        {"ip":["198.51.100.0/24"],"outboundTag":"proxy"},
        {"domain":["domain:bank.example","geosite:private"],"outboundTag":"direct"},
        {"ip":["10.1.0.0/16"],"outboundTag":"direct"},
        {"domain":[%1],"outboundTag":"direct"},
        {"ip":["10.0.0.0/8","172.16.0.0/12","192.168.0.0/16","127.0.0.0/8","169.254.0.0/16",
               "100.64.0.0/10","fc00::/7","fe80::/10","::1/128"],"outboundTag":"direct"},
        {"domain":[%2,"geosite:category-ru"],"outboundTag":"direct"},
        {"ip":["geoip:ru"],"outboundTag":"direct"}])")
                                                         .arg(kLanDomains, kRuDomains)));
    QCOMPARE(routing(config).value("domainStrategy").toString(), u"IPIfNonMatch"_s);
    const QJsonArray servers = config.value("dns").toObject().value("servers").toArray();
    QCOMPARE(servers.size(), 2);
    COMPARE_JSON(servers.at(1).toObject().value("domains"),
                 arr(QString(R"(["domain:bank.example","geosite:private",%1,%2,
                                 "geosite:category-ru"])")
                         .arg(kLanDomains, kRuDomains)));
}

// Accepted forms are returned as written apart from surrounding blanks: https, tcp and quic+local
// URLs and literal addresses. The other rows end in the fallback argument or, for "local" and an
// empty setting, in "localhost".
void TestXrayConfig::dnsAddress_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("fallback");
    QTest::addColumn<QString>("expected");
    QTest::addRow("doh kept") << "https://1.1.1.1/dns-query"
                              << "1.1.1.1"
                              << "https://1.1.1.1/dns-query";
    QTest::addRow("trimmed tcp kept") << " tcp://9.9.9.9:53 "
                                      << "1.1.1.1"
                                      << "tcp://9.9.9.9:53";
    QTest::addRow("quic+local kept") << "quic+local://dns.example"
                                     << "1.1.1.1"
                                     << "quic+local://dns.example";
    QTest::addRow("tls falls back") << "tls://1.1.1.1"
                                    << "1.1.1.1"
                                    << "1.1.1.1";
    QTest::addRow("udp falls back") << "udp://8.8.8.8"
                                    << "1.1.1.1"
                                    << "1.1.1.1";
    QTest::addRow("h3 falls back") << "h3://dns.example"
                                   << "1.1.1.1"
                                   << "1.1.1.1";
    QTest::addRow("scheme is case-sensitive") << "HTTPS://1.1.1.1"
                                              << "1.1.1.1"
                                              << "1.1.1.1";
    QTest::addRow("ip kept") << "8.8.4.4"
                             << "1.1.1.1"
                             << "8.8.4.4";
    QTest::addRow("ipv6 kept") << "2001:4860:4860::8888"
                               << "1.1.1.1"
                               << "2001:4860:4860::8888";
    // A bare host name is not accepted as a server. The fallback is "localhost" here, unlike in
    // the other rows, which shows that the argument is returned and not a fixed address.
    QTest::addRow("host name falls back") << "dns.google"
                                          << "localhost"
                                          << "localhost";
    QTest::addRow("local") << "local"
                           << "1.1.1.1"
                           << "localhost";
    QTest::addRow("empty") << ""
                           << "1.1.1.1"
                           << "localhost";
}

void TestXrayConfig::dnsAddress()
{
    QFETCH(QString, setting);
    QFETCH(QString, fallback);
    QFETCH(QString, expected);
    QCOMPARE(normalizeXrayDnsAddress(setting, fallback), expected);
}

void TestXrayConfig::mixedInbound()
{
    AppSettings settings = defaultSettings();
    settings.proxyUser = u"user"_s;
    // A user name without a password does not turn authentication on, so neither "auth" nor
    // "accounts" may appear.
    QCOMPARE(buildXrayMixedInbound(settings).value("settings").toObject(), obj(R"({"udp":true})"));

    // The same settings object goes on being used, so the user name from above is still set and
    // the pair is now complete.
    settings.proxyPass = u"secret"_s;
    settings.allowLan = true;
    settings.mixedPort = 3128;
    settings.ipv6 = true;
    const QJsonObject config = buildXrayConfig(vlessProfile(), settings, linuxEnv(), std::nullopt);
    const QJsonObject inbound = config.value("inbounds").toArray().at(0).toObject();
    QCOMPARE(inbound.value("listen").toString(), u"0.0.0.0"_s);
    QCOMPARE(inbound.value("port").toInt(), 3128);
    COMPARE_JSON(
        inbound.value("settings"),
        obj(R"({"udp":true,"auth":"password","accounts":[{"user":"user","pass":"secret"}]})"));
    QCOMPARE(config.value("dns").toObject().value("queryStrategy").toString(), u"UseIP"_s);
}

void TestXrayConfig::logLevel_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("expected");
    QTest::addRow("debug") << "debug"
                           << "debug";
    QTest::addRow("info") << "info"
                          << "info";
    // The application's "warn" has to be translated, since Xray calls this level "warning".
    QTest::addRow("warn") << "warn"
                          << "warning";
    QTest::addRow("error") << "error"
                           << "error";
    // Levels are matched with exact case. "Error" is not recognised and falls to "warning" instead
    // of being lower-cased.
    QTest::addRow("capitalised") << "Error"
                                 << "warning";
}

void TestXrayConfig::logLevel()
{
    QFETCH(QString, level);
    QFETCH(QString, expected);
    AppSettings settings = defaultSettings();
    settings.logLevel = level;
    // The whole object is compared, so the log section may hold nothing but the level.
    COMPARE_JSON(buildXrayLog(settings), QJsonObject({{"loglevel", expected}}));
}

void TestXrayConfig::statistics()
{
    LaunchEnvironment env = linuxEnv();
    env.clashPort = 9090; // not Xray's: must not show up
    QJsonObject config = buildXrayConfig(vlessProfile(), defaultSettings(), env, std::nullopt);
    QVERIFY(!config.contains("stats"));
    QVERIFY(!config.contains("metrics"));
    QVERIFY(!config.contains("policy"));

    // This one port switches on all three sections together: the counters, the endpoint that
    // serves them and the policy that makes Xray count inbound traffic. The endpoint is expected
    // on the loopback address only.
    env.metricsPort = 41234;
    config = buildXrayConfig(vlessProfile(), defaultSettings(), env, std::nullopt);
    COMPARE_JSON(config.value("stats"), QJsonObject());
    COMPARE_JSON(config.value("metrics"),
                 obj(R"({"tag":"metrics-out","listen":"127.0.0.1:41234"})"));
    COMPARE_JSON(config.value("policy"),
                 obj(R"({"system":{"statsInboundUplink":true,"statsInboundDownlink":true}})"));
}

void TestXrayConfig::statisticsMergeCustomPolicy()
{
    // The policy holds the same keys in several spellings. Go's JSON decoder, which Xray uses,
    // ignores the case of keys, so a leftover spelling could override the value written by
    // addXrayStats; the spellings must be folded into one.
    QJsonObject config = obj(R"({
        "stats": {"x": 1},
        "metrics": {"tag": "mine", "listen": "0.0.0.0:1"},
        "policy": {"levels": {"0": {"handshake": 4}},
                   "System": {"statsOutboundUplink": true},
                   "system": {"STATSINBOUNDUPLINK": false, "statsOutboundDownlink": true,
                              "statsoutbounduplink": false}}
    })");
    LaunchEnvironment env = linuxEnv();
    env.metricsPort = 5000;
    // Works on the object in place. "stats" and "metrics" are replaced outright, while "policy" is
    // merged: levels survive, and the inbound uplink flag goes from false to true. "System" says
    // true and "system" says false for the outbound uplink; the exactly spelled section wins, so
    // false remains.
    addXrayStats(config, env);
    COMPARE_JSON(config, obj(R"({
        "stats": {},
        "metrics": {"tag": "metrics-out", "listen": "127.0.0.1:5000"},
        "policy": {"levels": {"0": {"handshake": 4}},
                   "system": {"statsInboundUplink": true, "statsInboundDownlink": true,
                              "statsOutboundDownlink": true, "statsOutboundUplink": false}}
    })"));

    // A "policy" that is not an object is replaced; without a port nothing changes.
    QJsonObject odd{{"policy", 5}};
    addXrayStats(odd, env);
    COMPARE_JSON(odd.value("policy"),
                 obj(R"({"system":{"statsInboundUplink":true,"statsInboundDownlink":true}})"));
    QJsonObject untouched{{"policy", 5}};
    addXrayStats(untouched, linuxEnv());
    COMPARE_JSON(untouched, QJsonObject({{"policy", 5}}));
}

void TestXrayConfig::customConfiguration()
{
    // The user's log, inbound and rule each clash with something the application generates, so the
    // checks below show which side wins in every case.
    const QJsonObject user = obj(R"({
        "log": {"loglevel": "debug", "access": "/tmp/access.log"},
        "inbounds": [{"tag": "socks-in", "port": 1080, "protocol": "socks"}],
        "outbounds": [{"tag": "out", "protocol": "vless",
                       "settings": {"vnext": [{"address": "srv.example", "port": 443,
                                               "users": [{"id": "b831381d-6324-4d53-ad4f-8cda48b30811"}]}]}},
                      {"tag": "direct", "protocol": "freedom"}],
        "routing": {"rules": [{"inboundTag": ["socks-in"], "outboundTag": "out"}]},
        "policy": {"levels": {"0": {"handshake": 4}}}
    })");
    const Profile profile = customXrayProfile(user);
    AppSettings settings = defaultSettings();
    settings.logLevel = LogLevel::Error;

    QJsonObject config = buildXrayConfig(profile, settings, linuxEnv(), std::nullopt);
    const QJsonArray inbounds = config.value("inbounds").toArray();
    QCOMPARE(inbounds.size(), 1);
    // The user's "socks-in" on port 1080 is gone and the generated inbound stands alone, identical
    // to the one a generated profile gets.
    COMPARE_JSON(inbounds.at(0), buildXrayMixedInbound(settings));
    // The level comes from the settings, not from the user's "debug", and the access log path is
    // dropped with the rest of the section.
    COMPARE_JSON(config.value("log"), obj(R"({"loglevel":"error"})"));
    QVERIFY(!config.contains("dns"));
    QVERIFY(!config.contains("stats"));
    COMPARE_JSON(config.value("policy"), user.value("policy"));
    // The user's rule now names the generated inbound.
    COMPARE_JSON(routing(config).value("rules").toArray().at(0).toObject().value("inboundTag"),
                 arr(R"(["mixed-in"])"));
    // Without an interface to bind to, the outbounds must not gain an empty streamSettings object.
    for (const QJsonValue &outbound : config.value("outbounds").toArray())
        QVERIFY(!outbound.toObject().contains("streamSettings"));

    LaunchEnvironment env = linuxEnv();
    env.metricsPort = 6000;
    // Builds again from the same profile, now with a metrics port and an interface. Both user
    // outbounds, the vless one and the freedom one, must carry the interface, and the user's
    // policy levels must survive next to the added system flags.
    config = buildXrayConfig(profile, settings, env, u"eth0"_s);
    for (const QJsonValue &outbound : config.value("outbounds").toArray()) {
        QCOMPARE(outbound.toObject()
                     .value("streamSettings")
                     .toObject()
                     .value("sockopt")
                     .toObject()
                     .value("interface")
                     .toString(),
                 u"eth0"_s);
    }
    COMPARE_JSON(config.value("policy"), obj(R"({"levels":{"0":{"handshake":4}},
        "system":{"statsInboundUplink":true,"statsInboundDownlink":true}})"));
}

// The one accepted pair tested in this class is CoreXray with Config, in customConfiguration. Each
// row departs from it in the core, the kind or both. The core is cast to int because the fetched
// type must equal the column type.
void TestXrayConfig::customRefused_data()
{
    QTest::addColumn<int>("core");
    QTest::addColumn<QString>("kind");
    QTest::addRow("sing-box outbound") << int(CoreSingBox) << CustomConfigKind::Outbound;
    QTest::addRow("sing-box endpoint") << int(CoreSingBox) << CustomConfigKind::Endpoint;
    QTest::addRow("sing-box config") << int(CoreSingBox) << CustomConfigKind::Config;
    QTest::addRow("xray outbound") << int(CoreXray) << CustomConfigKind::Outbound;
}

void TestXrayConfig::customRefused()
{
    QFETCH(int, core);
    QFETCH(QString, kind);
    // Starts from an accepted kind of profile and overrides only core and kind, so the refusal can
    // be due to nothing else.
    Profile profile = customXrayProfile(obj(R"({"outbounds":[]})"));
    profile.custom->core = core;
    profile.custom->kind = kind;
    // The exception is caught by hand because its message is compared too. QFAIL leaves the
    // function, so the test cannot pass when the call returns normally.
    try {
        buildXrayConfig(profile, defaultSettings(), linuxEnv(), std::nullopt);
        QFAIL("no refusal");
    } catch (const UnsupportedProfile &e) {
        QCOMPARE(e.message, u"Этот профиль запускается только на ядре sing-box"_s);
    }
}

void TestXrayConfig::bindInterface()
{
    const QJsonObject unbound =
        buildXrayConfig(vlessProfile(), defaultSettings(), linuxEnv(), std::nullopt);
    // An empty interface name must act like std::nullopt and leave the configuration unchanged,
    // not write an empty "interface" value.
    COMPARE_JSON(buildXrayConfig(vlessProfile(), defaultSettings(), linuxEnv(), QString()),
                 unbound);

    const QJsonObject bound =
        buildXrayConfig(vlessProfile(), defaultSettings(), linuxEnv(), u"wlan0"_s);
    const QJsonArray outbounds = bound.value("outbounds").toArray();
    QCOMPARE(outbounds.size(), 3);
    // Indexes 0 and 1 are "proxy" and "direct", which open connections and so need the interface.
    // The blackhole outbound at index 2 opens none and has to stay exactly as generated.
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(outbounds.at(i)
                     .toObject()
                     .value("streamSettings")
                     .toObject()
                     .value("sockopt")
                     .toObject()
                     .value("interface")
                     .toString(),
                 u"wlan0"_s);
    }
    COMPARE_JSON(outbounds.at(2), obj(R"({"tag":"block","protocol":"blackhole"})"));
}

// The unknown transport is refused while the outbound is being built. The exception must reach the
// caller of buildXrayConfig with its type intact, since callers catch UnsupportedProfile to show
// its message.
void TestXrayConfig::outboundRefusalPassesThrough()
{
    Profile profile = vlessProfile();
    profile.transport = TransportOptions();
    profile.transport->type = u"nosuchtransport"_s;
    QVERIFY_THROWS_EXCEPTION(UnsupportedProfile,
                             buildXrayConfig(profile, defaultSettings(), linuxEnv(), std::nullopt));
}

// Creates a main function with a QCoreApplication, so no display is needed. The moc file has to be
// included below because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestXrayConfig)
#include "tst_xrayconfig.moc"
