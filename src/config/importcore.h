#pragma once

// Part of the import: src/config/import*, after the text sorting of src/model/importtext.
//
// Whole core configurations recognised as such, and an Xray configuration turned into the one
// profile that carries it unchanged. The Xray tables and the label helper at the end are shared
// with the sing-box side of the import.
//
// Nothing here throws: missing keys, wrong JSON types and unparsable numbers fall back to empty
// text, 0 or an unset optional.

#include "records/records.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace zorta {

// "outbounds" holds at least one object whose "protocol" is a JSON string.
bool isXrayConfig(const QJsonObject &config);

// "outbounds" holds at least one object whose "type" is a JSON string, or "endpoints" is an
// array (of any length).
bool isSingboxConfig(const QJsonObject &config);

// The profile of an Xray configuration: its first outbound that can carry traffic decides
// protocol, server, port, TLS and transport; the whole configuration travels as the profile's
// custom configuration. `index` is the configuration's position in an imported JSON array (0 for
// a single object) and takes part in the default name and the id. None when no outbound can carry
// traffic.
std::optional<Profile> xrayConfigToProfile(const QJsonObject &config, const QString &groupId,
                                           int index);

// Xray outbound protocols that carry no server of their own.
const QSet<QString> &xrayNonProxyProtocols();

// Older or alternative Xray network names and the names the profile records use.
const QHash<QString, QString> &xrayNetworkAliases();

// The label without control characters when that leaves text, else "host:port" when there is a
// host, else fallback.
QString endpointLabel(const QString &label, const QString &host, int port, const QString &fallback);

} // namespace zorta
