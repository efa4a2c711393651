/*
 * Builds the configuration of one Xray process along two routes. For an ordinary profile
 * settingsBlocks writes log, DNS, inbound, routing and statistics from the settings and the
 * environment, the result is cached per thread, and buildXrayConfig then adds the outbounds. For a
 * custom profile the user's JSON is the base, and its inbounds, log and statistics are replaced or
 * completed. Both routes share the same write functions, which stream into a JsonTextWriter;
 * pieces that do not depend on the user's values are written once and inserted as raw text.
 */
#include "config/xrayconfig.h"

#include "config/blockcache.h"
#include "config/foldedkeys.h"
#include "config/jsontextwriter.h"
#include "config/singboxconfig.h"
#include "config/xraycustom.h"
#include "config/xrayoutbound.h"
#include "model/ipliteral.h"
#include "records/corenames.h"
#include "records/whitespace.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

// Xray spells the warning level "warning". A setting that is not a key here gets that level too,
// in writeXrayLog.
const QHash<QString, QString> &xrayLogLevels()
{
    static const QHash<QString, QString> levels = {
        {LogLevel::Debug, u"debug"_s},
        {LogLevel::Info, u"info"_s},
        {LogLevel::Warn, u"warning"_s},
        {LogLevel::Error, u"error"_s},
    };
    return levels;
}

QStringList prefixed(const QString &prefix, const QStringList &entries)
{
    QStringList out;
    out.reserve(entries.size());
    for (const QString &entry : entries)
        out.append(prefix + entry);
    return out;
}

// The geosite matcher needs the geo database on disk. Xray refuses to start on a category it
// cannot load, so the matcher is added only when useGeo is set.
QStringList russianDomainMatchers(bool useGeo)
{
    QStringList matchers = prefixed(u"domain:"_s, russianTldSuffixes);
    if (useGeo)
        matchers.append(u"geosite:category-ru"_s);
    return matchers;
}

// Writes one whole rule as an array element. The matcher list should not be empty, since a rule
// has to have a condition; writeXrayRoutingRules checks this for the user's lists.
void writeRoutingRule(JsonTextWriter &out, QLatin1StringView matchKey, const QStringList &matchers,
                      const QString &tag)
{
    out.beginObject().key(matchKey).beginArray().strings(matchers).endArray();
    out.member("outboundTag"_L1, tag).endObject();
}

// The fixed routing rules to "direct": the local network's names, then its addresses.
const QByteArray &lanRules()
{
    // Names and addresses need separate rules: within one rule Xray requires all fields to match,
    // so a combined rule would catch only a local name with a private address. The text is bare
    // elements and belongs inside an open array.
    static const QByteArray text = JsonTextWriter::prewritten([](JsonTextWriter &out) {
        writeRoutingRule(out, "domain"_L1, xrayLanDomains, CoreTag::Direct);
        writeRoutingRule(out, "ip"_L1, privateCidrs, CoreTag::Direct);
    });
    return text;
}

// The Russian bypass rules; the index is the geo databases' presence.
const QByteArray &russianRules(bool useGeo)
{
    static const QByteArray texts[] = {
        JsonTextWriter::prewritten([](JsonTextWriter &out) {
            writeRoutingRule(out, "domain"_L1, russianDomainMatchers(false), CoreTag::Direct);
        }),
        JsonTextWriter::prewritten([](JsonTextWriter &out) {
            writeRoutingRule(out, "domain"_L1, russianDomainMatchers(true), CoreTag::Direct);
            writeRoutingRule(out, "ip"_L1, {u"geoip:ru"_s}, CoreTag::Direct);
        })};
    // false picks element 0 and true element 1, so the order of the two texts matters.
    return texts[useGeo];
}

