#include "runtime/sanitizersingbox.h"

#include "records/corenames.h"
#include "records/ssplugins.h"
#include "runtime/sanitizerchecks.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QVarLengthArray>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

const KeySet kTopLevelBlocks =
    keySet({"log", "dns", "inbounds", "outbounds", "endpoints", "route", "experimental"});

const KeySet kLogLevels = keySet({"trace", "debug", "info", "warn", "error", "fatal"});

const KeySet kMixedInboundKeys = keySet(
    {"type", "tag", "listen", "listen_port", "users", "sniff", "sniff_override_destination"});

const KeySet kTunInboundKeys = keySet(
    {"type", "tag", "interface_name", "address", "mtu", "auto_route", "strict_route", "stack"});

const KeySet kTunStacks = keySet({"mixed", "system", "gvisor"});

// The protocols of profiles, and what no profile speaks itself: the plain ways out, a TLS wrapper
// for a detour chain and the groups.
const KeySet kOutboundTypes =
    KeySet::protocolsOf(CoreSingBox, {"direct", "block", "shadowtls", "selector", "urltest"});

const KeySet kBindingKeys =
    keySet({"bind_interface", "inet4_bind_address", "inet6_bind_address", "routing_mark"});

// Options that let a WireGuard peer create or name a kernel interface, listen, or bind; the core
// runs as root in the service, so none of them may come from a configuration.
const KeySet kWireguardDroppedKeys = keySet(
    {"system", "name", "listen_port", "udp_timeout", "system_interface", "interface_name", "gso",
     "network", "bind_interface", "inet4_bind_address", "inet6_bind_address", "routing_mark"});

const KeySet kDnsServerTypes = keySet({"local", "udp", "tcp", "tls", "https", "h3", "quic"});

const KeySet kEncryptedDnsTypes = keySet({"https", "h3", "tls", "quic"});

const KeySet kRouteDroppedKeys = keySet({"default_interface", "default_mark"});

QString quoted(const QString &message, const QString &value)
{
    return message.arg(cutForMessage(value, kMaxQuotedKey));
}

// Keeps the members whose lower-cased key is in allowed, each under that lower-cased key. The
// object is rewritten only when a member goes or a key is not lower-case already. True when it
// changed.
bool keepLowerCasedAllowed(QJsonObject &object, const KeySet &allowed)
{
    bool rewrite = false;
    for (auto it = object.constBegin(); it != object.constEnd() && !rewrite; ++it) {
        const QString key = it.key();
        // Also rewritten: a key not written in lower case.
        rewrite = !allowed.containsLowered(key) || !keyEqualsLower(key, key);
    }
    if (!rewrite)
        return false;
    QJsonObject out;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString lower = it.key().toLower();
        if (allowed.contains(lower))
            out.insert(lower, it.value());
    }
    object = out;
    return true;
}

// Puts the object of `members` under key unless the object holds an equal one there already.
void setObjectIfDifferent(QJsonObject &object, const QString &key,
                          std::initializer_list<std::pair<QString, QJsonValue>> members)
{
    if (!isObjectOf(object.value(key), members))
        object.insert(key, QJsonObject(members));
}

bool sanitizeMixedInbound(QJsonObject &inbound, bool *changed, QString *error)
{
    *changed = keepLowerCasedAllowed(inbound, kMixedInboundKeys) || *changed;
    const QString listen = inbound.value(u"listen"_s).toString();
    if (listen != kLoopbackAddress && listen != kAnyAddress)
        return rejectConfig(error, u"Недопустимый адрес прослушивания sing-box"_s);
    if (!isListenPort(inbound.value(u"listen_port"_s)))
        return rejectConfig(error, u"Недопустимый порт прослушивания sing-box"_s);
    if (listen == kAnyAddress &&
        !hasCompleteAccounts(valueCi(inbound, u"users"_s).toArray(), u"username"_s, u"password"_s))
        return rejectConfig(error, u"Доступ из локальной сети sing-box требует логин и пароль"_s);
    return true;
}

