#pragma once

// Exact, locale-independent numbers: ASCII digits, 64-bit integers (decimal or "0x"
// hexadecimal), doubles, JSON numbers and the canonical text of a double.
//
// Nothing here throws or keeps state between calls; a failure is an empty optional.

#include <QChar>
#include <QJsonValue>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <optional>

namespace zorta {

struct ParsedNumber
{
    bool isInteger = false;
    qint64 integer = 0; // 0 when not an integer
    double value = 0.0; // for an integer, the integer as double
};

// ASCII '0' to '9'. Inline: the link parsers test every character with it.
inline bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}
// Every unit an ASCII digit; true for the empty text.
bool allAsciiDigits(QStringView text);
// Value of an ASCII hexadecimal digit ('0'-'9', 'a'-'f', 'A'-'F'); -1 for anything else.
// Inline: percent-decoding looks up two digits per escape.
inline int hexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Exact decimal or "0x" hexadecimal integer with an optional sign, surrounding white space
// allowed.
std::optional<qint64> parseInt64(const QString &text);
// NaN gives 0; out-of-range values saturate; otherwise truncated toward zero.
qint64 saturatingToInt64(double x);
int clampToInt32(qint64 v);
// A JSON number that the platform holds as a 64-bit integer.
bool isIntegralNumber(const QJsonValue &v);
// Integer value of a JSON number (0 for anything else).
qint64 jsonToInt64(const QJsonValue &v);

// Decimal floating point, "Infinity" and "NaN" (with an optional sign).
std::optional<double> parseDouble(const QString &text);
// parseInt64 first, else parseDouble.
std::optional<ParsedNumber> parseNumber(const QString &text);

// Canonical text of a double: shortest round-trip digits, "100.0", "1e+21", "NaN", "-Infinity".
QString formatNumber(double x);

} // namespace zorta
