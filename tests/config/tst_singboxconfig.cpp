/*
 * Checks the exact sing-box JSON that buildSingboxConfig makes from an outbound set and a set of
 * options, along with the two helpers that turn a DNS address and a user rule list into JSON. Most
 * tests take proxyOptions or tunOptions, change the settings they are about, build the
 * configuration and compare either all of it or the section concerned. The order of the route and
 * DNS rules is part of what is compared, since moving a rule changes its effect. The tests share
 * no state, so each can be run alone.
 */
#include "config/singboxconfig.h"

#include "jsontestutil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace Qt::StringLiterals;

using namespace zorta;
using namespace zorta::testjson;

namespace {

// The smallest useful outbound set. Its tag has to be "proxy", the name that the "final" route and
// the detour of the remote DNS server refer to in the expected JSON.
SingboxOutboundSet proxyOnly()
{
    SingboxOutboundSet set;
    set.outbounds.append(
        obj(R"({"type":"vless","tag":"proxy","server":"example.com","server_port":443})"));
    return set;
}

// Leaves everything but mode and platform at its default, so the tests built on it also pin
// defaults such as listen port 2080, log level "warn" and a routing mode that adds no rules.
// Changing a default breaks expectations here.
SingboxOptions proxyOptions()
{
    SingboxOptions options;
    options.settings.mode = ConnectionMode::Proxy;
    options.env.platform = u"linux"_s;
    return options;
}

// The mode setting and the tun flag are separate inputs of the builder, so both are switched
// together.
SingboxOptions tunOptions()
{
    SingboxOptions options = proxyOptions();
    options.settings.mode = ConnectionMode::Tun;
    options.tun = true;
    return options;
}

// A missing "route" or "rules" member reads as an empty array, so a lost section shows up as a
// failed comparison and not as a crash.
QJsonArray routeRules(const QJsonObject &config)
{
    return config.value("route").toObject().value("rules").toArray();
}

// Returns the raw value where routeRules returns an array: an absent "rules" member stays
// undefined here and is not mistaken for an empty list.
QJsonValue dnsRules(const QJsonObject &config)
{
    return config.value("dns").toObject().value("rules");
}

} // namespace

class TestSingboxConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dnsServer_data();
    void dnsServer();
    void ruleFromList();
    void proxyModeWholeConfig();
    void frontOptions();
    void tunInboundWithIpv6();
    void routingModes_data();
    void routingModes();
    void userRulesOrder();
    void everyRuleInOrder();
    void directRegexpOnlyHasNoDnsRule();
    void perApplicationRouting_data();
    void perApplicationRouting();
    void mixedInboundUsers_data();
    void mixedInboundUsers();
    void logLevel_data();
    void logLevel();
    void statisticsInterface();
    void endpointsAndDirectLast();
};

