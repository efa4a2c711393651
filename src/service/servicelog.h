#pragma once

// The service's diagnostic log on standard error (the unit hands it to the journal): connections
// accepted and refused, starts, stops, take-overs and refusals with the user they concern. Never
// a configuration, a tag, a secret or core output.

#include <QLoggingCategory>

namespace zorta {

Q_DECLARE_LOGGING_CATEGORY(lcService)

} // namespace zorta
