/*
 * Decides whether an outside sing-box object may be used and rewrites a copy of it. The type is
 * checked first for the role the object plays, then path keys are stripped, and the plugin and
 * resolver settings are edited in place. A WireGuard outbound is reshaped into an endpoint last,
 * so that it takes over keys that have already been filtered. A refusal is a thrown
 * SingboxSanitizeError, so the caller gets either a finished object with its kind or nothing.
 */
#include "config/importsingboxnormalize.h"

#include "config/jsonreaders.h"
#include "config/pluginoptions.h"
#include "config/singboxconfig.h"
#include "records/jsontotext.h"
#include "records/keystrip.h"
#include "records/protocols.h"
#include "records/records.h"

#include <QJsonArray>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

// The values of the legacy key that are carried over; any other value is dropped with the key.
const QSet<QString> &singboxDomainStrategies()
{
    static const QSet<QString> strategies{u"prefer_ipv4"_s, u"prefer_ipv6"_s, u"ipv4_only"_s,
                                          u"ipv6_only"_s};
    return strategies;
}

// Keys of the WireGuard outbound form that the endpoint form does not take over as they are.
const QSet<QString> &wireguardOutboundKeys()
{
    // "system_interface", "interface_name", "gso" and "network" are lost in the conversion. The
    // others come back under a new name or inside a peer, as far as wireguardEndpointForm reads
    // them.
    static const QSet<QString> keys{u"type"_s,
                                    u"server"_s,
                                    u"server_port"_s,
                                    u"local_address"_s,
                                    u"peer_public_key"_s,
                                    u"pre_shared_key"_s,
                                    u"reserved"_s,
                                    u"peers"_s,
                                    u"system_interface"_s,
                                    u"interface_name"_s,
                                    u"gso"_s,
                                    u"network"_s};
    return keys;
}

