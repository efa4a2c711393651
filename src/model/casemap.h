#pragma once

// Upper and lower case independent of any locale.

#include <QString>

namespace zorta {

// Unicode simple case mapping per code point, independent of any locale.
QString toUpperInvariant(const QString &text);
QString toLowerInvariant(const QString &text);

} // namespace zorta
