#pragma once

// The developer log of the runtime layer: the core runner's processes (started, ready, exited,
// stopped, with pid and role), the gate's refusals, digest mismatches and the quit signal. It is
// quiet by default: debug and info lines appear only when QT_LOGGING_RULES turns them on
// ("zorta.*=true"). Never a secret, a share link, a profile's id or a configuration body.

#include <QLoggingCategory>

namespace zorta {

Q_DECLARE_LOGGING_CATEGORY(lcRunner)
Q_DECLARE_LOGGING_CATEGORY(lcRuntime)

} // namespace zorta
