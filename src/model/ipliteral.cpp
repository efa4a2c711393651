#include "model/ipliteral.h"

#include "records/numbers.h"

#include <QHostAddress>

namespace zorta {

bool isIpLiteral(QStringView text)
{
    // Deliberately a test of shape, not of value: rule lines and DNS settings hand such text on
    // to the core, which judges the address itself.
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
    // QHostAddress also takes a zone id ("%eth0"), white space around the address and, after a
    // trailing "::", any number of groups and further colons; the written form admits none of
    // these. Its embedded IPv4 part is already strict: four decimal groups without leading zeros.
    for (QChar c : text) {
        if (hexDigitValue(c) < 0 && c != u':' && c != u'.')
            return false;
    }
    if (text.endsWith(u"::")) {
        const QStringView left = text.chopped(2);
        if (left.endsWith(u':') || left.contains(u"::") ||
            (!left.isEmpty() && left.count(u':') > 6))
            return false;
    }
    QHostAddress address;
    return address.setAddress(text.toString()) &&
           address.protocol() == QAbstractSocket::IPv6Protocol;
}

} // namespace zorta
