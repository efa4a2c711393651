#pragma once

// Percent-escapes (%XX) of URL parts.

#include <QString>

namespace zorta {

// Decodes %XX escapes through UTF-8; any malformed escape or byte sequence leaves the whole
// input unchanged. '+' stays '+'.
QString percentDecode(const QString &text);

} // namespace zorta
