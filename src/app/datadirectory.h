#pragma once

// Where the program keeps its per-user files (store, settings, instance lock, logs).

#include <QString>

namespace zorta {

// ZORTA_DATA_DIR when it is set and not empty, else the per-user application data location;
// created with its parents (a failure shows later, when files in it cannot be written).
QString dataDirectory();

} // namespace zorta
