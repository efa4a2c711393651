/*
 * Rewrites a comma-separated port list item by item, dropping what cannot be read and keeping the
 * order and duplicates of the rest. Each item is cut at its first non-digit, and both halves of a
 * range go through the same five-digit reader.
 */
#include "model/portlist.h"

#include "model/paramvalues.h"
#include "records/numbers.h"
#include "records/whitespace.h"

#include <QStringList>
#include <QStringView>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

// One item of a port list in canonical form, or none when it is not a valid port or range.
std::optional<QString> normalizePortItem(QStringView item)
{
    qsizetype i = 0;
    while (i < item.size() && isAsciiDigit(item[i]))
        ++i;
    // Without leading digits the slice is empty and the reader refuses it, so "-443" is dropped.
    const auto first = parseDecimal5(item.first(i));
    if (!first)
        return std::nullopt;
    if (i == item.size()) {
        if (*first < 1 || *first > 65535)
            return std::nullopt;
        return QString::number(*first);
    }
    if (item[i] != u'-' && item[i] != u':')
        return std::nullopt;
    const auto second = parseDecimal5(item.sliced(i + 1));
    // With the two ends in order, one bound check on each is enough. "9000-8000" is dropped,
    // "443:443" becomes "443" and "20000:30000" becomes "20000-30000".
    if (!second || *first < 1 || *first > *second || *second > 65535)
        return std::nullopt;
    if (*first == *second)
        return QString::number(*first);
    return u"%1-%2"_s.arg(*first).arg(*second);
}

} // namespace

std::optional<QString> normalizePortList(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QStringList ports;
    for (const QString &piece : text->split(u',')) {
        const QString item = trimWhitespace(piece);
        if (item.isEmpty())
            continue;
        if (auto port = normalizePortItem(item))
            ports.append(*port);
    }
    if (ports.isEmpty())
        return std::nullopt;
    return ports.join(u',');
}

} // namespace zorta
