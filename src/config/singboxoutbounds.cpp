#include "config/singboxoutbounds.h"

#include "config/importsingboxnormalize.h"
#include "config/jsonreaders.h"
#include "config/pluginoptions.h"
#include "config/singboxtls.h"
#include "model/displaynames.h"
#include "model/textutil.h"
#include "records/corenames.h"
#include "records/jsontext.h"

#include <QStringList>

#include <optional>

namespace zorta {

namespace {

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

void insertIfDefined(QJsonObject &object, const QString &key, const QJsonValue &value)
{
    if (isPresent(value))
        object.insert(key, value);
}

// "443,20000-30000" as sing-box port ranges "443:443", "20000:30000".
QJsonArray serverPortRanges(const QString &ports)
{
    QJsonArray ranges;
    const QString normalized = normalizePortList(ports).value_or(QString());
    for (const QString &item : normalized.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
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
    o.insert(QStringLiteral("uuid"), textOrNull(p.uuid));
    if (hasText(p.flow))
        o.insert(QStringLiteral("flow"), *p.flow);
    o.insert(QStringLiteral("packet_encoding"), p.packetEncoding.value_or(QStringLiteral("xudp")));
    insertIfSet(o, QStringLiteral("tls"), buildSingboxTls(p, false));
    insertIfSet(o, QStringLiteral("transport"), buildSingboxTransport(p.transport));
    return o;
}

QJsonObject vmessOutbound(const Profile &p, const QString &tag)
{
    QJsonObject o = singboxOutboundHeader(p, tag, ProtocolId::Vmess);
    o.insert(QStringLiteral("uuid"), textOrNull(p.uuid));
    o.insert(QStringLiteral("security"), p.method.value_or(QStringLiteral("auto")));
    o.insert(QStringLiteral("alter_id"), p.alterId.value_or(0));
    insertIfSet(o, QStringLiteral("tls"), buildSingboxTls(p, false));
    insertIfSet(o, QStringLiteral("transport"), buildSingboxTransport(p.transport));
    return o;
}

QJsonObject trojanOutbound(const Profile &p, const QString &tag)
{
    QJsonObject o = singboxOutboundHeader(p, tag, ProtocolId::Trojan);
    o.insert(QStringLiteral("password"), textOrNull(p.password));
    insertIfSet(o, QStringLiteral("tls"), buildSingboxTls(p, false));
    insertIfSet(o, QStringLiteral("transport"), buildSingboxTransport(p.transport));
    return o;
}

QJsonObject shadowsocksOutbound(const Profile &p, const QString &tag)
{
    QJsonObject o = singboxOutboundHeader(p, tag, ProtocolId::Shadowsocks);
    o.insert(QStringLiteral("method"), textOrNull(p.method));
    o.insert(QStringLiteral("password"), textOrNull(p.password));
    if (p.pluginName) {
        if (!isKnownPlugin(*p.pluginName)) {
            throw UnsupportedProfile(
                QStringLiteral("Плагин Shadowsocks «%1» не поддерживается").arg(*p.pluginName));
        }
        o.insert(QStringLiteral("plugin"), *p.pluginName);
        o.insert(QStringLiteral("plugin_opts"),
                 filterPluginOptions(*p.pluginName, p.pluginOpts.value_or(QString())));
    }
    return o;
}

QJsonObject socksOutbound(const Profile &p, const QString &tag)
{
    QJsonObject o = singboxOutboundHeader(p, tag, ProtocolId::Socks);
    o.insert(QStringLiteral("version"), QStringLiteral("5"));
    insertIfPresent(o, QStringLiteral("username"), p.username);
    insertIfPresent(o, QStringLiteral("password"), p.password);
    return o;
}

QJsonObject httpOutbound(const Profile &p, const QString &tag)
{
    QJsonObject o = singboxOutboundHeader(p, tag, ProtocolId::Http);
    insertIfPresent(o, QStringLiteral("username"), p.username);
    insertIfPresent(o, QStringLiteral("password"), p.password);
    insertIfSet(o, QStringLiteral("tls"), buildSingboxTls(p, false));
    return o;
}

QJsonObject hysteria2Outbound(const Profile &p, const QString &tag)
{
    QJsonObject o = singboxOutboundHeader(p, tag, ProtocolId::Hysteria2);
    o.insert(QStringLiteral("password"), p.password.value_or(QString()));

    const QJsonValue ports = p.opts.value(QStringLiteral("ports"));
    if (ports.isString()) {
        const QJsonArray ranges = serverPortRanges(ports.toString());
        if (!ranges.isEmpty())
            o.insert(QStringLiteral("server_ports"), ranges);
    }

    const QJsonValue obfs = p.opts.value(QStringLiteral("obfs"));
    if (obfs.isString() && !obfs.toString().isEmpty()) {
        const QJsonValue obfsPassword = p.opts.value(QStringLiteral("obfsPassword"));
        o.insert(QStringLiteral("obfs"),
                 QJsonObject{{QStringLiteral("type"), obfs},
                             {QStringLiteral("password"),
                              isPresent(obfsPassword) ? obfsPassword : QJsonValue(QString())}});
    }

    if (const auto up = mbpsValue(p.opts.value(QStringLiteral("upMbps"))))
        o.insert(QStringLiteral("up_mbps"), *up);
    if (const auto down = mbpsValue(p.opts.value(QStringLiteral("downMbps"))))
        o.insert(QStringLiteral("down_mbps"), *down);
    o.insert(QStringLiteral("tls"), buildSingboxQuicTls(p, true));
    return o;
}

QJsonObject hysteriaOutbound(const Profile &p, const QString &tag)
{
    QJsonObject o = singboxOutboundHeader(p, tag, ProtocolId::Hysteria);
    o.insert(QStringLiteral("up_mbps"),
             mbpsValue(p.opts.value(QStringLiteral("upMbps"))).value_or(20));
    o.insert(QStringLiteral("down_mbps"),
             mbpsValue(p.opts.value(QStringLiteral("downMbps"))).value_or(100));
    insertIfDefined(o, QStringLiteral("auth_str"), p.opts.value(QStringLiteral("authStr")));
    insertIfDefined(o, QStringLiteral("obfs"), p.opts.value(QStringLiteral("obfs")));
    o.insert(QStringLiteral("tls"), buildSingboxQuicTls(p, true));
    return o;
}

QJsonObject tuicOutbound(const Profile &p, const QString &tag)
{
    QJsonObject o = singboxOutboundHeader(p, tag, ProtocolId::Tuic);
    o.insert(QStringLiteral("uuid"), textOrNull(p.uuid));
    o.insert(QStringLiteral("password"), p.password.value_or(QString()));
    insertIfDefined(o, QStringLiteral("congestion_control"),
                    p.opts.value(QStringLiteral("congestionControl")));
    insertIfDefined(o, QStringLiteral("udp_relay_mode"),
                    p.opts.value(QStringLiteral("udpRelayMode")));
    o.insert(QStringLiteral("tls"), buildSingboxQuicTls(p, true));
    return o;
}

QJsonObject anytlsOutbound(const Profile &p, const QString &tag)
{
    QJsonObject o = singboxOutboundHeader(p, tag, ProtocolId::AnyTls);
    o.insert(QStringLiteral("password"), textOrNull(p.password));
    o.insert(QStringLiteral("tls"), buildSingboxQuicTls(p, false));
    return o;
}

QJsonObject sshOutbound(const Profile &p, const QString &tag)
{
    QJsonObject o = singboxOutboundHeader(p, tag, ProtocolId::Ssh);
    o.insert(QStringLiteral("user"), p.username.value_or(QStringLiteral("root")));
    insertIfPresent(o, QStringLiteral("password"), p.password);
    insertIfDefined(o, QStringLiteral("private_key"), p.opts.value(QStringLiteral("privateKey")));
    return o;
}

QJsonObject naiveOutbound(const Profile &p, const QString &tag)
{
    QJsonObject o = singboxOutboundHeader(p, tag, ProtocolId::Naive);
    o.insert(QStringLiteral("username"), textOrNull(p.username));
    o.insert(QStringLiteral("password"), textOrNull(p.password));
    const bool hasSni = p.tls && hasText(p.tls->sni);
    o.insert(QStringLiteral("tls"),
             QJsonObject{{QStringLiteral("enabled"), true},
                         {QStringLiteral("server_name"), hasSni ? *p.tls->sni : p.server}});
    const QJsonValue quic = p.opts.value(QStringLiteral("quic"));
    if (quic.isBool() && quic.toBool())
        o.insert(QStringLiteral("quic"), true);
    return o;
}

QJsonObject wireguardEndpoint(const Profile &p, const QString &tag)
{
    const QJsonValue localAddress = p.opts.value(QStringLiteral("localAddress"));
    const std::optional<QJsonArray> reserved =
        wireguardReserved(p.opts.value(QStringLiteral("reserved")));
    // A missing public key is written as null; the peer always allows the whole address space.
    const QJsonObject peer = wireguardPeer(
        p.server, p.port, p.opts.value(QStringLiteral("peerPublicKey")),
        p.opts.value(QStringLiteral("preSharedKey")), QJsonValue(QJsonValue::Undefined),
        reserved ? QJsonValue(*reserved) : QJsonValue(QJsonValue::Undefined));

    return QJsonObject{
        {QStringLiteral("type"), ProtocolId::Wireguard},
        {QStringLiteral("tag"), tag},
        {QStringLiteral("mtu"), mtuOrDefault(p.opts.value(QStringLiteral("mtu")), 1408)},
        {QStringLiteral("address"), isPresent(localAddress)
                                        ? localAddress
                                        : QJsonValue(QJsonArray{QStringLiteral("10.0.0.2/32")})},
        {QStringLiteral("private_key"), valueOrNull(p.opts.value(QStringLiteral("privateKey")))},
        {QStringLiteral("peers"), QJsonArray{peer}}};
}

QString dependencyTag(const QString &tag, qsizetype index)
{
    return QStringLiteral("%1-dep-%2").arg(tag).arg(index);
}

SingboxOutboundSet customOutbounds(const CustomConfig &custom, const QString &tag)
{
    if (custom.core == CoreXray)
        throw UnsupportedProfile(QStringLiteral("Этот профиль запускается только на ядре Xray"));

    NormalizedOutbound main;
    QList<QJsonObject> deps;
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
    tagMap.insert(jsonToText(custom.json.value(QStringLiteral("tag"))), tag);
    for (qsizetype i = 0; i < deps.size(); ++i) {
        const QString old = jsonToText(deps.at(i).value(QStringLiteral("tag")));
        if (!tagMap.contains(old))
            tagMap.insert(old, dependencyTag(tag, i + 1));
    }

    SingboxOutboundSet set;
    rewriteDetourTags(main.json, tag, tagMap);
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
    return QJsonObject{{QStringLiteral("type"), type},
                       {QStringLiteral("tag"), tag},
                       {QStringLiteral("server"), profile.server},
                       {QStringLiteral("server_port"), profile.port}};
}

void rewriteDetourTags(QJsonObject &object, const QString &newTag,
                       const QHash<QString, QString> &tagMap)
{
    object.insert(QStringLiteral("tag"), newTag);
    const QJsonValue detour = object.value(QStringLiteral("detour"));
    if (!detour.isString())
        return;
    const auto mapped = tagMap.constFind(detour.toString());
    if (mapped != tagMap.constEnd())
        object.insert(QStringLiteral("detour"), mapped.value());
}

SingboxOutboundSet buildSingboxOutbounds(const Profile &profile, const QString &tag)
{
    if (profile.custom)
        return customOutbounds(*profile.custom, tag);

    using Builder = QJsonObject (*)(const Profile &, const QString &);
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
    const Builder build = builders.value(profile.protocol);
    if (!build) {
        throw UnsupportedProfile(QStringLiteral("Протокол «%1» не поддерживается ядром sing-box")
                                     .arg(protocolDisplayName(profile.protocol)));
    }
    set.outbounds.append(build(profile, tag));
    return set;
}

SingboxOutboundSet buildLocalSocksUpstream(int port, const QString &user, const QString &password)
{
    QJsonObject socks{{QStringLiteral("type"), QStringLiteral("socks")},
                      {QStringLiteral("tag"), CoreTag::Proxy},
                      {QStringLiteral("server"), kLoopbackAddress},
                      {QStringLiteral("server_port"), port},
                      {QStringLiteral("version"), QStringLiteral("5")}};
    if (!user.isEmpty() && !password.isEmpty()) {
        socks.insert(QStringLiteral("username"), user);
        socks.insert(QStringLiteral("password"), password);
    }
    SingboxOutboundSet set;
    set.outbounds.append(socks);
    return set;
}

} // namespace zorta