// In the expected text the server is tagged "t". The detour column says whether the detour "proxy"
// is passed at all; with false the builder gets no value, and no "detour" member may appear.
void TestSingboxConfig::dnsServer_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("detour");
    QTest::addColumn<QString>("expected");

    // The local resolver takes no detour: these rows pass one and expect it to be left out.
    QTest::addRow("empty") << "" << true << R"({"type":"local","tag":"t"})";
    QTest::addRow("blank") << "  \t" << true << R"({"type":"local","tag":"t"})";
    QTest::addRow("local") << "local" << true << R"({"type":"local","tag":"t"})";
    QTest::addRow("localhost trimmed") << " localhost " << true << R"({"type":"local","tag":"t"})";
    // The words "local" and "localhost" are matched in exact case, after trimming. Any other
    // spelling is taken as a host name and asked over UDP.
    QTest::addRow("LOCAL is a host")
        << "LOCAL" << false << R"({"type":"udp","tag":"t","server":"LOCAL"})";
    // The path "/dns-query" is what sing-box uses for an https server by itself, so it is not
    // written. The next row shows that another path is.
    QTest::addRow("default doh path dropped")
        << "https://1.1.1.1/dns-query" << true
        << R"({"type":"https","tag":"t","server":"1.1.1.1","detour":"proxy"})";
    // Only the scheme is lower-cased. A path can be case-sensitive on the server and is passed on
    // as typed.
    QTest::addRow("scheme lower-cased, own path kept")
        << "HTTPS://1.1.1.1/q" << false
        << R"({"type":"https","tag":"t","server":"1.1.1.1","path":"/q"})";
    QTest::addRow("h3 path") << "h3://9.9.9.9/custom" << false
                             << R"({"type":"h3","tag":"t","server":"9.9.9.9","path":"/custom"})";
    // The brackets merely separate address and port, so they are removed: "[fd00::53]:853" gives
    // the server "fd00::53" and the port 853.
    QTest::addRow("bracketed ipv6 with port")
        << "tls://[fd00::53]:853" << false
        << R"({"type":"tls","tag":"t","server":"fd00::53","server_port":853})";
    QTest::addRow("bracketed ipv6 without port")
        << "tcp://[fd00::53]" << false << R"({"type":"tcp","tag":"t","server":"fd00::53"})";
    // Without a closing bracket everything after the opening one is taken as the address, and no
    // port is looked for.
    QTest::addRow("bracket unclosed")
        << "quic://[fd00::1" << false << R"({"type":"quic","tag":"t","server":"fd00::1"})";
    // A lone colon after the bracket carries no digits, so it yields no "server_port" member
    // instead of a port of 0.
    QTest::addRow("bracket, one char after")
        << "[::1]:" << false << R"({"type":"udp","tag":"t","server":"::1"})";
    QTest::addRow("plain host and port")
        << "8.8.8.8:53" << false
        << R"({"type":"udp","tag":"t","server":"8.8.8.8","server_port":53})";
    // More than one colon without brackets means an IPv6 address. Splitting at the last colon
    // would wrongly give the host "fd00:" and the port 53.
    QTest::addRow("bare ipv6") << "fd00::53" << false
                               << R"({"type":"udp","tag":"t","server":"fd00::53"})";
    // A port that is no number is dropped while the host is kept, so the entry still gives a
    // usable server on the default port.
    QTest::addRow("port not a number")
        << "9.9.9.9:dns" << false << R"({"type":"udp","tag":"t","server":"9.9.9.9"})";
    // An unrecognised scheme is removed from the address but not refused; the server falls back to
    // UDP.
    QTest::addRow("unknown scheme is udp")
        << "doh://9.9.9.9" << false << R"({"type":"udp","tag":"t","server":"9.9.9.9"})";
    // Plain UDP has no notion of a path, so "/x" is cut off and not left in the host.
    QTest::addRow("udp path dropped")
        << "udp://1.1.1.1/x" << false << R"({"type":"udp","tag":"t","server":"1.1.1.1"})";
    // The line break keeps the text from being recognised as scheme plus address. It is then read
    // as a bare address, and what remains as its host is "tls", asked over UDP.
    QTest::addRow("line break after scheme: no scheme")
        << "tls://a\nb" << false << R"({"type":"udp","tag":"t","server":"tls"})";
    QTest::addRow("udp with detour")
        << "udp://1.1.1.1:5353" << true
        << R"({"type":"udp","tag":"t","server":"1.1.1.1","server_port":5353,"detour":"proxy"})";
}

void TestSingboxConfig::dnsServer()
{
    QFETCH(QString, url);
    QFETCH(bool, detour);
    QFETCH(QString, expected);
    const QJsonObject server = buildSingboxDnsServer(
        url, u"t"_s, detour ? std::optional<QString>(u"proxy"_s) : std::nullopt);
    COMPARE_JSON(server, obj(expected));
}

