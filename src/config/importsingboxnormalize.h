#pragma once

// Part of the import: src/config/import*, after the text sorting of src/model/importtext.
//
// Admission and rewriting of sing-box outbounds and endpoints that come from outside (an
// imported configuration, or a profile's own sing-box JSON): type and detour-chain rules, the
// Shadowsocks plugin allow-list, removal of every key that names a local file, program or
// namespace, the object's DNS resolution tied to the direct DNS server, and a WireGuard outbound
// turned into the endpoint form.

#include "config/singboxsanitizeerror.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>

namespace zorta {

struct NormalizedOutbound
{
    QString kind; // CustomConfigKind::Outbound or CustomConfigKind::Endpoint
    QJsonObject json;
};

// asEndpoint: the object is an endpoint; inChain: it is a member of another object's detour
// chain. Throws SingboxSanitizeError with a Russian message when the object may not run.
NormalizedOutbound normalizeSingboxOutbound(const QJsonObject &outbound, bool asEndpoint,
                                            bool inChain);

// The outbound types admitted from outside ("wireguard" is not among them: it has its own rules).
const QSet<QString> &acceptedSingboxOutboundTypes();

// A peer of the sing-box WireGuard endpoint. "address", "port" and "public_key" are always
// written (null when undefined); "pre_shared_key" and "reserved" only when defined and not null;
// "allowed_ips" falls back to the whole IPv4 and IPv6 space. Values are copied unchecked.
QJsonObject wireguardPeer(const QJsonValue &address, const QJsonValue &port,
                          const QJsonValue &publicKey, const QJsonValue &preSharedKey,
                          const QJsonValue &allowedIps, const QJsonValue &reserved);

// A deep copy without any object key that is "executable_path", "extra_args" or "netns", or that
// ends in "_path" or "_paths", at any depth.
QJsonValue stripPathKeys(const QJsonValue &value);

} // namespace zorta
