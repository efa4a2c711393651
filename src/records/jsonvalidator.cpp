#include "records/jsonvalidator.h"

#include "records/numbers.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

bool isJsonSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x09 || u == 0x0A || u == 0x0D || u == 0x20;
}

} // namespace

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

int jsonNestingDepth(QStringView text)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inString) {
            if (c == u'\\')
                ++i;
            else if (c == u'"')
                inString = false;
        } else if (c == u'"') {
            inString = true;
        } else if (c == u'[' || c == u'{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == u']' || c == u'}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

} // namespace zorta
