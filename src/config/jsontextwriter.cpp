/*
 * Writes compact UTF-8 JSON straight into one byte buffer, with no document tree in between. The
 * separator logic rests on a single flag, m_needComma: values and closing brackets set it, opening
 * brackets and keys clear it, and separate() acts on it before the next item. Nesting is not
 * tracked, so the caller must pair begin and end calls and follow each key with exactly one value.
 * Methods return the writer so that calls can be chained.
 */
#include "config/jsontextwriter.h"

#include <QCborValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

namespace zorta {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendUnicodeEscape(QByteArray &to, char16_t unit)
{
    const char escape[] = {'\\',
                           'u',
                           kHexDigits[(unit >> 12) & 0xf],
                           kHexDigits[(unit >> 8) & 0xf],
                           kHexDigits[(unit >> 4) & 0xf],
                           kHexDigits[unit & 0xf]};
    to.append(escape, sizeof escape);
}

// The two-character escape of a character that has one in JSON, else 0.
char shortEscape(char16_t unit)
{
    switch (unit) {
    case u'"':
        return '"';
    case u'\\':
        return '\\';
    case u'\b':
        return 'b';
    case u'\f':
        return 'f';
    case u'\n':
        return 'n';
    case u'\r':
        return 'r';
    case u'\t':
        return 't';
    default:
        return 0;
    }
}

} // namespace

JsonTextWriter::JsonTextWriter()
{
    // Only spares early reallocations; the text may grow beyond it.
    m_text.reserve(4096);
}

JsonTextWriter::JsonTextWriter(QByteArrayView head)
    : JsonTextWriter()
{
    // The head goes in as it stands, and the comma flag is not derived from how it ends.
    m_text.append(head);
}

void JsonTextWriter::separate()
{
    if (m_needComma)
        m_text.append(',');
}

JsonTextWriter &JsonTextWriter::open(char bracket)
{
    // The comma belongs to the enclosing level, so it is written before the bracket; clearing the
    // flag then keeps the first inner item free of one. After [1 an opened object gives [1,{
    separate();
    m_text.append(bracket);
    m_needComma = false;
    return *this;
}

JsonTextWriter &JsonTextWriter::close(char bracket)
{
    m_text.append(bracket);
    // A closed container is itself an item of the level around it, so whatever follows there needs
    // a comma. That holds at any depth, which is why one flag does without a stack.
    m_needComma = true;
    return *this;
}

JsonTextWriter &JsonTextWriter::beginObject()
{
    return open('{');
}

JsonTextWriter &JsonTextWriter::endObject()
{
    return close('}');
}

JsonTextWriter &JsonTextWriter::beginArray()
{
    return open('[');
}

JsonTextWriter &JsonTextWriter::endArray()
{
    return close(']');
}

JsonTextWriter &JsonTextWriter::key(QLatin1StringView name)
{
    separate();
    // The name is written unescaped, so it must be ASCII without quotes, backslashes or control
    // characters. The QStringView overload escapes its name.
    m_text.append('"').append(name.data(), name.size()).append("\":", 2);
    m_needComma = false;
    return *this;
}

JsonTextWriter &JsonTextWriter::key(QStringView name)
{
    string(name);
    m_text.append(':');
    // string() has just set the flag; left set, it would put a comma between the colon and the
    // value.
    m_needComma = false;
    return *this;
}

JsonTextWriter &JsonTextWriter::prefixedString(QLatin1StringView prefix, QStringView text)
{
    separate();
    // The prefix is one of the generators' ASCII constants: it needs no escaping.
    m_text.append('"').append(prefix.data(), prefix.size());
    // Prefix and text share one pair of quotes and form a single JSON string.
    appendEscapedBody(m_text, text);
    m_text.append('"');
    m_needComma = true;
    return *this;
}

JsonTextWriter &JsonTextWriter::string(QStringView text)
{
    return prefixedString({}, text);
}

JsonTextWriter &JsonTextWriter::string(QLatin1StringView text)
{
    separate();
    m_text.append('"');
    for (const char c : text) {
        // Where char is signed, Latin-1 bytes from 0x80 up would be negative and widen to the
        // wrong character. As unsigned, 0xE9 becomes U+00E9 and is written as C3 A9.
        const auto unit = static_cast<unsigned char>(c);
        if (unit >= 0x20 && unit < 0x80 && c != '"' && c != '\\') {
            m_text.append(c);
        } else {
            const char16_t wide = unit;
            appendEscapedBody(m_text, QStringView(&wide, 1));
        }
    }
    m_text.append('"');
    m_needComma = true;
    return *this;
}

JsonTextWriter &JsonTextWriter::number(qint64 value)
{
    return raw(QByteArray::number(value));
}

