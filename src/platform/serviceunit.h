#pragma once

// Turning the privileged service's systemd unit on and off: `systemctl` run as root through
// `pkexec`, which shows the administrator authentication dialog.

#include <QString>
#include <QStringList>

#include <functional>

class QObject;

namespace zorta::platform {

// The outcome of a unit command, handed to the completion callback of serviceControl().
enum ServiceCommandCode : int {
    ServiceCommandOk = 0,
    ServiceCommandNotAuthorised = 5, // pkexec exit 127: not authorised or failed login
    ServiceCommandCrashed = 1,       // pkexec itself crashed
    ServiceCommandDismissed = 1223,  // pkexec exit 126: the dialog was dismissed
    ServiceCommandTimedOut = 1460,   // still running after the time limit, killed
    // any other value: the exit code of pkexec, which passes on that of systemctl
};

// Where the unit functions look; the defaults are the real system. Tests point them at prepared
// directories.
struct ServiceUnitPaths
{
    QStringList unitDirs = {QStringLiteral("/etc/systemd/system/"),
                            QStringLiteral("/usr/lib/systemd/system/"),
                            QStringLiteral("/lib/systemd/system/")};
    QString systemdRunDir = QStringLiteral("/run/systemd/system");
    QString enabledMarker =
        QStringLiteral("/etc/systemd/system/multi-user.target.wants/zorta-vpn.service");
    // pkexec and systemctl are taken from these system directories before the user's search
    // path: what runs as root after the administrator authenticates must not be a program that
    // the user's own PATH put first.
    QStringList toolDirs = {QStringLiteral("/usr/bin"), QStringLiteral("/bin"),
                            QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")};
    int killAfterMs = 120000;
};

// Enables and starts (or restarts, when enabled already), or stops and disables, the unit. True
// when the command has been started: done(code) follows later (done may be empty). False with a
// user message in *error when it cannot start; done is then never called. parent owns the
// process object.
bool serviceControl(bool enable, QString *error, QObject *parent, std::function<void(int)> done,
                    const ServiceUnitPaths &paths = ServiceUnitPaths());

// The unit is enabled; never while ZORTA_SERVICE_PIPE points the program at another service.
bool isServiceEnabled(const ServiceUnitPaths &paths = ServiceUnitPaths());

} // namespace zorta::platform
