#pragma once

// Members of one JSON object whose keys fold alike, as the cores compare keys (foldKey).

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace zorta {

// Removes every member whose key folds to the same text as key (the exact spelling included).
void removeFoldedKey(QJsonObject &object, const QString &key);
// For each canonical key, merges or drops the members spelled differently but folding to it.
void dedupeFoldedKeys(QJsonObject &object, const QStringList &canonicalKeys);

} // namespace zorta