// Pins the mapping from list groups to sing-box keys: "domain" becomes domain_suffix, "full"
// becomes domain, and keyword, regexp and ip get their own keys. The geosite and geoip entries are
// left out of the rule.
void TestSingboxConfig::ruleFromList()
{
    RuleSet list;
    list.domain = {"a.com", "b.com"};
    list.full = {"x.org"};
    list.keyword = {"kw"};
    list.regexp = {"^R$"};
    list.ip = {"10.1.0.0/16"};
    list.geosite = {"ads"};
    list.geoip = {"cn"};
    // The second argument holds the members that complete the rule, and it wins over the list: its
    // "domain":"over" replaces the ["x.org"] that "full" would have written.
    const auto rule = singboxRuleFromList(list, obj(R"({"outbound":"direct","domain":"over"})"));
    QVERIFY(rule);
    COMPARE_JSON(*rule, obj(R"({"domain":"over","domain_suffix":["a.com","b.com"],
        "domain_keyword":["kw"],"domain_regex":["^R$"],"ip_cidr":["10.1.0.0/16"],"outbound":"direct"})"));

    // With geo entries alone nothing remains to match on, so no rule comes back. A rule holding
    // just {"action":"reject"} would have no condition at all. The empty list below is treated
    // alike.
    RuleSet geoOnly;
    geoOnly.geosite = {"ads"};
    geoOnly.geoip = {"ru"};
    QVERIFY(!singboxRuleFromList(geoOnly, obj(R"({"action":"reject"})")));
    QVERIFY(!singboxRuleFromList(RuleSet(), QJsonObject()));
}

// The one test that compares the complete configuration, so a new, lost or renamed top-level
// member shows up here even if no other test looks at it.
void TestSingboxConfig::proxyModeWholeConfig()
{
    SingboxOptions options = proxyOptions();
    // Per-application rules need TUN; in proxy mode they must not appear.
    options.settings.appMode = AppRoutingMode::Include;
    options.settings.apps = {"firefox"};
    options.env.clashPort = 40001;
    options.env.clashSecret = u"0123456789abcdef0123456789abcdef"_s;

    const QJsonObject config = buildSingboxConfig(proxyOnly(), options);
    COMPARE_JSON(config, obj(R"({
        "log": {"level": "warn", "timestamp": true},
        "dns": {"servers": [{"type":"https","tag":"dns-remote","server":"1.1.1.1","detour":"proxy"},
                            {"type":"local","tag":"dns-direct"}],
                "final": "dns-remote", "strategy": "ipv4_only"},
        "inbounds": [{"type":"mixed","tag":"mixed-in","listen":"127.0.0.1","listen_port":2080}],
        "outbounds": [{"type":"vless","tag":"proxy","server":"example.com","server_port":443},
                      {"type":"direct","tag":"direct"}],
        "route": {"rules": [{"action":"sniff"},{"protocol":"dns","action":"hijack-dns"}],
                  "final": "proxy", "auto_detect_interface": true,
                  "default_domain_resolver": "dns-direct"},
        "experimental": {"clash_api": {"external_controller": "127.0.0.1:40001",
                                       "secret": "0123456789abcdef0123456789abcdef"}}
    })"));
}

// Covers sing-box used as the TUN front of another core: no mixed inbound of its own, with the
// other core's processes and server names exempt from the tunnel.
void TestSingboxConfig::frontOptions()
{
    SingboxOptions options = tunOptions();
    options.mixedInbound = false;
    // The rule made from these names has to stand before hijack-dns. Otherwise DNS queries sent by
    // the other core would be captured too, and its traffic could run back into the tunnel it
    // serves.
    options.directProcesses = {"xray.exe", "xray"};
    // These names are resolved by dns-direct. Through dns-remote, whose detour is the proxy,
    // looking up a server name would depend on the connection that is waiting for it.
    options.directDnsDomains = {"a.example", "b.example"};
    // Set to show that it has no effect here: it changes the listen address of the mixed inbound,
    // which this configuration does not have.
    options.settings.allowLan = true;

    const QJsonObject config = buildSingboxConfig(proxyOnly(), options);
    COMPARE_JSON(config.value("inbounds"), arr(R"([{"type":"tun","tag":"tun-in",
        "interface_name":"RirevIZO","address":["172.19.0.1/30"],"mtu":9000,
        "auto_route":true,"strict_route":true,"stack":"mixed"}])"));
    COMPARE_JSON(routeRules(config), arr(R"([{"action":"sniff"},
        {"process_name":["xray.exe","xray"],"outbound":"direct"},
        {"protocol":"dns","action":"hijack-dns"}])"));
    COMPARE_JSON(dnsRules(config),
                 arr(R"([{"domain":["a.example","b.example"],"server":"dns-direct"}])"));
}

