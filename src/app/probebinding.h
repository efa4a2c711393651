#pragma once

// While a TUN connection owns the default route, a latency probe's own core would send its traffic
// into the tunnel. Xray probe configurations are therefore bound to the physical interface: every
// outbound that opens connections gets socket options naming the interface, and the proxy
// servers' host names are resolved by the system resolver ("localhost" DNS entry) instead of
// through DNS servers that would be reached through the tunnel.

#include "records/records.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace zorta {

// Rewrites an Xray configuration in place so that its outbounds use `interfaceName`. Leaves
// every other core kind, and any configuration when `interfaceName` is empty, exactly as it was.
// Keys are found case-insensitively, as Xray reads them. Never fails.
void bindXrayToInterface(CoreKind core, QJsonObject &config, const QString &interfaceName);

// The server host names of Xray outbounds that need name resolution, in order of first
// appearance, without repeats: IP literals are left out and a "host:port" gives its host. Reads
// "settings" with "address", "vnext[].address", "servers[].address" and "peers[].endpoint",
// keys matched exactly.
QStringList outboundServerHosts(const QJsonArray &outbounds);

} // namespace zorta
