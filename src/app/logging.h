#pragma once

// The developer log of the controller layer: connection state, the service connection, the
// subscription fetches (host only). It is quiet by default: debug and info lines appear only when
// QT_LOGGING_RULES turns them on ("zorta.*=true"). Never a secret, a share link, a profile's id or
// a configuration body.

#include <QLoggingCategory>

namespace zorta {

Q_DECLARE_LOGGING_CATEGORY(lcApp)

} // namespace zorta
