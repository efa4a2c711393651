#include "config/importsingboxnormalize.h"

#include "config/jsonreaders.h"
#include "config/pluginoptions.h"
#include "config/singboxconfig.h"
#include "model/textutil.h"
#include "records/jsontext.h"
#include "records/keystrip.h"
#include "records/records.h"

#include <QJsonArray>
#include <QStringList>

namespace zorta {

namespace {

const QSet<QString> &singboxDomainStrategies()
{
    static const QSet<QString> strategies{QStringLiteral("prefer_ipv4"),
                                          QStringLiteral("prefer_ipv6"),
                                          QStringLiteral("ipv4_only"), QStringLiteral("ipv6_only")};
    return strategies;
}

// Keys of the WireGuard outbound form that the endpoint form does not take over as they are.
const QSet<QString> &wireguardOutboundKeys()
{
    static const QSet<QString> keys{QStringLiteral("type"),
                                    QStringLiteral("server"),
                                    QStringLiteral("server_port"),
                                    QStringLiteral("local_address"),
                                    QStringLiteral("peer_public_key"),
                                    QStringLiteral("pre_shared_key"),
                                    QStringLiteral("reserved"),
                                    QStringLiteral("peers"),
                                    QStringLiteral("system_interface"),
                                    QStringLiteral("interface_name"),
                                    QStringLiteral("gso"),
                                    QStringLiteral("network")};
    return keys;
}

// Removes the members spelled differently from `key` that the core would still read as `key`:
// otherwise a second spelling could carry plugin options past the filter.
void removeOtherSpellings(QJsonObject &object, const QString &key)
{
    const QString folded = foldKey(key);
    for (auto it = object.begin(); it != object.end();) {
        if (it.key() != key && foldKey(it.key()) == folded)
            it = object.erase(it);
        else
            ++it;
    }
}

[[noreturn]] void refuse(const QString &pattern, const QString &argument)
{
    throw SingboxSanitizeError(pattern.arg(argument));
}

void admit(const QString &type, bool asEndpoint, bool inChain)
{
    const bool wireguard = type == ProtocolId::Wireguard;
    if (asEndpoint) {
        if (!wireguard)
            refuse(QStringLiteral("sing-box: тип endpoint «%1» не поддерживается"), type);
        return;
    }
    if (wireguard) {
        if (inChain)
            throw SingboxSanitizeError(
                QStringLiteral("sing-box: WireGuard в цепочке detour не поддерживается"));
        return;
    }
    const bool accepted = acceptedSingboxOutboundTypes().contains(type);
    if (!inChain) {
        if (!accepted)
            refuse(QStringLiteral("sing-box: тип outbound «%1» не поддерживается"), type);
        return;
    }
    if (!accepted || type == u"selector" || type == u"urltest")
        refuse(QStringLiteral("sing-box: тип «%1» в цепочке detour не поддерживается"), type);
}

void normalizePlugin(QJsonObject &json)
{
    const QString pluginKey = QStringLiteral("plugin");
    const QString optionsKey = QStringLiteral("plugin_opts");
    removeOtherSpellings(json, pluginKey);
    removeOtherSpellings(json, optionsKey);
    if (!json.contains(pluginKey) && !json.contains(optionsKey))
        return;

    const QJsonValue plugin = json.value(pluginKey);
    if (plugin.isString() && !plugin.toString().isEmpty()) {
        const QString name = plugin.toString();
        if (!isKnownPlugin(name))
            refuse(QStringLiteral("sing-box: плагин Shadowsocks «%1» не поддерживается"), name);
        const QJsonValue options = json.value(optionsKey);
        json.insert(optionsKey,
                    filterPluginOptions(name, options.isString() ? options.toString() : QString()));
        return;
    }
    json.remove(pluginKey);
    json.remove(optionsKey);
}

// The object's own name resolution goes through the direct DNS server of the generated
// configuration, keeping a valid legacy "domain_strategy" as the resolver's strategy.
void normalizeResolver(QJsonObject &json)
{
    const QString strategyKey = QStringLiteral("domain_strategy");
    const QString resolverKey = QStringLiteral("domain_resolver");

    const QJsonValue strategyValue = json.value(strategyKey);
    json.remove(strategyKey);
    std::optional<QString> strategy;
    if (strategyValue.isString() && singboxDomainStrategies().contains(strategyValue.toString()))
        strategy = strategyValue.toString();

    const QJsonValue resolver = json.value(resolverKey);
    if (resolver.isObject() || strategy) {
        QJsonObject object = resolver.isObject() ? resolver.toObject() : QJsonObject();
        object.insert(QStringLiteral("server"), CoreTag::DnsDirect);
        if (strategy && !object.contains(QStringLiteral("strategy")))
            object.insert(QStringLiteral("strategy"), *strategy);
        json.insert(resolverKey, object);
    } else if (json.contains(resolverKey)) {
        json.insert(resolverKey, CoreTag::DnsDirect);
    }
}

QJsonObject wireguardEndpointForm(const QJsonObject &json)
{
    QJsonObject endpoint{{QStringLiteral("type"), ProtocolId::Wireguard}};
    for (auto it = json.constBegin(); it != json.constEnd(); ++it) {
        if (!wireguardOutboundKeys().contains(it.key()))
            endpoint.insert(it.key(), it.value());
    }

    const QJsonValue localAddress = json.value(QStringLiteral("local_address"));
    if (isPresent(localAddress))
        endpoint.insert(QStringLiteral("address"), localAddress);

    QJsonArray peers;
    const QJsonValue listed = json.value(QStringLiteral("peers"));
    if (listed.isArray()) {
        for (const QJsonValue &element : listed.toArray()) {
            if (!element.isObject())
                continue;
            const QJsonObject peer = element.toObject();
            peers.append(wireguardPeer(
                peer.value(QStringLiteral("server")), peer.value(QStringLiteral("server_port")),
                peer.value(QStringLiteral("public_key")),
                peer.value(QStringLiteral("pre_shared_key")),
                peer.value(QStringLiteral("allowed_ips")), peer.value(QStringLiteral("reserved"))));
        }
    }
    if (peers.isEmpty()) {
        peers.append(wireguardPeer(
            json.value(QStringLiteral("server")), json.value(QStringLiteral("server_port")),
            json.value(QStringLiteral("peer_public_key")),
            json.value(QStringLiteral("pre_shared_key")), QJsonValue(QJsonValue::Null),
            json.value(QStringLiteral("reserved"))));
    }
    endpoint.insert(QStringLiteral("peers"), peers);
    return endpoint;
}

} // namespace

const QSet<QString> &acceptedSingboxOutboundTypes()
{
    static const QSet<QString> types{
        QStringLiteral("direct"),    QStringLiteral("block"),       QStringLiteral("socks"),
        QStringLiteral("http"),      QStringLiteral("shadowsocks"), QStringLiteral("vmess"),
        QStringLiteral("trojan"),    QStringLiteral("naive"),       QStringLiteral("hysteria"),
        QStringLiteral("vless"),     QStringLiteral("shadowtls"),   QStringLiteral("tuic"),
        QStringLiteral("hysteria2"), QStringLiteral("anytls"),      QStringLiteral("ssh"),
        QStringLiteral("selector"),  QStringLiteral("urltest")};
    return types;
}

QJsonObject wireguardPeer(const QJsonValue &address, const QJsonValue &port,
                          const QJsonValue &publicKey, const QJsonValue &preSharedKey,
                          const QJsonValue &allowedIps, const QJsonValue &reserved)
{
    QJsonObject peer{{QStringLiteral("address"), valueOrNull(address)},
                     {QStringLiteral("port"), valueOrNull(port)},
                     {QStringLiteral("public_key"), valueOrNull(publicKey)}};
    if (isPresent(preSharedKey))
        peer.insert(QStringLiteral("pre_shared_key"), preSharedKey);
    peer.insert(QStringLiteral("allowed_ips"),
                isPresent(allowedIps)
                    ? allowedIps
                    : QJsonValue(QJsonArray{QStringLiteral("0.0.0.0/0"), QStringLiteral("::/0")}));
    if (isPresent(reserved))
        peer.insert(QStringLiteral("reserved"), reserved);
    return peer;
}

QJsonValue stripPathKeys(const QJsonValue &value)
{
    // The core matches keys without regard to ASCII case (and folds KELVIN SIGN and LONG S), so a
    // path key must be recognised in every spelling it would accept.
    static constexpr QLatin1StringView names[] = {QLatin1StringView("executable_path"),
                                                  QLatin1StringView("extra_args"),
                                                  QLatin1StringView("netns")};
    static constexpr QLatin1StringView endings[] = {QLatin1StringView("_path"),
                                                    QLatin1StringView("_paths")};
    static const KeyNames pathKeys{KeyMatch::Folded, names, endings};
    return stripKeys(value, pathKeys);
}

NormalizedOutbound normalizeSingboxOutbound(const QJsonObject &outbound, bool asEndpoint,
                                            bool inChain)
{
    const QString type = jsonToText(outbound.value(QStringLiteral("type")));
    admit(type, asEndpoint, inChain);

    QJsonObject json = stripPathKeys(outbound).toObject();
    normalizePlugin(json);
    normalizeResolver(json);

    if (asEndpoint)
        return {CustomConfigKind::Endpoint, json};
    if (type == ProtocolId::Wireguard)
        return {CustomConfigKind::Endpoint, wireguardEndpointForm(json)};
    return {CustomConfigKind::Outbound, json};
}

} // namespace zorta
