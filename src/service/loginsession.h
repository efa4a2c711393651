#pragma once

// Whether a local user has a login session, from the markers the systemd login manager keeps:
// "<run dir>/system" exists while systemd runs the machine, "<run dir>/users/<uid>" while that
// user is logged in. Without systemd every user counts as logged in.

#include <QString>

namespace zorta {

// The directory of those markers, "/run/systemd". Defined in a file of its own so that a test
// build of the service can link its own definition in place of this one.
QString systemdRunDir();

// False for a negative uid, true for root (0); otherwise as described above.
bool hasUserSession(qint64 uid);

} // namespace zorta