JsonTextWriter &JsonTextWriter::boolean(bool value)
{
    return raw(value ? QByteArrayView("true") : QByteArrayView("false"));
}

JsonTextWriter &JsonTextWriter::null()
{
    return raw("null");
}

JsonTextWriter &JsonTextWriter::json(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return string(value.toString());
    case QJsonValue::Bool:
        return boolean(value.toBool());
    case QJsonValue::Double: {
        // Keeps 64-bit integers exact: read as a double, 9007199254740993 would turn into
        // 9007199254740992.
        const QCborValue number = QCborValue::fromJsonValue(value);
        if (number.isInteger())
            return this->number(number.toInteger());
        // The parser reads the shortest form back as the same double; what has none is written
        // as null, as QJsonDocument writes it.
        const double d = number.toDouble();
        return qIsFinite(d) ? raw(QByteArray::number(d, 'g', QLocale::FloatingPointShortest))
                            : null();
    }
    case QJsonValue::Array:
        return raw(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return raw(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    // Undefined still writes null, because a key already written needs a value after it.
    case QJsonValue::Undefined:
        break;
    }
    return null();
}

JsonTextWriter &JsonTextWriter::member(QLatin1StringView name, const QJsonValue &value)
{
    // Tested before the key is written, so an undefined value leaves the whole member out, while
    // JSON null is written as null.
    if (value.isUndefined())
        return *this;
    return key(name).json(value);
}

JsonTextWriter &JsonTextWriter::strings(const QStringList &entries, QLatin1StringView prefix)
{
    // Writes the elements only, so the caller must have an array open; an empty list writes
    // nothing.
    for (const QString &entry : entries)
        prefixedString(prefix, entry);
    return *this;
}

JsonTextWriter &JsonTextWriter::raw(QByteArrayView text)
{
    separate();
    // The text is not checked: it must be one complete JSON value already in UTF-8.
    m_text.append(text);
    m_needComma = true;
    return *this;
}

QJsonObject JsonTextWriter::toObject() const
{
    // Text that does not parse, or whose top level is not an object, gives an empty object.
    return QJsonDocument::fromJson(m_text).object();
}

// Appends the string's contents only; quotes, commas and the flag are left to the callers.
void JsonTextWriter::appendEscapedBody(QByteArray &to, QStringView text)
{
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
    while (p < end) {
        // A run of characters written as they are goes in with one resize.
        const char16_t *const run = p;
        while (p < end && *p >= 0x20 && *p < 0x80 && *p != u'"' && *p != u'\\')
            ++p;
        if (p > run) {
            // The old size is kept as an offset and the pointer taken after resize(), which may
            // move the buffer.
            const qsizetype at = to.size();
            to.resize(at + (p - run));
            char *written = to.data() + at;
            for (const char16_t *c = run; c < p; ++c)
                *written++ = char(*c);
        }
        if (p == end)
            break;
        const char16_t unit = *p++;
        // The run above stops at nothing else below 0x80, so this is a control character, a quote
        // or a backslash.
        if (unit < 0x80) {
            // As QJsonDocument writes them, so that a text written here can stand for its output.
            const char shortForm = shortEscape(unit);
            if (shortForm) {
                const char escape[] = {'\\', shortForm};
                to.append(escape, 2);
            } else {
                appendUnicodeEscape(to, unit);
            }
        } else if (unit < 0x800) {
            const char bytes[] = {char(0xc0 | (unit >> 6)), char(0x80 | (unit & 0x3f))};
            to.append(bytes, 2);
        } else if (!QChar::isSurrogate(unit)) {
            // Three bytes for the rest of the basic plane: U+20AC becomes E2 82 AC.
            const char bytes[] = {char(0xe0 | (unit >> 12)), char(0x80 | ((unit >> 6) & 0x3f)),
                                  char(0x80 | (unit & 0x3f))};
            // The high surrogate is already consumed, so p points at its partner; testing p < end
            // first avoids reading past the text. D83D DE00 combines to U+1F600 and is written as
            // F0 9F 98 80.
            to.append(bytes, 3);
        } else if (QChar::isHighSurrogate(unit) && p < end && QChar::isLowSurrogate(*p)) {
            const char32_t code = QChar::surrogateToUcs4(unit, *p++);
            const char bytes[] = {char(0xf0 | (code >> 18)), char(0x80 | ((code >> 12) & 0x3f)),
                                  char(0x80 | ((code >> 6) & 0x3f)), char(0x80 | (code & 0x3f))};
            to.append(bytes, 4);
        } else {
            // A lone surrogate has no UTF-8 form; the escape keeps it as it is.
            appendUnicodeEscape(to, unit);
        }
    }
}

} // namespace zorta
