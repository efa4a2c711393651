#include "records/whitespace.h"

namespace zorta {

bool isUnicodeSpace(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= 0x09 && u <= 0x0D)
        return true;
    if (u >= 0x2000 && u <= 0x200A)
        return true;
    switch (u) {
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return false;
    }
}

bool isUnicodeSpaceExceptNel(QChar c)
{
    return c.unicode() != 0x0085 && isUnicodeSpace(c);
}

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0D || u == 0x2028 || u == 0x2029;
}

QString trimWhitespace(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isUnicodeSpace(text.at(begin)))
        ++begin;
    while (end > begin && isUnicodeSpace(text.at(end - 1)))
        --end;
    if (begin == 0 && end == text.size())
        return text;
    return text.mid(begin, end - begin);
}

QString trimLeadingWhitespace(const QString &text)
{
    qsizetype begin = 0;
    while (begin < text.size() && isUnicodeSpace(text.at(begin)))
        ++begin;
    if (begin == 0)
        return text;
    return text.mid(begin);
}

} // namespace zorta
