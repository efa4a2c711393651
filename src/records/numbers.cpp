#include "records/numbers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QStringDecoder>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

bool isJsonSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x09 || u == 0x0A || u == 0x0D || u == 0x20;
}

// Appends one code point, as a surrogate pair where it needs one.
void appendCodePoint(QString &out, char32_t cp)
{
    if (QChar::requiresSurrogates(cp)) {
        out.append(QChar(QChar::highSurrogate(cp)));
        out.append(QChar(QChar::lowSurrogate(cp)));
    } else {
        out.append(QChar(char16_t(cp)));
    }
}

} // namespace

// --- JsonValidator -------------------------------------------------------------------------------

void JsonValidator::skipWhitespace()
{
    while (cursor < end && isJsonSpace(*cursor))
        ++cursor;
}

bool JsonValidator::readValue()
{
    skipWhitespace();
    if (cursor >= end)
        return false;
    switch (cursor->unicode()) {
    case u'"':
        return readString();
    case u'[':
        return readContainer(u']');
    case u'{':
        return readContainer(u'}');
    case u't':
        return readLiteral("true");
    case u'n':
        return readLiteral("null");
    case u'f':
        return readLiteral("false");
    case u'-':
        ++cursor;
        if (cursor >= end)
            return false;
        return readNumber();
    default:
        return readNumber();
    }
}

bool JsonValidator::readLiteral(const char *word)
{
    const QChar *p = cursor;
    for (; *word; ++word, ++p) {
        if (p >= end || p->unicode() != char16_t(*word))
            return false;
    }
    cursor = p;
    return true;
}

bool JsonValidator::readString()
{
    ++cursor; // opening quotation mark
    while (cursor < end) {
        const char16_t u = cursor->unicode();
        if (u == u'"') {
            ++cursor;
            return true;
        }
        if (u <= 0x1F)
            return false;
        if (u != u'\\') {
            ++cursor;
            continue;
        }
        ++cursor;
        if (cursor >= end)
            return false;
        switch (cursor->unicode()) {
        case u'"':
        case u'\\':
        case u'/':
        case u'b':
        case u'f':
        case u'n':
        case u'r':
        case u't':
            ++cursor;
            break;
        case u'u':
            ++cursor;
            if (end - cursor < 4)
                return false;
            for (int i = 0; i < 4; ++i) {
                if (hexDigitValue(cursor[i]) < 0)
                    return false;
            }
            cursor += 4;
            break;
        default:
            return false;
        }
    }
    return false;
}

// An array or an object: the opening bracket at the cursor, then values (members for an object)
// separated by ',' up to the closing bracket.
bool JsonValidator::readContainer(char16_t close)
{
    if (++depth > NestingLimit)
        return false;
    ++cursor; // '[' or '{'
    skipWhitespace();
    if (cursor < end && *cursor == close) {
        ++cursor;
        --depth;
        return true;
    }
    const bool object = close == u'}';
    for (;;) {
        if (!(object ? readMember() : readValue()))
            return false;
        skipWhitespace();
        if (cursor >= end)
            return false;
        if (*cursor == u',') {
            ++cursor;
            continue;
        }
        if (*cursor == close) {
            ++cursor;
            --depth;
            return true;
        }
        return false;
    }
}

bool JsonValidator::readMember()
{
    skipWhitespace();
    if (cursor >= end || *cursor != u'"')
        return false;
    if (!readString())
        return false;
    skipWhitespace();
    if (cursor >= end || *cursor != u':')
        return false;
    ++cursor;
    return readValue();
}

