#pragma once

// Whether a host named by a subscription provider's redirect lies on this machine or its local
// network, where an outside server must not send the program.

#include <QString>

namespace zorta {

// True for an empty host, "localhost" and names under ".localhost", and for loopback, private,
// carrier-grade NAT, link-local, multicast, broadcast and 0.0.0.0/8 addresses (IPv4-mapped IPv6
// judged by the IPv4 address), and the IPv6 loopback, unique-local, link-local, site-local and
// multicast ranges. Trailing dots and letter case are ignored; no name is resolved.
bool isLocalHost(const QString &host);

} // namespace zorta
