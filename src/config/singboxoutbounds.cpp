/*
 * Turns a profile into the JSON objects that sing-box dials through. buildSingboxOutbounds takes
 * one of three paths: a custom profile's own JSON with new tags, a WireGuard endpoint, or a
 * builder looked up by protocol id. The table's builders start from singboxOutboundHeader and add
 * their protocol's fields, taking TLS and transport objects from singboxtls. Whatever cannot be
 * run leaves as UnsupportedProfile, so a caller gets a whole set or an exception and no partial
 * result. Nothing is remembered between calls but the builder table and a per-thread cache of the
 * local SOCKS upstream.
 */
#include "config/singboxoutbounds.h"

#include "config/blockcache.h"
#include "config/importsingboxnormalize.h"
#include "config/jsonreaders.h"
#include "config/pluginoptions.h"
#include "config/singboxtls.h"
#include "model/displaynames.h"
#include "model/portlist.h"
#include "records/corenames.h"
#include "records/jsontotext.h"

#include <QStringList>

#include <optional>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

// An absent value leaves the key out altogether, so a profile without TLS or with plain TCP has no
// "tls" or "transport" member instead of a null one.
void insertIfSet(QJsonObject &object, const QString &key, const std::optional<QJsonObject> &value)
{
    if (value)
        object.insert(key, *value);
}

// Credentials are written whenever they are set: an empty user name is still a user name.
void insertIfPresent(QJsonObject &object, const QString &key, const std::optional<QString> &text)
{
    if (text)
        object.insert(key, *text);
}

// Takes a raw option value and keeps its JSON type; a missing option leaves the key out, so that
// sing-box falls back to its own default.
void insertIfDefined(QJsonObject &object, const QString &key, const QJsonValue &value)
{
    if (isPresent(value))
        object.insert(key, value);
}

// "443,20000-30000" as sing-box port ranges "443:443", "20000:30000".
QJsonArray serverPortRanges(const QString &ports)
{
    QJsonArray ranges;
    // A list that cannot be normalized counts as empty. The result is then an empty array, and
    // hysteria2Outbound writes no "server_ports" at all.
    const QString normalized = normalizePortList(ports).value_or(QString());
    for (const QString &item : normalized.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // In "20000-30000" the dash is at index 5, so left(5) and mid(6) give the two ends. A
        // single port has no dash and becomes a range that starts and ends at itself.
        const qsizetype dash = item.indexOf(QLatin1Char('-'));
        if (dash >= 0)
            ranges.append(QString(item.left(dash) + u':' + item.mid(dash + 1)));
        else
            ranges.append(QString(item + u':' + item));
    }
    return ranges;
}

QJsonObject vlessOutbound(const Profile &p, const QString &tag)
{
    QJsonObject o = singboxOutboundHeader(p, tag, ProtocolId::Vless);
    o.insert(u"uuid"_s, textOrNull(p.uuid));
    if (hasText(p.flow))
        o.insert(u"flow"_s, *p.flow);
    // The default applies only to an unset field; an empty string that the profile does hold is
    // written as it is.
    o.insert(u"packet_encoding"_s, p.packetEncoding.value_or(u"xudp"_s));
    insertIfSet(o, u"tls"_s, buildSingboxTls(p, false));
    insertIfSet(o, u"transport"_s, buildSingboxTransport(p.transport));
    return o;
}

QJsonObject vmessOutbound(const Profile &p, const QString &tag)
{
    QJsonObject o = singboxOutboundHeader(p, tag, ProtocolId::Vmess);
    o.insert(u"uuid"_s, textOrNull(p.uuid));
    o.insert(u"security"_s, p.method.value_or(u"auto"_s));
    // Zero, the value for an unset field, selects the AEAD form of VMess; a positive number asks
    // for the legacy one.
    o.insert(u"alter_id"_s, p.alterId.value_or(0));
    insertIfSet(o, u"tls"_s, buildSingboxTls(p, false));
    insertIfSet(o, u"transport"_s, buildSingboxTransport(p.transport));
    return o;
}

QJsonObject trojanOutbound(const Profile &p, const QString &tag)
{
    QJsonObject o = singboxOutboundHeader(p, tag, ProtocolId::Trojan);
    o.insert(u"password"_s, textOrNull(p.password));
    insertIfSet(o, u"tls"_s, buildSingboxTls(p, false));
    insertIfSet(o, u"transport"_s, buildSingboxTransport(p.transport));
    return o;
}

