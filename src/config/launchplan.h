#pragma once

// The one or two core processes that run a profile, each with its complete configuration, in
// start order:
// - a sing-box profile: one sing-box "main" (owning the TUN interface in TUN mode);
// - an Xray profile in proxy mode: one Xray "main";
// - an Xray profile in TUN mode: an Xray "main" listening on the local machine only, then a
//   sing-box "front" that owns the TUN interface and forwards everything to it over SOCKS5.

#include "config/launchenvironment.h"
#include "config/unsupportedprofile.h"
#include "records/appsettings.h"
#include "records/records.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace zorta {

namespace ProcessRole {
// The core that carries the profile's traffic.
inline const QString Main = QStringLiteral("main");
// The sing-box TUN core in front of an Xray "main".
inline const QString Front = QStringLiteral("front");
} // namespace ProcessRole

struct LaunchItem
{
    CoreKind core = CoreSingBox;
    QString role;
    QJsonObject config;
};

struct LaunchPlan
{
    CoreKind core = CoreSingBox;
    QList<LaunchItem> items; // in start order
    bool tun = false;
    int mixedPort = 2080;
};

// Chooses the core and generates every configuration; either the whole plan or an
// UnsupportedProfile (Russian message) from core choice or a generator.
LaunchPlan buildLaunchPlan(const Profile &profile, const AppSettings &settings,
                           const LaunchEnvironment &env);

// The profile's server host names (lower case, no trailing dot, no IP literals), sorted and
// without duplicates. Those of a custom Xray configuration are read from its outbounds.
QStringList collectServerHosts(const Profile &profile);

// Adds one normalised host name taken from a JSON string; stripPort drops a ":port" suffix or
// keeps what lies inside "[...]".
void addServerHost(QSet<QString> &hosts, const QJsonValue &value, bool stripPort);

} // namespace zorta