// The built-in names that the direct DNS server resolves, after the user's direct domains: the
// index is 0 for none, 1 for the local network, 2 and 3 for it with the Russian names (without
// and with the geo databases).
QByteArrayView builtInDirectDomains(int index)
{
    static const QByteArray texts[] = {
        QByteArray(),
        JsonTextWriter::prewritten([](JsonTextWriter &out) { out.strings(xrayLanDomains); }),
        JsonTextWriter::prewritten([](JsonTextWriter &out) {
            out.strings(xrayLanDomains).strings(russianDomainMatchers(false));
        }),
        JsonTextWriter::prewritten([](JsonTextWriter &out) {
            out.strings(xrayLanDomains).strings(russianDomainMatchers(true));
        })};
    // The index must be 0 to 3, which the expression in settingsBlocks keeps to. The view stays
    // valid because the texts are static.
    return texts[index];
}

const QByteArray &sniffingText()
{
    static const QByteArray text = JsonTextWriter::prewritten([](JsonTextWriter &out) {
        out.beginObject().member("enabled"_L1, true).key("destOverride"_L1).beginArray();
        out.string("http"_L1).string("tls"_L1).string("quic"_L1).endArray();
        // With "routeOnly" the sniffed name serves the routing rules alone; the connection still
        // goes to the address the application asked for.
        out.member("routeOnly"_L1, true).endObject();
    });
    return text;
}

// Shared by all configurations, so buildXrayConfig copies it before adding a bind interface.
const QJsonObject &directOutbound()
{
    static const QJsonObject outbound{{u"tag"_s, CoreTag::Direct}, {u"protocol"_s, u"freedom"_s}};
    return outbound;
}

const QJsonObject &blockOutbound()
{
    static const QJsonObject outbound{{u"tag"_s, CoreTag::Block}, {u"protocol"_s, u"blackhole"_s}};
    return outbound;
}

// Must stay the same test as the one for the IP rule in writeXrayRoutingRules. Otherwise an IP
// rule could be written while the domain strategy stays "AsIs", and it would not match connections
// made by name.
bool hasIpMatchers(const RuleSet &list, bool useGeo)
{
    return !list.ip.isEmpty() || (useGeo && !list.geoip.isEmpty());
}

void writeXrayLog(JsonTextWriter &out, const AppSettings &settings)
{
    const auto level = xrayLogLevels().constFind(settings.logLevel);
    out.beginObject();
    if (level == xrayLogLevels().cend())
        out.member("loglevel"_L1, "warning"_L1);
    else
        out.member("loglevel"_L1, level.value());
    out.endObject();
}

// The DNS object; writeDirectDomains writes the direct server's names as array elements.
template<typename WriteDomains>
void writeXrayDns(JsonTextWriter &out, const AppSettings &settings, bool hasDirectDomains,
                  WriteDomains writeDirectDomains)
{
    out.beginObject().key("servers"_L1).beginArray();
    out.string(normalizeXrayDnsAddress(settings.dnsRemote, u"1.1.1.1"_s));
    // Without names the direct server is left out: "skipFallback" bars it from other queries, so
    // it would have nothing to answer.
    if (hasDirectDomains) {
        out.beginObject();
        out.member("address"_L1, normalizeXrayDnsAddress(settings.dnsDirect, u"localhost"_s));
        out.key("domains"_L1).beginArray();
        writeDirectDomains();
        out.endArray().member("skipFallback"_L1, true).endObject();
    }
    out.endArray();
    // "UseIPv4" asks for IPv4 addresses only, so with IPv6 off no name leads to an IPv6 connection
    // through this DNS.
    out.member("queryStrategy"_L1, settings.ipv6 ? "UseIP"_L1 : "UseIPv4"_L1).endObject();
}

void writeXrayMixedInbound(JsonTextWriter &out, const AppSettings &settings)
{
    out.beginObject().member("tag"_L1, CoreTag::MixedIn);
    out.member("listen"_L1, settings.allowLan ? kAnyAddress : kLoopbackAddress);
    out.member("protocol"_L1, "mixed"_L1).key("sniffing"_L1).raw(sniffingText());
    out.member("port"_L1, settings.mixedPort);
    out.key("settings"_L1).beginObject().member("udp"_L1, true);
    // Accounts need both parts; a lone user name or a lone password is ignored.
    if (!settings.proxyUser.isEmpty() && !settings.proxyPass.isEmpty()) {
        out.member("auth"_L1, "password"_L1).key("accounts"_L1).beginArray().beginObject();
        out.member("user"_L1, settings.proxyUser).member("pass"_L1, settings.proxyPass);
        out.endObject().endArray();
    }
    out.endObject().endObject();
}