QJsonObject shadowsocksOutbound(const Profile &p, const QString &tag)
{
    QJsonObject o = singboxOutboundHeader(p, tag, ProtocolId::Shadowsocks);
    o.insert(u"method"_s, textOrNull(p.method));
    o.insert(u"password"_s, textOrNull(p.password));
    if (p.pluginName) {
        // An unknown plugin refuses the whole profile. Leaving the plugin out instead would
        // produce an outbound that its server does not understand.
        if (!isKnownPlugin(*p.pluginName)) {
            throw UnsupportedProfile(
                u"Плагин Shadowsocks «%1» не поддерживается"_s.arg(*p.pluginName));
        }
        o.insert(u"plugin"_s, *p.pluginName);
        o.insert(u"plugin_opts"_s,
                 filterPluginOptions(*p.pluginName, p.pluginOpts.value_or(QString())));
    }
    return o;
}

QJsonObject socksOutbound(const Profile &p, const QString &tag)
{
    QJsonObject o = singboxOutboundHeader(p, tag, ProtocolId::Socks);
    o.insert(u"version"_s, u"5"_s);
    // The two credentials are independent here: a user name without a password is written alone,
    // unlike in buildLocalSocksUpstream, which needs both.
    insertIfPresent(o, u"username"_s, p.username);
    insertIfPresent(o, u"password"_s, p.password);
    return o;
}

QJsonObject httpOutbound(const Profile &p, const QString &tag)
{
    QJsonObject o = singboxOutboundHeader(p, tag, ProtocolId::Http);
    insertIfPresent(o, u"username"_s, p.username);
    insertIfPresent(o, u"password"_s, p.password);
    // TLS options make this an HTTPS proxy; without them the connection to the proxy itself is
    // plain HTTP.
    insertIfSet(o, u"tls"_s, buildSingboxTls(p, false));
    return o;
}

QJsonObject hysteria2Outbound(const Profile &p, const QString &tag)
{
    QJsonObject o = singboxOutboundHeader(p, tag, ProtocolId::Hysteria2);
    o.insert(u"password"_s, p.password.value_or(QString()));

    // Only a string is read as a port list, so a bare JSON number is ignored. The header's
    // "server_port" stays in the object next to the ranges.
    const QJsonValue ports = p.opts.value(u"ports"_s);
    if (ports.isString()) {
        const QJsonArray ranges = serverPortRanges(ports.toString());
        if (!ranges.isEmpty())
            o.insert(u"server_ports"_s, ranges);
    }

    const QJsonValue obfs = p.opts.value(u"obfs"_s);
    if (obfs.isString() && !obfs.toString().isEmpty()) {
        const QJsonValue obfsPassword = p.opts.value(u"obfsPassword"_s);
        o.insert(u"obfs"_s,
                 QJsonObject{{u"type"_s, obfs},
                             {u"password"_s,
                              isPresent(obfsPassword) ? obfsPassword : QJsonValue(QString())}});
    }

    // Unlike in hysteriaOutbound, an unset rate is left out here: Hysteria2 can run without
    // declared bandwidth and then uses ordinary congestion control.
    if (const auto up = mbpsValue(p.opts.value(u"upMbps"_s)))
        o.insert(u"up_mbps"_s, *up);
    if (const auto down = mbpsValue(p.opts.value(u"downMbps"_s)))
        o.insert(u"down_mbps"_s, *down);
    o.insert(u"tls"_s, buildSingboxQuicTls(p, true));
    return o;
}

QJsonObject hysteriaOutbound(const Profile &p, const QString &tag)
{
    QJsonObject o = singboxOutboundHeader(p, tag, ProtocolId::Hysteria);
    // The first Hysteria version needs both rates, so 20 Mbps up and 100 Mbps down are written
    // when the profile gives none that can be used.
    o.insert(u"up_mbps"_s, mbpsValue(p.opts.value(u"upMbps"_s)).value_or(20));
    o.insert(u"down_mbps"_s, mbpsValue(p.opts.value(u"downMbps"_s)).value_or(100));
    insertIfDefined(o, u"auth_str"_s, p.opts.value(u"authStr"_s));
    insertIfDefined(o, u"obfs"_s, p.opts.value(u"obfs"_s));
    o.insert(u"tls"_s, buildSingboxQuicTls(p, true));
    return o;
}

QJsonObject tuicOutbound(const Profile &p, const QString &tag)
{
    QJsonObject o = singboxOutboundHeader(p, tag, ProtocolId::Tuic);
    o.insert(u"uuid"_s, textOrNull(p.uuid));
    o.insert(u"password"_s, p.password.value_or(QString()));
    insertIfDefined(o, u"congestion_control"_s, p.opts.value(u"congestionControl"_s));
    insertIfDefined(o, u"udp_relay_mode"_s, p.opts.value(u"udpRelayMode"_s));
    o.insert(u"tls"_s, buildSingboxQuicTls(p, true));
    return o;
}

