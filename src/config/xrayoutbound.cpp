/*
 * Turns a profile into one Xray outbound. buildXrayOutbound picks a builder by protocol; the
 * builder fills the protocol's settings, wraps them with the tag and adds stream settings where
 * they apply. VLESS and VMess nest their user under "vnext", Trojan, Shadowsocks, SOCKS and HTTP
 * use a "servers" list, and Hysteria2 and WireGuard lay out their own settings. The interface
 * binding is part of the stream settings, so even an outbound with no transport options gets that
 * object when a binding is asked for. Refusals leave as exceptions, so no partial outbound is
 * returned.
 */
#include "config/xrayoutbound.h"

#include "config/jsonreaders.h"
#include "config/xraystream.h"
#include "model/displaynames.h"

#include <QJsonArray>
#include <QJsonValue>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

// Holds only the members common to every protocol; "streamSettings" is added afterwards by the
// builder that needs it.
QJsonObject outbound(const QString &tag, const QString &protocol, const QJsonObject &settings)
{
    return QJsonObject{{u"tag"_s, tag}, {u"protocol"_s, protocol}, {u"settings"_s, settings}};
}

// The stream settings with the binding to a network interface, when one is given.
QJsonObject boundStream(QJsonObject stream, const QString &bindInterface)
{
    // The insert sets "sockopt" as a whole and does not merge it with one already in the stream.
    // An empty name leaves the stream as it was.
    if (!bindInterface.isEmpty())
        stream.insert(u"sockopt"_s, QJsonObject{{u"interface"_s, bindInterface}});
    return stream;
}

// An outbound without stream settings of its own; they hold only the binding to a network
// interface, when one is given.
QJsonObject withoutStream(QJsonObject outbound, const QString &bindInterface)
{
    // With no interface the key is left out altogether, rather than written as an empty object.
    if (!bindInterface.isEmpty())
        outbound.insert(u"streamSettings"_s, boundStream(QJsonObject(), bindInterface));
    return outbound;
}

// {"vnext": [server]} with one user, for VLESS and VMess.
QJsonObject vnextSettings(const Profile &profile, const QJsonObject &user)
{
    const QJsonObject server{
        {u"address"_s, profile.server}, {u"port"_s, profile.port}, {u"users"_s, QJsonArray{user}}};
    return QJsonObject{{u"vnext"_s, QJsonArray{server}}};
}

// The flat form, where credentials sit in the server entry itself or in its own "users" list.
QJsonObject serversSettings(const QJsonObject &server)
{
    return QJsonObject{{u"servers"_s, QJsonArray{server}}};
}

QJsonObject vlessOutbound(const Profile &profile, const QString &tag, const QString &bind)
{
    // Xray requires "encryption" for a VLESS user, so a missing or blank value becomes "none". The
    // flow is optional and is left out when it has no text.
    QJsonObject user{
        {u"id"_s, textOrNull(profile.uuid)},
        {u"encryption"_s, hasText(profile.encryption) ? *profile.encryption : u"none"_s}};
    if (hasText(profile.flow))
        user.insert(u"flow"_s, *profile.flow);
    QJsonObject result = outbound(tag, u"vless"_s, vnextSettings(profile, user));
    result.insert(u"streamSettings"_s, boundStream(buildXrayStreamSettings(profile), bind));
    return result;
}

QJsonObject vmessOutbound(const Profile &profile, const QString &tag, const QString &bind)
{
    // Unlike the VLESS encryption, the defaults here apply only when the value is absent: a method
    // that is set goes out as it is, and a missing alterId becomes 0.
    const QJsonObject user{{u"id"_s, textOrNull(profile.uuid)},
                           {u"alterId"_s, profile.alterId.value_or(0)},
                           {u"security"_s, profile.method.value_or(u"auto"_s)}};
    QJsonObject result = outbound(tag, u"vmess"_s, vnextSettings(profile, user));
    result.insert(u"streamSettings"_s, boundStream(buildXrayStreamSettings(profile), bind));
    return result;
}

