#pragma once

// The public-host test: whether a host names a machine on the public internet. The configuration
// sanitizer uses it for addresses a core may contact, the URL policy for where a device identifier
// may go. Pure text and address rules; no name is resolved.

#include <QString>
#include <QtGlobal>

namespace zorta {

// True for an IPv4 address in 10/8, 172.16/12, 192.168/16 or the carrier-grade NAT range 100.64/10.
bool isPrivateIpv4(quint32 v);

// True for a public IP address or a dotted domain name outside the local-only suffixes. The host
// is lower-cased and trailing dots are dropped; "[address]" is judged by the address inside.
bool isPublicHost(const QString &host);

} // namespace zorta
