#pragma once

#include "config/unsupportedprofile.h"
#include "records/records.h"

#include <QList>
#include <QString>

namespace zorta {

// The cores that can run the profile, the preferred one first; empty when none can.
// Never throws.
QList<CoreKind> supportedCores(const Profile &profile);

// The core that runs the profile, given the user's preferred core ("auto", "sing-box" or
// "xray"). A preferred core that cannot run the profile is passed over silently.
// Throws UnsupportedProfile when no core can run the profile.
CoreKind chooseCore(const Profile &profile, const QString &preferredCore);

} // namespace zorta
