#include "platform/systemtools.h"

#include <QStandardPaths>

namespace zorta::platform {

QStringList systemToolSearchPath(const QStringList &systemDirs)
{
    QStringList dirs = systemDirs;
    const QString path = qEnvironmentVariable("PATH");
    for (const QString &dir : path.split(u':', Qt::SkipEmptyParts)) {
        if (!dirs.contains(dir))
            dirs.append(dir);
    }
    return dirs;
}

QString findSystemTool(const QString &name, const QStringList &systemDirs)
{
    return QStandardPaths::findExecutable(name, systemToolSearchPath(systemDirs));
}

} // namespace zorta::platform
