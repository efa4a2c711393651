#pragma once

// The desktop entry files the program writes itself: the autostart entry, the entry that puts a
// left-behind desktop proxy back at the next login, and the handler entry for the program's link
// schemes (with the default-handler choice in "mimeapps.list").

#include <QString>

namespace zorta::platform {

// "autostart" in the per-user configuration directory (not created here).
QString autostartDir();

// The Icon value: the installed theme icon's name, or a file next to the executable.
QString appIconName();

// One argument quoted for an Exec line (Desktop Entry quoting plus string-value escaping).
QString desktopExecQuote(const QString &argument);

// Writes text (UTF-8) atomically unless the file already holds exactly it; true when the file
// holds it afterwards.
bool writeFileIfChanged(const QString &path, const QString &text);

// Writes ("--autostart" at login) or deletes the autostart entry.
void setAutostart(bool on);

// Writes ("--restore-proxy" at login) or deletes the restore entry.
void setRestoreProxyAutostart(bool on);

// Makes sure the handler entry for "rirevizo:" and "zorta:" links names this program and that
// both schemes default to it.
void registerUrlScheme();

} // namespace zorta::platform