bool JsonValidator::readNumber()
{
    if (cursor >= end || !isAsciiDigit(*cursor))
        return false;
    if (*cursor == u'0') {
        ++cursor;
    } else {
        while (cursor < end && isAsciiDigit(*cursor))
            ++cursor;
    }
    if (cursor < end && *cursor == u'.') {
        ++cursor;
        if (cursor >= end || !isAsciiDigit(*cursor))
            return false;
        while (cursor < end && isAsciiDigit(*cursor))
            ++cursor;
    }
    if (cursor < end && (*cursor == u'e' || *cursor == u'E')) {
        ++cursor;
        if (cursor < end && (*cursor == u'+' || *cursor == u'-'))
            ++cursor;
        if (cursor >= end || !isAsciiDigit(*cursor))
            return false;
        while (cursor < end && isAsciiDigit(*cursor))
            ++cursor;
    }
    return true;
}

// --- Characters and white space ------------------------------------------------------------------

bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

int hexDigitValue(QChar c)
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

// --- Integers ------------------------------------------------------------------------------------

std::optional<qint64> parseInt64(const QString &input)
{
    const QString text = trimWhitespace(input);
    if (text.isEmpty())
        return std::nullopt;
    qsizetype i = 0;
    bool negative = false;
    if (text.at(0) == u'+' || text.at(0) == u'-') {
        negative = text.at(0) == u'-';
        ++i;
    }
    const qsizetype n = text.size();
    if (n - i >= 2 && text.at(i) == u'0' && (text.at(i + 1) == u'x' || text.at(i + 1) == u'X')) {
        i += 2;
        if (i >= n)
            return std::nullopt;
        quint64 value = 0;
        for (; i < n; ++i) {
            const int d = hexDigitValue(text.at(i));
            if (d < 0 || (value >> 60) != 0)
                return std::nullopt;
            value = (value << 4) | quint64(d);
        }
        // The 64 bits are a two's-complement value; negation wraps the same way.
        return qint64(negative ? 0 - value : value);
    }
    if (i >= n)
        return std::nullopt;
    const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
    quint64 magnitude = 0;
    for (; i < n; ++i) {
        if (!isAsciiDigit(text.at(i)))
            return std::nullopt;
        const quint64 d = text.at(i).unicode() - u'0';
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
    return v.isDouble() && v.toVariant().typeId() == QMetaType::LongLong;
}

qint64 jsonToInt64(const QJsonValue &v)
{
    if (isIntegralNumber(v))
        return v.toInteger();
    if (!v.isDouble())
        return 0;
    return saturatingToInt64(v.toDouble());
}

// --- UTF-8 ---------------------------------------------------------------------------------------

std::optional<QString> decodeUtf8Strict(const QByteArray &bytes)
{
    QByteArrayView input(bytes);
    if (input.startsWith("\xEF\xBB\xBF"))
        input = input.sliced(3);
    QString out;
    if (input.isEmpty()) {
        out.reserve(0); // an empty text, never a null one
        return out;
    }
    // Stateless, so a sequence cut off at the end is an error rather than kept for a next call;
    // every further byte-order mark is a character of the text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    out = decoder.decode(input);
    if (decoder.hasError())
        return std::nullopt;
    return out;
}

// --- Floating point ------------------------------------------------------------------------------

std::optional<double> parseDouble(const QString &input)
{
    const QString text = trimWhitespace(input);
    if (text.isEmpty())
        return std::nullopt;
    qsizetype i = 0;
    bool negative = false;
    if (text.at(0) == u'+' || text.at(0) == u'-') {
        negative = text.at(0) == u'-';
        ++i;
    }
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
    if (const auto integer = parseInt64(text))
        return ParsedNumber{true, *integer, double(*integer)};
    if (const auto value = parseDouble(text))
        return ParsedNumber{false, 0, *value};
    return std::nullopt;
}

// --- JSON values ---------------------------------------------------------------------------------

std::optional<QJsonValue> parseJsonValue(const QString &text)
{
    JsonValidator validator(text);
    if (!validator.readValue())
        return std::nullopt;
    while (validator.cursor < validator.end && isJsonSpace(*validator.cursor))
        ++validator.cursor;
    if (validator.cursor != validator.end)
        return std::nullopt;

    // The platform reader drops a raw U+FEFF right after a string's opening quotation mark; the
    // escaped form survives. The validator admits U+FEFF only inside strings.
    QString escaped = text;
    escaped.replace(QChar(0xFEFF), u"\\ufeff"_s);

    QByteArray bytes;
    const QByteArray utf8 = escaped.toUtf8();
    bytes.reserve(utf8.size() + 2);
    bytes.append('[').append(utf8).append(']');
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray array = document.array();
    if (array.size() != 1)
        return std::nullopt;
    return array.at(0);
}

// --- Case mapping --------------------------------------------------------------------------------

namespace {

template<typename Map> QString mapCodePoints(const QString &text, Map map)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            appendCodePoint(out, map(QChar::surrogateToUcs4(c, text.at(i + 1))));
            ++i;
        } else if (c.isSurrogate()) {
            out.append(c);
        } else {
            appendCodePoint(out, map(char32_t(c.unicode())));
        }
    }
    return out;
}

} // namespace

