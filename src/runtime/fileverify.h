#pragma once

// Checks that a file of the "cores" directory is the one shipped with the program, against the
// digests built in at compile time (runtime/digests.h). The service runs cores as root on a user's
// behalf and so checks them before every start; the desktop program never does.

#include "records/records.h"

#include <QString>

namespace zorta {

// SHA-256 of the whole file as 64 lower-case hexadecimal digits; empty when the file cannot be
// opened or read.
QString sha256Hex(const QString &path);

// The built-in digest for a shipped file name (compared without regard to case), lower-cased;
// empty for a name that is not shipped.
QString expectedDigest(const QString &fileName);

// True when the file may be used: its name is not shipped, or its content has the built-in digest.
// On a mismatch (an unreadable or missing file included) returns false and, when `error` is given,
// sets the Russian message that asks for a reinstall.
//
// A file that passed is remembered by absolute path, size and modification time for the rest of
// the run, so a core is hashed once; the cache is shared by all threads and its lock is never
// held while hashing.
bool verifyDistributionFile(const QString &path, QString *error = nullptr);

// Checks the files a core runs from against the built-in digests: the executable, and for every
// core but Xray the shared library next to it when one is there. On the first mismatch returns
// false and, when `error` is given, sets the message of verifyDistributionFile().
bool verifyCoreFiles(const QString &coreDir, CoreKind core, QString *error = nullptr);

} // namespace zorta
