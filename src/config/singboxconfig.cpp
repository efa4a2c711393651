/*
 * Builds a sing-box configuration in two steps. Everything that depends on the options alone (log,
 * inbounds, route, DNS, Clash API) is appended to one JSON text, parsed into an object and kept in
 * a per-thread cache; the profile's outbounds and endpoints are then inserted into the caller's
 * own copy. The write helpers share one JsonTextWriter, so the order of calls is the order of the
 * text, and each object or array opened must be closed before the next sibling. Route and DNS
 * rules are made from the same user lists and must agree on what goes direct.
 */
#include "config/singboxconfig.h"

#include "config/blockcache.h"
#include "config/jsontextwriter.h"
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
    // Plain ASCII ranges on purpose: QChar's own letter test would also accept letters of other
    // alphabets.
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

// The outbound that rules tagged CoreTag::Direct refer to; buildSingboxConfig appends it to the
// outbounds of each configuration.
const QJsonObject &directOutbound()
{
    static const QJsonObject outbound{{u"type"_s, u"direct"_s}, {u"tag"_s, CoreTag::Direct}};
    return outbound;
}

void writeMixedInbound(JsonTextWriter &out, const AppSettings &settings)
{
    out.beginObject().member("type"_L1, "mixed"_L1).member("tag"_L1, CoreTag::MixedIn);
    // Other machines can reach the port only when the user allowed the LAN.
    out.member("listen"_L1, settings.allowLan ? kAnyAddress : kLoopbackAddress);
    out.member("listen_port"_L1, settings.mixedPort);
    // Credentials are written only as a pair; with either one empty the inbound asks for none.
    if (!settings.proxyUser.isEmpty() && !settings.proxyPass.isEmpty()) {
        out.key("users"_L1).beginArray().beginObject();
        out.member("username"_L1, settings.proxyUser).member("password"_L1, settings.proxyPass);
        out.endObject().endArray();
    }
    out.endObject();
}

void writeTunInbound(JsonTextWriter &out, const AppSettings &settings)
{
    // The fragment holds members without the surrounding braces, so it can be put inside an object
    // that then goes on with members that vary.
    static const QByteArray fixed = JsonTextWriter::prewritten([](JsonTextWriter &fixedOut) {
        fixedOut.member("type"_L1, "tun"_L1).member("tag"_L1, CoreTag::TunIn);
        fixedOut.member("interface_name"_L1, kTunInterfaceName);
        fixedOut.member("auto_route"_L1, true).member("strict_route"_L1, true);
    });
    out.beginObject().raw(fixed);
    out.key("address"_L1).beginArray().string("172.19.0.1/30"_L1);
    // The interface gets an IPv6 address only with IPv6 enabled, in step with the DNS strategy
    // chosen in optionBlocks.
    if (settings.ipv6)
        out.string("fdfe:dcba:9876::1/126"_L1);
    out.endArray();
    out.member("mtu"_L1, settings.tunMtu).member("stack"_L1, settings.tunStack).endObject();
}

void writeLog(JsonTextWriter &out, const QString &level)
{
    out.beginObject();
    // A level other than these three, including an unknown one, is written as a warning level.
    if (level == LogLevel::Debug || level == LogLevel::Info || level == LogLevel::Error)
        out.member("level"_L1, level);
    else
        out.member("level"_L1, LogLevel::Warn);
    out.member("timestamp"_L1, true).endObject();
}

// The rule matching the list's domains and IP ranges, without its closing brace; false (with
// nothing written) when the list holds nothing sing-box can match.
bool openRuleFromList(JsonTextWriter &out, const RuleSet &list)
{
    // Checked before anything is written, so an empty list leaves the rules array untouched. A
    // rule with an action but no condition would not be limited to anything.
    if (list.full.isEmpty() && list.domain.isEmpty() && list.keyword.isEmpty() &&
        list.regexp.isEmpty() && list.ip.isEmpty()) {
        return false;
    }
    const auto addList = [&out](QLatin1StringView key, const QStringList &entries) {
        if (!entries.isEmpty())
            out.key(key).beginArray().strings(entries).endArray();
    };
    // sing-box treats the domain and IP conditions of one rule as alternatives, so a single rule
    // covers the whole list. An entry of list.domain, such as "example.com", becomes a suffix and
    // covers its subdomains as well, while list.full matches exact names only.
    out.beginObject();
    addList("domain"_L1, list.full);
    addList("domain_suffix"_L1, list.domain);
    addList("domain_keyword"_L1, list.keyword);
    addList("domain_regex"_L1, list.regexp);
    addList("ip_cidr"_L1, list.ip);
    return true;
}

