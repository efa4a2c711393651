#pragma once

#include <QString>

namespace zorta {

// A release offered by the signed version file: what the checker holds and the installer copies.
struct ReleaseInfo
{
    QString version; // control characters removed, at most 32 UTF-16 units
    QString url;     // the package chosen for this system, a trusted https URL
    QString sha256;  // digest of that package, 64 lower-case hexadecimal digits
    QString notes;   // sanitized release notes, may be empty
    bool critical = false;
    QString channel; // the project's Telegram channel, or empty

    friend bool operator==(const ReleaseInfo &, const ReleaseInfo &) = default;
};

} // namespace zorta
