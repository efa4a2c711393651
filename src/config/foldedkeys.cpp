#include "config/foldedkeys.h"

#include "records/keystrip.h"

namespace zorta {

void removeFoldedKey(QJsonObject &object, const QString &key)
{
    const QString folded = foldKey(key);
    for (auto it = object.begin(); it != object.end();) {
        if (foldKey(it.key()) == folded)
            it = object.erase(it);
        else
            ++it;
    }
}

void dedupeFoldedKeys(QJsonObject &object, const QStringList &canonicalKeys)
{
    for (const QString &canonical : canonicalKeys) {
        const QString folded = foldKey(canonical);
        QStringList others;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (it.key() != canonical && foldKey(it.key()) == folded)
                others.append(it.key());
        }
        if (others.isEmpty())
            continue;
        if (others.size() == 1 && !object.contains(canonical)) {
            object.insert(canonical, object.take(others.front()));
            continue;
        }
        for (const QString &key : others)
            object.remove(key);
    }
}

} // namespace zorta
