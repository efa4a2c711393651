#pragma once

// Text helpers of the tests.

#include <QString>

namespace zorta::testtext {

// The UTF-16 units of a u"" literal as a string, up to its terminating zero.
inline QString u16(const char16_t *text)
{
    return QString::fromUtf16(text);
}

} // namespace zorta::testtext