// Zero, one or two rules to `outboundTag` as array elements: the domain rule, then the IP rule.
void writeXrayRoutingRules(JsonTextWriter &out, const RuleSet &list, const QString &outboundTag,
                           bool useGeo)
{
    const QStringList domains = xrayDomainList(list, useGeo);
    if (!domains.isEmpty())
        writeRoutingRule(out, "domain"_L1, domains, outboundTag);
    // Literal ranges and geoip entries share one array because values of the same field are
    // alternatives. A list holding only geoip entries gives no rule when the databases are absent,
    // since the array would be empty.
    if (!list.ip.isEmpty() || (useGeo && !list.geoip.isEmpty())) {
        out.beginObject().key("ip"_L1).beginArray().strings(list.ip);
        if (useGeo)
            out.strings(list.geoip, "geoip:"_L1);
        out.endArray().member("outboundTag"_L1, outboundTag).endObject();
    }
}

// "stats" and "metrics"; "policy" with the inbound counters too when withPolicy.
void writeXrayStatsMembers(JsonTextWriter &out, int metricsPort, bool withPolicy)
{
    // The empty object is what switches Xray's counters on; "metrics" then serves them over HTTP
    // on the loopback port.
    out.key("stats"_L1).beginObject().endObject();
    out.key("metrics"_L1).beginObject().member("tag"_L1, CoreTag::MetricsOut);
    out.member("listen"_L1, loopbackEndpoint(metricsPort)).endObject();
    // Inbound traffic is counted only when the system policy asks for it. A caller with a policy
    // of its own passes false and sets the two flags there, so that the rest of that policy
    // survives.
    if (withPolicy) {
        out.key("policy"_L1).beginObject().key("system"_L1).beginObject();
        out.member("statsInboundUplink"_L1, true).member("statsInboundDownlink"_L1, true);
        out.endObject().endObject();
    }
}

// The object that `write` writes.
template<typename Write> QJsonObject writtenObject(Write write)
{
    JsonTextWriter out;
    write(out);
    return out.toObject();
}

// The array that `writeElements` writes as elements.
template<typename WriteElements> QJsonArray writtenArray(WriteElements writeElements)
{
    JsonTextWriter out;
    // Elements cannot stand alone in a JSON text, so they are written under the throwaway key "a"
    // and taken out of the parsed object again.
    out.beginObject().key("a"_L1).beginArray();
    writeElements(out);
    out.endArray().endObject();
    return out.toObject().value("a"_L1).toArray();
}

// Everything of a generated configuration but its outbounds, made from the settings and the
// environment alone.
QJsonObject settingsBlocks(const AppSettings &settings, const LaunchEnvironment &env)
{
    const bool useGeo = env.hasGeoDat;
    const auto [direct, proxy, block] = parseUserRuleSets(settings);
    const bool global = settings.routing == RoutingMode::Global;
    const bool bypassRu = settings.routing == RoutingMode::BypassRu;

    JsonTextWriter out;
    out.beginObject();
    out.key("log"_L1);
    writeXrayLog(out, settings);

    // The user's direct domains, then the built-in ones.
    const QStringList userDirect = xrayDomainList(direct, useGeo);
    // The Russian bypass gives 2 without the geo databases and 2 + 1 = 3 with them, global routing
    // gives 0, and any other mode gives 1.
    const QByteArrayView builtIn = builtInDirectDomains(bypassRu ? 2 + useGeo : global ? 0 : 1);
    out.key("dns"_L1);
    writeXrayDns(out, settings, !userDirect.isEmpty() || !builtIn.isEmpty(), [&] {
        out.strings(userDirect);
        if (!builtIn.isEmpty())
            out.raw(builtIn);
    });

    out.key("inbounds"_L1).beginArray();
    writeXrayMixedInbound(out, settings);
    out.endArray();

    // Resolving before routing is needed only when a rule matches IP addresses; the
    // private-network rule alone does not count, since it never matches a domain name.
    const bool ipRules = hasIpMatchers(block, useGeo) || hasIpMatchers(proxy, useGeo) ||
                         hasIpMatchers(direct, useGeo) || (useGeo && bypassRu);
    out.key("routing"_L1).beginObject();
    // "IPIfNonMatch" tries the rules with the name first and resolves it for a second pass only if
    // none matched. "AsIs" spares that lookup.
    out.member("domainStrategy"_L1, ipRules ? "IPIfNonMatch"_L1 : "AsIs"_L1);
    out.key("rules"_L1).beginArray();
    // Xray takes the first rule that matches, so the order is the precedence: block beats proxy,
    // proxy beats direct, and the user's lists beat the built-in rules. A LAN name in the proxy
    // list therefore does go through the proxy.
    writeXrayRoutingRules(out, block, CoreTag::Block, useGeo);
    writeXrayRoutingRules(out, proxy, CoreTag::Proxy, useGeo);
    writeXrayRoutingRules(out, direct, CoreTag::Direct, useGeo);
    if (!global)
        out.raw(lanRules());
    if (bypassRu)
        out.raw(russianRules(useGeo));
    out.endArray().endObject();

    // Without a metrics port the statistics members are left out altogether, and Xray then counts
    // nothing.
    if (env.metricsPort)
        writeXrayStatsMembers(out, *env.metricsPort, true);
    out.endObject();
    return out.toObject();
}

} // namespace

