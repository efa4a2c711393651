#pragma once

// The part of a start request that the service decides without its own state: the request's form
// and every process's configuration through the gate. Its time grows with the size of the request
// (up to the 8 MiB of one line), so the server may have it done away from its event loop; who may
// start, and whether the service is free, it decides itself when the outcome is back.

#include "runtime/checkedprocesses.h"

#include <QJsonObject>
#include <QString>

namespace zorta {

struct StartCheck
{
    enum class Outcome {
        Passed,
        BadProcessCount, // no process, or more than the service runs
        TagTooLarge,
        UnknownCore,
        Refused, // a configuration the gate refused
    };

    Outcome outcome = Outcome::Passed;
    QString error;                           // Refused: the gate's message
    QJsonObject tag;                         // the request's "tag"
    CheckedProcessList processes{QString()}; // Passed: every process, its configuration cleaned
};

// Checks a start command in the order the service refuses: the number of processes, the tag's
// size, then each process in turn (its core, then its configuration through the gate, with the
// rule sets looked for in `ruleSetDir`); the first failure ends the check.
StartCheck checkStartRequest(const QJsonObject &request, const QString &ruleSetDir);

} // namespace zorta
