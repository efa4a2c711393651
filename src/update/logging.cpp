#include "update/logging.h"

namespace zorta {

Q_LOGGING_CATEGORY(lcUpdate, "zorta.update", QtWarningMsg)

} // namespace zorta
