#pragma once

// The developer log of the update layer: what each update check found. It is quiet by default:
// debug and info lines appear only when QT_LOGGING_RULES turns them on ("zorta.*=true"). Never a
// secret, a share link, a profile's id or a configuration body.

#include <QLoggingCategory>

namespace zorta {

Q_DECLARE_LOGGING_CATEGORY(lcUpdate)

} // namespace zorta
