#pragma once

// The developer log of the model layer: what an import found, in counts. It is quiet by default:
// debug and info lines appear only when QT_LOGGING_RULES turns them on ("zorta.*=true"). Never a
// secret, a share link, a profile's id or a configuration body.

#include <QLoggingCategory>

namespace zorta {

Q_DECLARE_LOGGING_CATEGORY(lcModel)

} // namespace zorta
