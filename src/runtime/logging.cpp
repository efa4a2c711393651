#include "runtime/logging.h"

namespace zorta {

Q_LOGGING_CATEGORY(lcRunner, "zorta.runtime.runner", QtWarningMsg)
Q_LOGGING_CATEGORY(lcRuntime, "zorta.runtime", QtWarningMsg)

} // namespace zorta