// IPv6 changes two places together: the TUN interface gets a second address, and the DNS strategy
// turns from "ipv4_only" into "prefer_ipv4". The mixed inbound comes first and the TUN inbound
// second.
void TestSingboxConfig::tunInboundWithIpv6()
{
    SingboxOptions options = tunOptions();
    options.settings.ipv6 = true;
    options.settings.tunStack = TunStack::Gvisor;
    // Replaces the default of 9000 that frontOptions expects.
    options.settings.tunMtu = 1500;
    const QJsonObject config = buildSingboxConfig(proxyOnly(), options);
    const QJsonArray inbounds = config.value("inbounds").toArray();
    QCOMPARE(inbounds.size(), 2);
    QCOMPARE(inbounds.at(0).toObject().value("tag").toString(), u"mixed-in"_s);
    const QJsonObject tun = inbounds.at(1).toObject();
    COMPARE_JSON(tun.value("address"), arr(R"(["172.19.0.1/30","fdfe:dcba:9876::1/126"])"));
    QCOMPARE(tun.value("stack").toString(), u"gvisor"_s);
    QCOMPARE(tun.value("mtu").toInt(), 1500);
    QCOMPARE(config.value("dns").toObject().value("strategy").toString(), u"prefer_ipv4"_s);
}

// Rows of routing mode against the rule-set files at hand. The first two route rules are the same
// for every row and are added by the test, so the rows hold just what the mode contributes.
void TestSingboxConfig::routingModes_data()
{
    QTest::addColumn<QString>("routing");
    QTest::addColumn<QStringList>("ruleSetTags");
    QTest::addColumn<QString>("tailRouteRules"); // the rules after sniff and hijack-dns
    QTest::addColumn<QString>("dnsRules");       // "" for no "rules" member
    QTest::addColumn<QString>("ruleSets");       // "" for no "rule_set" member

    const QStringList both = {"geoip-ru", "geosite-category-ru"};
    // The two pieces that the expected texts share, put in as %1 and %2, so a change to the suffix
    // list is made once for this test. everyRuleInOrder keeps its own copy of the list.
    const char *privateRule = R"({"ip_is_private":true,"outbound":"direct"})";
    const QString ruSuffixes = R"(["ru","su","xn--p1ai","xn--p1acf","xn--80adxhks","zorta"])";

    // Global mode sends everything to the proxy: not even private addresses get a direct rule, and
    // no rule set is declared although both files are there.
    QTest::addRow("global ignores rule-set files") << "global" << both << "[]"
                                                   << ""
                                                   << "";
    QTest::addRow("bypass-lan") << "bypass-lan" << both << QString("[%1]").arg(privateRule) << ""
                                << "";
    // Mode names are compared exactly. "Bypass-RU" is not "bypass-ru" and gets the bypass-lan
    // rules, so an unknown value still keeps local addresses direct.
    QTest::addRow("other text acts as bypass-lan")
        << "Bypass-RU" << both << QString("[%1]").arg(privateRule) << ""
        << "";
    // The built-in suffixes work without any file. The same list goes into a DNS rule, so that
    // names which are connected to directly are also resolved directly.
    QTest::addRow("bypass-ru without files")
        << "bypass-ru" << QStringList()
        << QString(R"([%1,{"domain_suffix":%2,"outbound":"direct"}])").arg(privateRule, ruSuffixes)
        << QString(R"([{"domain_suffix":%1,"server":"dns-direct"}])").arg(ruSuffixes) << "";
    // A geoip set matches addresses, which a DNS query does not have yet, so it is named in the
    // route rule and not in the DNS rule.
    QTest::addRow("bypass-ru geoip only")
        << "bypass-ru" << QStringList{"geoip-ru"}
        << QString(R"([%1,{"domain_suffix":%2,"rule_set":["geoip-ru"],"outbound":"direct"}])")
               .arg(privateRule, ruSuffixes)
        << QString(R"([{"domain_suffix":%1,"server":"dns-direct"}])").arg(ruSuffixes)
        << R"([{"type":"local","tag":"geoip-ru","format":"binary","path":"/cores/geoip-ru.srs"}])";
    // Suffixes and rule sets share one rule: sing-box accepts a match in either, so traffic need
    // not satisfy both. The geoip set comes first in the rule and in the declarations.
    QTest::addRow("bypass-ru both files")
        << "bypass-ru" << both
        << QString(
               R"([%1,{"domain_suffix":%2,"rule_set":["geoip-ru","geosite-category-ru"],"outbound":"direct"}])")
               .arg(privateRule, ruSuffixes)
        << QString(
               R"([{"domain_suffix":%1,"rule_set":["geosite-category-ru"],"server":"dns-direct"}])")
               .arg(ruSuffixes)
        << R"([{"type":"local","tag":"geoip-ru","format":"binary","path":"/cores/geoip-ru.srs"},
               {"type":"local","tag":"geosite-category-ru","format":"binary","path":"/cores/geosite-category-ru.srs"}])";
    // A geosite set matches names, so unlike geoip-ru it is used in the DNS rule as well as in the
    // route rule.
    QTest::addRow("bypass-ru geosite only")
        << "bypass-ru" << QStringList{"geosite-category-ru"}
        << QString(
               R"([%1,{"domain_suffix":%2,"rule_set":["geosite-category-ru"],"outbound":"direct"}])")
               .arg(privateRule, ruSuffixes)
        << QString(
               R"([{"domain_suffix":%1,"rule_set":["geosite-category-ru"],"server":"dns-direct"}])")
               .arg(ruSuffixes)
        << R"([{"type":"local","tag":"geosite-category-ru","format":"binary","path":"/cores/geosite-category-ru.srs"}])";
}