// Trojan identifies a client by its password alone, so there is no user object and the password
// goes straight into the server entry.
QJsonObject trojanOutbound(const Profile &profile, const QString &tag, const QString &bind)
{
    const QJsonObject server{{u"address"_s, profile.server},
                             {u"port"_s, profile.port},
                             {u"password"_s, textOrNull(profile.password)}};
    QJsonObject result = outbound(tag, u"trojan"_s, serversSettings(server));
    result.insert(u"streamSettings"_s, boundStream(buildXrayStreamSettings(profile), bind));
    return result;
}

QJsonObject shadowsocksOutbound(const Profile &profile, const QString &tag, const QString &bind)
{
    // Mere presence of a plugin name is enough to refuse the profile, and the check runs before
    // anything is built.
    if (profile.pluginName)
        throw UnsupportedProfile(u"Плагины Shadowsocks не поддерживаются ядром Xray"_s);
    const QJsonObject server{{u"address"_s, profile.server},
                             {u"port"_s, profile.port},
                             {u"method"_s, textOrNull(profile.method)},
                             {u"password"_s, textOrNull(profile.password)}};
    return withoutStream(outbound(tag, u"shadowsocks"_s, serversSettings(server)), bind);
}

QJsonObject socksOrHttpOutbound(const Profile &profile, const QString &tag, const QString &bind)
{
    QJsonObject server{{u"address"_s, profile.server}, {u"port"_s, profile.port}};
    // Without a username the "users" key is omitted and the proxy is used without authentication.
    // A username without a password is sent with an empty one.
    if (profile.username) {
        const QJsonObject user{{u"user"_s, *profile.username},
                               {u"pass"_s, profile.password.value_or(QString())}};
        server.insert(u"users"_s, QJsonArray{user});
    }
    // The profile's protocol id is passed on unchanged as Xray's protocol name, which lets one
    // builder serve both protocols.
    QJsonObject result = outbound(tag, profile.protocol, serversSettings(server));
    // Full stream settings are built only for HTTP with TLS. SOCKS, and HTTP without TLS, carry at
    // most the interface binding.
    if (profile.protocol == ProtocolId::Http && profile.tls)
        result.insert(u"streamSettings"_s, boundStream(buildXrayStreamSettings(profile), bind));
    else
        result = withoutStream(result, bind);
    return result;
}

QJsonObject hysteria2Outbound(const Profile &profile, const QString &tag, const QString &bind)
{
    const auto &tls = profile.tls;
    QJsonObject tlsSettings;
    // A profile may have no TLS block at all, so every read tests for it first. The server name
    // then falls back to the server's address, and ALPN to "h3", the HTTP/3 identifier that
    // Hysteria2 uses over QUIC.
    tlsSettings.insert(u"serverName"_s, tls && hasText(tls->sni) ? *tls->sni : profile.server);
    tlsSettings.insert(u"alpn"_s, tls && tls->alpn && !tls->alpn->isEmpty()
                                      ? QJsonArray::fromStringList(*tls->alpn)
                                      : QJsonArray{u"h3"_s});
    if (tls && hasText(tls->pin))
        tlsSettings.insert(u"pinnedPeerCertSha256"_s, *tls->pin);

    // This stream is assembled here instead of by buildXrayStreamSettings, because Hysteria2
    // brings its own transport and always uses TLS. Version 2 is given both here and in the
    // outbound's settings.
    QJsonObject stream{
        {u"network"_s, u"hysteria"_s},
        {u"hysteriaSettings"_s,
         QJsonObject{{u"version"_s, 2}, {u"auth"_s, profile.password.value_or(QString())}}},
        {u"security"_s, u"tls"_s},
        {u"tlsSettings"_s, tlsSettings},
    };
    if (profile.opts.value(u"obfs"_s) == QJsonValue(u"salamander"_s)) {
        const QJsonValue password = profile.opts.value(u"obfsPassword"_s);
        const QJsonObject salamander{
            {u"type"_s, u"salamander"_s},
            {u"settings"_s,
             QJsonObject{{u"password"_s, isPresent(password) ? password : QJsonValue(QString())}}}};
        stream.insert(u"finalmask"_s, QJsonObject{{u"udp"_s, QJsonArray{salamander}}});
    }

    const QJsonObject settings{
        {u"version"_s, 2}, {u"address"_s, profile.server}, {u"port"_s, profile.port}};
    QJsonObject result = outbound(tag, u"hysteria"_s, settings);
    result.insert(u"streamSettings"_s, boundStream(stream, bind));
    return result;
}

