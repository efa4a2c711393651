#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace zorta {

// Decides whether an Xray configuration may run and rewrites it in place into the subset of
// Xray's schema that a core started by this program may use: only the local mixed inbound,
// outbounds of known protocols that point at no local socket, per-block key allow-lists, no
// file keys, local statistics only, public probe URLs, and a log block reduced to its level.
//
// Returns true when the configuration may run. On refusal returns false and puts one message
// into `error` (when given); `config` may then be partly rewritten and must be discarded.
// `removed` (when given) receives the path of every key that an allow-list dropped.
// Never throws.
bool sanitizeXray(QJsonObject &config, QString *error = nullptr, QStringList *removed = nullptr);

} // namespace zorta