// The rule from the list with one more member, a string.
void writeRuleFromList(JsonTextWriter &out, const RuleSet &list, QLatin1StringView key,
                       QStringView value)
{
    // On false no brace was opened, so none may be closed.
    if (openRuleFromList(out, list))
        out.member(key, value).endObject();
}

// The route rule and the DNS rule of the Russian bypass; the rule set members name the loaded
// rule sets.
void writeRussianRouteRule(JsonTextWriter &out, bool geoip, bool geosite)
{
    static const QByteArray suffixes = JsonTextWriter::prewritten([](JsonTextWriter &fixedOut) {
        fixedOut.key("domain_suffix"_L1).beginArray().strings(russianTldSuffixes).endArray();
    });
    out.beginObject().raw(suffixes).member("outbound"_L1, CoreTag::Direct);
    // The rule set adds alternatives to the suffixes rather than narrowing them. A tag may be
    // named here only if optionBlocks also defines it under "rule_set".
    if (geoip || geosite) {
        out.key("rule_set"_L1).beginArray();
        if (geoip)
            out.string(CoreTag::GeoipRu);
        if (geosite)
            out.string(CoreTag::GeositeCategoryRu);
        out.endArray();
    }
    out.endObject();
}

// Takes no geoip flag: a DNS rule picks the server by the name asked for, before there is an
// address to compare.
void writeRussianDnsRule(JsonTextWriter &out, bool geosite)
{
    static const QByteArray suffixes = JsonTextWriter::prewritten([](JsonTextWriter &fixedOut) {
        fixedOut.key("domain_suffix"_L1).beginArray().strings(russianTldSuffixes).endArray();
    });
    out.beginObject().raw(suffixes).member("server"_L1, CoreTag::DnsDirect);
    if (geosite)
        out.key("rule_set"_L1).beginArray().string(CoreTag::GeositeCategoryRu).endArray();
    out.endObject();
}

void writeDnsServer(JsonTextWriter &out, const QString &url, const QString &tag,
                    const std::optional<QString> &detour)
{
    const QString text = trimWhitespace(url);
    // The system resolver takes no address, port or detour, so the function ends here and a given
    // detour is not written.
    if (text.isEmpty() || text == QLatin1String("local") || text == QLatin1String("localhost")) {
        out.beginObject().member("type"_L1, "local"_L1).member("tag"_L1, tag).endObject();
        return;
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
    // The path is cut off before the host is read, so that a colon in it is not taken for the port
    // separator. It keeps its leading slash.
    if (const qsizetype slash = rest.indexOf(QLatin1Char('/')); slash >= 0) {
        path = rest.mid(slash);
        rest.truncate(slash);
    }

    QString host;
    std::optional<QString> portText;
    // From "[2001:db8::1]:8443" the bracket closes at index 12; the host is the 11 characters
    // between the brackets and the port text starts at index 14.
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
        // Only a single colon separates a port. A bare IPv6 address such as "2001:db8::1" has
        // several and falls to the last branch, which keeps it whole as the host.
        const qsizetype colon = rest.indexOf(QLatin1Char(':'));
        host = rest.left(colon);
        portText = rest.mid(colon + 1);
    } else {
        host = rest;
    }

    out.beginObject().member("type"_L1, type).member("tag"_L1, tag).member("server"_L1, host);
    if (portText) {
        // A port that does not parse is left out, and sing-box then uses the default of the server
        // type.
        if (const std::optional<qint64> port = parseInt64(*portText))
            out.member("server_port"_L1, *port);
    }
    // Only the HTTP-based types have a path, and "/dns-query" is already sing-box's default.
    if ((type == QLatin1String("https") || type == QLatin1String("h3")) && !path.isEmpty() &&
        path != QLatin1String("/dns-query")) {
        out.member("path"_L1, path);
    }
    if (detour)
        out.member("detour"_L1, *detour);
    out.endObject();
}

} // namespace

std::optional<QJsonObject> singboxRuleFromList(const RuleSet &list, const QJsonObject &extra)
{
    JsonTextWriter out;
    // With nothing to match there is no rule, even if extra has members.
    if (!openRuleFromList(out, list))
        return std::nullopt;
    // Written after the list's members, extra's members replace those of the same name.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        out.key(it.key()).json(it.value());
    out.endObject();
    return out.toObject();
}

