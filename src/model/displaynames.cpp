#include "model/displaynames.h"

#include "records/jsontext.h"
#include "records/records.h"

#include <QHash>
#include <QStringList>

namespace zorta {

namespace {

const QHash<QString, QString> &protocolNames()
{
    static const QHash<QString, QString> names = {
        {ProtocolId::Vless, QStringLiteral("VLESS")},
        {ProtocolId::Vmess, QStringLiteral("VMess")},
        {ProtocolId::Trojan, QStringLiteral("Trojan")},
        {ProtocolId::Shadowsocks, QStringLiteral("Shadowsocks")},
        {ProtocolId::Socks, QStringLiteral("SOCKS5")},
        {ProtocolId::Http, QStringLiteral("HTTP")},
        {ProtocolId::Hysteria2, QStringLiteral("Hysteria2")},
        {ProtocolId::Hysteria, QStringLiteral("Hysteria")},
        {ProtocolId::Tuic, QStringLiteral("TUIC")},
        {ProtocolId::Wireguard, QStringLiteral("WireGuard")},
        {ProtocolId::AnyTls, QStringLiteral("AnyTLS")},
        {ProtocolId::Ssh, QStringLiteral("SSH")},
        {ProtocolId::Naive, QStringLiteral("NaiveProxy")},
    };
    return names;
}

const QHash<QString, QString> &transportNames()
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("ws"), QStringLiteral("WebSocket")},
        {QStringLiteral("grpc"), QStringLiteral("gRPC")},
        {QStringLiteral("http"), QStringLiteral("HTTP/2")},
        {QStringLiteral("httpupgrade"), QStringLiteral("HTTPUpgrade")},
        {QStringLiteral("xhttp"), QStringLiteral("XHTTP")},
        {QStringLiteral("kcp"), QStringLiteral("mKCP")},
        {QStringLiteral("quic"), QStringLiteral("QUIC")},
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
        parts << (reality ? QStringLiteral("Reality") : QStringLiteral("TLS"));
    }
    if (profile.transport && profile.transport->type != QLatin1String("tcp"))
        parts << transportNames().value(profile.transport->type, profile.transport->type);
    if (profile.custom && profile.custom->kind == CustomConfigKind::Config)
        parts << QStringLiteral("JSON");
    return parts.join(QStringLiteral(" \u00B7 "));
}

} // namespace zorta