// Removes the members spelled differently from `key` that the core would still read as `key`:
// otherwise a second spelling could carry plugin options past the filter.
void removeOtherSpellings(QJsonObject &object, const QString &key)
{
    const QString folded = foldKey(key);
    for (auto it = object.begin(); it != object.end();) {
        // erase() returns the following member, so the iterator is advanced by hand only when
        // nothing was removed.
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

// Checks the type against one of three roles. An endpoint must be WireGuard; a standalone outbound
// may be WireGuard or an accepted type; a chain member may be an accepted type other than the two
// groups, and not WireGuard. Returning normally means admitted.
void admit(const QString &type, bool asEndpoint, bool inChain)
{
    const bool wireguard = type == ProtocolId::Wireguard;
    if (asEndpoint) {
        if (!wireguard)
            refuse(u"sing-box: тип endpoint «%1» не поддерживается"_s, type);
        return;
    }
    if (wireguard) {
        if (inChain)
            throw SingboxSanitizeError(u"sing-box: WireGuard в цепочке detour не поддерживается"_s);
        return;
    }
    const bool accepted = acceptedSingboxOutboundTypes().contains(type);
    if (!inChain) {
        if (!accepted)
            refuse(u"sing-box: тип outbound «%1» не поддерживается"_s, type);
        return;
    }
    // Groups refer to further outbounds by tag, while a chain carries only what "detour" links
    // reach, so their members would not come along.
    if (!accepted || type == u"selector" || type == u"urltest")
        refuse(u"sing-box: тип «%1» в цепочке detour не поддерживается"_s, type);
}

void normalizePlugin(QJsonObject &json)
{
    const QString pluginKey = u"plugin"_s;
    const QString optionsKey = u"plugin_opts"_s;
    // This must come before the exact lookups below. An object with only "Plugin" loses that key
    // and is then treated as having no plugin; the value is not moved to "plugin".
    removeOtherSpellings(json, pluginKey);
    removeOtherSpellings(json, optionsKey);
    if (!json.contains(pluginKey) && !json.contains(optionsKey))
        return;

    const QJsonValue plugin = json.value(pluginKey);
    if (plugin.isString() && !plugin.toString().isEmpty()) {
        const QString name = plugin.toString();
        if (!isKnownPlugin(name))
            refuse(u"sing-box: плагин Shadowsocks «%1» не поддерживается"_s, name);
        const QJsonValue options = json.value(optionsKey);
        // For a known plugin the options are always written back filtered. Missing or non-string
        // options enter the filter as empty text.
        json.insert(optionsKey,
                    filterPluginOptions(name, options.isString() ? options.toString() : QString()));
        return;
    }
    // A plugin that is missing, empty or not a string is removed together with its options, so no
    // options stay without the plugin they belong to.
    json.remove(pluginKey);
    json.remove(optionsKey);
}

// The object's own name resolution goes through the direct DNS server of the generated
// configuration, keeping a valid legacy "domain_strategy" as the resolver's strategy.
void normalizeResolver(QJsonObject &json)
{
    const QString strategyKey = u"domain_strategy"_s;
    const QString resolverKey = u"domain_resolver"_s;

    const QJsonValue strategyValue = json.value(strategyKey);
    // The legacy key goes even when its value is invalid; only a listed strategy survives, inside
    // the resolver.
    json.remove(strategyKey);
    std::optional<QString> strategy;
    if (strategyValue.isString() && singboxDomainStrategies().contains(strategyValue.toString()))
        strategy = strategyValue.toString();

    const QJsonValue resolver = json.value(resolverKey);
    // With no resolver, "domain_strategy": "prefer_ipv4" creates an object holding the direct
    // server and that strategy. With neither key nothing is added. A resolver object keeps its
    // other keys.
    if (resolver.isObject() || strategy) {
        QJsonObject object = resolver.isObject() ? resolver.toObject() : QJsonObject();
        // Any imported server tag is overwritten, since it names a DNS server of the configuration
        // the object came from.
        object.insert(u"server"_s, CoreTag::DnsDirect);
        // A strategy already in the resolver object takes precedence over the legacy one.
        if (strategy && !object.contains(u"strategy"_s))
            object.insert(u"strategy"_s, *strategy);
        json.insert(resolverKey, object);
    } else if (json.contains(resolverKey)) {
        // Reached for a resolver that is not an object, such as a plain server tag, when there is
        // no strategy to keep.
        json.insert(resolverKey, CoreTag::DnsDirect);
    }
}

QJsonObject wireguardEndpointForm(const QJsonObject &json)
{
    QJsonObject endpoint{{u"type"_s, ProtocolId::Wireguard}};
    // Keys outside the list, for example "private_key" or "detour", pass through unchanged.
    for (auto it = json.constBegin(); it != json.constEnd(); ++it) {
        if (!wireguardOutboundKeys().contains(it.key()))
            endpoint.insert(it.key(), it.value());
    }

    // Runs after the copy, so a present "local_address" replaces an "address" the object may
    // already have had.
    const QJsonValue localAddress = json.value(u"local_address"_s);
    if (isPresent(localAddress))
        endpoint.insert(u"address"_s, localAddress);

    QJsonArray peers;
    const QJsonValue listed = json.value(u"peers"_s);
    if (listed.isArray()) {
        for (const QJsonValue &element : listed.toArray()) {
            if (!element.isObject())
                continue;
            const QJsonObject peer = element.toObject();
            // Listed peers use the outbound names: "server" becomes "address" and "server_port"
            // becomes "port". Other keys of the peer are not taken over.
            peers.append(wireguardPeer(peer.value(u"server"_s), peer.value(u"server_port"_s),
                                       peer.value(u"public_key"_s), peer.value(u"pre_shared_key"_s),
                                       peer.value(u"allowed_ips"_s), peer.value(u"reserved"_s)));
        }
    }
    // Also reached when "peers" is an empty list or holds no objects, so the endpoint always gets
    // at least one peer. When peers were listed, the top-level server and key fields are ignored.
    // The null argument selects the default "allowed_ips".
    if (peers.isEmpty()) {
        peers.append(wireguardPeer(json.value(u"server"_s), json.value(u"server_port"_s),
                                   json.value(u"peer_public_key"_s),
                                   json.value(u"pre_shared_key"_s), QJsonValue(QJsonValue::Null),
                                   json.value(u"reserved"_s)));
    }
    endpoint.insert(u"peers"_s, peers);
    return endpoint;
}

} // namespace

const QSet<QString> &acceptedSingboxOutboundTypes()
{
    static const QSet<QString> types = [] {
        // What no profile speaks itself: the plain ways out, a TLS wrapper for a detour chain
        // and the groups.
        QSet<QString> set{u"direct"_s, u"block"_s, u"shadowtls"_s, u"selector"_s, u"urltest"_s};
        // The set follows the protocol table: a new entry that sing-box speaks is admitted here,
        // both as an outbound and in chains, without a change to this function.
        for (const ProtocolSpec &spec : kProtocolSpecs) {
            // WireGuard has rules of its own: it becomes an endpoint.
            if (spec.spokenBy(CoreSingBox) && spec.id != ProtocolId::Wireguard)
                set.insert(QString::fromLatin1(spec.singboxType));
        }
        return set;
    }();
    return types;
}

QJsonObject wireguardPeer(const QJsonValue &address, const QJsonValue &port,
                          const QJsonValue &publicKey, const QJsonValue &preSharedKey,
                          const QJsonValue &allowedIps, const QJsonValue &reserved)
{
    QJsonObject peer{{u"address"_s, valueOrNull(address)},
                     {u"port"_s, valueOrNull(port)},
                     {u"public_key"_s, valueOrNull(publicKey)}};
    if (isPresent(preSharedKey))
        peer.insert(u"pre_shared_key"_s, preSharedKey);
    // Null and a missing key both give the default, but an empty array counts as present and stays
    // empty.
    peer.insert(u"allowed_ips"_s, isPresent(allowedIps)
                                      ? allowedIps
                                      : QJsonValue(QJsonArray{u"0.0.0.0/0"_s, u"::/0"_s}));
    if (isPresent(reserved))
        peer.insert(u"reserved"_s, reserved);
    return peer;
}

QJsonValue stripPathKeys(const QJsonValue &value)
{
    // The core matches keys without regard to ASCII case (and folds KELVIN SIGN and LONG S), so a
    // path key must be recognised in every spelling it would accept.
    static constexpr QLatin1String names[] = {QLatin1String("executable_path"),
                                              QLatin1String("extra_args"), QLatin1String("netns")};
    // The underscore matters: "certificate_path" is removed, while the plain "path" of a transport
    // stays.
    static constexpr QLatin1String endings[] = {QLatin1String("_path"), QLatin1String("_paths")};
    static const KeyNames pathKeys{KeyMatch::Folded, names, endings};
    return stripKeys(value, pathKeys);
}

NormalizedOutbound normalizeSingboxOutbound(const QJsonObject &outbound, bool asEndpoint,
                                            bool inChain)
{
    const QString type = jsonToText(outbound.value(u"type"_s));
    admit(type, asEndpoint, inChain);

    // The edits go to this copy; the caller's object keeps its original keys, which the import
    // still reads for server, port and detour.
    QJsonObject json = stripPathKeys(outbound).toObject();
    normalizePlugin(json);
    normalizeResolver(json);

    // An endpoint already has the target shape, so its peers are not rebuilt.
    if (asEndpoint)
        return {CustomConfigKind::Endpoint, json};
    if (type == ProtocolId::Wireguard)
        return {CustomConfigKind::Endpoint, wireguardEndpointForm(json)};
    return {CustomConfigKind::Outbound, json};
}

} // namespace zorta
