#include "app/storeparts.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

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

    const char *at;
    const char *end;
};

enum class Cut {
    End,     // the array's closing bracket reached; the cursor is past it
    Reached, // the next element starts where the cut was to stop
    Failed,
};

// The elements of an array from the one that starts at the cursor, each without the space around
// it: to the array's end, or, given stopAt, until the next element starts there (an element that
// starts past it, or the array's end before it, fails).
Cut cutElements(Cursor &cursor, QList<QByteArrayView> &elements, const char *stopAt)
{
    for (;;) {
        const char *start = cursor.at;
        if (!cursor.skipValue())
            return Cut::Failed;
        elements.append(QByteArrayView(start, cursor.at - start));
        cursor.skipSpace();
        if (cursor.next(']')) {
            ++cursor.at;
            return stopAt ? Cut::Failed : Cut::End;
        }
        if (!cursor.next(','))
            return Cut::Failed;
        ++cursor.at;
        cursor.skipSpace();
        if (stopAt && cursor.at >= stopAt)
            return cursor.at == stopAt ? Cut::Reached : Cut::Failed;
    }
}

// The elements of the array whose first element starts at the cursor, cut on up to `threads`
// threads. The text is divided at guessed starts of elements (where one object ends and the next
// begins, "},{", as the writer puts its servers); each thread cuts from its guess, and the guesses
// hold when each thread's cut, begun at a true start, reaches the next guess as the start of an
// element. Else (a guess inside a string, or inside a server's own nested lists) the array is cut
// again on this thread alone: the result is always that of the one cut from the front.
bool cutElementsOnThreads(Cursor &cursor, QList<QByteArrayView> &elements, qsizetype threads)
{
    const char *const first = cursor.at;
    std::vector<const char *> starts{first};
    const qsizetype span = cursor.end - first;
    for (qsizetype run = 1; run < threads; ++run) {
        const char *from = std::max(first + span * run / threads, starts.back() + 1);
        if (from >= cursor.end)
            break;
        const auto *guess =
            static_cast<const char *>(memmem(from, size_t(cursor.end - from), "},{", 3));
        if (!guess)
            break;
        starts.push_back(guess + 2);
    }
    if (starts.size() == 1)
        return cutElements(cursor, elements, nullptr) == Cut::End;

    const size_t runs = starts.size();
    std::vector<QList<QByteArrayView>> pieces(runs);
    std::vector<Cut> results(runs, Cut::Failed);
    const char *arrayEnd = nullptr;
    const auto cutRun = [&](size_t run) {
        Cursor from(QByteArrayView(starts[run], cursor.end - starts[run]));
        results[run] = cutElements(from, pieces[run], run + 1 < runs ? starts[run + 1] : nullptr);
        if (run + 1 == runs)
            arrayEnd = from.at;
    };
    std::vector<std::thread> helpers;
    for (size_t run = 1; run < runs; ++run)
        helpers.emplace_back(cutRun, run);
    cutRun(0);
    for (std::thread &helper : helpers)
        helper.join();

    bool landed = results.back() == Cut::End;
    for (size_t run = 0; run + 1 < runs; ++run)
        landed = landed && results[run] == Cut::Reached;
    if (!landed)
        return cutElements(cursor, elements, nullptr) == Cut::End;
    qsizetype count = 0;
    for (const QList<QByteArrayView> &run : pieces)
        count += run.size();
    elements.reserve(count);
    for (const QList<QByteArrayView> &run : pieces)
        elements.append(run);
    cursor.at = arrayEnd;
    return true;
}

// The elements of the array that starts at the cursor.
bool splitArray(Cursor &cursor, QList<QByteArrayView> &elements, qsizetype threads)
{
    ++cursor.at;
    cursor.skipSpace();
    if (cursor.next(']')) {
        ++cursor.at;
        return true;
    }
    return cutElementsOnThreads(cursor, elements, threads);
}

} // namespace

std::optional<StoreParts> splitStoreText(QByteArrayView json, qsizetype threads)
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
            if (!splitArray(cursor, parts.profiles, threads))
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
