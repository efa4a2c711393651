#pragma once

// Where the service writes the cores' configuration files, and the check that keeps that place
// out of other users' reach when the service runs as root outside its systemd unit.

#include <QString>

namespace zorta {

// "run" inside the first entry of RUNTIME_DIRECTORY (the text before the first ':') when that is
// not empty; otherwise "service-run" inside the application's local data location. Needs the
// organisation and application names set.
QString chooseServiceWorkDir();

// The work directory as a root service may use it: every directory on the way to it must be
// owned by root and writable by nobody else, or another user could put a link or a file of their
// own in its place, which the service as root would then write through or delete. Links in the
// part of `path` that exists are resolved first and the resolved directories are checked; parts
// that do not exist yet are made by root later. Returns the resolved path, or an empty text with
// the reason in `error`.
QString rootOnlyPath(const QString &path, QString *error);

// The work directory for this process: chooseServiceWorkDir(), checked with rootOnlyPath() when
// the process runs as root without RUNTIME_DIRECTORY (outside its unit, whose runtime directory
// systemd makes). Empty, with the reason in `error`, when it may not be used.
QString serviceWorkDir(QString *error);

} // namespace zorta
