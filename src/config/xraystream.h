#pragma once

// The "streamSettings" object of a generated Xray outbound: the transport ("network" and its
// settings object) and the security layer ("security" and its settings object).

#include "config/unsupportedprofile.h"
#include "records/records.h"

#include <QJsonObject>

namespace zorta {

// Built from the profile's transport and TLS records; a profile without a transport record is
// plain TCP (written "raw"). The object always holds "network" and "security". Throws
// UnsupportedProfile for a transport the Xray core cannot carry (HTTP/2, QUIC, anything unknown);
// the transport is checked before the security layer.
QJsonObject buildXrayStreamSettings(const Profile &profile);

} // namespace zorta
