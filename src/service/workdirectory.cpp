#include "service/workdirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

QString runtimeDirectory()
{
    return qEnvironmentVariable("RUNTIME_DIRECTORY").section(QLatin1Char(':'), 0, 0);
}

} // namespace

QString chooseServiceWorkDir()
{
    const QString runtimeDir = runtimeDirectory();
    if (!runtimeDir.isEmpty())
        return QDir(runtimeDir).filePath(u"run"_s);
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
        .filePath(u"service-run"_s);
}

QString rootOnlyPath(const QString &path, QString *error)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // The longest part that exists, with its links resolved; the rest is made later.
    QString existing = absolute;
    QString rest;
    while (!QFileInfo::exists(existing) && existing != u"/"_s) {
        rest.prepend(u'/' + QFileInfo(existing).fileName());
        existing = QFileInfo(existing).absolutePath();
    }
    const QString resolved = QFileInfo(existing).canonicalFilePath();
    if (resolved.isEmpty()) {
        if (error)
            *error = u"%1 cannot be resolved"_s.arg(existing);
        return {};
    }

    // Every directory from the root down, along the resolved path, which holds no link any more.
    QStringList dirs{u"/"_s};
    QString prefix;
    for (const QString &name : resolved.split(u'/', Qt::SkipEmptyParts))
        dirs.append(prefix += u'/' + name);
    for (const QString &dir : std::as_const(dirs)) {
        struct stat info = {};
        QString problem;
        if (::lstat(QFile::encodeName(dir).constData(), &info) != 0)
            problem = u"cannot be examined"_s;
        else if (!S_ISDIR(info.st_mode))
            problem = u"is not a directory"_s;
        else if (info.st_uid != 0)
            problem = u"is owned by uid %1, not by root"_s.arg(info.st_uid);
        else if (info.st_mode & (S_IWGRP | S_IWOTH))
            problem = u"is writable by group or others"_s;
        if (!problem.isEmpty()) {
            if (error)
                *error = dir + u' ' + problem;
            return {};
        }
    }
    return QDir::cleanPath(resolved + rest);
}

QString serviceWorkDir(QString *error)
{
    const QString chosen = chooseServiceWorkDir();
    if (::geteuid() != 0 || !runtimeDirectory().isEmpty())
        return chosen;
    QString reason;
    const QString checked = rootOnlyPath(chosen, &reason);
    if (checked.isEmpty() && error) {
        *error = u"the work directory %1 is not safe for a service running as root: %2. Start "
                 "the service through its systemd unit, or with HOME (or XDG_DATA_HOME) in a "
                 "directory that only root can change."_s.arg(chosen, reason);
    }
    return checked;
}

} // namespace zorta
