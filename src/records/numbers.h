#pragma once

// Strict, locale-independent text helpers under every parser and generator: a JSON validator and
// single-value reader, Unicode white space, exact number parsing and formatting, strict UTF-8,
// invariant case mapping, line splitting and a one-line display form of JSON values.
//
// Nothing here throws or keeps state between calls; a failure is an empty optional.

#include <QByteArray>
#include <QChar>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>

#include <optional>

namespace zorta {

// One validation run over UTF-16 text, following the JSON grammar exactly (no comments, no
// trailing commas, no leading zeros, no raw control characters in strings).
struct JsonValidator
{
    // Deepest nesting of arrays and objects that the validator accepts.
    static constexpr int NestingLimit = 1000;

    explicit JsonValidator(QStringView text)
        : cursor(text.data())
        , end(text.data() + text.size())
    {}

    const QChar *cursor = nullptr; // next unit to read
    const QChar *end = nullptr;    // one past the last unit
    int depth = 0;                 // current nesting of arrays and objects

    // Reads exactly one JSON value at the cursor (leading JSON white space skipped) and moves the
    // cursor behind it. False on any fault; the cursor is then unspecified.
    bool readValue();

private:
    void skipWhitespace();
    bool readString();
    bool readContainer(char16_t close);
    bool readMember();
    bool readNumber();
    bool readLiteral(const char *word);
};

struct ParsedNumber
{
    bool isInteger = false;
    qint64 integer = 0; // 0 when not an integer
    double value = 0.0; // for an integer, the integer as double
};

// ASCII '0' to '9'.
bool isAsciiDigit(QChar c);
// Value of an ASCII hexadecimal digit ('0'-'9', 'a'-'f', 'A'-'F'); -1 for anything else.
int hexDigitValue(QChar c);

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

// Well-formed UTF-8 only; a leading byte-order mark is skipped.
std::optional<QString> decodeUtf8Strict(const QByteArray &bytes);

// Decimal floating point, "Infinity" and "NaN" (with an optional sign).
std::optional<double> parseDouble(const QString &text);
// parseInt64 first, else parseDouble.
std::optional<ParsedNumber> parseNumber(const QString &text);

// Exactly one JSON value of any type, surrounded by optional JSON white space.
std::optional<QJsonValue> parseJsonValue(const QString &text);

// Unicode simple case mapping per code point, independent of any locale.
QString toUpperInvariant(const QString &text);
QString toLowerInvariant(const QString &text);

// Canonical text of a double: shortest round-trip digits, "100.0", "1e+21", "NaN", "-Infinity".
QString formatNumber(double x);

// Splits on CR, LF and CR LF; no trailing empty line for a text ending in a break.
QStringList splitLines(const QString &text);
// The same lines as views into text, which must outlive them.
QList<QStringView> splitLineViews(const QString &text);

// One-line display text of any JSON value: strings unquoted, containers as [a, b] / {k: v}.
QString jsonToText(const QJsonValue &v);

} // namespace zorta