void TestSingboxConfig::routingModes()
{
    QFETCH(QString, routing);
    QFETCH(QStringList, ruleSetTags);
    QFETCH(QString, tailRouteRules);
    QFETCH(QString, dnsRules);
    QFETCH(QString, ruleSets);

    SingboxOptions options = tunOptions();
    options.settings.routing = routing;
    // Makes a path from each tag, for instance "/cores/geoip-ru.srs" from "geoip-ru". The rows
    // expect this path unchanged in the "rule_set" declaration.
    for (const QString &tag : ruleSetTags)
        options.env.ruleSetFiles.insert(tag, u"/cores/%1.srs"_s.arg(tag));
    // An unrelated tag in the map is never looked at.
    options.env.ruleSetFiles.insert(u"geosite-ads"_s, u"/cores/x.srs"_s);

    const QJsonObject config = buildSingboxConfig(proxyOnly(), options);
    QJsonArray expected = arr(R"([{"action":"sniff"},{"protocol":"dns","action":"hijack-dns"}])");
    for (const QJsonValue &rule : arr(tailRouteRules))
        expected.append(rule);
    COMPARE_JSON(routeRules(config), expected);

    const QJsonObject dns = config.value("dns").toObject();
    // An empty text asks for the member to be absent. An empty "rules" array would fail here,
    // since contains() is true for it.
    if (dnsRules.isEmpty())
        QVERIFY(!dns.contains("rules"));
    else
        COMPARE_JSON(dns.value("rules"), arr(dnsRules));

    const QJsonObject route = config.value("route").toObject();
    if (ruleSets.isEmpty())
        QVERIFY(!route.contains("rule_set"));
    else
        COMPARE_JSON(route.value("rule_set"), arr(ruleSets));
}

