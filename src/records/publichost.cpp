#include "records/publichost.h"

#include <QHostAddress>
#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

bool inIpv4Range(quint32 v, quint32 network, int prefix)
{
    const quint32 mask = prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
    return (v & mask) == (network & mask);
}

constexpr quint32 ipv4(quint32 a, quint32 b, quint32 c, quint32 d)
{
    return (a << 24) | (b << 16) | (c << 8) | d;
}

bool isNonPublicIpv4(quint32 v)
{
    return isPrivateIpv4(v) || inIpv4Range(v, ipv4(0, 0, 0, 0), 8) ||
           inIpv4Range(v, ipv4(127, 0, 0, 0), 8) || inIpv4Range(v, ipv4(169, 254, 0, 0), 16) ||
           inIpv4Range(v, ipv4(224, 0, 0, 0), 4) || v == ipv4(255, 255, 255, 255);
}

} // namespace

bool isPrivateIpv4(quint32 v)
{
    return inIpv4Range(v, ipv4(10, 0, 0, 0), 8) || inIpv4Range(v, ipv4(172, 16, 0, 0), 12) ||
           inIpv4Range(v, ipv4(192, 168, 0, 0), 16) || inIpv4Range(v, ipv4(100, 64, 0, 0), 10);
}

bool isPublicHost(const QString &host)
{
    QString h = host.toLower();
    while (h.endsWith(u'.'))
        h.chop(1);
    if (h.isEmpty())
        return false;
    // The cores take "[a.b.c.d]" and "[v6]" as the address inside the brackets, so such a host is
    // judged by that address; brackets around anything else name no host.
    const bool bracketed = h.size() > 2 && h.startsWith(u'[') && h.endsWith(u']');
    if (bracketed)
        h = h.mid(1, h.size() - 2);

    QHostAddress address;
    if (address.setAddress(h)) {
        if (address == QHostAddress(QHostAddress::AnyIPv6))
            return false;
        bool isV4 = false;
        quint32 v4 = address.toIPv4Address(&isV4);
        if (!isV4 && address.protocol() == QAbstractSocket::IPv6Protocol) {
            // IPv4-compatible form ::a.b.c.d: the platform classifies it as global, yet it
            // carries an IPv4 address (::127.0.0.1, ::10.0.0.1), so the IPv4 ranges decide.
            const Q_IPV6ADDR v6 = address.toIPv6Address();
            isV4 = std::all_of(v6.c, v6.c + 12, [](quint8 byte) { return byte == 0; });
            if (isV4)
                v4 = (quint32(v6[12]) << 24) | (quint32(v6[13]) << 16) | (quint32(v6[14]) << 8) |
                     quint32(v6[15]);
        }
        if (isV4)
            return !isNonPublicIpv4(v4);
        // NAT64 well-known prefix: reaches IPv4 space (private ranges included) through a gateway.
        if (address.isInSubnet(QHostAddress(u"64:ff9b::"_s), 96))
            return false;
        // Qt 6.4 has no private-use test of its own; for IPv6 the unique-local test covers it.
        return address.isGlobal() && !address.isLoopback() && !address.isLinkLocal() &&
               !address.isSiteLocal() && !address.isUniqueLocalUnicast() && !address.isMulticast();
    }

    if (bracketed || !h.contains(u'.'))
        return false;
    static const QStringList localSuffixes = {u"localhost"_s, u"local"_s,    u"lan"_s,
                                              u"home"_s,      u"internal"_s, u"intranet"_s,
                                              u"corp"_s,      u"home.arpa"_s};
    for (const QString &suffix : localSuffixes) {
        if (h == suffix || h.endsWith(u'.' + suffix))
            return false;
    }
    return true;
}

} // namespace zorta
