#include "service/loginsession.h"

#include <QFileInfo>

namespace zorta {

bool hasUserSession(qint64 uid)
{
    if (uid < 0)
        return false;
    if (uid == 0)
        return true;
    const QString runDir = systemdRunDir();
    if (QFileInfo::exists(runDir + QStringLiteral("/system")))
        return QFileInfo::exists(runDir + QStringLiteral("/users/") + QString::number(uid));
    return true;
}

} // namespace zorta
