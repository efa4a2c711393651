#include "service/loginsession.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace zorta {

bool hasUserSession(qint64 uid)
{
    if (uid < 0)
        return false;
    if (uid == 0)
        return true;
    const QString runDir = systemdRunDir();
    if (QFileInfo::exists(runDir + u"/system"_s))
        return QFileInfo::exists(runDir + u"/users/"_s + QString::number(uid));
    return true;
}

} // namespace zorta
