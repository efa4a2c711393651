#include "config/corechoice.h"

#include "config/jsonreaders.h"
#include "model/casemap.h"
#include "model/displaynames.h"
#include "records/protocols.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

// Xray refuses to skip verification without something else to check, so only TLS that either
// verifies the certificate or pins it can run there.
bool xrayVerifiableTls(const Profile &profile)
{
    return !profile.tls || !profile.tls->insecure || hasText(profile.tls->pin);
}

// Verification is off but a certificate hash is pinned: only Xray checks the pin, so running it
// elsewhere would quietly accept any certificate.
bool needsPinCheck(const Profile &profile)
{
    return profile.tls && profile.tls->insecure && hasText(profile.tls->pin);
}

// Shadowsocks methods that sing-box speaks and Xray does not (Xray speaks only the AEAD methods
// aes-128/256-gcm and (x)chacha20(-ietf)-poly1305, "none"/"plain" and the 2022 methods), in lower
// case. Public server lists still carry many of them.
const QSet<QString> &singboxOnlyShadowsocksMethods()
{
    static const QSet<QString> set = {
        u"aes-192-gcm"_s, u"aes-128-ctr"_s, u"aes-192-ctr"_s, u"aes-256-ctr"_s,   u"aes-128-cfb"_s,
        u"aes-192-cfb"_s, u"aes-256-cfb"_s, u"rc4-md5"_s,     u"chacha20-ietf"_s, u"xchacha20"_s,
    };
    return set;
}

// A Shadowsocks method that only sing-box speaks; a method neither core knows is left to the
// other rules, so that the core's own error names it.
bool singboxOnlyMethod(const Profile &profile)
{
    if (profile.protocol != ProtocolId::Shadowsocks || !profile.method)
        return false;
    return singboxOnlyShadowsocksMethods().contains(toLowerInvariant(*profile.method));
}

bool hasPortHopping(const Profile &profile)
{
    const QJsonValue ports = profile.opts.value(QLatin1String("ports"));
    return ports.isString() && !ports.toString().isEmpty();
}

} // namespace

QList<CoreKind> supportedCores(const Profile &profile)
{
    if (profile.custom)
        return {profile.custom->core};

    const QString &protocol = profile.protocol;
    const ProtocolSpec *spec = protocolSpec(protocol);
    const bool singbox = spec && spec->spokenBy(CoreSingBox);
    const bool xray = spec && spec->spokenBy(CoreXray);
    if (!singbox || !xray) {
        if (singbox)
            return {CoreSingBox};
        if (xray)
            return {CoreXray};
        return {};
    }
    if (protocol == ProtocolId::Hysteria2) {
        if (xrayVerifiableTls(profile) && !hasPortHopping(profile))
            return {CoreSingBox, CoreXray};
        return {CoreSingBox};
    }

    if (singboxOnlyMethod(profile))
        return {CoreSingBox};

    const QString transport = profile.transport ? profile.transport->type : u"tcp"_s;
    const bool isVless = protocol == ProtocolId::Vless;

    if (transport == QLatin1String("xhttp") || transport == QLatin1String("kcp"))
        return {CoreXray};
    if (isVless && profile.encryption && *profile.encryption != QLatin1String("none"))
        return {CoreXray};
    if (isVless && !profile.tls)
        return {CoreSingBox};
    if (protocol == ProtocolId::Trojan && !profile.tls)
        return {CoreSingBox};
    if (transport == QLatin1String("quic") || transport == QLatin1String("http"))
        return {CoreSingBox};
    if (protocol == ProtocolId::Shadowsocks && profile.pluginName)
        return {CoreSingBox};
    if (!xrayVerifiableTls(profile))
        return {CoreSingBox};
    if (protocol == ProtocolId::Wireguard)
        return {CoreSingBox, CoreXray};
    return {CoreXray, CoreSingBox};
}

CoreKind chooseCore(const Profile &profile, const QString &preferredCore)
{
    const QList<CoreKind> cores = supportedCores(profile);
    if (cores.isEmpty()) {
        throw UnsupportedProfile(
            u"Протокол «%1» не поддерживается"_s.arg(protocolDisplayName(profile.protocol)));
    }
    if (preferredCore == QLatin1String("auto")) {
        if (needsPinCheck(profile) && cores.contains(CoreXray))
            return CoreXray;
        return cores.first();
    }
    const CoreKind preferred = parseCoreKind(preferredCore);
    return cores.contains(preferred) ? preferred : cores.first();
}

} // namespace zorta
