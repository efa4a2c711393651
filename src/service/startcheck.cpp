#include "service/startcheck.h"

#include "runtime/serviceprotocol.h"

#include <optional>

namespace zorta {

StartCheck checkStartRequest(const QJsonObject &request, const QString &ruleSetDir)
{
    StartCheck check;
    const ServiceStartRequest start = readStartCommand(request);
    check.tag = start.tag;
    if (start.processes.isEmpty() || start.processes.size() > kServiceMaxProcesses) {
        check.outcome = StartCheck::Outcome::BadProcessCount;
        return check;
    }
    if (!serviceTagWithinLimit(start.tag)) {
        check.outcome = StartCheck::Outcome::TagTooLarge;
        return check;
    }
    check.processes = CheckedProcessList(ruleSetDir);
    for (const QJsonValue &element : start.processes) {
        const std::optional<CoreProcessSpec> spec = readProcessSpec(element);
        if (!spec) {
            check.outcome = StartCheck::Outcome::UnknownCore;
            return check;
        }
        if (!check.processes.add(*spec, &check.error)) {
            check.outcome = StartCheck::Outcome::Refused;
            return check;
        }
    }
    return check;
}

} // namespace zorta
