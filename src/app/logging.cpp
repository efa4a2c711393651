#include "app/logging.h"

namespace zorta {

Q_LOGGING_CATEGORY(lcApp, "zorta.app", QtWarningMsg)

} // namespace zorta
