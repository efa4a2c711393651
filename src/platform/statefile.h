#pragma once

// "state.ini": what must survive a crash or a logout (the desktop proxy values the program
// replaced, whether the desktop proxy points at the program, the generated installation id).
// Every reader and writer of the process goes through one settings object.

#include <QSettings>
#include <QString>

#include <memory>

namespace zorta::platform {

// A new settings object on "state.ini" (owned by the caller). The directory is the override set
// by setStateDirOverride(), else ZORTA_DATA_DIR when not empty, else the per-user application
// data location; it is created when missing. On the first run without either choice, the keys of
// the older per-user file are copied in once.
std::unique_ptr<QSettings> openStateSettings();

// The one settings object of the process, opened on the first call (from any thread).
QSettings *stateSettings();

// The desktop proxy currently points at this program: "proxy/ours", and never while
// ZORTA_NO_SYSTEM_PROXY is set.
bool isSystemProxyOurs();

// Makes "state.ini" live in dir; takes effect only before the file is first opened.
void setStateDirOverride(const QString &dir);
QString stateDirOverride();

} // namespace zorta::platform
