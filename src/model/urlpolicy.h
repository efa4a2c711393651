#pragma once

// Where the program may send identifying data and which web addresses count as its maker's own.
// Pure, stateless text rules: malformed input gives an empty string or false, and each caller
// decides what that means (the subscription fetch leaves device headers out, link handling asks
// the user first, the updater refuses the URL).

#include <QString>
#include <QStringList>
#include <QUrl>

namespace zorta {

// The lower-case host of a strictly formed https URL: printable ASCII only, no backslash, no user
// info, an optional port 1..65535, a host of a-z, 0-9, '-' and '.' that the URL parser keeps as
// written. Empty for anything else.
QString strictHttpsHost(const QString &text);

// "x-hwid", "x-ver-os" or any "x-device-..." header name, in any case.
bool isDeviceIdHeader(const QString &name);

// A valid https URL whose host passes isPublicHost().
bool isPublicHttpsUrl(const QUrl &url);

// The trusted domains of this build (lower case).
const QStringList &trustedDomains();

// The host (lower-cased, nothing else removed) is a trusted domain or lies under one.
bool isTrustedHost(const QString &host);

// A strictly formed https URL on a trusted host.
bool isTrustedHttpsUrl(const QString &text);

} // namespace zorta
