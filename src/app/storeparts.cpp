#include "app/storeparts.h"

#include <cstring>

namespace zorta {

namespace {

// Far below the parser's own nesting limit, which the pieces then cannot reach while the whole
// text does.
constexpr int kMaxDepth = 512;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

class Cursor
{
public:
    explicit Cursor(QByteArrayView text)
        : at(text.data())
        , end(text.data() + text.size())
    {}

    bool atEnd() const { return at == end; }
    bool next(char c) const { return at != end && *at == c; }

    void skipSpace()
    {
        while (at != end && isSpace(*at))
            ++at;
    }

    // Past the closing quote of the string that starts here: the first quote after it that is
    // not escaped, that is, not preceded by an odd run of backslashes.
    bool skipString()
    {
        const char *content = ++at;
        for (;;) {
            const auto *quote = static_cast<const char *>(std::memchr(at, '"', size_t(end - at)));
            if (!quote)
                return false;
            const char *run = quote;
            while (run != content && run[-1] == '\\')
                --run;
            at = quote + 1;
            if ((quote - run) % 2 == 0)
                return true;
        }
    }

    // Past the value that starts here: a string, an object or an array up to its matching
    // bracket, or anything else up to the next separator.
    bool skipValue()
    {
        if (at == end)
            return false;
        if (*at == '"')
            return skipString();
        if (*at == '{' || *at == '[') {
            int depth = 0;
            while (at != end) {
                const char c = *at;
                if (c == '"') {
                    if (!skipString())
                        return false;
                    continue;
                }
                ++at;
                if (c == '{' || c == '[') {
                    if (++depth > kMaxDepth)
                        return false;
                } else if ((c == '}' || c == ']') && --depth == 0) {
                    return true;
                }
            }
            return false;
        }
        const char *start = at;
        while (at != end && !isSpace(*at) && *at != ',' && *at != '}' && *at != ']')
            ++at;
        return at != start;
    }

    // The elements of the array that starts here, each without the space around it.
    bool splitArray(QList<QByteArrayView> &elements)
    {
        ++at;
        skipSpace();
        if (next(']')) {
            ++at;
            return true;
        }
        for (;;) {
            const char *start = at;
            if (!skipValue())
                return false;
            elements.append(QByteArrayView(start, at - start));
            skipSpace();
            if (next(']')) {
                ++at;
                return true;
            }
            if (!next(','))
                return false;
            ++at;
            skipSpace();
        }
    }

    const char *at;
    const char *end;
};

} // namespace

std::optional<StoreParts> splitStoreText(QByteArrayView json)
{
    Cursor cursor(json);
    cursor.skipSpace();
    if (!cursor.next('{'))
        return std::nullopt;
    ++cursor.at;
    cursor.skipSpace();
    if (cursor.next('}'))
        return std::nullopt;

    StoreParts parts;
    const char *arrayBegin = nullptr;
    const char *arrayEnd = nullptr;
    for (;;) {
        cursor.skipSpace();
        if (!cursor.next('"'))
            return std::nullopt;
        const char *keyBegin = cursor.at + 1;
        if (!cursor.skipString())
            return std::nullopt;
        const QByteArrayView key(keyBegin, cursor.at - 1 - keyBegin);
        // A key written with escapes could be "profiles" in disguise.
        if (key.contains('\\'))
            return std::nullopt;
        cursor.skipSpace();
        if (!cursor.next(':'))
            return std::nullopt;
        ++cursor.at;
        cursor.skipSpace();
        if (key == "profiles") {
            // A second "profiles" would replace the first: the parser knows which one counts.
            if (arrayBegin || !cursor.next('['))
                return std::nullopt;
            arrayBegin = cursor.at;
            if (!cursor.splitArray(parts.profiles))
                return std::nullopt;
            arrayEnd = cursor.at;
        } else if (!cursor.skipValue()) {
            return std::nullopt;
        }
        cursor.skipSpace();
        if (cursor.next('}'))
            break;
        if (!cursor.next(','))
            return std::nullopt;
        ++cursor.at;
    }
    if (!arrayBegin)
        return std::nullopt;

    // Whatever follows the root object stays in the rest, for the parser to judge.
    const qsizetype head = arrayBegin - json.data();
    const qsizetype tail = json.size() - (arrayEnd - json.data());
    parts.rest.reserve(head + 2 + tail);
    parts.rest.append(json.first(head)).append("[]").append(json.last(tail));
    return parts;
}

} // namespace zorta
