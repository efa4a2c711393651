#include "config/singboxconfig.h"

#include "model/jsontext.h"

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

const QSet<QString> &singboxLogLevels()
{
    static const QSet<QString> levels = {LogLevel::Debug, LogLevel::Info, LogLevel::Warn,
                                         LogLevel::Error};
    return levels;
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

QJsonObject tunInbound(const AppSettings &settings)
{
    QJsonArray addresses{QStringLiteral("172.19.0.1/30")};
    if (settings.ipv6)
        addresses.append(QStringLiteral("fdfe:dcba:9876::1/126"));
    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("tun")},
        {QStringLiteral("tag"), CoreTag::TunIn},
        {QStringLiteral("interface_name"), kTunInterfaceName},
        {QStringLiteral("address"), addresses},
        {QStringLiteral("mtu"), settings.tunMtu},
        {QStringLiteral("auto_route"), true},
        {QStringLiteral("strict_route"), true},
        {QStringLiteral("stack"), settings.tunStack},
    };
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
    if (text.isEmpty() || text == QLatin1String("local") || text == QLatin1String("localhost"))
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("local")},
                           {QStringLiteral("tag"), tag}};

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
            ruleSets.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("local")},
                                        {QStringLiteral("tag"), tag},
                                        {QStringLiteral("format"), QStringLiteral("binary")},
                                        {QStringLiteral("path"), file.value()}});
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
    routeRules.append(QJsonObject{{QStringLiteral("action"), QStringLiteral("sniff")}});
    if (!options.directProcesses.isEmpty()) {
        routeRules.append(
            QJsonObject{{QStringLiteral("process_name"), toJsonArray(options.directProcesses)},
                        {QStringLiteral("outbound"), CoreTag::Direct}});
    }
    routeRules.append(QJsonObject{{QStringLiteral("protocol"), QStringLiteral("dns")},
                                  {QStringLiteral("action"), QStringLiteral("hijack-dns")}});
    if (perAppRouting) {
        // "include" lists the applications that use the connection: everything else goes direct.
        QJsonObject appRule{{QStringLiteral("process_name"), toJsonArray(apps)}};
        if (settings.appMode == AppRoutingMode::Include)
            appRule.insert(QStringLiteral("invert"), true);
        appRule.insert(QStringLiteral("outbound"), CoreTag::Direct);
        routeRules.append(appRule);
    }
    appendIfSet(routeRules,
                singboxRuleFromList(block, {{QStringLiteral("action"), QStringLiteral("reject")}}));
    appendIfSet(routeRules,
                singboxRuleFromList(proxy, {{QStringLiteral("outbound"), CoreTag::Proxy}}));
    appendIfSet(routeRules,
                singboxRuleFromList(direct, {{QStringLiteral("outbound"), CoreTag::Direct}}));
    if (!global) {
        routeRules.append(QJsonObject{{QStringLiteral("ip_is_private"), true},
                                      {QStringLiteral("outbound"), CoreTag::Direct}});
    }
    if (bypassRu) {
        QJsonObject ruRule{{QStringLiteral("domain_suffix"), toJsonArray(russianTldSuffixes)},
                           {QStringLiteral("outbound"), CoreTag::Direct}};
        if (!loadedTags.isEmpty())
            ruRule.insert(QStringLiteral("rule_set"), toJsonArray(loadedTags));
        routeRules.append(ruRule);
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
        QJsonObject rule{{QStringLiteral("domain_suffix"), toJsonArray(russianTldSuffixes)},
                         {QStringLiteral("server"), CoreTag::DnsDirect}};
        if (loadedTags.contains(CoreTag::GeositeCategoryRu))
            rule.insert(QStringLiteral("rule_set"), QJsonArray{CoreTag::GeositeCategoryRu});
        dnsRules.append(rule);
    }

    QJsonObject dns{
        {QStringLiteral("servers"),
         QJsonArray{buildSingboxDnsServer(settings.dnsRemote, CoreTag::DnsRemote, CoreTag::Proxy),
                    buildSingboxDnsServer(settings.dnsDirect, CoreTag::DnsDirect, std::nullopt)}},
        {QStringLiteral("final"), CoreTag::DnsRemote},
        {QStringLiteral("strategy"),
         settings.ipv6 ? QStringLiteral("prefer_ipv4") : QStringLiteral("ipv4_only")},
    };
    if (!dnsRules.isEmpty())
        dns.insert(QStringLiteral("rules"), dnsRules);

    QJsonArray allOutbounds = outbounds.outbounds;
    allOutbounds.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("direct")},
                                    {QStringLiteral("tag"), CoreTag::Direct}});

    QJsonObject route{
        {QStringLiteral("rules"), routeRules},
        {QStringLiteral("final"), CoreTag::Proxy},
        {QStringLiteral("auto_detect_interface"), true},
        {QStringLiteral("default_domain_resolver"), CoreTag::DnsDirect},
    };
    if (!ruleSets.isEmpty())
        route.insert(QStringLiteral("rule_set"), ruleSets);

    const QJsonObject log{
        {QStringLiteral("level"),
         singboxLogLevels().contains(settings.logLevel) ? settings.logLevel : LogLevel::Warn},
        {QStringLiteral("timestamp"), true},
    };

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
