#pragma once

// Finding the programs that run as administrator (pkexec, systemctl, apt-get, tar).

#include <QString>
#include <QStringList>

namespace zorta::platform {

// The system directories given, then the directories of PATH that are not among them: a
// directory the user put on PATH cannot stand in for a program that runs as administrator.
QStringList systemToolSearchPath(const QStringList &systemDirs);

// The program looked up along systemToolSearchPath(systemDirs); empty when it is nowhere.
QString findSystemTool(const QString &name, const QStringList &systemDirs);

} // namespace zorta::platform
