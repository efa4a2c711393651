#pragma once

// Asking a core executable for its version.

#include "records/records.h"

#include <QString>

namespace zorta {

// Runs "<core> version" once and returns the version it prints (e.g. "1.11.4"), or an empty text
// when the core is missing, fails verification (only when `verify` is set), cannot start, hangs or
// prints no version. The core runs with the fixed environment of coreEnvironment(). Blocks for at
// most 9 s plus the digest check; meant for worker threads.
QString probeCoreVersion(const QString &coreDir, CoreKind core, bool verify);

// probeCoreVersion with other bounds: waits `waitMs` for the core to finish and, after killing one
// that did not, `killWaitMs` more. probeCoreVersion itself waits 8000 and 1000 ms.
QString probeCoreVersionWithin(const QString &coreDir, CoreKind core, bool verify, int waitMs,
                               int killWaitMs);

} // namespace zorta
