#pragma once

// The one way from a caller's process list to running cores: every configuration passes the
// sanitizer before the list can exist, and a runner is started only from such a list. The local
// backend and the service both go through it, so neither can hand a core an unchecked
// configuration.

#include "runtime/corerunner.h"

#include <QList>
#include <QString>

namespace zorta {

class CheckedProcessList
{
public:
    explicit CheckedProcessList(const QString &ruleSetDir)
        : m_ruleSetDir(ruleSetDir)
    {}

    // Sanitizes `spec`'s configuration (in a copy) and appends the cleaned spec. On refusal
    // returns false with the sanitizer's message in `error` and leaves the list as it was.
    bool add(CoreProcessSpec spec, QString *error);

    const QList<CoreProcessSpec> &processes() const { return m_processes; }
    qsizetype size() const { return m_processes.size(); }

private:
    QString m_ruleSetDir;
    QList<CoreProcessSpec> m_processes;
};

// Sanitizes the whole list in order. Returns false with the first refusal's message and nothing
// in `out`; otherwise `out` holds every cleaned spec in the same order.
bool checkProcesses(const QList<CoreProcessSpec> &processes, const QString &ruleSetDir,
                    CheckedProcessList *out, QString *error);

// Starts the runner with a list that has passed the sanitizer.
void startChecked(CoreRunner &runner, const CheckedProcessList &processes);

} // namespace zorta
