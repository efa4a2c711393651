#include "runtime/sanitizersingbox.h"

namespace zorta {

bool sanitizeSingbox(QJsonObject &, const QString &, QString *)
{
    return false;
}

} // namespace zorta
