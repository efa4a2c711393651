#include "app/datadirectory.h"

#include <QDir>
#include <QStandardPaths>

namespace zorta {

QString dataDirectory()
{
    QString dir = qEnvironmentVariable("ZORTA_DATA_DIR");
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dir);
    return dir;
}

} // namespace zorta
