#pragma once

// Points the desktop's own proxy settings (GNOME through gsettings, KDE through kioslaverc) at
// the core's local mixed port while a proxy-mode connection is up, and puts the user's previous
// values back afterwards: normally, from the terminate handler after an abnormal end, or with
// "--restore-proxy" at the next login. The previous values live in the state file.

#include <QList>
#include <QString>
#include <QStringList>

namespace zorta::platform {

// One desktop setting to write.
struct ProxyEntry
{
    QString schema; // GNOME schema id; empty for KDE
    QString key;    // GNOME key, or KDE key in the "Proxy Settings" group of kioslaverc
    QString value;  // in the tool's textual form (GNOME: GVariant text)
};

// The eight GNOME entries for a port (index = suffix of the state keys "proxy/gnome%1").
QList<ProxyEntry> gnomeProxyEntries(int port);
// The six KDE entries for a port (index = suffix of "proxy/kde%1" and "proxy/kdeHas%1").
QList<ProxyEntry> kdeProxyEntries(int port);

// Runs one tool found on the search path (no shell) and waits for it; its exit code, or -1 when
// it is not found, does not start, crashes or is still running after timeoutMs (then it is
// killed). *out, when given, receives the trimmed standard output of a tool that finished.
int runTool(const QString &program, const QStringList &args, QString *out, int timeoutMs = 5000);

// base + "6" when that tool is on the search path, else base + "5", else empty.
QString findKdeTool(const QString &base);

// Writes one kioslaverc proxy key (or deletes it); true when the tool exited with 0.
bool kdeWriteEntry(const ProxyEntry &entry, const QString &value, bool remove);

// Tells running KDE programs to re-read their proxy configuration.
void notifyKioReparse();

// Points the desktop proxy at 127.0.0.1:port. True when at least one desktop was set completely;
// always true (and nothing touched) when ZORTA_NO_SYSTEM_PROXY is set.
bool applySystemProxy(int port);

// Puts back what the last application saved, when the state file says the proxy is ours.
void restoreSystemProxy();

// Whether the proxy was applied for a connection that runs inside this process, so that an
// abnormal end must restore it (read by the terminate handler).
void setSystemProxyApplied(bool applied);

// Makes onTerminate() the process's terminate handler.
void installTerminateHandler();

// Restores the desktop proxy when it was applied for an in-process connection, then aborts.
[[noreturn]] void onTerminate();

// "--restore-proxy [dataDir]": restore with the state file of dataDir (when given) and remove the
// restore entry in any case. Returns the process exit code, 0.
int restoreProxyCommand(const QString &dataDir);

} // namespace zorta::platform