// Whatever the user's lists hold, they come out in the order block, proxy, direct, followed by the
// rules of the routing mode. An address in both the block and the direct list is therefore
// rejected.
void TestSingboxConfig::userRulesOrder()
{
    SingboxOptions options = tunOptions();
    options.settings.routing = RoutingMode::BypassLan;
    // One list becomes one rule: the plain name turns into a suffix and the network into ip_cidr,
    // while the geosite line adds nothing.
    options.settings.rulesBlock = {"ads.example", "geosite:ads", "192.0.2.0/24"};
    options.settings.rulesProxy = {"keyword:tube", "geoip:us"};
    // Covers the forms a line can take. "full:Bank.RU" is lower-cased to "bank.ru",
    // "*.gov.example" loses its "*." and becomes a suffix, and the regular expression keeps its
    // capital letter, because changing case could change what it matches.
    options.settings.rulesDirect = {"full:Bank.RU", "*.gov.example", "regexp:^Intra\\.",
                                    "10.9.0.0/16"};

    const QJsonObject config = buildSingboxConfig(proxyOnly(), options);
    COMPARE_JSON(routeRules(config), arr(R"([{"action":"sniff"},
        {"protocol":"dns","action":"hijack-dns"},
        {"domain_suffix":["ads.example"],"ip_cidr":["192.0.2.0/24"],"action":"reject"},
        {"domain_keyword":["tube"],"outbound":"proxy"},
        {"domain":["bank.ru"],"domain_suffix":["gov.example"],"domain_regex":["^Intra\\."],
         "ip_cidr":["10.9.0.0/16"],"outbound":"direct"},
        {"ip_is_private":true,"outbound":"direct"}])"));
    // Of the direct list only the exact name and the suffix reach the DNS rule; the regular
    // expression and the network stay in the route rule alone.
    COMPARE_JSON(dnsRules(config), arr(R"([{"server":"dns-direct","domain":["bank.ru"],
        "domain_suffix":["gov.example"]}])"));

    // A block list of geo lines only writes no reject rule.
    options.settings.rulesBlock = {"geosite:ads", "geoip:cn"};
    const QJsonArray rules = routeRules(buildSingboxConfig(proxyOnly(), options));
    // The sniff and hijack-dns rules also have an "action", so its presence proves nothing and the
    // value has to be looked at.
    for (const QJsonValue &rule : rules)
        QVERIFY(!rule.toObject().contains("action") ||
                rule.toObject().value("action").toString() != u"reject"_s);
}

// Every route and DNS rule row at once: sing-box takes the first rule that matches, so a
// rule out of place changes where traffic goes.
void TestSingboxConfig::everyRuleInOrder()
{
    SingboxOptions options = tunOptions();
    options.mixedInbound = false;
    options.directProcesses = {"xray.exe", "xray"};
    options.directDnsDomains = {"srv.example"};
    options.settings.routing = RoutingMode::BypassRu;
    options.settings.appMode = AppRoutingMode::Exclude;
    options.settings.apps = {"steam"};
    options.settings.rulesBlock = {"ads.example"};
    options.settings.rulesProxy = {"tube.example"};
    options.settings.rulesDirect = {"bank.example"};
    options.env.ruleSetFiles.insert(u"geoip-ru"_s, u"/c/geoip-ru.srs"_s);
    options.env.ruleSetFiles.insert(u"geosite-category-ru"_s, u"/c/geosite-category-ru.srs"_s);

    const QJsonObject config = buildSingboxConfig(proxyOnly(), options);
    const char *ru = R"(["ru","su","xn--p1ai","xn--p1acf","xn--80adxhks","zorta"])";
    // The process rules stand on either side of hijack-dns on purpose. The core's own processes
    // come before it and bypass DNS capture, while "steam" comes after it, so its queries are
    // still captured and then answered by the DNS rule for it. The user's lists follow, and the
    // broad private and regional rules come last so that a user rule can override them.
    COMPARE_JSON(routeRules(config), arr(QString(R"([{"action":"sniff"},
        {"process_name":["xray.exe","xray"],"outbound":"direct"},
        {"protocol":"dns","action":"hijack-dns"},
        {"process_name":["steam"],"outbound":"direct"},
        {"domain_suffix":["ads.example"],"action":"reject"},
        {"domain_suffix":["tube.example"],"outbound":"proxy"},
        {"domain_suffix":["bank.example"],"outbound":"direct"},
        {"ip_is_private":true,"outbound":"direct"},
        {"domain_suffix":%1,"rule_set":["geoip-ru","geosite-category-ru"],"outbound":"direct"}])")
                                             .arg(ru)));
    // Follows the route order, but with rules for direct traffic alone: the block and proxy lists
    // add none, and their names fall to the "final" server, dns-remote.
    COMPARE_JSON(dnsRules(config), arr(QString(R"([
        {"domain":["srv.example"],"server":"dns-direct"},
        {"process_name":["steam"],"server":"dns-direct"},
        {"domain_suffix":["bank.example"],"server":"dns-direct"},
        {"domain_suffix":%1,"rule_set":["geosite-category-ru"],"server":"dns-direct"}])")
                                           .arg(ru)));
    const QJsonArray servers = config.value("dns").toObject().value("servers").toArray();
    QCOMPARE(servers.size(), 2);
    QCOMPARE(servers.at(0).toObject().value("tag").toString(), u"dns-remote"_s);
    QCOMPARE(servers.at(1).toObject().value("tag").toString(), u"dns-direct"_s);
    // A detour here would send the direct lookups through the proxy, whose own server name may
    // first have to be resolved by this very server.
    QVERIFY(!servers.at(1).toObject().contains("detour"));
    COMPARE_JSON(config.value("route").toObject().value("rule_set").toArray().at(0),
                 obj(R"({"type":"local","tag":"geoip-ru","format":"binary",
                         "path":"/c/geoip-ru.srs"})"));
}

