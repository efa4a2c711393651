#include "platform/statefile.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace zorta::platform {

namespace {

QString &overrideDir()
{
    static QString dir;
    return dir;
}

// The state file of earlier releases, read once when the new one does not exist yet.
void migrateOlderState(QSettings &target)
{
    const QSettings older(QSettings::IniFormat, QSettings::UserScope, u"RirevIZO"_s, u"state"_s);
    const QFileInfo olderFile(older.fileName());
    if (!olderFile.exists() ||
        olderFile.canonicalFilePath() == QFileInfo(target.fileName()).canonicalFilePath())
        return;
    const QStringList keys = older.allKeys();
    for (const QString &key : keys)
        target.setValue(key, older.value(key));
    target.sync();
}

} // namespace

std::unique_ptr<QSettings> openStateSettings()
{
    const QString override = overrideDir();
    const QString dataDir = qEnvironmentVariable("ZORTA_DATA_DIR");
    QString dir = override;
    if (dir.isEmpty())
        dir = dataDir;
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dir);

    const QString path = QDir(dir).filePath(u"state.ini"_s);
    const bool existed = QFileInfo::exists(path);
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    if (override.isEmpty() && !qEnvironmentVariableIsSet("ZORTA_DATA_DIR") && !existed)
        migrateOlderState(*settings);
    return settings;
}

QSettings *stateSettings()
{
    // A function-local static is initialised exactly once, also when threads race for it.
    static QSettings *const settings = openStateSettings().release();
    return settings;
}

bool isSystemProxyOurs()
{
    if (qEnvironmentVariableIsSet("ZORTA_NO_SYSTEM_PROXY"))
        return false;
    return stateSettings()->value(u"proxy/ours"_s, false).toBool();
}

void setStateDirOverride(const QString &dir)
{
    overrideDir() = dir;
}

QString stateDirOverride()
{
    return overrideDir();
}

} // namespace zorta::platform
