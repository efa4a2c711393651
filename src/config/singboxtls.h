#pragma once

// The nested "tls" and "transport" objects of generated sing-box outbounds.

#include "config/unsupportedprofile.h"
#include "records/records.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QString>

#include <optional>

namespace zorta {

// The "tls" object of the profile's TlsOptions; none without them. quicOnly leaves uTLS and
// REALITY out (QUIC protocols cannot use them). Never throws.
std::optional<QJsonObject> buildSingboxTls(const Profile &profile, bool quicOnly);

// As buildSingboxTls, but {"enabled": true} when the profile has no TlsOptions: for protocols
// whose TLS is always on.
QJsonObject buildSingboxQuicTls(const Profile &profile, bool quicOnly);

// The "transport" object; none for no transport or plain TCP. Throws UnsupportedProfile for a
// transport sing-box cannot carry.
std::optional<QJsonObject> buildSingboxTransport(const SharedOptional<TransportOptions> &transport);

// The text with its first match of the expression replaced literally (no capture references);
// unchanged without a match.
QString replaceFirstMatch(const QString &text, const QRegularExpression &expression,
                          const QString &replacement);

} // namespace zorta
