#pragma once

// Small helpers around the core executables: where a core lives, what the user is told when a
// core exits, recognising the "TUN interface cannot be created" failure, and asking a core for its
// version.

#include "model/records.h"

#include <QString>
#include <QStringList>

namespace zorta {

// The failure shown when the TUN interface cannot be created; the controller retries such
// failures, recognised by isTunInterfaceError (also after the text crossed the service socket).
extern const QString tunInterfaceErrorText;

// `coreDir` joined with "xray" for CoreXray and with "sing-box" for every other value.
QString corePath(const QString &coreDir, CoreKind core);

// Checks the files a core runs from against the built-in digests: the executable, and for every
// core but Xray the shared library next to it when one is there. On the first mismatch returns
// false and, when `error` is given, sets the message of verifyDistributionFile().
bool verifyCoreFiles(const QString &coreDir, CoreKind core, QString *error = nullptr);

// The message for a core that exited with `exitCode`; `tail` holds its newest non-empty output
// lines, oldest first. Only one detail line is examined: the newest that mentions "fatal",
// "error" or "failed", else the newest line.
QString describeExit(CoreKind core, const QStringList &tail, int exitCode);

// True for a message that carries tunInterfaceErrorText.
bool isTunInterfaceError(const QString &message);

// Runs "<core> version" once and returns the version it prints (e.g. "1.11.4"), or an empty text
// when the core is missing, fails verification (only when `verify` is set), cannot start, hangs or
// prints no version. Blocks for at most 9 s plus the digest check; meant for worker threads.
QString probeCoreVersion(const QString &coreDir, CoreKind core, bool verify);

// probeCoreVersion with other bounds: waits `waitMs` for the core to finish and, after killing one
// that did not, `killWaitMs` more. probeCoreVersion itself waits 8000 and 1000 ms.
QString probeCoreVersionWithin(const QString &coreDir, CoreKind core, bool verify, int waitMs,
                               int killWaitMs);

} // namespace zorta
