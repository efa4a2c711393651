#pragma once

// Names and addresses that the configuration generators write and the gate, the runner and the
// traffic monitor expect: each is written down once here, so a change on one side cannot leave the
// other refusing or missing what is generated.

#include <QString>

namespace zorta {

// The TUN interface a generated sing-box configuration creates; the gate refuses any other name.
inline const QString kTunInterfaceName = QStringLiteral("RirevIZO");

// The address of every local listener (mixed inbound, Clash API, Xray metrics) and of the front's
// upstream; the any-address only when the user shares the mixed inbound with the LAN.
inline const QString kLoopbackAddress = QStringLiteral("127.0.0.1");
inline const QString kAnyAddress = QStringLiteral("0.0.0.0");

// "127.0.0.1:port", the form of the local API and metrics listeners.
inline QString loopbackEndpoint(int port)
{
    return kLoopbackAddress + u':' + QString::number(port);
}

// Tags of the inbounds, outbounds, DNS servers and rule sets in generated configurations. Both
// cores use the same inbound and outbound tags; the traffic monitor reads the mixed inbound's
// counters by its tag and the rule-set files are looked up by theirs.
namespace CoreTag {
inline const QString MixedIn = QStringLiteral("mixed-in");
inline const QString TunIn = QStringLiteral("tun-in");
inline const QString Proxy = QStringLiteral("proxy");
inline const QString Direct = QStringLiteral("direct");
inline const QString Block = QStringLiteral("block");
inline const QString MetricsOut = QStringLiteral("metrics-out");
inline const QString DnsRemote = QStringLiteral("dns-remote");
inline const QString DnsDirect = QStringLiteral("dns-direct");
inline const QString GeoipRu = QStringLiteral("geoip-ru");
inline const QString GeositeCategoryRu = QStringLiteral("geosite-category-ru");
} // namespace CoreTag

} // namespace zorta
