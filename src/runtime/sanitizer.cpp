#include "runtime/sanitizer.h"

#include "runtime/sanitizersingbox.h"
#include "runtime/sanitizerxray.h"

namespace zorta {

bool sanitizeCoreConfig(CoreKind core, QJsonObject &config, const QString &ruleSetDir,
                        QString *error, QStringList *removed)
{
    if (core == CoreXray)
        return sanitizeXray(config, error, removed);
    return sanitizeSingbox(config, ruleSetDir, error);
}

} // namespace zorta
