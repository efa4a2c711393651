#pragma once

// Small read-only questions to the Linux system.

#include <QString>

namespace zorta::platform {

// The operating-system key of this build: "linux". The launch environment's platform field and
// the update checker's platform key are taken from it.
QString osKey();

} // namespace zorta::platform