QJsonObject buildSingboxDnsServer(const QString &url, const QString &tag,
                                  const std::optional<QString> &detour)
{
    JsonTextWriter out;
    writeDnsServer(out, url, tag, detour);
    return out.toObject();
}

UserRuleSets parseUserRuleSets(const AppSettings &settings)
{
    // The order direct, proxy, block matters: optionBlocks unpacks the result by position, so a
    // swap would silently exchange the lists.
    return {parseRuleList(settings.rulesDirect), parseRuleList(settings.rulesProxy),
            parseRuleList(settings.rulesBlock)};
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
    const auto geoipFile = env.ruleSetFiles.constFind(CoreTag::GeoipRu);
    const auto geositeFile = env.ruleSetFiles.constFind(CoreTag::GeositeCategoryRu);
    // These flags also guard the iterators: value() is called below only where a flag is true, and
    // thus never on the end iterator.
    const bool geoip = bypassRu && geoipFile != env.ruleSetFiles.constEnd();
    const bool geosite = bypassRu && geositeFile != env.ruleSetFiles.constEnd();

    // Per-application routing needs TUN mode and at least one name left after trimming; otherwise
    // no process rule is written for the applications.
    const QStringList apps = applicationList(settings.apps);
    const bool perAppRouting =
        options.tun && settings.appMode != AppRoutingMode::All && !apps.isEmpty();

    JsonTextWriter out;
    out.beginObject();
    out.key("log"_L1);
    writeLog(out, settings.logLevel);

    out.key("inbounds"_L1).beginArray();
    if (options.mixedInbound)
        writeMixedInbound(out, settings);
    if (options.tun)
        writeTunInbound(out, settings);
    out.endArray();

    out.key("route"_L1).beginObject();
    // Traffic that no rule below claims goes to the proxy.
    out.member("final"_L1, CoreTag::Proxy).member("auto_detect_interface"_L1, true);
    out.member("default_domain_resolver"_L1, CoreTag::DnsDirect);
    out.key("rules"_L1).beginArray();
    // Rules are tried from top to bottom. Sniffing comes first because later rules match on the
    // protocol and on domain names it finds in the traffic.
    out.beginObject().member("action"_L1, "sniff"_L1).endObject();
    // Placed before the DNS hijack, so that the name lookups of these processes go direct as well
    // instead of being taken over by sing-box.
    if (!options.directProcesses.isEmpty()) {
        out.beginObject().key("process_name"_L1).beginArray().strings(options.directProcesses);
        out.endArray().member("outbound"_L1, CoreTag::Direct).endObject();
    }
    out.beginObject().member("protocol"_L1, "dns"_L1).member("action"_L1, "hijack-dns"_L1);
    out.endObject();
    if (perAppRouting) {
        // "include" lists the applications that use the connection: everything else goes direct.
        out.beginObject().key("process_name"_L1).beginArray().strings(apps).endArray();
        // With "a.exe" listed, the inverted rule matches every process except a.exe and sends it
        // direct, while a.exe goes on to the rules below. In exclude mode the plain rule sends
        // a.exe itself direct.
        if (settings.appMode == AppRoutingMode::Include)
            out.member("invert"_L1, true);
        out.member("outbound"_L1, CoreTag::Direct).endObject();
    }
    // The first match decides: a name in several lists is blocked before it is proxied, and
    // proxied before it goes direct. Applications sent direct above never get as far as these
    // lists.
    writeRuleFromList(out, block, "action"_L1, u"reject");
    writeRuleFromList(out, proxy, "outbound"_L1, CoreTag::Proxy);
    writeRuleFromList(out, direct, "outbound"_L1, CoreTag::Direct);
    // Follows the user's lists, so a proxy entry for a private range still wins over this rule.
    if (!global) {
        out.beginObject().member("ip_is_private"_L1, true);
        out.member("outbound"_L1, CoreTag::Direct).endObject();
    }
    if (bypassRu)
        writeRussianRouteRule(out, geoip, geosite);
    out.endArray();
    // Defines the tags that the Russian route and DNS rules refer to, under the same flags that
    // let them be written.
    if (geoip || geosite) {
        out.key("rule_set"_L1).beginArray();
        const auto writeRuleSet = [&out](const QString &tag, const QString &path) {
            out.beginObject().member("type"_L1, "local"_L1).member("tag"_L1, tag);
            out.member("format"_L1, "binary"_L1).member("path"_L1, path).endObject();
        };
        if (geoip)
            writeRuleSet(CoreTag::GeoipRu, geoipFile.value());
        if (geosite)
            writeRuleSet(CoreTag::GeositeCategoryRu, geositeFile.value());
        out.endArray();
    }
    out.endObject();

    out.key("dns"_L1).beginObject();
    out.member("final"_L1, CoreTag::DnsRemote);
    out.member("strategy"_L1, settings.ipv6 ? "prefer_ipv4"_L1 : "ipv4_only"_L1);
    out.key("servers"_L1).beginArray();
    // Remote lookups travel through the proxy outbound. The direct server has no detour, and the
    // route block also names it as the default resolver.
    writeDnsServer(out, settings.dnsRemote, CoreTag::DnsRemote, CoreTag::Proxy);
    writeDnsServer(out, settings.dnsDirect, CoreTag::DnsDirect, std::nullopt);
    out.endArray();
    // The DNS hijack comes before the application rule, so excluded applications' queries are
    // answered here too and need a rule of their own to reach the direct server.
    const bool excludedApps = perAppRouting && settings.appMode == AppRoutingMode::Exclude;
    // Regular expressions and IP ranges are not carried over: a direct list holding only those
    // adds no DNS rule.
    const bool directNames =
        !direct.full.isEmpty() || !direct.domain.isEmpty() || !direct.keyword.isEmpty();
    // Each condition here belongs to one of the blocks inside. A new kind of rule must be added to
    // this test too, or it is skipped whenever it stands alone.
    if (!options.directDnsDomains.isEmpty() || excludedApps || directNames || bypassRu) {
        out.key("rules"_L1).beginArray();
        // First in the list, so that no later rule can decide how the server's own name is
        // resolved.
        if (!options.directDnsDomains.isEmpty()) {
            out.beginObject().key("domain"_L1).beginArray().strings(options.directDnsDomains);
            out.endArray().member("server"_L1, CoreTag::DnsDirect).endObject();
        }
        if (excludedApps) {
            out.beginObject().key("process_name"_L1).beginArray().strings(apps).endArray();
            out.member("server"_L1, CoreTag::DnsDirect).endObject();
        }
        if (directNames) {
            out.beginObject().member("server"_L1, CoreTag::DnsDirect);
            if (!direct.full.isEmpty())
                out.key("domain"_L1).beginArray().strings(direct.full).endArray();
            if (!direct.domain.isEmpty())
                out.key("domain_suffix"_L1).beginArray().strings(direct.domain).endArray();
            if (!direct.keyword.isEmpty())
                out.key("domain_keyword"_L1).beginArray().strings(direct.keyword).endArray();
            out.endObject();
        }
        if (bypassRu)
            writeRussianDnsRule(out, geosite);
        out.endArray();
    }
    out.endObject();

    // Without a port there is no control interface at all, and a secret alone has no effect.
    if (env.clashPort) {
        out.key("experimental"_L1).beginObject().key("clash_api"_L1).beginObject();
        out.member("external_controller"_L1, loopbackEndpoint(*env.clashPort));
        out.member("secret"_L1, env.clashSecret.value_or(QString()));
        out.endObject().endObject();
    }
    out.endObject();
    return out.toObject();
}

} // namespace

QJsonObject buildSingboxConfig(const SingboxOutboundSet &outbounds, const SingboxOptions &options)
{
    // One cache per thread, so no lock is needed. The options are the key: whatever optionBlocks
    // reads must be part of SingboxOptions, or a change to it could go unnoticed and an old result
    // be used.
    thread_local BlockCache<SingboxOptions> blocks;
    QJsonObject config = blocks.get(options, [&] { return optionBlocks(options); });
    // The outbounds differ by profile and are not part of the key, so they stay outside the cached
    // part. Appending to a copy leaves the caller's set unchanged.
    QJsonArray allOutbounds = outbounds.outbounds;
    allOutbounds.append(directOutbound());
    config.insert(u"outbounds"_s, allOutbounds);
    // The member is left out when the profile has no endpoints.
    if (!outbounds.endpoints.isEmpty())
        config.insert(u"endpoints"_s, outbounds.endpoints);
    return config;
}

} // namespace zorta