QJsonObject anytlsOutbound(const Profile &p, const QString &tag)
{
    QJsonObject o = singboxOutboundHeader(p, tag, ProtocolId::AnyTls);
    o.insert(u"password"_s, textOrNull(p.password));
    // TLS is always on, as for the QUIC protocols, but AnyTLS runs over TCP. Passing false
    // therefore keeps the uTLS fingerprint and REALITY settings.
    o.insert(u"tls"_s, buildSingboxQuicTls(p, false));
    return o;
}

QJsonObject sshOutbound(const Profile &p, const QString &tag)
{
    QJsonObject o = singboxOutboundHeader(p, tag, ProtocolId::Ssh);
    // An unset user name means "root". The password and the private key are independent of each
    // other, so both may be written.
    o.insert(u"user"_s, p.username.value_or(u"root"_s));
    insertIfPresent(o, u"password"_s, p.password);
    insertIfDefined(o, u"private_key"_s, p.opts.value(u"privateKey"_s));
    return o;
}

QJsonObject naiveOutbound(const Profile &p, const QString &tag)
{
    QJsonObject o = singboxOutboundHeader(p, tag, ProtocolId::Naive);
    o.insert(u"username"_s, textOrNull(p.username));
    o.insert(u"password"_s, textOrNull(p.password));
    // The TLS object is made by hand instead of by buildSingboxTls, so only the server name is
    // taken from the profile; ALPN, uTLS and REALITY settings are not carried over. An unset or
    // empty SNI falls back to the server address.
    const bool hasSni = p.tls && hasText(p.tls->sni);
    o.insert(u"tls"_s, QJsonObject{{u"enabled"_s, true},
                                   {u"server_name"_s, hasSni ? *p.tls->sni : p.server}});
    const QJsonValue quic = p.opts.value(u"quic"_s);
    // Only the JSON value true turns QUIC on; a string such as "true" or a number does not.
    if (quic.isBool() && quic.toBool())
        o.insert(u"quic"_s, true);
    return o;
}

QJsonObject wireguardEndpoint(const Profile &p, const QString &tag)
{
    const QJsonValue localAddress = p.opts.value(u"localAddress"_s);
    const std::optional<QJsonArray> reserved = wireguardReserved(p.opts.value(u"reserved"_s));
    // A missing public key is written as null; the peer always allows the whole address space.
    const QJsonObject peer =
        wireguardPeer(p.server, p.port, p.opts.value(u"peerPublicKey"_s),
                      p.opts.value(u"preSharedKey"_s), QJsonValue(QJsonValue::Undefined),
                      reserved ? QJsonValue(*reserved) : QJsonValue(QJsonValue::Undefined));

    return QJsonObject{{u"type"_s, ProtocolId::Wireguard},
                       {u"tag"_s, tag},
                       {u"mtu"_s, mtuOrDefault(p.opts.value(u"mtu"_s), 1408)},
                       {u"address"_s, isPresent(localAddress)
                                          ? localAddress
                                          : QJsonValue(QJsonArray{u"10.0.0.2/32"_s})},
                       {u"private_key"_s, valueOrNull(p.opts.value(u"privateKey"_s))},
                       {u"peers"_s, QJsonArray{peer}}};
}

// The index counts from one. Both loops of customOutbounds pass i + 1 and must keep agreeing, or a
// rewritten detour would name a tag that no object has.
QString dependencyTag(const QString &tag, qsizetype index)
{
    return u"%1-dep-%2"_s.arg(tag).arg(index);
}

// Works in three steps: normalize all the objects, map the old tags to new ones, then rewrite. The
// map must be complete before the first rewrite, since a detour may name an object further down.
// With tag "proxy", a main object "a" whose detour is "b" and a dependency "b", the map is a to
// "proxy" and b to "proxy-dep-1", so the main object leaves with the detour "proxy-dep-1".
SingboxOutboundSet customOutbounds(const CustomConfig &custom, const QString &tag)
{
    if (custom.core == CoreXray)
        throw UnsupportedProfile(u"Этот профиль запускается только на ядре Xray"_s);

    NormalizedOutbound main;
    QList<QJsonObject> deps;
    // A refusal of the main object or of a dependency refuses the whole profile. It is rethrown
    // with the same message as UnsupportedProfile, the type that callers already handle.
    try {
        main =
            normalizeSingboxOutbound(custom.json, custom.kind == CustomConfigKind::Endpoint, false);
        for (const QJsonValue &element : objectElements(custom.deps.value_or(QJsonArray()))) {
            deps.append(normalizeSingboxOutbound(element.toObject(), false, true).json);
        }
    } catch (const SingboxSanitizeError &error) {
        throw UnsupportedProfile(error.message);
    }

    // Old tag text -> new tag; the first object that used a text keeps it.
    QHash<QString, QString> tagMap;
    // Entered first, so that a dependency with the same tag text cannot redirect detours meant for
    // the main object.
    tagMap.insert(jsonToText(custom.json.value(u"tag"_s)), tag);
    for (qsizetype i = 0; i < deps.size(); ++i) {
        const QString old = jsonToText(deps.at(i).value(u"tag"_s));
        // A dependency whose old tag is already taken still gets its own new tag below, but
        // detours no longer reach it: with two dependencies "b", a detour to "b" leads to the
        // first.
        if (!tagMap.contains(old))
            tagMap.insert(old, dependencyTag(tag, i + 1));
    }

    SingboxOutboundSet set;
    rewriteDetourTags(main.json, tag, tagMap);
    // The kind reported by the normalization decides the list. Dependencies go to the outbounds
    // below without such a check.
    if (main.kind == CustomConfigKind::Endpoint)
        set.endpoints.append(main.json);
    else
        set.outbounds.append(main.json);
    for (qsizetype i = 0; i < deps.size(); ++i) {
        QJsonObject dep = deps.at(i);
        rewriteDetourTags(dep, dependencyTag(tag, i + 1), tagMap);
        set.outbounds.append(dep);
    }
    return set;
}

} // namespace

