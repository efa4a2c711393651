#include "runtime/sanitizersingbox.h"

#include "runtime/sanitizerchecks.h"
#include "runtime/ssplugins.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>

namespace zorta {

namespace {

const QString kTunInterfaceName = QStringLiteral("RirevIZO");

const KeySet &topLevelBlocks()
{
    static const KeySet set =
        keySet({"log", "dns", "inbounds", "outbounds", "endpoints", "route", "experimental"});
    return set;
}

const KeySet &logLevels()
{
    static const KeySet set = keySet({"trace", "debug", "info", "warn", "error", "fatal"});
    return set;
}

const KeySet &mixedInboundKeys()
{
    static const KeySet set = keySet(
        {"type", "tag", "listen", "listen_port", "users", "sniff", "sniff_override_destination"});
    return set;
}

const KeySet &tunInboundKeys()
{
    static const KeySet set = keySet(
        {"type", "tag", "interface_name", "address", "mtu", "auto_route", "strict_route", "stack"});
    return set;
}

const KeySet &tunStacks()
{
    static const KeySet set = keySet({"mixed", "system", "gvisor"});
    return set;
}

const KeySet &outboundTypes()
{
    static const KeySet set =
        keySet({"direct", "block", "socks", "http", "shadowsocks", "vmess", "trojan", "vless",
                "hysteria", "hysteria2", "tuic", "anytls", "ssh", "naive", "shadowtls", "wireguard",
                "selector", "urltest"});
    return set;
}

const KeySet &bindingKeys()
{
    static const KeySet set =
        keySet({"bind_interface", "inet4_bind_address", "inet6_bind_address", "routing_mark"});
    return set;
}

// Options that let a WireGuard peer create or name a kernel interface, listen, or bind; the core
// runs as root in the service, so none of them may come from a configuration.
const KeySet &wireguardDroppedKeys()
{
    static const KeySet set =
        keySet({"system", "name", "listen_port", "udp_timeout", "system_interface",
                "interface_name", "gso", "network", "bind_interface", "inet4_bind_address",
                "inet6_bind_address", "routing_mark"});
    return set;
}

const KeySet &dnsServerTypes()
{
    static const KeySet set = keySet({"local", "udp", "tcp", "tls", "https", "h3", "quic"});
    return set;
}

const KeySet &encryptedDnsTypes()
{
    static const KeySet set = keySet({"https", "h3", "tls", "quic"});
    return set;
}

const KeySet &routeDroppedKeys()
{
    static const KeySet set = keySet({"default_interface", "default_mark"});
    return set;
}

QString quoted(const QString &message, const QString &value)
{
    return message.arg(cutForMessage(value, kMaxQuotedKey));
}

// A new object with the members whose lower-cased key is in allowed, stored under that
// lower-cased key.
QJsonObject filteredCopy(const QJsonObject &source, const KeySet &allowed)
{
    QJsonObject out;
    for (auto it = source.constBegin(); it != source.constEnd(); ++it) {
        const QString lower = it.key().toLower();
        if (allowed.contains(lower))
            out.insert(lower, it.value());
    }
    return out;
}

bool sanitizeMixedInbound(QJsonObject &inbound, QString *error)
{
    inbound = filteredCopy(inbound, mixedInboundKeys());
    const QString listen = inbound.value(u"listen"_qs).toString();
    if (listen != u"127.0.0.1" && listen != u"0.0.0.0")
        return rejectConfig(error, QStringLiteral("Недопустимый адрес прослушивания sing-box"));
    if (!isListenPort(inbound.value(u"listen_port"_qs)))
        return rejectConfig(error, QStringLiteral("Недопустимый порт прослушивания sing-box"));
    if (listen == u"0.0.0.0" && !hasCompleteAccounts(valueCi(inbound, u"users"_qs).toArray(),
                                                     u"username"_qs, u"password"_qs))
        return rejectConfig(
            error, QStringLiteral("Доступ из локальной сети sing-box требует логин и пароль"));
    return true;
}

bool sanitizeTunInbound(QJsonObject &inbound, QString *error)
{
    inbound = filteredCopy(inbound, tunInboundKeys());
    const QString name = inbound.value(u"interface_name"_qs).toString();
    if (!name.isEmpty() && name != kTunInterfaceName)
        return rejectConfig(error, QStringLiteral("Недопустимое имя интерфейса TUN"));
    const QString stack = inbound.value(u"stack"_qs).toString();
    if (!stack.isEmpty() && !tunStacks().contains(stack))
        return rejectConfig(error, quoted(QStringLiteral("Недопустимый стек TUN: %1"), stack));
    if (inbound.contains(u"mtu"_qs)) {
        const int mtu = inbound.value(u"mtu"_qs).toInt(-1);
        if (mtu < 1280 || mtu > 65535)
            return rejectConfig(error, QStringLiteral("Недопустимый MTU интерфейса TUN"));
    }
    const QJsonValue address = inbound.value(u"address"_qs);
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
        return rejectConfig(error, QStringLiteral("Недопустимый адрес интерфейса TUN"));
    return true;
}

bool sanitizeInbounds(QJsonObject &config, QString *error)
{
    QJsonArray inbounds = config.value(u"inbounds"_qs).toArray();
    for (qsizetype i = 0; i < inbounds.size(); ++i) {
        QJsonObject inbound = inbounds.at(i).toObject();
        const QString type = valueCi(inbound, u"type"_qs).toString();
        if (type == u"mixed") {
            if (!sanitizeMixedInbound(inbound, error))
                return false;
        } else if (type == u"tun") {
            if (!sanitizeTunInbound(inbound, error))
                return false;
        } else {
            return rejectConfig(
                error, quoted(QStringLiteral("Недопустимый тип входа sing-box: %1"), type));
        }
        inbounds.replace(i, inbound);
    }
    config.insert(u"inbounds"_qs, inbounds);
    return true;
}

// Keeps only the options the plugin may take, in their order; parts with a backslash go, since
// the plugin's option parser treats it as an escape.
QString filterPluginOptions(const QString &options, const QSet<QString> &allowed)
{
    QStringList kept;
    const QStringList parts = options.split(u';', Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (part.contains(u'\\'))
            continue;
        if (allowed.contains(part.section(u'=', 0, 0)))
            kept.append(part);
    }
    return kept.join(u';');
}

bool sanitizePlugin(QJsonObject &outbound, const QString &type, QString *error)
{
    const QString pluginKey = findKeyCi(outbound, u"plugin"_qs);
    const QString optionsKey = findKeyCi(outbound, u"plugin_opts"_qs);
    const QString plugin = pluginKey.isNull() ? QString() : outbound.value(pluginKey).toString();
    const QString options = optionsKey.isNull() ? QString() : outbound.value(optionsKey).toString();
    if (!pluginKey.isNull())
        outbound.remove(pluginKey);
    if (!optionsKey.isNull())
        outbound.remove(optionsKey);
    if (plugin.isEmpty())
        return true;

    const ShadowsocksPluginTable &table = shadowsocksPluginTable();
    const auto entry = table.constFind(plugin);
    if (type != u"shadowsocks" || entry == table.constEnd())
        return rejectConfig(error,
                            quoted(QStringLiteral("Недопустимый плагин Shadowsocks: %1"), plugin));
    outbound.insert(u"plugin"_qs, plugin);
    outbound.insert(u"plugin_opts"_qs, filterPluginOptions(options, entry.value()));
    return true;
}

bool sanitizeOutbounds(QJsonObject &config, QString *error)
{
    QJsonArray outbounds = config.value(u"outbounds"_qs).toArray();
    for (qsizetype i = 0; i < outbounds.size(); ++i) {
        QJsonObject outbound = outbounds.at(i).toObject();
        const QString type = valueCi(outbound, u"type"_qs).toString();
        if (!outboundTypes().contains(type))
            return rejectConfig(
                error, quoted(QStringLiteral("Недопустимый тип сервера sing-box: %1"), type));
        removeKeys(outbound, bindingKeys());
        // The older WireGuard outbound form still accepts the endpoint's interface options.
        if (type == u"wireguard")
            removeKeys(outbound, wireguardDroppedKeys());
        if (type == u"urltest") {
            const QString url = valueCi(outbound, u"url"_qs).toString();
            if (!url.isEmpty() && !isPublicHttpUrl(url))
                return rejectConfig(error, QStringLiteral("Недопустимый адрес проверки urltest"));
        }
        if (!sanitizePlugin(outbound, type, error))
            return false;
        outbounds.replace(i, outbound);
    }
    config.insert(u"outbounds"_qs, outbounds);
    return true;
}

bool sanitizeEndpoints(QJsonObject &config, QString *error)
{
    QJsonArray endpoints = config.value(u"endpoints"_qs).toArray();
    if (endpoints.isEmpty())
        return true;
    for (qsizetype i = 0; i < endpoints.size(); ++i) {
        QJsonObject endpoint = endpoints.at(i).toObject();
        const QString type = valueCi(endpoint, u"type"_qs).toString();
        if (type != u"wireguard")
            return rejectConfig(
                error, quoted(QStringLiteral("Недопустимый тип endpoint sing-box: %1"), type));
        removeKeys(endpoint, wireguardDroppedKeys());
        endpoints.replace(i, endpoint);
    }
    config.insert(u"endpoints"_qs, endpoints);
    return true;
}

bool sanitizeDns(QJsonObject &config, QString *error)
{
    QJsonObject dns = config.value(u"dns"_qs).toObject();
    const QString serversKey = findKeyCi(dns, u"servers"_qs);
    if (serversKey.isNull())
        return true;
    QJsonArray servers = dns.value(serversKey).toArray();
    for (qsizetype i = 0; i < servers.size(); ++i) {
        QJsonObject server = servers.at(i).toObject();
        const QString type = valueCi(server, u"type"_qs).toString();
        if (!dnsServerTypes().contains(type))
            return rejectConfig(
                error, quoted(QStringLiteral("Недопустимый тип DNS-сервера sing-box: %1"), type));
        removeKeys(server, bindingKeys());
        if (encryptedDnsTypes().contains(type)) {
            const QString address = valueCi(server, u"server"_qs).toString();
            if (!address.isEmpty() && !isPublicHost(address))
                return rejectConfig(error,
                                    QStringLiteral("Недопустимый адрес DNS-сервера sing-box"));
        }
        servers.replace(i, server);
    }
    dns.remove(serversKey);
    dns.insert(u"servers"_qs, servers);
    config.insert(u"dns"_qs, dns);
    return true;
}

bool sanitizeExperimental(QJsonObject &config, QString *error)
{
    const QJsonObject experimental = config.value(u"experimental"_qs).toObject();
    const QJsonObject clashApi = valueCi(experimental, u"clash_api"_qs).toObject();
    config.remove(u"experimental"_qs);
    const QString controller = valueCi(clashApi, u"external_controller"_qs).toString();
    if (controller.isEmpty())
        return true;
    if (!isLoopbackPort(controller))
        return rejectConfig(error, QStringLiteral("Clash API разрешён только на 127.0.0.1"));
    // Without a secret the core asks no one for credentials and answers every origin, so any
    // local user, or a web page in a local browser, could read and steer a core run as root.
    const QString secret = valueCi(clashApi, u"secret"_qs).toString();
    if (secret.trimmed().isEmpty())
        return rejectConfig(error, QStringLiteral("Clash API требует секрет"));
    QJsonObject api;
    api.insert(u"external_controller"_qs, controller);
    api.insert(u"secret"_qs, secret);
    config.insert(u"experimental"_qs, QJsonObject{{u"clash_api"_qs, api}});
    return true;
}

// The file name of a path written with either separator.
QString fileNameOf(const QString &path)
{
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(cut + 1);
}

bool sanitizeRoute(QJsonObject &config, const QString &ruleSetDir, QString *error)
{
    static const QRegularExpression ruleSetName(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._-]{1,64}\\.srs")));

    QJsonObject route = config.value(u"route"_qs).toObject();
    removeKeys(route, routeDroppedKeys());
    const QString ruleSetKey = findKeyCi(route, u"rule_set"_qs);
    if (!ruleSetKey.isNull()) {
        QJsonArray ruleSets = route.value(ruleSetKey).toArray();
        for (qsizetype i = 0; i < ruleSets.size(); ++i) {
            QJsonObject ruleSet = ruleSets.at(i).toObject();
            if (valueCi(ruleSet, u"type"_qs).toString() != u"local")
                return rejectConfig(error, QStringLiteral("Разрешены только локальные rule-set'ы"));
            const QString name = fileNameOf(valueCi(ruleSet, u"path"_qs).toString());
            const QString joined =
                ruleSetDir.isEmpty() ? QString() : QDir(ruleSetDir).filePath(name);
            if (ruleSetDir.isEmpty() || !ruleSetName.match(name).hasMatch() ||
                name.contains(QLatin1String("..")) || !QFileInfo(joined).isFile())
                return rejectConfig(error, QStringLiteral("Rule-set вне каталога приложения"));
            const QString pathKey = findKeyCi(ruleSet, u"path"_qs);
            if (!pathKey.isNull())
                ruleSet.remove(pathKey);
            ruleSet.insert(u"path"_qs, QDir::toNativeSeparators(joined));
            ruleSets.replace(i, ruleSet);
        }
        route.remove(ruleSetKey);
        route.insert(u"rule_set"_qs, ruleSets);
    }
    if (route.isEmpty())
        config.remove(u"route"_qs);
    else
        config.insert(u"route"_qs, route);
    return true;
}

QJsonArray stripRuleListFileKeys(const QJsonArray &rules, QString *error, bool *ok);

// A route or DNS rule matches on what its keys name. "process_path" names the program whose
// connections the rule catches, not a file the core opens, so it stays. Any other key that names
// a file may have been a condition of the rule: dropping it would widen the rule (to every
// connection, when it was the only one), so such a rule is refused instead.
QJsonObject stripRuleFileKeys(const QJsonObject &rule, QString *error, bool *ok)
{
    QJsonObject out;
    for (auto it = rule.constBegin(); it != rule.constEnd() && *ok; ++it) {
        const QString lower = it.key().toLower();
        if (lower == u"process_path") {
            out.insert(it.key(), it.value());
        } else if (isFileKey(lower)) {
            *ok = rejectConfig(
                error, quoted(QStringLiteral("Недопустимое поле правила sing-box: %1"), it.key()));
        } else if (lower == u"rules" && it.value().isArray()) {
            // The sub-rules of a logical rule.
            out.insert(it.key(), stripRuleListFileKeys(it.value().toArray(), error, ok));
        } else {
            out.insert(it.key(), stripFileKeysValue(it.value()));
        }
    }
    return out;
}

QJsonArray stripRuleListFileKeys(const QJsonArray &rules, QString *error, bool *ok)
{
    QJsonArray out;
    for (qsizetype i = 0; i < rules.size() && *ok; ++i) {
        const QJsonValue rule = rules.at(i);
        out.append(rule.isObject() ? QJsonValue(stripRuleFileKeys(rule.toObject(), error, ok))
                                   : stripFileKeysValue(rule));
    }
    return out;
}

// stripFileKeys() of the whole configuration, with the rules of "dns" and "route" kept whole
// as stripRuleFileKeys() says.
bool stripConfigFileKeys(QJsonObject &config, QString *error)
{
    bool ok = true;
    QJsonObject out;
    for (auto it = config.constBegin(); it != config.constEnd() && ok; ++it) {
        const QString lower = it.key().toLower();
        if (isFileKey(lower))
            continue;
        if ((lower != u"dns" && lower != u"route") || !it.value().isObject()) {
            out.insert(it.key(), stripFileKeysValue(it.value()));
            continue;
        }
        const QJsonObject block = it.value().toObject();
        QJsonObject cleaned;
        for (auto member = block.constBegin(); member != block.constEnd() && ok; ++member) {
            const QString memberLower = member.key().toLower();
            if (isFileKey(memberLower))
                continue;
            if (memberLower == u"rules" && member.value().isArray())
                cleaned.insert(member.key(),
                               stripRuleListFileKeys(member.value().toArray(), error, &ok));
            else
                cleaned.insert(member.key(), stripFileKeysValue(member.value()));
        }
        out.insert(it.key(), cleaned);
    }
    if (ok)
        config = out;
    return ok;
}

} // namespace

bool sanitizeSingbox(QJsonObject &config, const QString &ruleSetDir, QString *error)
{
    if (!checkStructure(config, error, 0))
        return false;

    config = filteredCopy(config, topLevelBlocks());

    const QJsonObject log = config.value(u"log"_qs).toObject();
    QString level = valueCi(log, u"level"_qs).toString().toLower();
    if (!logLevels().contains(level))
        level = QStringLiteral("warn");
    config.insert(u"log"_qs, QJsonObject{{u"level"_qs, level}, {u"timestamp"_qs, true}});

    if (!sanitizeInbounds(config, error) || !sanitizeOutbounds(config, error) ||
        !sanitizeEndpoints(config, error) || !sanitizeDns(config, error) ||
        !sanitizeExperimental(config, error) || !sanitizeRoute(config, ruleSetDir, error))
        return false;

    return stripConfigFileKeys(config, error);
}

} // namespace zorta
