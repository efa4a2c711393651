#pragma once

// Share links: one line such as "vless://uuid@host:443?security=tls#Name" turned into a Profile.
// parseLink recognises the scheme, hands the link to its parser (linkparsers.h) and finishes the
// profile the same way for every protocol (group, source, id, display name). The helpers below
// are the readers that several protocols share.

#include "model/linkurl.h"
#include "records/records.h"

#include <QSet>
#include <QString>

#include <optional>

namespace zorta {

// Deepest nesting accepted for JSON carried inside a link.
inline constexpr int kLinkJsonNestingLimit = 64;

// None when the text is not a share link of a known scheme (no "scheme://", or a scheme outside
// supportedLinkSchemes); throws FormatError for a malformed link of a known scheme. groupId is
// "manual" for what the user added, the subscription's id for subscription bodies.
std::optional<Profile> parseLink(const QString &link, const QString &groupId);

// The trimmed text starts with "scheme://" and the lower-cased scheme is supported. Nothing else
// of the text is examined.
bool isSupportedLink(const QString &text);

// The accepted schemes, lower case.
const QSet<QString> &supportedLinkSchemes();

// A profile of the given protocol with the link's fragment as name, its host and its port; throws
// FormatError for a missing or bad port.
Profile makeProfile(const QString &protocol, const ParsedLink &link);

// The transport named by "type"/"net" and its parameters; none means plain TCP.
std::optional<TransportOptions> parseTransport(const ParsedLink &link);

// Canonical transport name of a link's transport parameter ("websocket" -> "ws", ...); none gives
// "tcp". Throws FormatError for an unknown name.
QString normalizeTransportName(const std::optional<QString> &name);

// TLS or REALITY settings of the link; none when the security (defaultSecurity when the link has
// no "security" parameter) asks for neither.
std::optional<TlsOptions> parseTls(const ParsedLink &link, const QString &defaultSecurity);

} // namespace zorta
