#pragma once

// Unicode white space and line breaks, independent of any locale, and trimming them.

#include <QChar>
#include <QString>

namespace zorta {

// Unicode White_Space plus U+FEFF.
bool isUnicodeSpace(QChar c);
// As isUnicodeSpace, without U+0085.
bool isUnicodeSpaceExceptNel(QChar c);
// LF, CR, U+2028, U+2029.
bool isLineBreak(QChar c);

// Removes isUnicodeSpace units at both ends; an untouched text is returned as the same string.
QString trimWhitespace(const QString &text);
// Removes isUnicodeSpace units at the start only.
QString trimLeadingWhitespace(const QString &text);

} // namespace zorta