QJsonObject singboxOutboundHeader(const Profile &profile, const QString &tag, const QString &type)
{
    return QJsonObject{{u"type"_s, type},
                       {u"tag"_s, tag},
                       {u"server"_s, profile.server},
                       {u"server_port"_s, profile.port}};
}

void rewriteDetourTags(QJsonObject &object, const QString &newTag,
                       const QHash<QString, QString> &tagMap)
{
    object.insert(u"tag"_s, newTag);
    const QJsonValue detour = object.value(u"detour"_s);
    if (!detour.isString())
        return;
    // The map is consulted once and the result is not looked up again, so a new tag that happens
    // to equal some old tag is not mapped a second time.
    const auto mapped = tagMap.constFind(detour.toString());
    if (mapped != tagMap.constEnd())
        object.insert(u"detour"_s, mapped.value());
}

SingboxOutboundSet buildSingboxOutbounds(const Profile &profile, const QString &tag)
{
    // Comes before the protocol is looked at: a custom profile is carried by its own JSON, so the
    // builders have no say in it.
    if (profile.custom)
        return customOutbounds(*profile.custom, tag);

    using Builder = QJsonObject (*)(const Profile &, const QString &);
    // A new outbound protocol needs an entry here, or it is refused below. WireGuard has none
    // because its object belongs in the endpoints, not the outbounds.
    static const QHash<QString, Builder> builders{
        {ProtocolId::Vless, vlessOutbound},
        {ProtocolId::Vmess, vmessOutbound},
        {ProtocolId::Trojan, trojanOutbound},
        {ProtocolId::Shadowsocks, shadowsocksOutbound},
        {ProtocolId::Socks, socksOutbound},
        {ProtocolId::Http, httpOutbound},
        {ProtocolId::Hysteria2, hysteria2Outbound},
        {ProtocolId::Hysteria, hysteriaOutbound},
        {ProtocolId::Tuic, tuicOutbound},
        {ProtocolId::AnyTls, anytlsOutbound},
        {ProtocolId::Ssh, sshOutbound},
        {ProtocolId::Naive, naiveOutbound},
    };

    SingboxOutboundSet set;
    if (profile.protocol == ProtocolId::Wireguard) {
        set.endpoints.append(wireguardEndpoint(profile, tag));
        return set;
    }
    // A missing key yields a default-constructed value, which for a function pointer is null; that
    // is how an unknown protocol is noticed.
    const Builder build = builders.value(profile.protocol);
    if (!build) {
        throw UnsupportedProfile(u"Протокол «%1» не поддерживается ядром sing-box"_s.arg(
            protocolDisplayName(profile.protocol)));
    }
    set.outbounds.append(build(profile, tag));
    return set;
}

SingboxOutboundSet buildLocalSocksUpstream(int port, const QString &user, const QString &password)
{
    // Made from the settings alone, so made once while they stay the same.
    thread_local BlockCache<int, QString, QString> upstreams;
    SingboxOutboundSet set;
    // The key has to hold everything the lambda reads. If another input shaped the object without
    // joining the key, an outdated object could be handed out. Being per thread, the cache needs
    // no lock.
    set.outbounds.append(upstreams.get(port, user, password, [&] {
        QJsonObject socks{{u"type"_s, u"socks"_s},
                          {u"tag"_s, CoreTag::Proxy},
                          {u"server"_s, kLoopbackAddress},
                          {u"server_port"_s, port},
                          {u"version"_s, u"5"_s}};
        if (!user.isEmpty() && !password.isEmpty()) {
            socks.insert(u"username"_s, user);
            socks.insert(u"password"_s, password);
        }
        return socks;
    }));
    return set;
}

} // namespace zorta
