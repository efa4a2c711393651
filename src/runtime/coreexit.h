#pragma once

// What the user is told when a core exits, and recognising the "TUN interface cannot be created"
// failure among those messages.

#include "records/records.h"

#include <QString>
#include <QStringList>

namespace zorta {

// The failure shown when the TUN interface cannot be created; the controller retries such
// failures, recognised by isTunInterfaceError (also after the text crossed the service socket).
extern const QString tunInterfaceErrorText;

// The message for a core that exited with `exitCode`; `tail` holds its newest non-empty output
// lines, oldest first. Only one detail line is examined: the newest that mentions "fatal",
// "error" or "failed", else the newest line.
QString describeExit(CoreKind core, const QStringList &tail, int exitCode);

// True for a message that carries tunInterfaceErrorText.
bool isTunInterfaceError(const QString &message);

} // namespace zorta