QString normalizeXrayDnsAddress(const QString &setting, const QString &fallback)
{
    const QString text = trimWhitespace(setting);
    // An empty setting means the system resolver, not the fallback. The fallback is for text that
    // is present but cannot be used.
    if (text.isEmpty() || text == QLatin1String("local") || text == QLatin1String("localhost"))
        return u"localhost"_s;
    if (text.startsWith(QLatin1String("https://")) || text.startsWith(QLatin1String("tcp://")) ||
        text.startsWith(QLatin1String("quic+local://"))) {
        return text;
    }
    if (isIpLiteral(text))
        return text;
    return fallback;
}

QJsonObject buildXrayDns(const AppSettings &settings, const QJsonArray &directDomains)
{
    return writtenObject([&](JsonTextWriter &out) {
        // The names are written just as given; the built-in local and Russian ones are not added
        // on this path.
        writeXrayDns(out, settings, !directDomains.isEmpty(), [&] {
            for (const QJsonValue &domain : directDomains)
                out.json(domain);
        });
    });
}

QJsonObject xraySniffing()
{
    return writtenObject([](JsonTextWriter &out) { out.raw(sniffingText()); });
}

QJsonObject buildXrayMixedInbound(const AppSettings &settings)
{
    return writtenObject([&](JsonTextWriter &out) { writeXrayMixedInbound(out, settings); });
}

QStringList xrayDomainList(const RuleSet &list, bool useGeo)
{
    // The prefixes tell Xray how to compare: "domain:" covers a name and its subdomains, "full:"
    // the exact name, "keyword:" a part of it. An entry "example.org" in the domain list becomes
    // "domain:example.org".
    QStringList matchers = prefixed(u"domain:"_s, list.domain);
    matchers += prefixed(u"full:"_s, list.full);
    matchers += prefixed(u"keyword:"_s, list.keyword);
    matchers += prefixed(u"regexp:"_s, list.regexp);
    // Without the databases geosite entries are dropped, so a list of nothing else comes back
    // empty and gives no domain rule.
    if (useGeo)
        matchers += prefixed(u"geosite:"_s, list.geosite);
    return matchers;
}

QJsonArray xrayRoutingRules(const RuleSet &list, const QString &outboundTag, bool useGeo)
{
    return writtenArray(
        [&](JsonTextWriter &out) { writeXrayRoutingRules(out, list, outboundTag, useGeo); });
}

QJsonObject buildXrayLog(const AppSettings &settings)
{
    return writtenObject([&](JsonTextWriter &out) { writeXrayLog(out, settings); });
}

