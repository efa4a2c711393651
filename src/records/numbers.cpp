/*
 * Turns text and JSON numbers into 64-bit integers or doubles, and doubles back into text. Both
 * text parsers begin with readSign, which trims the input and notes the sign, then scan from the
 * first unit after it and accept the text only when the scan reaches its end. parseNumber tries
 * the integer form before the floating one, so an integer too large for 64 bits still comes back
 * as a double. The sign is applied last, to a finished magnitude.
 */
#include "records/numbers.h"

#include "records/whitespace.h"

#include <QLocale>
#include <QStringView>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace zorta {

bool allAsciiDigits(QStringView text)
{
    for (QChar c : text) {
        // QChar::isDigit() would also accept digits of other scripts, which the parsers'
        // arithmetic on u'0' cannot handle.
        if (!isAsciiDigit(c))
            return false;
    }
    return true;
}

// --- Integers ------------------------------------------------------------------------------------

namespace {

// A number's text without the white space around it, and where its digits start after an
// optional sign.
struct SignedText
{
    QString text;
    bool negative = false;
    qsizetype start = 0;
};

// Nothing for blank input.
std::optional<SignedText> readSign(const QString &input)
{
    SignedText read{trimWhitespace(input)};
    if (read.text.isEmpty())
        return std::nullopt;
    // At most one sign is taken: in "+-5" the second one reaches the digit scan and fails there. A
    // lone "-" passes here, and the callers reject it for having no digits.
    if (read.text.at(0) == u'+' || read.text.at(0) == u'-') {
        read.negative = read.text.at(0) == u'-';
        read.start = 1;
    }
    return read;
}

} // namespace

