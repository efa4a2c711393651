#include "config/xrayconfig.h"

#include "config/blockcache.h"
#include "config/foldedkeys.h"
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

QStringList russianDomainMatchers(bool useGeo)
{
    QStringList matchers = prefixed(u"domain:"_s, russianTldSuffixes);
    if (useGeo)
        matchers.append(u"geosite:category-ru"_s);
    return matchers;
}

QJsonObject routingRule(const char *matchKey, const QStringList &matchers, const QString &tag)
{
    return QJsonObject{{QLatin1String(matchKey), QJsonArray::fromStringList(matchers)},
                       {u"outboundTag"_s, tag}};
}

// The settings-derived parts are kept between launches (blockcache.h), so a part that only they
// use is built when needed; the parts every configuration shares are built once and copied: a
// copy shares the data until it is written.
QJsonObject russianDomainRule(bool useGeo)
{
    return routingRule("domain", russianDomainMatchers(useGeo), CoreTag::Direct);
}

const QJsonObject &russianIpRule()
{
    static const QJsonObject rule = routingRule("ip", {u"geoip:ru"_s}, CoreTag::Direct);
    return rule;
}

const QJsonObject &lanDomainRule()
{
    static const QJsonObject rule = routingRule("domain", xrayLanDomains, CoreTag::Direct);
    return rule;
}

const QJsonObject &privateIpRule()
{
    static const QJsonObject rule = routingRule("ip", privateCidrs, CoreTag::Direct);
    return rule;
}

const QJsonArray &lanDomainArray()
{
    static const QJsonArray array = QJsonArray::fromStringList(xrayLanDomains);
    return array;
}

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

// head's strings, then tail's values: tail is copied (shared) and only head is converted.
QJsonArray stringsBefore(const QStringList &head, const QJsonArray &tail)
{
    QJsonArray array = tail;
    for (qsizetype i = 0; i < head.size(); ++i)
        array.insert(i, head.at(i));
    return array;
}

void appendAll(QJsonArray &to, const QJsonArray &from)
{
    for (const QJsonValue &value : from)
        to.append(value);
}

bool hasIpMatchers(const RuleSet &list, bool useGeo)
{
    return !list.ip.isEmpty() || (useGeo && !list.geoip.isEmpty());
}

} // namespace

QString normalizeXrayDnsAddress(const QString &setting, const QString &fallback)
{
    const QString text = trimWhitespace(setting);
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
    QJsonArray servers{normalizeXrayDnsAddress(settings.dnsRemote, u"1.1.1.1"_s)};
    if (!directDomains.isEmpty()) {
        servers.append(QJsonObject{
            {u"address"_s, normalizeXrayDnsAddress(settings.dnsDirect, u"localhost"_s)},
            {u"domains"_s, directDomains},
            {u"skipFallback"_s, true},
        });
    }
    return QJsonObject{
        {u"servers"_s, servers},
        {u"queryStrategy"_s, settings.ipv6 ? u"UseIP"_s : u"UseIPv4"_s},
    };
}

QJsonObject xraySniffing()
{
    static const QJsonObject sniffing{
        {u"enabled"_s, true},
        {u"destOverride"_s, QJsonArray{u"http"_s, u"tls"_s, u"quic"_s}},
        {u"routeOnly"_s, true},
    };
    return sniffing;
}

QJsonObject buildXrayMixedInbound(const AppSettings &settings)
{
    static const QJsonObject udpOnly{{u"udp"_s, true}};
    QJsonObject inboundSettings = udpOnly;
    if (!settings.proxyUser.isEmpty() && !settings.proxyPass.isEmpty()) {
        inboundSettings.insert(u"auth"_s, u"password"_s);
        inboundSettings.insert(u"accounts"_s,
                               QJsonArray{QJsonObject{{u"user"_s, settings.proxyUser},
                                                      {u"pass"_s, settings.proxyPass}}});
    }
    const auto fixed = [](const QString &listen) {
        return QJsonObject{
            {u"tag"_s, CoreTag::MixedIn},
            {u"listen"_s, listen},
            {u"protocol"_s, u"mixed"_s},
            {u"sniffing"_s, xraySniffing()},
        };
    };
    QJsonObject inbound = fixed(settings.allowLan ? kAnyAddress : kLoopbackAddress);
    inbound.insert(u"port"_s, settings.mixedPort);
    inbound.insert(u"settings"_s, inboundSettings);
    return inbound;
}

QStringList xrayDomainList(const RuleSet &list, bool useGeo)
{
    QStringList matchers = prefixed(u"domain:"_s, list.domain);
    matchers += prefixed(u"full:"_s, list.full);
    matchers += prefixed(u"keyword:"_s, list.keyword);
    matchers += prefixed(u"regexp:"_s, list.regexp);
    if (useGeo)
        matchers += prefixed(u"geosite:"_s, list.geosite);
    return matchers;
}

QJsonArray xrayRoutingRules(const RuleSet &list, const QString &outboundTag, bool useGeo)
{
    QJsonArray rules;
    const QStringList domains = xrayDomainList(list, useGeo);
    if (!domains.isEmpty())
        rules.append(routingRule("domain", domains, outboundTag));
    QStringList ips = list.ip;
    if (useGeo)
        ips += prefixed(u"geoip:"_s, list.geoip);
    if (!ips.isEmpty())
        rules.append(routingRule("ip", ips, outboundTag));
    return rules;
}

