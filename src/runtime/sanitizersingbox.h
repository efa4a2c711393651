#pragma once

// The rules a sing-box configuration must satisfy before a core runs it.

#include <QJsonObject>
#include <QString>

namespace zorta {

// Checks and cleans config in place. True: config now holds what the core may run. False: the
// optional error receives one Russian message; config may be partly rewritten and must not be
// used. ruleSetDir is the only directory local rule-set files may come from. Never throws.
bool sanitizeSingbox(QJsonObject &config, const QString &ruleSetDir, QString *error = nullptr);

} // namespace zorta