std::optional<qint64> parseInt64(const QString &input)
{
    const std::optional<SignedText> read = readSign(input);
    if (!read)
        return std::nullopt;
    const auto &[text, negative, start] = *read;
    qsizetype i = start;
    const qsizetype n = text.size();
    if (n - i >= 2 && text.at(i) == u'0' && (text.at(i + 1) == u'x' || text.at(i + 1) == u'X')) {
        i += 2;
        if (i >= n)
            return std::nullopt;
        quint64 value = 0;
        for (; i < n; ++i) {
            const int d = hexDigitValue(text.at(i));
            // A set bit among the top four would be shifted out by the next digit, so a 17th
            // significant digit fails while leading zeros cost nothing. "0xFFFFFFFFFFFFFFFF" fits
            // and gives -1.
            if (d < 0 || (value >> 60) != 0)
                return std::nullopt;
            value = (value << 4) | quint64(d);
        }
        // The 64 bits are a two's-complement value; negation wraps the same way.
        return qint64(negative ? 0 - value : value);
    }
    if (i >= n)
        return std::nullopt;
    // The negative range reaches one further: 9223372036854775808 is accepted only with a minus
    // sign.
    const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
    quint64 magnitude = 0;
    for (; i < n; ++i) {
        if (!isAsciiDigit(text.at(i)))
            return std::nullopt;
        const quint64 d = text.at(i).unicode() - u'0';
        // Tests magnitude * 10 + d > limit without computing it, since the product could wrap. For
        // 9223372036854775808 without a sign, the last step compares 922337203685477580 with
        // (limit - 8) / 10 = 922337203685477579 and fails.
        if (magnitude > (limit - d) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + d;
    }
    return qint64(negative ? 0 - magnitude : magnitude);
}

qint64 saturatingToInt64(double x)
{
    if (std::isnan(x))
        return 0;
    // The largest qint64, 2^63 - 1, has no exact double and would round up to 2^63, so the bound
    // is 2^63 itself and is compared with >=. Converting a double outside the range to qint64 is
    // undefined behaviour, hence the tests before the cast.
    constexpr double twoTo63 = 9223372036854775808.0;
    if (x >= twoTo63)
        return std::numeric_limits<qint64>::max();
    if (x <= -twoTo63)
        return std::numeric_limits<qint64>::min();
    return qint64(x);
}

int clampToInt32(qint64 v)
{
    return int(
        std::clamp<qint64>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

bool isIntegralNumber(const QJsonValue &v)
{
    // isDouble() is true for every JSON number; only the variant's type tells whether an integer
    // is held.
    return v.isDouble() && v.toVariant().typeId() == QMetaType::LongLong;
}

qint64 jsonToInt64(const QJsonValue &v)
{
    // Held integers skip the double path, which would round those beyond 2^53.
    if (isIntegralNumber(v))
        return v.toInteger();
    if (!v.isDouble())
        return 0;
    return saturatingToInt64(v.toDouble());
}

// --- Floating point ------------------------------------------------------------------------------

std::optional<double> parseDouble(const QString &input)
{
    const std::optional<SignedText> read = readSign(input);
    if (!read)
        return std::nullopt;
    const auto &[text, negative, start] = *read;
    qsizetype i = start;
    const QStringView rest = QStringView(text).mid(i);
    if (rest == u"Infinity")
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    if (rest == u"NaN")
        return std::numeric_limits<double>::quiet_NaN();

    const qsizetype n = text.size();
    const qsizetype intBegin = i;
    while (i < n && isAsciiDigit(text.at(i)))
        ++i;
    const QStringView intDigits = QStringView(text).mid(intBegin, i - intBegin);
    QStringView fracDigits;
    if (i < n && text.at(i) == u'.') {
        const qsizetype fracBegin = ++i;
        while (i < n && isAsciiDigit(text.at(i)))
            ++i;
        fracDigits = QStringView(text).mid(fracBegin, i - fracBegin);
    }
    // One side of the point may be empty, so "5." and ".5" are numbers but "." is not.
    if (intDigits.isEmpty() && fracDigits.isEmpty())
        return std::nullopt;
    QStringView exponent;
    if (i < n && (text.at(i) == u'e' || text.at(i) == u'E')) {
        const qsizetype expBegin = i++;
        if (i < n && (text.at(i) == u'+' || text.at(i) == u'-'))
            ++i;
        const qsizetype digitsBegin = i;
        while (i < n && isAsciiDigit(text.at(i)))
            ++i;
        if (i == digitsBegin)
            return std::nullopt;
        exponent = QStringView(text).mid(expBegin, i - expBegin);
    }
    if (i != n)
        return std::nullopt;

    // Fills in the empty side for QLocale: ".5e3" becomes "0.5e3" and "7" becomes "7.0".
    QString canonical;
    canonical.reserve(n + 3);
    canonical += intDigits.isEmpty() ? QStringView(u"0") : intDigits;
    canonical += u'.';
    canonical += fracDigits.isEmpty() ? QStringView(u"0") : fracDigits;
    canonical += exponent;
    // Out of range still gives the right answer (infinity or zero); the flag only reports it.
    const double value = QLocale::c().toDouble(canonical);
    return negative ? -value : value;
}

std::optional<ParsedNumber> parseNumber(const QString &text)
{
    // Only the spelling decides: "100" is an integer, while "1e2" and "100.0" are doubles.
    if (const auto integer = parseInt64(text))
        return ParsedNumber{true, *integer, double(*integer)};
    if (const auto value = parseDouble(text))
        return ParsedNumber{false, 0, *value};
    return std::nullopt;
}

// --- Number formatting ---------------------------------------------------------------------------

QString formatNumber(double x)
{
    if (std::isnan(x))
        return u"NaN"_s;
    if (std::isinf(x))
        return x > 0 ? u"Infinity"_s : u"-Infinity"_s;
    if (x == 0)
        return std::signbit(x) ? u"-0.0"_s : u"0.0"_s;

    // Shortest round-trip digits in scientific form: "d[.ddd]e±XX".
    const QString sci = QString::number(std::fabs(x), 'e', QLocale::FloatingPointShortest);
    const qsizetype ePos = sci.indexOf(u'e');
    QString digits = sci.left(ePos);
    digits.remove(u'.');
    const int e = QStringView(sci).mid(ePos + 1).toInt();
    const qsizetype k = digits.size();
    // n is the count of digits before the decimal point: 1500 gives digits "15", e = 3 and n = 4,
    // so two zeros are padded and the result is "1500.0".
    const qsizetype n = qsizetype(e) + 1;

    QString out;
    if (std::signbit(x))
        out += u'-';
    if (k <= n && n <= 21) {
        out += digits;
        out += QString(n - k, u'0');
        out += QLatin1String(".0");
    } else if (0 < n && n <= 21) {
        out += QStringView(digits).left(n);
        out += u'.';
        // The point falls inside the digits: 12.5 has digits "125" and n = 2.
        out += QStringView(digits).mid(n);
    } else if (-6 <= e && e <= -1) {
        out += QLatin1String("0.");
        // 0.001 has e = -3, so two zeros go between the point and the digit.
        out += QString(-e - 1, u'0');
        out += digits;
    } else {
        out += digits.at(0);
        if (k > 1) {
            out += u'.';
            out += QStringView(digits).mid(1);
        }
        out += u'e';
        out += e < 0 ? u'-' : u'+';
        out += QString::number(std::abs(e));
    }
    return out;
}

} // namespace zorta
