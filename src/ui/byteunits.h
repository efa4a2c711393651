#pragma once

// Byte counts for display.

#include <QString>

namespace zorta {

// Byte count with Russian units, e.g. "1.5 КБ".
QString formatBytes(double bytes);

} // namespace zorta
