#include "platform/logging.h"

namespace zorta {

Q_LOGGING_CATEGORY(lcPlatform, "zorta.platform", QtWarningMsg)

} // namespace zorta
