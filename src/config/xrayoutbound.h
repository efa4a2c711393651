#pragma once

// The one proxy outbound of a generated Xray configuration. This is also where the set of
// protocols the Xray core carries is fixed: VLESS, VMess, Trojan, Shadowsocks (without plugins),
// SOCKS, HTTP, Hysteria2 (Xray's "hysteria" protocol, version 2) and WireGuard.

#include "config/unsupportedprofile.h"
#include "records/records.h"

#include <QJsonObject>
#include <QString>

namespace zorta {

// The outbound {"tag", "protocol", "settings"[, "streamSettings"]} of the profile. Throws
// UnsupportedProfile for a protocol, plugin or transport Xray cannot carry; nothing is returned
// then. WireGuard always runs in user space ("noKernelTun"), never as a kernel interface.
// A non-empty bind interface pins the outbound to that network interface
// ("streamSettings"."sockopt"."interface").
QJsonObject buildXrayOutbound(const Profile &profile, const QString &tag,
                              const QString &bind = QString());

} // namespace zorta
