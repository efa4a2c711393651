#include "app/localhost.h"

#include "records/publichost.h"

#include <QHostAddress>

namespace zorta {

bool isLocalHost(const QString &host)
{
    QString h = host.toLower();
    while (h.endsWith(u'.'))
        h.chop(1);
    if (h.isEmpty())
        return true;

    QHostAddress address;
    if (!address.setAddress(h))
        return h == u"localhost" || h.endsWith(u".localhost");

    bool isV4 = false;
    const quint32 v = address.toIPv4Address(&isV4);
    if (isV4) {
        const quint32 firstOctet = v >> 24;
        if (firstOctet == 0 || firstOctet == 127 || isPrivateIpv4(v) || v == 0xFFFFFFFFu ||
            (v >> 16) == 0xA9FEu /* 169.254/16 */ || (v >> 28) == 0xEu /* 224/4 */)
            return true;
    }
    return address.isLoopback() || address.isUniqueLocalUnicast() || address.isLinkLocal() ||
           address.isSiteLocal() || address.isMulticast();
}

} // namespace zorta