bool sanitizeTunInbound(QJsonObject &inbound, bool *changed, QString *error)
{
    *changed = keepLowerCasedAllowed(inbound, kTunInboundKeys) || *changed;
    const QString name = inbound.value(u"interface_name"_s).toString();
    if (!name.isEmpty() && name != kTunInterfaceName)
        return rejectConfig(error, u"Недопустимое имя интерфейса TUN"_s);
    const QString stack = inbound.value(u"stack"_s).toString();
    if (!stack.isEmpty() && !kTunStacks.contains(stack))
        return rejectConfig(error, quoted(u"Недопустимый стек TUN: %1"_s, stack));
    if (inbound.contains(u"mtu"_s)) {
        const int mtu = inbound.value(u"mtu"_s).toInt(-1);
        if (mtu < 1280 || mtu > 65535)
            return rejectConfig(error, u"Недопустимый MTU интерфейса TUN"_s);
    }
    const QJsonValue address = inbound.value(u"address"_s);
    bool addressOk = true;
    if (address.isString()) {
        addressOk = isPrivateTunCidr(address.toString());
    } else if (address.isArray()) {
        const QJsonArray list = address.toArray();
        for (const QJsonValue &item : list) {
            if (!item.isString() || !isPrivateTunCidr(item.toString())) {
                addressOk = false;
                break;
            }
        }
    }
    if (!addressOk)
        return rejectConfig(error, u"Недопустимый адрес интерфейса TUN"_s);
    return true;
}

bool sanitizeInbounds(QJsonObject &config, QString *error)
{
    const QJsonValue current = config.value(u"inbounds"_s);
    QJsonArray inbounds = current.toArray();
    bool changed = !current.isArray();
    for (qsizetype i = 0; i < inbounds.size(); ++i) {
        QJsonObject inbound = inbounds.at(i).toObject();
        bool inboundChanged = false;
        const QString type = valueCi(inbound, u"type"_s).toString();
        if (type == u"mixed") {
            if (!sanitizeMixedInbound(inbound, &inboundChanged, error))
                return false;
        } else if (type == u"tun") {
            if (!sanitizeTunInbound(inbound, &inboundChanged, error))
                return false;
        } else {
            return rejectConfig(error, quoted(u"Недопустимый тип входа sing-box: %1"_s, type));
        }
        if (inboundChanged) {
            inbounds.replace(i, inbound);
            changed = true;
        }
    }
    if (changed)
        config.insert(u"inbounds"_s, inbounds);
    return true;
}

// The plugin name and its options, rewritten as "plugin" and "plugin_opts" with the options the
// plugin may take; options without a plugin go.
// The keys of an outbound that name its plugin and the plugin's options, as written (null when
// absent; the first in key order when several spellings are present).
struct PluginKeys
{
    QString plugin;
    QString options;

    void note(const QString &key)
    {
        if (plugin.isNull() && keyEqualsLower(key, u"plugin"))
            plugin = key;
        else if (options.isNull() && keyEqualsLower(key, u"plugin_opts"))
            options = key;
    }
};

bool sanitizePlugin(QJsonObject &outbound, const QString &type, const PluginKeys &keys,
                    bool *changed, QString *error)
{
    const QString &pluginKey = keys.plugin;
    const QString &optionsKey = keys.options;
    if (pluginKey.isNull() && optionsKey.isNull())
        return true;
    const QString plugin = pluginKey.isNull() ? QString() : outbound.value(pluginKey).toString();
    const QJsonValue options = optionsKey.isNull() ? QJsonValue() : outbound.value(optionsKey);
    if (plugin.isEmpty()) {
        // A null key would match a member named "".
        if (!pluginKey.isNull())
            outbound.remove(pluginKey);
        if (!optionsKey.isNull())
            outbound.remove(optionsKey);
        *changed = true;
        return true;
    }

    if (type != u"shadowsocks" || !isKnownPlugin(plugin))
        return rejectConfig(error, quoted(u"Недопустимый плагин Shadowsocks: %1"_s, plugin));
    const QString filtered = filterPluginOptions(plugin, options.toString());
    if (pluginKey == u"plugin" && optionsKey == u"plugin_opts" && options.isString() &&
        options.toString() == filtered)
        return true;
    outbound.remove(pluginKey);
    if (!optionsKey.isNull())
        outbound.remove(optionsKey);
    outbound.insert(u"plugin"_s, plugin);
    outbound.insert(u"plugin_opts"_s, filtered);
    *changed = true;
    return true;
}