QJsonObject wireguardOutbound(const Profile &profile, const QString &tag, const QString &bind)
{
    const QJsonObject &opts = profile.opts;
    const QString port = QString::number(profile.port);
    // A colon in the server means an IPv6 literal, which needs brackets to keep the port apart:
    // "::1" with port 51820 gives "[::1]:51820". Both arguments go into one arg() call, so a "%2"
    // inside the server text is not mistaken for the port's placeholder.
    const QString endpoint = profile.server.contains(u':') ? u"[%1]:%2"_s.arg(profile.server, port)
                                                           : u"%1:%2"_s.arg(profile.server, port);

    // The two ranges cover all IPv4 and IPv6 destinations, so the peer accepts whatever the
    // routing sends to this outbound. The public key is written even when it is null, while the
    // pre-shared key below appears only when present.
    QJsonObject peer{{u"publicKey"_s, valueOrNull(opts.value(u"peerPublicKey"_s))},
                     {u"endpoint"_s, endpoint},
                     {u"allowedIPs"_s, QJsonArray{u"0.0.0.0/0"_s, u"::/0"_s}}};
    const QJsonValue preSharedKey = opts.value(u"preSharedKey"_s);
    if (isPresent(preSharedKey))
        peer.insert(u"preSharedKey"_s, preSharedKey);

    const QJsonValue address = opts.value(u"localAddress"_s);
    QJsonObject settings{
        {u"secretKey"_s, valueOrNull(opts.value(u"privateKey"_s))},
        {u"address"_s, isPresent(address) ? address : QJsonValue(QJsonArray{u"10.0.0.2/32"_s})},
        {u"peers"_s, QJsonArray{peer}},
        {u"mtu"_s, mtuOrDefault(opts.value(u"mtu"_s), 1420)},
        // With network-admin rights the core would otherwise create a kernel interface and change
        // system-wide network settings that outlive it; the service runs cores as root.
        {u"noKernelTun"_s, true},
    };
    // The key is written only when the reader returns a value; otherwise the core's own default
    // applies.
    if (const auto reserved = wireguardReserved(opts.value(u"reserved"_s)))
        settings.insert(u"reserved"_s, *reserved);
    // WireGuard carries its own UDP transport, so the stream settings have nothing to hold except
    // the binding.
    return withoutStream(outbound(tag, u"wireguard"_s, settings), bind);
}

} // namespace

// Ids are compared exactly, one after another, and the first match builds the outbound. Supporting
// another protocol takes a branch here, since an id that matches none reaches the throw at the
// end.
QJsonObject buildXrayOutbound(const Profile &profile, const QString &tag, const QString &bind)
{
    const QString &protocol = profile.protocol;
    if (protocol == ProtocolId::Vless)
        return vlessOutbound(profile, tag, bind);
    if (protocol == ProtocolId::Vmess)
        return vmessOutbound(profile, tag, bind);
    if (protocol == ProtocolId::Trojan)
        return trojanOutbound(profile, tag, bind);
    if (protocol == ProtocolId::Shadowsocks)
        return shadowsocksOutbound(profile, tag, bind);
    if (protocol == ProtocolId::Socks || protocol == ProtocolId::Http)
        return socksOrHttpOutbound(profile, tag, bind);
    if (protocol == ProtocolId::Hysteria2)
        return hysteria2Outbound(profile, tag, bind);
    if (protocol == ProtocolId::Wireguard)
        return wireguardOutbound(profile, tag, bind);
    throw UnsupportedProfile(
        u"Протокол «%1» не поддерживается ядром Xray"_s.arg(protocolDisplayName(protocol)));
}

} // namespace zorta
