#pragma once

// A profile as the sing-box objects that carry its traffic: one outbound per ordinary protocol,
// one endpoint for WireGuard, or a profile's own sing-box JSON with its detour chain.

#include "config/unsupportedprofile.h"
#include "records/records.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace zorta {

struct SingboxOutboundSet
{
    QJsonArray outbounds; // in the order they were added
    QJsonArray endpoints;
};

// The objects for the profile, the main one tagged `tag`; a custom profile's dependencies are
// tagged "<tag>-dep-1", "<tag>-dep-2", ... with their detours rewritten to match. Throws
// UnsupportedProfile (Russian message) for whatever sing-box cannot run.
SingboxOutboundSet buildSingboxOutbounds(const Profile &profile, const QString &tag);

// One "socks" outbound "proxy" to 127.0.0.1:port; credentials only when both are non-empty.
SingboxOutboundSet buildLocalSocksUpstream(int port, const QString &user, const QString &password);

// "type", "tag", "server" and "server_port" that open every generated outbound.
QJsonObject singboxOutboundHeader(const Profile &profile, const QString &tag, const QString &type);

// Sets "tag" to newTag and maps a string "detour" through tagMap (old tag -> new tag); a detour
// that is not a string or not in the map stays.
void rewriteDetourTags(QJsonObject &object, const QString &newTag,
                       const QHash<QString, QString> &tagMap);

} // namespace zorta
