#include "config/singboxconfig.h"

#include "records/jsontext.h"

#include <QJsonArray>
#include <QSet>

namespace zorta {

namespace {

const QSet<QString> &dnsServerTypes()
{
    static const QSet<QString> types = {QStringLiteral("https"), QStringLiteral("h3"),
                                        QStringLiteral("tls"),   QStringLiteral("quic"),
                                        QStringLiteral("tcp"),   QStringLiteral("udp")};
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
        {QStringLiteral("type"), QStringLiteral("mixed")},
        {QStringLiteral("tag"), CoreTag::MixedIn},
        {QStringLiteral("listen"), settings.allowLan ? kAnyAddress : kLoopbackAddress},
        {QStringLiteral("listen_port"), settings.mixedPort},
    };
    if (!settings.proxyUser.isEmpty() && !settings.proxyPass.isEmpty()) {
        inbound.insert(QStringLiteral("users"),
                       QJsonArray{QJsonObject{{QStringLiteral("username"), settings.proxyUser},
                                              {QStringLiteral("password"), settings.proxyPass}}});
    }
    return inbound;
}

// The parts every configuration shares are built once and copied: a copy shares the data until
// it is written, where building the same object again costs an allocation per member.
const QJsonObject &sniffRule()
{
    static const QJsonObject rule{{QStringLiteral("action"), QStringLiteral("sniff")}};
    return rule;
}

const QJsonObject &hijackDnsRule()
{
    static const QJsonObject rule{{QStringLiteral("protocol"), QStringLiteral("dns")},
                                  {QStringLiteral("action"), QStringLiteral("hijack-dns")}};
    return rule;
}

const QJsonObject &privateIpRule()
{
    static const QJsonObject rule{{QStringLiteral("ip_is_private"), true},
                                  {QStringLiteral("outbound"), CoreTag::Direct}};
    return rule;
}

const QJsonObject &directOutbound()
{
    static const QJsonObject outbound{{QStringLiteral("type"), QStringLiteral("direct")},
                                      {QStringLiteral("tag"), CoreTag::Direct}};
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
        QJsonArray{QStringLiteral("172.19.0.1/30")},
        QJsonArray{QStringLiteral("172.19.0.1/30"), QStringLiteral("fdfe:dcba:9876::1/126")}};
    // The fixed members are copied in one go; only the settings are inserted.
    static const QJsonObject fixed{
        {QStringLiteral("type"), QStringLiteral("tun")},
        {QStringLiteral("tag"), CoreTag::TunIn},
        {QStringLiteral("interface_name"), kTunInterfaceName},
        {QStringLiteral("auto_route"), true},
        {QStringLiteral("strict_route"), true},
    };
    QJsonObject inbound = fixed;
    inbound.insert(QStringLiteral("address"), addresses[settings.ipv6]);
    inbound.insert(QStringLiteral("mtu"), settings.tunMtu);
    inbound.insert(QStringLiteral("stack"), settings.tunStack);
    return inbound;
}

const QJsonObject &logObject(const QString &level)
{
    const auto make = [](const QString &name) {
        return QJsonObject{{QStringLiteral("level"), name}, {QStringLiteral("timestamp"), true}};
    };
    static const QJsonObject debug = make(LogLevel::Debug), info = make(LogLevel::Info),
                             warn = make(LogLevel::Warn), error = make(LogLevel::Error);
    if (level == LogLevel::Debug)
        return debug;
    if (level == LogLevel::Info)
        return info;
    if (level == LogLevel::Error)
        return error;
    return warn;
}

} // namespace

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
            return QJsonObject{{QStringLiteral("type"), QStringLiteral("local")},
                               {QStringLiteral("tag"), name}};
        };
        static const QJsonObject localDirect = local(CoreTag::DnsDirect);
        return tag == CoreTag::DnsDirect ? localDirect : local(tag);
    }

    QString type = QStringLiteral("udp");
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

    QJsonObject server{{QStringLiteral("type"), type},
                       {QStringLiteral("tag"), tag},
                       {QStringLiteral("server"), host}};
    if (portText) {
        if (const std::optional<qint64> port = parseInt64(*portText))
            server.insert(QStringLiteral("server_port"), QJsonValue(*port));
    }
    if ((type == QLatin1String("https") || type == QLatin1String("h3")) && !path.isEmpty() &&
        path != QLatin1String("/dns-query")) {
        server.insert(QStringLiteral("path"), path);
    }
    if (detour)
        server.insert(QStringLiteral("detour"), *detour);
    return server;
}