bool sanitizeOutbounds(QJsonObject &config, QString *error)
{
    const QJsonValue current = config.value(u"outbounds"_s);
    QJsonArray outbounds = current.toArray();
    bool changed = !current.isArray();
    for (qsizetype i = 0; i < outbounds.size(); ++i) {
        QJsonObject outbound = outbounds.at(i).toObject();
        const QString type = valueCi(outbound, u"type"_s).toString();
        if (!kOutboundTypes.contains(type))
            return rejectConfig(error, quoted(u"Недопустимый тип сервера sing-box: %1"_s, type));
        PluginKeys pluginKeys;
        bool outboundChanged = removeKeysWhere(outbound, [&pluginKeys](const QString &key) {
            // The plugin keys are noted on the way: no binding key names one.
            pluginKeys.note(key);
            return kBindingKeys.containsLowered(key);
        });
        // The older WireGuard outbound form still accepts the endpoint's interface options.
        if (type == u"wireguard") {
            outboundChanged = removeKeysWhere(outbound,
                                              [](const QString &key) {
                                                  return kWireguardDroppedKeys.containsLowered(key);
                                              }) ||
                              outboundChanged;
        }
        if (type == u"urltest") {
            const QString url = valueCi(outbound, u"url"_s).toString();
            if (!url.isEmpty() && !isPublicHttpUrl(url))
                return rejectConfig(error, u"Недопустимый адрес проверки urltest"_s);
        }
        if (!sanitizePlugin(outbound, type, pluginKeys, &outboundChanged, error))
            return false;
        if (outboundChanged) {
            outbounds.replace(i, outbound);
            changed = true;
        }
    }
    if (changed)
        config.insert(u"outbounds"_s, outbounds);
    return true;
}

bool sanitizeEndpoints(QJsonObject &config, QString *error)
{
    QJsonArray endpoints = config.value(u"endpoints"_s).toArray();
    if (endpoints.isEmpty())
        return true;
    bool changed = false;
    for (qsizetype i = 0; i < endpoints.size(); ++i) {
        QJsonObject endpoint = endpoints.at(i).toObject();
        const QString type = valueCi(endpoint, u"type"_s).toString();
        if (type != u"wireguard")
            return rejectConfig(error, quoted(u"Недопустимый тип endpoint sing-box: %1"_s, type));
        if (removeKeysWhere(endpoint, [](const QString &key) {
                return kWireguardDroppedKeys.containsLowered(key);
            })) {
            endpoints.replace(i, endpoint);
            changed = true;
        }
    }
    if (changed)
        config.insert(u"endpoints"_s, endpoints);
    return true;
}

bool sanitizeDns(QJsonObject &config, QString *error)
{
    QJsonObject dns = config.value(u"dns"_s).toObject();
    const QString serversKey = findKeyCi(dns, u"servers"_s);
    if (serversKey.isNull())
        return true;
    const QJsonValue current = dns.value(serversKey);
    QJsonArray servers = current.toArray();
    bool changed = !current.isArray() || serversKey != u"servers";
    for (qsizetype i = 0; i < servers.size(); ++i) {
        QJsonObject server = servers.at(i).toObject();
        const QString type = valueCi(server, u"type"_s).toString();
        if (!kDnsServerTypes.contains(type))
            return rejectConfig(error,
                                quoted(u"Недопустимый тип DNS-сервера sing-box: %1"_s, type));
        const bool serverChanged = removeKeysWhere(
            server, [](const QString &key) { return kBindingKeys.containsLowered(key); });
        if (kEncryptedDnsTypes.contains(type)) {
            const QString address = valueCi(server, u"server"_s).toString();
            if (!address.isEmpty() && !isPublicHost(address))
                return rejectConfig(error, u"Недопустимый адрес DNS-сервера sing-box"_s);
        }
        if (serverChanged) {
            servers.replace(i, server);
            changed = true;
        }
    }
    if (changed) {
        dns.remove(serversKey);
        dns.insert(u"servers"_s, servers);
        config.insert(u"dns"_s, dns);
    }
    return true;
}

// True for a secret of nothing but blanks and control characters ("\u0000", say): one that no
// one types and that guards no better than an empty one.
bool isBlankSecret(const QString &secret)
{
    return std::all_of(secret.cbegin(), secret.cend(),
                       [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; });
}

