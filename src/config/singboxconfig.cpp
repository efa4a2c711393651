#include "config/singboxconfig.h"

#include "config/blockcache.h"
#include "model/casemap.h"
#include "records/numbers.h"
#include "records/whitespace.h"

#include <QJsonArray>
#include <QSet>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

const QSet<QString> &dnsServerTypes()
{
    static const QSet<QString> types = {u"https"_s, u"h3"_s,  u"tls"_s,
                                        u"quic"_s,  u"tcp"_s, u"udp"_s};
    return types;
}

bool isAsciiAlnum(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

// Length of a leading "<letters or digits>://" scheme when nothing after it breaks the line;
// 0 when there is none.
qsizetype schemePrefixLength(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && isAsciiAlnum(text.at(i)))
        ++i;
    if (i == 0 || !QStringView(text).mid(i).startsWith(u"://"))
        return 0;
    const qsizetype restStart = i + 3;
    for (qsizetype j = restStart; j < text.size(); ++j) {
        if (isLineBreak(text.at(j)))
            return 0;
    }
    return i;
}

QJsonArray toJsonArray(const QStringList &list)
{
    return QJsonArray::fromStringList(list);
}

// Application names as the user entered them, blank entries dropped, order and duplicates kept.
QStringList applicationList(const QStringList &apps)
{
    QStringList list;
    for (const QString &app : apps) {
        const QString name = trimWhitespace(app);
        if (!name.isEmpty())
            list.append(name);
    }
    return list;
}

void appendIfSet(QJsonArray &array, const std::optional<QJsonObject> &rule)
{
    if (rule)
        array.append(*rule);
}

QJsonObject mixedInbound(const AppSettings &settings)
{
    QJsonObject inbound{
        {u"type"_s, u"mixed"_s},
        {u"tag"_s, CoreTag::MixedIn},
        {u"listen"_s, settings.allowLan ? kAnyAddress : kLoopbackAddress},
        {u"listen_port"_s, settings.mixedPort},
    };
    if (!settings.proxyUser.isEmpty() && !settings.proxyPass.isEmpty()) {
        inbound.insert(u"users"_s, QJsonArray{QJsonObject{{u"username"_s, settings.proxyUser},
                                                          {u"password"_s, settings.proxyPass}}});
    }
    return inbound;
}

// The parts every configuration shares are built once and copied: a copy shares the data until
// it is written, where building the same object again costs an allocation per member.
const QJsonObject &sniffRule()
{
    static const QJsonObject rule{{u"action"_s, u"sniff"_s}};
    return rule;
}

const QJsonObject &hijackDnsRule()
{
    static const QJsonObject rule{{u"protocol"_s, u"dns"_s}, {u"action"_s, u"hijack-dns"_s}};
    return rule;
}

const QJsonObject &privateIpRule()
{
    static const QJsonObject rule{{u"ip_is_private"_s, true}, {u"outbound"_s, CoreTag::Direct}};
    return rule;
}

const QJsonObject &directOutbound()
{
    static const QJsonObject outbound{{u"type"_s, u"direct"_s}, {u"tag"_s, CoreTag::Direct}};
    return outbound;
}

const QJsonArray &russianSuffixArray()
{
    static const QJsonArray array = toJsonArray(russianTldSuffixes);
    return array;
}

QJsonObject tunInbound(const AppSettings &settings)
{
    static const QJsonArray addresses[] = {
        QJsonArray{u"172.19.0.1/30"_s}, QJsonArray{u"172.19.0.1/30"_s, u"fdfe:dcba:9876::1/126"_s}};
    // The fixed members are copied in one go; only the settings are inserted.
    static const QJsonObject fixed{
        {u"type"_s, u"tun"_s},
        {u"tag"_s, CoreTag::TunIn},
        {u"interface_name"_s, kTunInterfaceName},
        {u"auto_route"_s, true},
        {u"strict_route"_s, true},
    };
    QJsonObject inbound = fixed;
    inbound.insert(u"address"_s, addresses[settings.ipv6]);
    inbound.insert(u"mtu"_s, settings.tunMtu);
    inbound.insert(u"stack"_s, settings.tunStack);
    return inbound;
}

QJsonObject logObject(const QString &level)
{
    const bool known =
        level == LogLevel::Debug || level == LogLevel::Info || level == LogLevel::Error;
    return QJsonObject{{u"level"_s, known ? level : LogLevel::Warn}, {u"timestamp"_s, true}};
}

} // namespace

UserRuleSets parseUserRuleSets(const AppSettings &settings)
{
    return {parseRuleList(settings.rulesDirect), parseRuleList(settings.rulesProxy),
            parseRuleList(settings.rulesBlock)};
}

