#include "config/xrayconfig.h"

#include "config/singboxconfig.h"
#include "config/xraycustom.h"
#include "config/xrayoutbound.h"
#include "model/ipliteral.h"
#include "model/textutil.h"
#include "records/corenames.h"
#include "records/jsontext.h"

#include <QHash>

namespace zorta {

namespace {

const QHash<QString, QString> &xrayLogLevels()
{
    static const QHash<QString, QString> levels = {
        {LogLevel::Debug, QStringLiteral("debug")},
        {LogLevel::Info, QStringLiteral("info")},
        {LogLevel::Warn, QStringLiteral("warning")},
        {LogLevel::Error, QStringLiteral("error")},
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
    QStringList matchers = prefixed(QStringLiteral("domain:"), russianTldSuffixes);
    if (useGeo)
        matchers.append(QStringLiteral("geosite:category-ru"));
    return matchers;
}

QJsonObject routingRule(const char *matchKey, const QStringList &matchers, const QString &tag)
{
    return QJsonObject{{QLatin1String(matchKey), QJsonArray::fromStringList(matchers)},
                       {QStringLiteral("outboundTag"), tag}};
}

// The parts every configuration of a kind shares are built once and copied: a copy shares the
// data until it is written, where building the same object again costs an allocation per member.
// The index is the geo databases' presence.
const QJsonObject &russianDomainRule(bool useGeo)
{
    static const QJsonObject rules[] = {
        routingRule("domain", russianDomainMatchers(false), CoreTag::Direct),
        routingRule("domain", russianDomainMatchers(true), CoreTag::Direct)};
    return rules[useGeo];
}

const QJsonObject &russianIpRule()
{
    static const QJsonObject rule =
        routingRule("ip", {QStringLiteral("geoip:ru")}, CoreTag::Direct);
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
    static const QJsonObject outbound{{QStringLiteral("tag"), CoreTag::Direct},
                                      {QStringLiteral("protocol"), QStringLiteral("freedom")}};
    return outbound;
}

const QJsonObject &blockOutbound()
{
    static const QJsonObject outbound{{QStringLiteral("tag"), CoreTag::Block},
                                      {QStringLiteral("protocol"), QStringLiteral("blackhole")}};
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
        return QStringLiteral("localhost");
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
    QJsonArray servers{normalizeXrayDnsAddress(settings.dnsRemote, QStringLiteral("1.1.1.1"))};
    if (!directDomains.isEmpty()) {
        servers.append(QJsonObject{
            {QStringLiteral("address"),
             normalizeXrayDnsAddress(settings.dnsDirect, QStringLiteral("localhost"))},
            {QStringLiteral("domains"), directDomains},
            {QStringLiteral("skipFallback"), true},
        });
    }
    return QJsonObject{
        {QStringLiteral("servers"), servers},
        {QStringLiteral("queryStrategy"),
         settings.ipv6 ? QStringLiteral("UseIP") : QStringLiteral("UseIPv4")},
    };
}

QJsonObject xraySniffing()
{
    static const QJsonObject sniffing{
        {QStringLiteral("enabled"), true},
        {QStringLiteral("destOverride"),
         QJsonArray{QStringLiteral("http"), QStringLiteral("tls"), QStringLiteral("quic")}},
        {QStringLiteral("routeOnly"), true},
    };
    return sniffing;
}

QJsonObject buildXrayMixedInbound(const AppSettings &settings)
{
    static const QJsonObject udpOnly{{QStringLiteral("udp"), true}};
    QJsonObject inboundSettings = udpOnly;
    if (!settings.proxyUser.isEmpty() && !settings.proxyPass.isEmpty()) {
        inboundSettings.insert(QStringLiteral("auth"), QStringLiteral("password"));
        inboundSettings.insert(
            QStringLiteral("accounts"),
            QJsonArray{QJsonObject{{QStringLiteral("user"), settings.proxyUser},
                                   {QStringLiteral("pass"), settings.proxyPass}}});
    }
    // The fixed members are copied in one go; only the settings are inserted.
    const auto fixed = [](const QString &listen) {
        return QJsonObject{
            {QStringLiteral("tag"), CoreTag::MixedIn},
            {QStringLiteral("listen"), listen},
            {QStringLiteral("protocol"), QStringLiteral("mixed")},
            {QStringLiteral("sniffing"), xraySniffing()},
        };
    };
    static const QJsonObject local = fixed(kLoopbackAddress);
    static const QJsonObject lan = fixed(kAnyAddress);
    QJsonObject inbound = settings.allowLan ? lan : local;
    inbound.insert(QStringLiteral("port"), settings.mixedPort);
    inbound.insert(QStringLiteral("settings"), inboundSettings);
    return inbound;
}

QStringList xrayDomainList(const RuleSet &list, bool useGeo)
{
    QStringList matchers = prefixed(QStringLiteral("domain:"), list.domain);
    matchers += prefixed(QStringLiteral("full:"), list.full);
    matchers += prefixed(QStringLiteral("keyword:"), list.keyword);
    matchers += prefixed(QStringLiteral("regexp:"), list.regexp);
    if (useGeo)
        matchers += prefixed(QStringLiteral("geosite:"), list.geosite);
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
        ips += prefixed(QStringLiteral("geoip:"), list.geoip);
    if (!ips.isEmpty())
        rules.append(routingRule("ip", ips, outboundTag));
    return rules;
}

QJsonObject buildXrayLog(const AppSettings &settings)
{
    // One shared object per level.
    static const QHash<QString, QJsonObject> logs = [] {
        QHash<QString, QJsonObject> byLevel;
        for (auto it = xrayLogLevels().cbegin(); it != xrayLogLevels().cend(); ++it)
            byLevel.insert(it.key(), QJsonObject{{QStringLiteral("loglevel"), it.value()}});
        return byLevel;
    }();
    static const QJsonObject fallback{{QStringLiteral("loglevel"), QStringLiteral("warning")}};
    return logs.value(settings.logLevel, fallback);
}

void addXrayStats(QJsonObject &config, const LaunchEnvironment &env)
{
    if (!env.metricsPort)
        return;
    config.insert(QStringLiteral("stats"), QJsonObject());

    config.insert(QStringLiteral("metrics"),
                  QJsonObject{{QStringLiteral("tag"), CoreTag::MetricsOut},
                              {QStringLiteral("listen"), loopbackEndpoint(*env.metricsPort)}});

    const QString systemKey = QStringLiteral("system");
    const QJsonValue given = config.value(QStringLiteral("policy"));
    if (!given.isObject()) {
        // Nothing of the user's to keep (always so for a generated configuration).
        static const QJsonObject counters{
            {systemKey, QJsonObject{{QStringLiteral("statsInboundUplink"), true},
                                    {QStringLiteral("statsInboundDownlink"), true}}}};
        config.insert(QStringLiteral("policy"), counters);
        return;
    }
    QJsonObject policy = given.toObject();
    dedupeFoldedKeys(policy, {systemKey});
    QJsonObject system = policy.value(systemKey).toObject();
    dedupeFoldedKeys(
        system, {QStringLiteral("statsInboundUplink"), QStringLiteral("statsInboundDownlink"),
                 QStringLiteral("statsOutboundUplink"), QStringLiteral("statsOutboundDownlink")});
    system.insert(QStringLiteral("statsInboundUplink"), true);
    system.insert(QStringLiteral("statsInboundDownlink"), true);
    policy.insert(systemKey, system);
    config.insert(QStringLiteral("policy"), policy);
}

QJsonObject buildXrayConfig(const Profile &profile, const AppSettings &settings,
                            const LaunchEnvironment &env,
                            const std::optional<QString> &bindInterface)
{
    const QJsonArray inbounds{buildXrayMixedInbound(settings)};
    QJsonObject config;

    if (profile.custom) {
        const CustomConfig &custom = *profile.custom;
        if (custom.core != CoreXray || custom.kind != CustomConfigKind::Config)
            throw UnsupportedProfile(
                QStringLiteral("Этот профиль запускается только на ядре sing-box"));
        config = custom.json;
        QStringList generatedTags;
        for (const QJsonValue &inbound : inbounds)
            generatedTags.append(inbound.toObject().value(QStringLiteral("tag")).toString());
        trimCustomXrayConfig(config, generatedTags);
        config.insert(QStringLiteral("inbounds"), inbounds);
        config.insert(QStringLiteral("log"), buildXrayLog(settings));
    } else {
        const bool useGeo = env.hasGeoDat;
        const RuleSet block = parseRuleList(settings.rulesBlock);
        const RuleSet proxy = parseRuleList(settings.rulesProxy);
        const RuleSet direct = parseRuleList(settings.rulesDirect);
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
        const QString domainStrategy =
            ipRules ? QStringLiteral("IPIfNonMatch") : QStringLiteral("AsIs");

        // The user's direct domains, then the built-in ones.
        QJsonArray builtIn;
        if (bypassRu) {
            static const QJsonArray lanAndRussian[] = {
                QJsonArray::fromStringList(xrayLanDomains + russianDomainMatchers(false)),
                QJsonArray::fromStringList(xrayLanDomains + russianDomainMatchers(true))};
            builtIn = lanAndRussian[useGeo];
        } else if (!global) {
            builtIn = lanDomainArray();
        }
        const QJsonArray directDomains = stringsBefore(xrayDomainList(direct, useGeo), builtIn);

        config = QJsonObject{
            {QStringLiteral("log"), buildXrayLog(settings)},
            {QStringLiteral("dns"), buildXrayDns(settings, directDomains)},
            {QStringLiteral("inbounds"), inbounds},
            {QStringLiteral("outbounds"), QJsonArray{buildXrayOutbound(profile, CoreTag::Proxy),
                                                     directOutbound(), blockOutbound()}},
            {QStringLiteral("routing"),
             QJsonObject{{QStringLiteral("domainStrategy"), domainStrategy},
                         {QStringLiteral("rules"), rules}}},
        };
    }

    if (bindInterface && !bindInterface->isEmpty())
        bindOutboundsToInterface(config, *bindInterface);
    addXrayStats(config, env);
    return config;
}

} // namespace zorta