bool sanitizeExperimental(QJsonObject &config, QString *error)
{
    const QJsonObject experimental = config.value(u"experimental"_s).toObject();
    const QJsonObject clashApi = valueCi(experimental, u"clash_api"_s).toObject();
    const QString controller = valueCi(clashApi, u"external_controller"_s).toString();
    if (controller.isEmpty()) {
        config.remove(u"experimental"_s);
        return true;
    }
    if (!isLoopbackPort(controller))
        return rejectConfig(error, u"Clash API разрешён только на 127.0.0.1"_s);
    // Without a secret the core asks no one for credentials and answers every origin, so any
    // local user, or a web page in a local browser, could read and steer a core run as root.
    const QString secret = valueCi(clashApi, u"secret"_s).toString();
    if (isBlankSecret(secret))
        return rejectConfig(error, u"Clash API требует секрет"_s);
    const std::initializer_list<std::pair<QString, QJsonValue>> api{
        {u"external_controller"_s, controller}, {u"secret"_s, secret}};
    const QJsonValue held = config.value(u"experimental"_s);
    if (!held.isObject() || held.toObject().size() != 1 ||
        !isObjectOf(held.toObject().value(u"clash_api"_s), api))
        config.insert(u"experimental"_s, QJsonObject{{u"clash_api"_s, QJsonObject(api)}});
    return true;
}

// The file name of a path written with either separator.
QString fileNameOf(const QString &path)
{
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(cut + 1);
}

// 1 to 64 ASCII letters, digits, ".", "_" or "-", then ".srs". Checked by hand: a pattern
// would be compiled on the first connection of every run.
bool isRuleSetFileName(const QString &name)
{
    const QLatin1String ending(".srs");
    const qsizetype stem = name.size() - ending.size();
    if (stem < 1 || stem > 64 || !name.endsWith(ending))
        return false;
    for (qsizetype i = 0; i < stem; ++i) {
        const char16_t c = name.at(i).unicode();
        const bool allowed = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                             (c >= u'0' && c <= u'9') || c == u'.' || c == u'_' || c == u'-';
        if (!allowed)
            return false;
    }
    return true;
}

bool sanitizeRuleSet(QJsonObject &ruleSet, const QString &ruleSetDir, bool *changed, QString *error)
{
    if (valueCi(ruleSet, u"type"_s).toString() != u"local")
        return rejectConfig(error, u"Разрешены только локальные rule-set'ы"_s);
    const QString name = fileNameOf(valueCi(ruleSet, u"path"_s).toString());
    const QString joined = ruleSetDir.isEmpty() ? QString() : QDir(ruleSetDir).filePath(name);
    if (ruleSetDir.isEmpty() || !isRuleSetFileName(name) || name.contains(QLatin1String("..")) ||
        !QFileInfo(joined).isFile())
        return rejectConfig(error, u"Rule-set вне каталога приложения"_s);
    const QString pathKey = findKeyCi(ruleSet, u"path"_s);
    const QString native = QDir::toNativeSeparators(joined);
    if (pathKey == u"path" && ruleSet.value(pathKey) == QJsonValue(native))
        return true;
    if (!pathKey.isNull())
        ruleSet.remove(pathKey);
    ruleSet.insert(u"path"_s, native);
    *changed = true;
    return true;
}

bool sanitizeRoute(QJsonObject &config, const QString &ruleSetDir, QString *error)
{
    const QJsonValue current = config.value(u"route"_s);
    QJsonObject route = current.toObject();
    bool changed = removeKeysWhere(
        route, [](const QString &key) { return kRouteDroppedKeys.containsLowered(key); });
    const QString ruleSetKey = findKeyCi(route, u"rule_set"_s);
    if (!ruleSetKey.isNull()) {
        const QJsonValue currentSets = route.value(ruleSetKey);
        QJsonArray ruleSets = currentSets.toArray();
        bool setsChanged = !currentSets.isArray() || ruleSetKey != u"rule_set";
        for (qsizetype i = 0; i < ruleSets.size(); ++i) {
            QJsonObject ruleSet = ruleSets.at(i).toObject();
            bool setChanged = false;
            if (!sanitizeRuleSet(ruleSet, ruleSetDir, &setChanged, error))
                return false;
            if (setChanged) {
                ruleSets.replace(i, ruleSet);
                setsChanged = true;
            }
        }
        if (setsChanged) {
            route.remove(ruleSetKey);
            route.insert(u"rule_set"_s, ruleSets);
            changed = true;
        }
    }
    if (route.isEmpty())
        config.remove(u"route"_s);
    else if (changed || !current.isObject())
        config.insert(u"route"_s, route);
    return true;
}

