#pragma once

// The complete configuration of an Xray process: the local mixed inbound, DNS, routing from the
// user's rule lines and routing mode, the profile's outbound with "direct" and "block", the log,
// and the local metrics listener. A profile carrying a whole Xray configuration of its own gets
// that configuration trimmed, with the inbound and log replaced by the generated ones.
//
// Xray never owns a TUN interface here: its only inbound is "mixed-in".

#include "config/launchenvironment.h"
#include "config/unsupportedprofile.h"
#include "model/rulelines.h"
#include "records/appsettings.h"
#include "records/records.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace zorta {

// Throws UnsupportedProfile for a custom configuration that is not a whole Xray configuration,
// and passes on every refusal of the outbound builder. A bind interface (non-empty) pins every
// proxy and direct outbound to that interface.
QJsonObject buildXrayConfig(const Profile &profile, const AppSettings &settings,
                            const LaunchEnvironment &env,
                            const std::optional<QString> &bindInterface);

// The mixed SOCKS5/HTTP inbound "mixed-in".
QJsonObject buildXrayMixedInbound(const AppSettings &settings);

QJsonObject xraySniffing();

// The remote server first; the direct server only when there are matchers to resolve with it.
QJsonObject buildXrayDns(const AppSettings &settings, const QJsonArray &directDomains);

// A DNS setting in a form Xray takes here, else the fallback.
QString normalizeXrayDnsAddress(const QString &setting, const QString &fallback);

// The list's domain matchers ("domain:", "full:", "keyword:", "regexp:", and "geosite:" only
// when the geo databases are present).
QStringList xrayDomainList(const RuleSet &list, bool useGeo);

// Zero, one or two rules to `outboundTag`: the domain rule first, then the IP rule.
QJsonArray xrayRoutingRules(const RuleSet &list, const QString &outboundTag, bool useGeo);

QJsonObject buildXrayLog(const AppSettings &settings);

// With a metrics port: the statistics, the inbound counters and the local metrics listener.
// Without one the configuration stays as it is.
void addXrayStats(QJsonObject &config, const LaunchEnvironment &env);

} // namespace zorta
