#include "model/ipliteral.h"

#include "model/jsontext.h"
#include "model/textutil.h"

namespace zorta {

namespace {

bool allAsciiDigits(QStringView text)
{
    for (QChar c : text) {
        if (!isAsciiDigit(c))
            return false;
    }
    return true;
}

bool isHexDigitChar(QChar c)
{
    return hexDigitValue(c) >= 0;
}

bool isIpv4Dotted(QStringView text)
{
    qsizetype parts = 0;
    for (QStringView part : text.split(u'.')) {
        if (++parts > 4 || part.isEmpty() || part.size() > 3)
            return false;
        for (QChar c : part) {
            if (!isAsciiDigit(c))
                return false;
        }
        if (part.size() > 1 && part.front() == u'0')
            return false;
        if (part.toInt() > 255)
            return false;
    }
    return parts == 4;
}

// Counts the groups of one side of "::" (or of a whole address without it); an IPv4 tail
// counts as two groups and is allowed only where ipv4Allowed says. -1 when malformed.
int countIpv6Groups(QStringView side, bool ipv4Allowed)
{
    if (side.isEmpty())
        return 0;
    const QList<QStringView> groups = side.split(u':');
    int count = 0;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const QStringView group = groups[i];
        const bool last = i == groups.size() - 1;
        if (last && ipv4Allowed && group.contains(u'.')) {
            if (!isIpv4Dotted(group))
                return -1;
            count += 2;
            continue;
        }
        if (group.isEmpty() || group.size() > 4)
            return -1;
        for (QChar c : group) {
            if (!isHexDigitChar(c))
                return -1;
        }
        ++count;
    }
    return count;
}

} // namespace

bool isIpLiteral(QStringView text)
{
    if (text.contains(u':')) {
        for (QChar c : text) {
            if (hexDigitValue(c) < 0 && c != u':' && c != u'.')
                return false;
        }
        return true;
    }
    qsizetype groups = 0;
    for (QStringView group : text.split(u'.')) {
        if (++groups > 4 || group.isEmpty() || group.size() > 3 || !allAsciiDigits(group))
            return false;
    }
    return groups == 4;
}

bool isIpOrCidr(QStringView text)
{
    const qsizetype slash = text.indexOf(u'/');
    if (slash < 0)
        return isIpLiteral(text);
    const QStringView prefix = text.sliced(slash + 1);
    if (prefix.contains(u'/'))
        return false;
    return parseInt64(prefix.toString()).has_value() && isIpLiteral(text.first(slash));
}

bool isIpv6Text(QStringView text)
{
    if (text.size() < 2)
        return false;
    if (text.startsWith(u':') && !text.startsWith(u"::"))
        return false;
    const qsizetype gap = text.indexOf(u"::");
    if (gap < 0) {
        // Without "::" the address is written in full.
        return countIpv6Groups(text, true) == 8;
    }
    if (text.indexOf(u"::", gap + 1) >= 0)
        return false;
    const QStringView left = text.first(gap);
    const QStringView right = text.sliced(gap + 2);
    const int leftCount = countIpv6Groups(left, false);
    const int rightCount = countIpv6Groups(right, true);
    return leftCount >= 0 && rightCount >= 0 && leftCount + rightCount <= 7;
}

} // namespace zorta