// Where a member sits, for the file-key walk over a whole configuration.
enum class RulePart {
    Any,      // file keys go
    Root,     // the configuration: "dns" and "route" hold rules
    Block,    // "dns" or "route": "rules" lists rules
    RuleList, // its object elements are rules
    Rule,     // see ConfigFileKeys
};

// The file-key walk over a whole configuration: keys that name a file go at any depth, except in
// route and DNS rules. A rule matches on what its keys name. "process_path" names the program
// whose connections the rule catches, not a file the core opens, so it stays. Any other key that
// names a file may have been a condition of the rule: dropping it would widen the rule (to every
// connection, when it was the only one), so such a rule is refused instead. The sub-rules of a
// logical rule are rules too.
struct ConfigFileKeys
{
    QString *error;

    std::pair<MemberVerdict, RulePart> member(RulePart part, const QString &key,
                                              const QJsonValue &value) const
    {
        const LoweredKey lowered(key);
        const QStringView lower = lowered.view();
        if (part == RulePart::Rule) {
            if (lower == u"process_path")
                return {MemberVerdict::Keep, RulePart::Any};
            if (isFileKey(lower)) {
                rejectConfig(error, quoted(u"Недопустимое поле правила sing-box: %1"_s, key));
                return {MemberVerdict::Refuse, RulePart::Any};
            }
        } else if (isFileKey(lower)) {
            return {MemberVerdict::Drop, RulePart::Any};
        }
        RulePart child = RulePart::Any;
        if (part == RulePart::Root && (lower == u"dns" || lower == u"route") && value.isObject())
            child = RulePart::Block;
        else if ((part == RulePart::Block || part == RulePart::Rule) && lower == u"rules" &&
                 value.isArray())
            child = RulePart::RuleList;
        return {MemberVerdict::Descend, child};
    }

    RulePart element(RulePart part, const QJsonValue &element) const
    {
        return part == RulePart::RuleList && element.isObject() ? RulePart::Rule : RulePart::Any;
    }
};

// stripFileKeysInPlace() of the whole configuration, with the rules of "dns" and "route" kept
// whole or refused as ConfigFileKeys says.
bool stripConfigFileKeys(QJsonObject &config, QString *error)
{
    QJsonValue value = config;
    const WalkResult result = walkMembersInPlace(value, ConfigFileKeys{error}, RulePart::Root);
    if (result == WalkResult::Refused)
        return false;
    if (result == WalkResult::Changed)
        config = value.toObject();
    return true;
}

} // namespace

bool sanitizeSingbox(QJsonObject &config, const QString &ruleSetDir, QString *error)
{
    // The rules below write only keys that name no file, so without such a key in the input
    // the file-key walk at the end has nothing to do.
    bool fileKeys = false;
    if (!checkStructure(config, error, 0, &fileKeys))
        return false;

    keepLowerCasedAllowed(config, kTopLevelBlocks);

    const QJsonObject log = config.value(u"log"_s).toObject();
    QString level = valueCi(log, u"level"_s).toString().toLower();
    if (!kLogLevels.contains(level))
        level = u"warn"_s;
    setObjectIfDifferent(config, u"log"_s, {{u"level"_s, level}, {u"timestamp"_s, true}});

    if (!sanitizeInbounds(config, error) || !sanitizeOutbounds(config, error) ||
        !sanitizeEndpoints(config, error) || !sanitizeDns(config, error) ||
        !sanitizeExperimental(config, error) || !sanitizeRoute(config, ruleSetDir, error))
        return false;

    if (!fileKeys)
        return true;
    if (!stripConfigFileKeys(config, error))
        return false;
    // A route that held only file keys is empty now; an empty route goes, as above.
    if (config.value(u"route"_s) == QJsonValue(QJsonObject()))
        config.remove(u"route"_s);
    return true;
}

} // namespace zorta