QJsonObject buildSingboxConfig(const SingboxOutboundSet &outbounds, const SingboxOptions &options)
{
    const AppSettings &settings = options.settings;
    const LaunchEnvironment &env = options.env;

    const RuleSet direct = parseRuleList(settings.rulesDirect);
    const RuleSet proxy = parseRuleList(settings.rulesProxy);
    const RuleSet block = parseRuleList(settings.rulesBlock);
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
                return QJsonObject{{QStringLiteral("type"), QStringLiteral("local")},
                                   {QStringLiteral("tag"), name},
                                   {QStringLiteral("format"), QStringLiteral("binary")}};
            };
            static const QJsonObject geoip = fixed(CoreTag::GeoipRu);
            static const QJsonObject geosite = fixed(CoreTag::GeositeCategoryRu);
            QJsonObject ruleSet = tag == CoreTag::GeoipRu ? geoip : geosite;
            ruleSet.insert(QStringLiteral("path"), file.value());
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
        routeRules.append(
            QJsonObject{{QStringLiteral("process_name"), toJsonArray(options.directProcesses)},
                        {QStringLiteral("outbound"), CoreTag::Direct}});
    }
    routeRules.append(hijackDnsRule());
    if (perAppRouting) {
        // "include" lists the applications that use the connection: everything else goes direct.
        QJsonObject appRule{{QStringLiteral("process_name"), toJsonArray(apps)}};
        if (settings.appMode == AppRoutingMode::Include)
            appRule.insert(QStringLiteral("invert"), true);
        appRule.insert(QStringLiteral("outbound"), CoreTag::Direct);
        routeRules.append(appRule);
    }
    static const QJsonObject reject{{QStringLiteral("action"), QStringLiteral("reject")}};
    static const QJsonObject toProxy{{QStringLiteral("outbound"), CoreTag::Proxy}};
    static const QJsonObject toDirect{{QStringLiteral("outbound"), CoreTag::Direct}};
    appendIfSet(routeRules, singboxRuleFromList(block, reject));
    appendIfSet(routeRules, singboxRuleFromList(proxy, toProxy));
    appendIfSet(routeRules, singboxRuleFromList(direct, toDirect));
    if (!global) {
        routeRules.append(privateIpRule());
    }
    if (bypassRu) {
        // One shared rule per set of loaded rule sets.
        const auto ruRule = [](const QStringList &tags) {
            QJsonObject rule{{QStringLiteral("domain_suffix"), russianSuffixArray()},
                             {QStringLiteral("outbound"), CoreTag::Direct}};
            if (!tags.isEmpty())
                rule.insert(QStringLiteral("rule_set"), toJsonArray(tags));
            return rule;
        };
        static const QJsonObject ruRules[] = {
            ruRule({}), ruRule({CoreTag::GeoipRu}), ruRule({CoreTag::GeositeCategoryRu}),
            ruRule({CoreTag::GeoipRu, CoreTag::GeositeCategoryRu})};
        const int loaded = (loadedTags.contains(CoreTag::GeoipRu) ? 1 : 0) |
                           (loadedTags.contains(CoreTag::GeositeCategoryRu) ? 2 : 0);
        routeRules.append(ruRules[loaded]);
    }

    QJsonArray dnsRules;
    if (!options.directDnsDomains.isEmpty()) {
        dnsRules.append(
            QJsonObject{{QStringLiteral("domain"), toJsonArray(options.directDnsDomains)},
                        {QStringLiteral("server"), CoreTag::DnsDirect}});
    }
    if (perAppRouting && settings.appMode == AppRoutingMode::Exclude) {
        dnsRules.append(QJsonObject{{QStringLiteral("process_name"), toJsonArray(apps)},
                                    {QStringLiteral("server"), CoreTag::DnsDirect}});
    }
    if (!direct.full.isEmpty() || !direct.domain.isEmpty() || !direct.keyword.isEmpty()) {
        QJsonObject rule{{QStringLiteral("server"), CoreTag::DnsDirect}};
        if (!direct.full.isEmpty())
            rule.insert(QStringLiteral("domain"), toJsonArray(direct.full));
        if (!direct.domain.isEmpty())
            rule.insert(QStringLiteral("domain_suffix"), toJsonArray(direct.domain));
        if (!direct.keyword.isEmpty())
            rule.insert(QStringLiteral("domain_keyword"), toJsonArray(direct.keyword));
        dnsRules.append(rule);
    }
    if (bypassRu) {
        const auto ruRule = [](bool geosite) {
            QJsonObject rule{{QStringLiteral("domain_suffix"), russianSuffixArray()},
                             {QStringLiteral("server"), CoreTag::DnsDirect}};
            if (geosite)
                rule.insert(QStringLiteral("rule_set"), QJsonArray{CoreTag::GeositeCategoryRu});
            return rule;
        };
        static const QJsonObject ruRules[] = {ruRule(false), ruRule(true)};
        dnsRules.append(ruRules[loadedTags.contains(CoreTag::GeositeCategoryRu)]);
    }

    const auto fixedDns = [](const QString &strategy) {
        return QJsonObject{{QStringLiteral("final"), CoreTag::DnsRemote},
                           {QStringLiteral("strategy"), strategy}};
    };
    static const QJsonObject ipv4Dns = fixedDns(QStringLiteral("ipv4_only"));
    static const QJsonObject ipv6Dns = fixedDns(QStringLiteral("prefer_ipv4"));
    QJsonObject dns = settings.ipv6 ? ipv6Dns : ipv4Dns;
    dns.insert(
        QStringLiteral("servers"),
        QJsonArray{buildSingboxDnsServer(settings.dnsRemote, CoreTag::DnsRemote, CoreTag::Proxy),
                   buildSingboxDnsServer(settings.dnsDirect, CoreTag::DnsDirect, std::nullopt)});
    if (!dnsRules.isEmpty())
        dns.insert(QStringLiteral("rules"), dnsRules);

    QJsonArray allOutbounds = outbounds.outbounds;
    allOutbounds.append(directOutbound());

    static const QJsonObject fixedRoute{
        {QStringLiteral("final"), CoreTag::Proxy},
        {QStringLiteral("auto_detect_interface"), true},
        {QStringLiteral("default_domain_resolver"), CoreTag::DnsDirect},
    };
    QJsonObject route = fixedRoute;
    route.insert(QStringLiteral("rules"), routeRules);
    if (!ruleSets.isEmpty())
        route.insert(QStringLiteral("rule_set"), ruleSets);

    const QJsonObject &log = logObject(settings.logLevel);

    QJsonObject config{
        {QStringLiteral("log"), log},           {QStringLiteral("dns"), dns},
        {QStringLiteral("inbounds"), inbounds}, {QStringLiteral("outbounds"), allOutbounds},
        {QStringLiteral("route"), route},
    };
    if (!outbounds.endpoints.isEmpty())
        config.insert(QStringLiteral("endpoints"), outbounds.endpoints);
    if (env.clashPort) {
        config.insert(QStringLiteral("experimental"),
                      QJsonObject{{QStringLiteral("clash_api"),
                                   QJsonObject{{QStringLiteral("external_controller"),
                                                loopbackEndpoint(*env.clashPort)},
                                               {QStringLiteral("secret"),
                                                env.clashSecret.value_or(QString())}}}});
    }
    return config;
}

} // namespace zorta