void addXrayStats(QJsonObject &config, const LaunchEnvironment &env)
{
    if (!env.metricsPort)
        return;
    const QString systemKey = u"system"_s;
    // Read before the loop below writes to the configuration. Anything but an object counts as no
    // policy and is replaced.
    const QJsonValue given = config.value(u"policy"_s);
    // Without a policy of the user's to keep (always so for a generated configuration) the
    // counters come as a whole new policy.
    const QJsonObject members = writtenObject([&](JsonTextWriter &out) {
        out.beginObject();
        writeXrayStatsMembers(out, *env.metricsPort, !given.isObject());
        out.endObject();
    });
    // Overwrites "stats" and "metrics" of a custom configuration, since the program reads its
    // counters from the port it chose itself.
    for (auto it = members.begin(); it != members.end(); ++it)
        config.insert(it.key(), it.value());
    if (!given.isObject())
        return;

    QJsonObject policy = given.toObject();
    // Xray reads keys without regard to letter case, so a "System" left beside "system" could
    // compete with the flags set below.
    dedupeFoldedKeys(policy, {systemKey});
    QJsonObject system = policy.value(systemKey).toObject();
    dedupeFoldedKeys(system, {u"statsInboundUplink"_s, u"statsInboundDownlink"_s,
                              u"statsOutboundUplink"_s, u"statsOutboundDownlink"_s});
    // Only the inbound flags are forced on; outbound flags that the user set keep their values.
    system.insert(u"statsInboundUplink"_s, true);
    system.insert(u"statsInboundDownlink"_s, true);
    // QJsonObject hands out copies, so the changed inner object must be put back into the policy
    // and the policy into the configuration.
    policy.insert(systemKey, system);
    config.insert(u"policy"_s, policy);
}

QJsonObject buildXrayConfig(const Profile &profile, const AppSettings &settings,
                            const LaunchEnvironment &env,
                            const std::optional<QString> &bindInterface)
{
    // An empty interface name counts as none, on both routes.
    const bool bind = bindInterface && !bindInterface->isEmpty();
    if (!profile.custom) {
        thread_local BlockCache<AppSettings, LaunchEnvironment> blocks;
        // Only the settings and the environment form the key. The outbounds go into this local
        // copy afterwards, so the cached blocks stay free of any profile.
        QJsonObject config =
            blocks.get(settings, env, [&] { return settingsBlocks(settings, env); });
        // Every outbound that reaches the network is pinned to the bind interface: the proxy
        // outbound and "direct".
        const QString &bound = bind ? *bindInterface : QString();
        QJsonObject direct = directOutbound();
        if (bind) {
            direct.insert(u"streamSettings"_s,
                          QJsonObject{{u"sockopt"_s, QJsonObject{{u"interface"_s, bound}}}});
        }
        // The proxy outbound must come first, because Xray sends traffic that no rule matched to
        // the first one. The block outbound opens no connection and so needs no interface.
        config.insert(u"outbounds"_s, QJsonArray{buildXrayOutbound(profile, CoreTag::Proxy, bound),
                                                 direct, blockOutbound()});
        return config;
    }

    const CustomConfig &custom = *profile.custom;
    // Only a complete Xray configuration can be run here; a single outbound or endpoint, or JSON
    // for another core, is refused.
    if (custom.core != CoreXray || custom.kind != CustomConfigKind::Config)
        throw UnsupportedProfile(u"Этот профиль запускается только на ядре sing-box"_s);
    const QJsonArray inbounds{buildXrayMixedInbound(settings)};
    QJsonObject config = custom.json;
    QStringList generatedTags;
    for (const QJsonValue &inbound : inbounds)
        generatedTags.append(inbound.toObject().value(u"tag"_s).toString());
    // Runs while the configuration still holds the user's own inbounds, and is told the tags of
    // the generated ones that replace them on the next line.
    trimCustomXrayConfig(config, generatedTags);
    config.insert(u"inbounds"_s, inbounds);
    config.insert(u"log"_s, buildXrayLog(settings));
    if (bind)
        bindOutboundsToInterface(config, *bindInterface);
    // Works on the configuration as it now stands, so a policy from the user's JSON is extended
    // rather than lost.
    addXrayStats(config, env);
    return config;
}

} // namespace zorta