QString toUpperInvariant(const QString &text)
{
    return mapCodePoints(text, [](char32_t c) { return QChar::toUpper(c); });
}

QString toLowerInvariant(const QString &text)
{
    // ASCII text, the usual case (schemes, parameters, methods), needs no code point walk; text
    // without capitals comes back shared.
    const auto isAscii = [](QChar c) { return c.unicode() < 0x80; };
    if (!text.isEmpty() && std::all_of(text.begin(), text.end(), isAscii)) {
        const auto isCapital = [](QChar c) { return c >= u'A' && c <= u'Z'; };
        if (std::none_of(text.begin(), text.end(), isCapital))
            return text;
        QString lower = text;
        for (QChar &c : lower) {
            if (isCapital(c))
                c = QChar(c.unicode() + (u'a' - u'A'));
        }
        return lower;
    }
    return mapCodePoints(text, [](char32_t c) -> char32_t {
        // The one-to-one mapping of capital I with dot above; the platform leaves it unchanged.
        if (c == 0x0130)
            return u'i';
        return QChar::toLower(c);
    });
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
        out += QStringView(digits).mid(n);
    } else if (-6 <= e && e <= -1) {
        out += QLatin1String("0.");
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

// --- Lines and display text ----------------------------------------------------------------------

QStringList splitLines(const QString &text)
{
    QStringList lines;
    const qsizetype n = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

QList<QStringView> splitLineViews(const QString &text)
{
    QList<QStringView> lines;
    const QStringView all(text);
    qsizetype start = 0;
    while (start < all.size()) {
        // A line ends at the next LF, found by the fast one-character search, or at a CR before
        // it.
        qsizetype end = all.indexOf(u'\n', start);
        if (end < 0)
            end = all.size();
        const qsizetype cr = all.sliced(start, end - start).indexOf(u'\r');
        if (cr >= 0) {
            const qsizetype at = start + cr;
            lines.append(all.sliced(start, cr));
            start = at + 1 < all.size() && all[at + 1] == u'\n' ? at + 2 : at + 1;
            continue;
        }
        lines.append(all.sliced(start, end - start));
        start = end + 1;
    }
    return lines;
}

QString jsonToText(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Bool:
        return v.toBool() ? u"true"_s : u"false"_s;
    case QJsonValue::Double:
        return isIntegralNumber(v) ? QString::number(v.toInteger()) : formatNumber(v.toDouble());
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Array: {
        QStringList parts;
        const QJsonArray array = v.toArray();
        parts.reserve(array.size());
        for (const QJsonValue &element : array)
            parts.append(jsonToText(element));
        return u'[' + parts.join(QLatin1String(", ")) + u']';
    }
    case QJsonValue::Object: {
        QStringList parts;
        const QJsonObject object = v.toObject();
        parts.reserve(object.size());
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            parts.append(it.key() + QLatin1String(": ") + jsonToText(it.value()));
        return u'{' + parts.join(QLatin1String(", ")) + u'}';
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return u"null"_s;
}

} // namespace zorta
