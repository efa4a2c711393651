#pragma once

// Control and bidirectional formatting characters in texts shown to the user.

#include <QString>

namespace zorta {

// Removes C0/C1 controls (line feed optionally kept) and bidirectional marks, then trims.
QString stripControls(const QString &text, bool keepLineFeed);

} // namespace zorta
