#pragma once

// A user's own Xray configuration is outside input that the service runs as root, so it is
// trimmed before use: only a few top-level sections survive, and inside them everything that
// could name a local file, run a script or reach a webhook is dropped. Keys are matched the way
// the Xray core reads them, without regard to letter case (foldKey).
//
// None of these functions throws; what is unusable is removed silently.

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace zorta {

// The top-level sections a custom configuration keeps: "dns", "routing", "outbounds",
// "observatory", "burstObservatory", "policy", "fakedns", in this order.
const QStringList &allowedXrayTopLevelKeys();

// An "ext:", "ext-ip:", "ext-domain:" or "ext-site:" reference (any letter case, after leading
// white space and '!' negations) whose text holds '/', '\' or "..": it would reach a file
// outside the asset directory.
bool isUnsafeAssetReference(const QString &text);

// True when the object may be used. A string member that is an unsafe asset reference makes it
// unusable; unsafe strings are removed from array members, and an array left empty that way
// makes it unusable. Nested objects are not examined. May change the object also when it
// returns false.
bool hasSafeAssetReferences(QJsonObject &object);

// Reduces a custom configuration in place to its allowed sections and cleans them: TLS file
// keys and "reverse" keys leave the outbounds, scripts and webhooks leave routing and DNS, rules
// and DNS servers with unsafe asset references are dropped, and routing rules that name the
// configuration's own inbounds are pointed at `generatedInboundTags` instead.
void trimCustomXrayConfig(QJsonObject &config, const QStringList &generatedInboundTags);

// Pins every outbound except "blackhole", "dns" and "loopback" ones to the network interface
// (streamSettings.sockopt.interface). A configuration without an "outbounds" array is left alone.
void bindOutboundsToInterface(QJsonObject &config, const QString &interfaceName);

} // namespace zorta
