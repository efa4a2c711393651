#pragma once

// IP address literals as they stand in links, rule lines, DNS settings and URLs.

#include <QStringView>

namespace zorta {

// Four dot-separated groups of 1 to 3 digits (values not range-checked), or a text with ':'
// made only of hexadecimal digits, ':' and '.'.
bool isIpLiteral(QStringView text);

// An IP literal, optionally followed by '/' and an integer prefix length.
bool isIpOrCidr(QStringView text);

// A textual IPv6 address (no zone index).
bool isIpv6Text(QStringView text);

} // namespace zorta