std::optional<QJsonObject> singboxRuleFromList(const RuleSet &list, const QJsonObject &extra)
{
    QJsonObject rule;
    const auto addList = [&rule](const char *key, const QStringList &entries) {
        if (!entries.isEmpty())
            rule.insert(QLatin1String(key), toJsonArray(entries));
    };
    addList("domain", list.full);
    addList("domain_suffix", list.domain);
    addList("domain_keyword", list.keyword);
    addList("domain_regex", list.regexp);
    addList("ip_cidr", list.ip);
    if (rule.isEmpty())
        return std::nullopt;
    for (auto it = extra.begin(); it != extra.end(); ++it)
        rule.insert(it.key(), it.value());
    return rule;
}

QJsonObject buildSingboxDnsServer(const QString &url, const QString &tag,
                                  const std::optional<QString> &detour)
{
    const QString text = trimWhitespace(url);
    if (text.isEmpty() || text == QLatin1String("local") || text == QLatin1String("localhost")) {
        const auto local = [](const QString &name) {
            return QJsonObject{{u"type"_s, u"local"_s}, {u"tag"_s, name}};
        };
        static const QJsonObject localDirect = local(CoreTag::DnsDirect);
        return tag == CoreTag::DnsDirect ? localDirect : local(tag);
    }

    QString type = u"udp"_s;
    QString rest = text;
    if (const qsizetype schemeLength = schemePrefixLength(text); schemeLength > 0) {
        const QString scheme = toLowerInvariant(text.left(schemeLength));
        if (dnsServerTypes().contains(scheme))
            type = scheme;
        rest = text.mid(schemeLength + 3);
    }

    QString path;
    if (const qsizetype slash = rest.indexOf(QLatin1Char('/')); slash >= 0) {
        path = rest.mid(slash);
        rest.truncate(slash);
    }

    QString host;
    std::optional<QString> portText;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0) {
            host = rest.mid(1);
        } else {
            host = rest.mid(1, close - 1);
            // The character right after ']' stands where the ':' belongs; it is not checked.
            if (close + 2 < rest.size())
                portText = rest.mid(close + 2);
        }
    } else if (rest.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = rest.indexOf(QLatin1Char(':'));
        host = rest.left(colon);
        portText = rest.mid(colon + 1);
    } else {
        host = rest;
    }

    QJsonObject server{{u"type"_s, type}, {u"tag"_s, tag}, {u"server"_s, host}};
    if (portText) {
        if (const std::optional<qint64> port = parseInt64(*portText))
            server.insert(u"server_port"_s, QJsonValue(*port));
    }
    if ((type == QLatin1String("https") || type == QLatin1String("h3")) && !path.isEmpty() &&
        path != QLatin1String("/dns-query")) {
        server.insert(u"path"_s, path);
    }
    if (detour)
        server.insert(u"detour"_s, *detour);
    return server;
}

