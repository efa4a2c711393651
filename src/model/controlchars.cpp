/*
 * Cleans text for display by dropping control and bidirectional characters, then trimming what is
 * left.
 */
#include "model/controlchars.h"

#include "records/whitespace.h"

#include <algorithm>

namespace zorta {

namespace {

bool isStrippedControl(char16_t u, bool keepLineFeed)
{
    // keepLineFeed spares 0x0A alone; tab and carriage return are dropped either way.
    if (u <= 0x1F)
        return !(keepLineFeed && u == 0x0A);
    return (u >= 0x7F && u <= 0x9F) || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) ||
           (u >= 0x2066 && u <= 0x2069);
}

} // namespace

QString stripControls(const QString &text, bool keepLineFeed)
{
    const auto stripped = [keepLineFeed](QChar c) {
        return isStrippedControl(c.unicode(), keepLineFeed);
    };
    // Most texts hold nothing to strip and are only trimmed.
    if (!text.isEmpty() && std::none_of(text.begin(), text.end(), stripped))
        return trimWhitespace(text);
    QString kept;
    kept.reserve(text.size());
    for (QChar c : text) {
        if (!stripped(c))
            kept.append(c);
    }
    // Trimming comes last because removal can expose white space: a 0x01 followed by " a" leaves "
    // a", then "a".
    return trimWhitespace(kept);
}

} // namespace zorta
