#pragma once

// What the desktop program reads from its command line before any Qt object exists.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace zorta::ui {

// "--version": the program name and version, one line.
QByteArray versionOutput();
// "--help": the usage text.
QByteArray usageOutput();

// The trimmed first argument after the program name that is an application link ("rirevizo:" or
// "zorta:", any letter case) or a share link of a known scheme; empty when there is none.
// Arguments that begin with "--" are options and never links.
QString findLinkArgument(const QStringList &arguments);

} // namespace zorta::ui
