#pragma once

#include "records/records.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace zorta {

// The one gate every core configuration passes before a runner writes it out and starts a core
// with it. Xray configurations (kind CoreXray) go through the Xray rules, every other kind
// through the sing-box rules, which look for local rule-set files in `ruleSetDir`.
//
// Returns true when the configuration, possibly cleaned in place, may run. On refusal returns
// false with one message in `error` (when given); the configuration must then be discarded.
// `removed` (when given) receives the paths of the keys the Xray allow-lists dropped; it is left
// untouched for sing-box. Never throws.
bool sanitizeCoreConfig(CoreKind core, QJsonObject &config, const QString &ruleSetDir,
                        QString *error = nullptr, QStringList *removed = nullptr);

} // namespace zorta