// The direct list still gives a route rule, but neither a regular expression nor an address goes
// into a DNS rule, so the whole "rules" member must be missing. A DNS rule with no condition is
// what this guards against.
void TestSingboxConfig::directRegexpOnlyHasNoDnsRule()
{
    SingboxOptions options = proxyOptions();
    options.settings.rulesDirect = {"regexp:^x", "203.0.113.7"};
    const QJsonObject config = buildSingboxConfig(proxyOnly(), options);
    // The default routing mode adds nothing behind the user's rules, so the direct rule is the
    // last one. The single address is written as typed, without "/32".
    COMPARE_JSON(routeRules(config).last(),
                 obj(R"({"domain_regex":["^x"],"ip_cidr":["203.0.113.7"],"outbound":"direct"})"));
    QVERIFY(!config.value("dns").toObject().contains("rules"));
}

// Include and exclude both work by sending something directly. Exclude names the applications that
// bypass the proxy; include names those that use it and inverts the match.
void TestSingboxConfig::perApplicationRouting_data()
{
    QTest::addColumn<QString>("appMode");
    QTest::addColumn<QStringList>("apps");
    QTest::addColumn<QString>("appRouteRule"); // "" for none
    QTest::addColumn<QString>("appDnsRule");   // "" for none

    // With "invert" the rule matches every process except firefox and curl. The names are trimmed
    // and blank ones dropped, while the repeated "curl" is kept. No DNS rule goes with it.
    QTest::addRow("include")
        << "include" << QStringList{" firefox ", "", "curl", "curl"}
        << R"({"process_name":["firefox","curl","curl"],"invert":true,"outbound":"direct"})"
        << "";
    QTest::addRow("exclude") << "exclude" << QStringList{"telegram"}
                             << R"({"process_name":["telegram"],"outbound":"direct"})"
                             << R"({"process_name":["telegram"],"server":"dns-direct"})";
    // Nothing is left after trimming, so no rule is written, just as if the list were empty.
    QTest::addRow("blank apps only") << "exclude" << QStringList{" ", "\t"} << ""
                                     << "";
    QTest::addRow("all ignores apps") << "all" << QStringList{"firefox"} << ""
                                      << "";
}

void TestSingboxConfig::perApplicationRouting()
{
    QFETCH(QString, appMode);
    QFETCH(QStringList, apps);
    QFETCH(QString, appRouteRule);
    QFETCH(QString, appDnsRule);

    SingboxOptions options = tunOptions();
    options.settings.appMode = appMode;
    options.settings.apps = apps;
    // Added so that the place of the application rule shows: it comes ahead of the block list.
    // Traffic that matches it goes direct before the block list is consulted.
    options.settings.rulesBlock = {"ads.example"};
    const QJsonObject config = buildSingboxConfig(proxyOnly(), options);

    QJsonArray expected = arr(R"([{"action":"sniff"},{"protocol":"dns","action":"hijack-dns"}])");
    if (!appRouteRule.isEmpty())
        expected.append(obj(appRouteRule));
    expected.append(obj(R"({"domain_suffix":["ads.example"],"action":"reject"})"));
    COMPARE_JSON(routeRules(config), expected);

    if (appDnsRule.isEmpty())
        QVERIFY(!config.value("dns").toObject().contains("rules"));
    else
        COMPARE_JSON(dnsRules(config), QJsonArray{obj(appDnsRule)});
}

// Credentials count only as a pair. With just one half given, the inbound gets no "users" member
// instead of a user with an empty name or password.
void TestSingboxConfig::mixedInboundUsers_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("pass");
    QTest::addColumn<bool>("hasUsers");
    QTest::addRow("both") << "u"
                          << "p" << true;
    QTest::addRow("user only") << "u"
                               << "" << false;
    QTest::addRow("password only") << ""
                                   << "p" << false;
}

