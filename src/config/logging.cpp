/*
 * Defines the lcConfig log category; by default only warnings and worse pass.
 */
#include "config/logging.h"

namespace zorta {

Q_LOGGING_CATEGORY(lcConfig, "zorta.config", QtWarningMsg)

} // namespace zorta
