#include "service/servicelog.h"

namespace zorta {

Q_LOGGING_CATEGORY(lcService, "zorta.service", QtInfoMsg)

} // namespace zorta