QJsonObject buildXrayLog(const AppSettings &settings)
{
    return QJsonObject{{u"loglevel"_s, xrayLogLevels().value(settings.logLevel, u"warning"_s)}};
}

void addXrayStats(QJsonObject &config, const LaunchEnvironment &env)
{
    if (!env.metricsPort)
        return;
    config.insert(u"stats"_s, QJsonObject());

    config.insert(u"metrics"_s, QJsonObject{{u"tag"_s, CoreTag::MetricsOut},
                                            {u"listen"_s, loopbackEndpoint(*env.metricsPort)}});

    const QString systemKey = u"system"_s;
    const QJsonValue given = config.value(u"policy"_s);
    if (!given.isObject()) {
        // Nothing of the user's to keep (always so for a generated configuration).
        static const QJsonObject counters{
            {systemKey,
             QJsonObject{{u"statsInboundUplink"_s, true}, {u"statsInboundDownlink"_s, true}}}};
        config.insert(u"policy"_s, counters);
        return;
    }
    QJsonObject policy = given.toObject();
    dedupeFoldedKeys(policy, {systemKey});
    QJsonObject system = policy.value(systemKey).toObject();
    dedupeFoldedKeys(system, {u"statsInboundUplink"_s, u"statsInboundDownlink"_s,
                              u"statsOutboundUplink"_s, u"statsOutboundDownlink"_s});
    system.insert(u"statsInboundUplink"_s, true);
    system.insert(u"statsInboundDownlink"_s, true);
    policy.insert(systemKey, system);
    config.insert(u"policy"_s, policy);
}

namespace {

// Everything of a generated configuration but its outbounds, made from the settings and the
// environment alone.
QJsonObject settingsBlocks(const AppSettings &settings, const LaunchEnvironment &env)
{
    const bool useGeo = env.hasGeoDat;
    const auto [direct, proxy, block] = parseUserRuleSets(settings);
    const bool global = settings.routing == RoutingMode::Global;
    const bool bypassRu = settings.routing == RoutingMode::BypassRu;

    QJsonArray rules;
    appendAll(rules, xrayRoutingRules(block, CoreTag::Block, useGeo));
    appendAll(rules, xrayRoutingRules(proxy, CoreTag::Proxy, useGeo));
    appendAll(rules, xrayRoutingRules(direct, CoreTag::Direct, useGeo));
    if (!global) {
        rules.append(lanDomainRule());
        rules.append(privateIpRule());
    }
    if (bypassRu) {
        rules.append(russianDomainRule(useGeo));
        if (useGeo)
            rules.append(russianIpRule());
    }

    // Resolving before routing is needed only when a rule matches IP addresses; the
    // private-network rule alone does not count, since it never matches a domain name.
    const bool ipRules = hasIpMatchers(block, useGeo) || hasIpMatchers(proxy, useGeo) ||
                         hasIpMatchers(direct, useGeo) || (useGeo && bypassRu);
    const QString domainStrategy = ipRules ? u"IPIfNonMatch"_s : u"AsIs"_s;

    // The user's direct domains, then the built-in ones.
    QJsonArray builtIn;
    if (bypassRu) {
        builtIn = QJsonArray::fromStringList(xrayLanDomains + russianDomainMatchers(useGeo));
    } else if (!global) {
        builtIn = lanDomainArray();
    }
    const QJsonArray directDomains = stringsBefore(xrayDomainList(direct, useGeo), builtIn);

    QJsonObject config{
        {u"log"_s, buildXrayLog(settings)},
        {u"dns"_s, buildXrayDns(settings, directDomains)},
        {u"inbounds"_s, QJsonArray{buildXrayMixedInbound(settings)}},
        {u"routing"_s, QJsonObject{{u"domainStrategy"_s, domainStrategy}, {u"rules"_s, rules}}},
    };
    addXrayStats(config, env);
    return config;
}

} // namespace

QJsonObject buildXrayConfig(const Profile &profile, const AppSettings &settings,
                            const LaunchEnvironment &env,
                            const std::optional<QString> &bindInterface)
{
    const bool bind = bindInterface && !bindInterface->isEmpty();
    if (!profile.custom) {
        thread_local BlockCache<AppSettings, LaunchEnvironment> blocks;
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
        config.insert(u"outbounds"_s, QJsonArray{buildXrayOutbound(profile, CoreTag::Proxy, bound),
                                                 direct, blockOutbound()});
        return config;
    }

    const CustomConfig &custom = *profile.custom;
    if (custom.core != CoreXray || custom.kind != CustomConfigKind::Config)
        throw UnsupportedProfile(u"Этот профиль запускается только на ядре sing-box"_s);
    const QJsonArray inbounds{buildXrayMixedInbound(settings)};
    QJsonObject config = custom.json;
    QStringList generatedTags;
    for (const QJsonValue &inbound : inbounds)
        generatedTags.append(inbound.toObject().value(u"tag"_s).toString());
    trimCustomXrayConfig(config, generatedTags);
    config.insert(u"inbounds"_s, inbounds);
    config.insert(u"log"_s, buildXrayLog(settings));
    if (bind)
        bindOutboundsToInterface(config, *bindInterface);
    addXrayStats(config, env);
    return config;
}

} // namespace zorta
