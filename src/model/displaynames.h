#pragma once

#include <QString>

namespace zorta {

struct Profile;

// The name of a protocol as the user sees it ("vless" -> "VLESS"); an unknown id is shown
// upper-cased.
QString protocolDisplayName(const QString &protocol);

// One-line technical description of a profile: protocol, security, transport and a marker for
// whole-configuration profiles, joined by " · ".
QString profileBadges(const Profile &profile);
// The same written over `out`, for a caller that asks for many and keeps one buffer.
void writeProfileBadges(const Profile &profile, QString &out);

} // namespace zorta
