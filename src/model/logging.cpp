/*
 * Defines lcModel, which passes warnings and anything more severe until logging rules say
 * otherwise.
 */
#include "model/logging.h"

namespace zorta {

Q_LOGGING_CATEGORY(lcModel, "zorta.model", QtWarningMsg)

} // namespace zorta
