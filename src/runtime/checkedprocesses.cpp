#include "runtime/checkedprocesses.h"

#include "runtime/logging.h"
#include "runtime/sanitizer.h"

namespace zorta {

bool CheckedProcessList::add(CoreProcessSpec spec, QString *error)
{
    if (!sanitizeCoreConfig(spec.core, spec.config, m_ruleSetDir, error)) {
        qCInfo(lcRuntime).noquote()
            << "configuration of" << coreName(spec.core) << "role" << spec.role << "refused";
        return false;
    }
    m_processes.append(std::move(spec));
    return true;
}

bool checkProcesses(const QList<CoreProcessSpec> &processes, const QString &ruleSetDir,
                    CheckedProcessList *out, QString *error)
{
    CheckedProcessList checked(ruleSetDir);
    for (const CoreProcessSpec &spec : processes) {
        if (!checked.add(spec, error))
            return false;
    }
    *out = std::move(checked);
    return true;
}

void startChecked(CoreRunner &runner, const CheckedProcessList &processes)
{
    runner.start(processes.processes());
}

} // namespace zorta