void TestSingboxConfig::mixedInboundUsers()
{
    QFETCH(QString, user);
    QFETCH(QString, pass);
    QFETCH(bool, hasUsers);
    SingboxOptions options = proxyOptions();
    options.settings.proxyUser = user;
    options.settings.proxyPass = pass;
    options.settings.allowLan = true;
    options.settings.mixedPort = 18080;
    const QJsonObject inbound =
        buildSingboxConfig(proxyOnly(), options).value("inbounds").toArray().at(0).toObject();
    QCOMPARE(inbound.value("listen").toString(), u"0.0.0.0"_s);
    QCOMPARE(inbound.value("listen_port").toInt(), 18080);
    QCOMPARE(inbound.contains("users"), hasUsers);
    if (hasUsers)
        COMPARE_JSON(inbound.value("users"), arr(R"([{"username":"u","password":"p"}])"));
}

// Accepted levels pass through in lower case, and a value outside the accepted ones, as in the
// "trace" row, becomes "warn" instead of reaching the configuration.
void TestSingboxConfig::logLevel_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("expected");
    QTest::addRow("debug") << "debug"
                           << "debug";
    QTest::addRow("info") << "info"
                          << "info";
    QTest::addRow("error") << "error"
                           << "error";
    QTest::addRow("capitalised") << "Warn"
                                 << "warn";
    QTest::addRow("unknown") << "trace"
                             << "warn";
}

void TestSingboxConfig::logLevel()
{
    QFETCH(QString, level);
    QFETCH(QString, expected);
    SingboxOptions options = proxyOptions();
    options.settings.logLevel = level;
    COMPARE_JSON(buildSingboxConfig(proxyOnly(), options).value("log"),
                 QJsonObject({{"level", expected}, {"timestamp", true}}));
}

// The port alone decides whether clash_api is written. A missing secret becomes an empty string,
// so the member is present either way.
void TestSingboxConfig::statisticsInterface()
{
    SingboxOptions options = proxyOptions();
    options.env.clashPort = 9090;
    COMPARE_JSON(buildSingboxConfig(proxyOnly(), options).value("experimental"),
                 obj(R"({"clash_api":{"external_controller":"127.0.0.1:9090","secret":""}})"));

    // The opposite case: a secret and a metrics port without the clash port must not create the
    // section.
    options.env.clashPort.reset();
    options.env.clashSecret = u"abc"_s;
    options.env.metricsPort = 9091;
    QVERIFY(!buildSingboxConfig(proxyOnly(), options).contains("experimental"));
}

// The builder keeps the given outbounds in their order and appends its own "direct" after them, so
// the proxy stays ahead of it and a dependency ahead of the outbound that uses it.
void TestSingboxConfig::endpointsAndDirectLast()
{
    SingboxOutboundSet set;
    set.outbounds.append(obj(R"({"type":"socks","tag":"proxy-dep-1"})"));
    set.outbounds.append(obj(R"({"type":"socks","tag":"proxy","detour":"proxy-dep-1"})"));
    QJsonObject config = buildSingboxConfig(set, proxyOptions());
    QVERIFY(!config.contains("endpoints"));
    COMPARE_JSON(config.value("outbounds"), arr(R"([{"type":"socks","tag":"proxy-dep-1"},
        {"type":"socks","tag":"proxy","detour":"proxy-dep-1"},{"type":"direct","tag":"direct"}])"));

    // A WireGuard profile fills the endpoints and leaves the outbounds empty. "direct" must still
    // be there, because route rules name it, and the endpoint carries the tag "proxy" in place of
    // an outbound.
    SingboxOutboundSet wg;
    wg.endpoints.append(obj(R"({"type":"wireguard","tag":"proxy"})"));
    config = buildSingboxConfig(wg, proxyOptions());
    COMPARE_JSON(config.value("endpoints"), arr(R"([{"type":"wireguard","tag":"proxy"}])"));
    COMPARE_JSON(config.value("outbounds"), arr(R"([{"type":"direct","tag":"direct"}])"));
}

QTEST_GUILESS_MAIN(TestSingboxConfig)
#include "tst_singboxconfig.moc"
