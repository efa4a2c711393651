#include "ui/logging.h"

namespace zorta {

Q_LOGGING_CATEGORY(lcUi, "zorta.ui", QtWarningMsg)

} // namespace zorta