namespace {

// Everything of a configuration but its outbounds and endpoints, made from the options alone.
QJsonObject optionBlocks(const SingboxOptions &options)
{
    const AppSettings &settings = options.settings;
    const LaunchEnvironment &env = options.env;

    const auto [direct, proxy, block] = parseUserRuleSets(settings);
    const bool global = settings.routing == RoutingMode::Global;
    const bool bypassRu = settings.routing == RoutingMode::BypassRu;

    // Local rule-set files: only the Russian bypass reads them, and only those that exist.
    QJsonArray ruleSets;
    QStringList loadedTags;
    if (bypassRu) {
        for (const QString &tag : {CoreTag::GeoipRu, CoreTag::GeositeCategoryRu}) {
            const auto file = env.ruleSetFiles.constFind(tag);
            if (file == env.ruleSetFiles.constEnd())
                continue;
            const auto fixed = [](const QString &name) {
                return QJsonObject{
                    {u"type"_s, u"local"_s}, {u"tag"_s, name}, {u"format"_s, u"binary"_s}};
            };
            static const QJsonObject geoip = fixed(CoreTag::GeoipRu);
            static const QJsonObject geosite = fixed(CoreTag::GeositeCategoryRu);
            QJsonObject ruleSet = tag == CoreTag::GeoipRu ? geoip : geosite;
            ruleSet.insert(u"path"_s, file.value());
            ruleSets.append(ruleSet);
            loadedTags.append(tag);
        }
    }

    QJsonArray inbounds;
    if (options.mixedInbound)
        inbounds.append(mixedInbound(settings));
    if (options.tun)
        inbounds.append(tunInbound(settings));

    const QStringList apps = applicationList(settings.apps);
    const bool perAppRouting =
        options.tun && settings.appMode != AppRoutingMode::All && !apps.isEmpty();

    QJsonArray routeRules;
    routeRules.append(sniffRule());
    if (!options.directProcesses.isEmpty()) {
        routeRules.append(QJsonObject{{u"process_name"_s, toJsonArray(options.directProcesses)},
                                      {u"outbound"_s, CoreTag::Direct}});
    }
    routeRules.append(hijackDnsRule());
    if (perAppRouting) {
        // "include" lists the applications that use the connection: everything else goes direct.
        QJsonObject appRule{{u"process_name"_s, toJsonArray(apps)}};
        if (settings.appMode == AppRoutingMode::Include)
            appRule.insert(u"invert"_s, true);
        appRule.insert(u"outbound"_s, CoreTag::Direct);
        routeRules.append(appRule);
    }
    static const QJsonObject reject{{u"action"_s, u"reject"_s}};
    static const QJsonObject toProxy{{u"outbound"_s, CoreTag::Proxy}};
    static const QJsonObject toDirect{{u"outbound"_s, CoreTag::Direct}};
    appendIfSet(routeRules, singboxRuleFromList(block, reject));
    appendIfSet(routeRules, singboxRuleFromList(proxy, toProxy));
    appendIfSet(routeRules, singboxRuleFromList(direct, toDirect));
    if (!global) {
        routeRules.append(privateIpRule());
    }
    if (bypassRu) {
        QJsonObject rule{{u"domain_suffix"_s, russianSuffixArray()},
                         {u"outbound"_s, CoreTag::Direct}};
        if (!loadedTags.isEmpty())
            rule.insert(u"rule_set"_s, toJsonArray(loadedTags));
        routeRules.append(rule);
    }

    QJsonArray dnsRules;
    if (!options.directDnsDomains.isEmpty()) {
        dnsRules.append(QJsonObject{{u"domain"_s, toJsonArray(options.directDnsDomains)},
                                    {u"server"_s, CoreTag::DnsDirect}});
    }
    if (perAppRouting && settings.appMode == AppRoutingMode::Exclude) {
        dnsRules.append(
            QJsonObject{{u"process_name"_s, toJsonArray(apps)}, {u"server"_s, CoreTag::DnsDirect}});
    }
    if (!direct.full.isEmpty() || !direct.domain.isEmpty() || !direct.keyword.isEmpty()) {
        QJsonObject rule{{u"server"_s, CoreTag::DnsDirect}};
        if (!direct.full.isEmpty())
            rule.insert(u"domain"_s, toJsonArray(direct.full));
        if (!direct.domain.isEmpty())
            rule.insert(u"domain_suffix"_s, toJsonArray(direct.domain));
        if (!direct.keyword.isEmpty())
            rule.insert(u"domain_keyword"_s, toJsonArray(direct.keyword));
        dnsRules.append(rule);
    }
    if (bypassRu) {
        QJsonObject rule{{u"domain_suffix"_s, russianSuffixArray()},
                         {u"server"_s, CoreTag::DnsDirect}};
        if (loadedTags.contains(CoreTag::GeositeCategoryRu))
            rule.insert(u"rule_set"_s, QJsonArray{CoreTag::GeositeCategoryRu});
        dnsRules.append(rule);
    }

    const auto fixedDns = [](const QString &strategy) {
        return QJsonObject{{u"final"_s, CoreTag::DnsRemote}, {u"strategy"_s, strategy}};
    };
    static const QJsonObject ipv4Dns = fixedDns(u"ipv4_only"_s);
    static const QJsonObject ipv6Dns = fixedDns(u"prefer_ipv4"_s);
    QJsonObject dns = settings.ipv6 ? ipv6Dns : ipv4Dns;
    dns.insert(
        u"servers"_s,
        QJsonArray{buildSingboxDnsServer(settings.dnsRemote, CoreTag::DnsRemote, CoreTag::Proxy),
                   buildSingboxDnsServer(settings.dnsDirect, CoreTag::DnsDirect, std::nullopt)});
    if (!dnsRules.isEmpty())
        dns.insert(u"rules"_s, dnsRules);

    static const QJsonObject fixedRoute{
        {u"final"_s, CoreTag::Proxy},
        {u"auto_detect_interface"_s, true},
        {u"default_domain_resolver"_s, CoreTag::DnsDirect},
    };
    QJsonObject route = fixedRoute;
    route.insert(u"rules"_s, routeRules);
    if (!ruleSets.isEmpty())
        route.insert(u"rule_set"_s, ruleSets);

    const QJsonObject log = logObject(settings.logLevel);

    QJsonObject config{
        {u"log"_s, log},
        {u"dns"_s, dns},
        {u"inbounds"_s, inbounds},
        {u"route"_s, route},
    };
    if (env.clashPort) {
        config.insert(
            u"experimental"_s,
            QJsonObject{{u"clash_api"_s,
                         QJsonObject{{u"external_controller"_s, loopbackEndpoint(*env.clashPort)},
                                     {u"secret"_s, env.clashSecret.value_or(QString())}}}});
    }
    return config;
}

} // namespace

QJsonObject buildSingboxConfig(const SingboxOutboundSet &outbounds, const SingboxOptions &options)
{
    thread_local BlockCache<SingboxOptions> blocks;
    QJsonObject config = blocks.get(options, [&] { return optionBlocks(options); });
    QJsonArray allOutbounds = outbounds.outbounds;
    allOutbounds.append(directOutbound());
    config.insert(u"outbounds"_s, allOutbounds);
    if (!outbounds.endpoints.isEmpty())
        config.insert(u"endpoints"_s, outbounds.endpoints);
    return config;
}

} // namespace zorta
