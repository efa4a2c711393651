#include "model/displaynames.h"

#include "model/casemap.h"
#include "records/records.h"

#include <QHash>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

const QHash<QString, QString> &protocolNames()
{
    static const QHash<QString, QString> names = {
        {ProtocolId::Vless, u"VLESS"_s},         {ProtocolId::Vmess, u"VMess"_s},
        {ProtocolId::Trojan, u"Trojan"_s},       {ProtocolId::Shadowsocks, u"Shadowsocks"_s},
        {ProtocolId::Socks, u"SOCKS5"_s},        {ProtocolId::Http, u"HTTP"_s},
        {ProtocolId::Hysteria2, u"Hysteria2"_s}, {ProtocolId::Hysteria, u"Hysteria"_s},
        {ProtocolId::Tuic, u"TUIC"_s},           {ProtocolId::Wireguard, u"WireGuard"_s},
        {ProtocolId::AnyTls, u"AnyTLS"_s},       {ProtocolId::Ssh, u"SSH"_s},
        {ProtocolId::Naive, u"NaiveProxy"_s},
    };
    return names;
}

const QHash<QString, QString> &transportNames()
{
    static const QHash<QString, QString> names = {
        {u"ws"_s, u"WebSocket"_s}, {u"grpc"_s, u"gRPC"_s},
        {u"http"_s, u"HTTP/2"_s},  {u"httpupgrade"_s, u"HTTPUpgrade"_s},
        {u"xhttp"_s, u"XHTTP"_s},  {u"kcp"_s, u"mKCP"_s},
        {u"quic"_s, u"QUIC"_s},
    };
    return names;
}

} // namespace

QString protocolDisplayName(const QString &protocol)
{
    const auto &names = protocolNames();
    const auto it = names.constFind(protocol);
    return it != names.constEnd() ? *it : toUpperInvariant(protocol);
}

QString profileBadges(const Profile &profile)
{
    QStringList parts{protocolDisplayName(profile.protocol)};
    if (profile.tls) {
        const bool reality = profile.tls->pbk && !profile.tls->pbk->isEmpty();
        parts << (reality ? u"Reality"_s : u"TLS"_s);
    }
    if (profile.transport && profile.transport->type != QLatin1String("tcp"))
        parts << transportNames().value(profile.transport->type, profile.transport->type);
    if (profile.custom && profile.custom->kind == CustomConfigKind::Config)
        parts << u"JSON"_s;
    return parts.join(u" \u00B7 "_s);
}

} // namespace zorta
