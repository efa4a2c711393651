#pragma once

// The complete configuration of one sing-box process: inbounds, DNS, the outbounds handed in,
// routing with the local rule sets, log and the local statistics interface. Pure value code that
// never fails: whatever is unusable is written as given or left out.

#include "config/launchenvironment.h"
#include "config/singboxoutbounds.h"
#include "model/rulelines.h"
#include "records/appsettings.h"
#include "records/corenames.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace zorta {

// Networks that never leave the local machine or the LAN.
inline const QStringList privateCidrs = {
    QStringLiteral("10.0.0.0/8"),     QStringLiteral("172.16.0.0/12"),
    QStringLiteral("192.168.0.0/16"), QStringLiteral("127.0.0.0/8"),
    QStringLiteral("169.254.0.0/16"), QStringLiteral("100.64.0.0/10"),
    QStringLiteral("fc00::/7"),       QStringLiteral("fe80::/10"),
    QStringLiteral("::1/128")};

// Top-level domains that the Russian bypass sends direct.
inline const QStringList russianTldSuffixes = {
    QStringLiteral("ru"),        QStringLiteral("su"),           QStringLiteral("xn--p1ai"),
    QStringLiteral("xn--p1acf"), QStringLiteral("xn--80adxhks"), QStringLiteral("zorta")};

// Local-network names as Xray domain matchers.
inline const QStringList xrayLanDomains = {
    QStringLiteral("domain:local"), QStringLiteral("domain:lan"),
    QStringLiteral("domain:home.arpa"), QStringLiteral("domain:localhost")};

// The user's three rule lists, parsed.
struct UserRuleSets
{
    RuleSet direct;
    RuleSet proxy;
    RuleSet block;
};
UserRuleSets parseUserRuleSets(const AppSettings &settings);

// Everything that shapes one sing-box configuration besides its outbounds.
struct SingboxOptions
{
    AppSettings settings;
    LaunchEnvironment env;
    bool tun = false;             // the TUN inbound "tun-in"
    bool mixedInbound = true;     // the local mixed SOCKS/HTTP inbound "mixed-in"
    QStringList directProcesses;  // executables whose traffic goes to "direct"
    QStringList directDnsDomains; // exact names resolved by "dns-direct"

    friend bool operator==(const SingboxOptions &, const SingboxOptions &) = default;
};

// The whole configuration: the set's outbounds then "direct", its endpoints when there are any.
QJsonObject buildSingboxConfig(const SingboxOutboundSet &outbounds, const SingboxOptions &options);

// One DNS server object from a DNS setting such as "https://1.1.1.1/dns-query", "8.8.8.8:53" or
// "local".
QJsonObject buildSingboxDnsServer(const QString &url, const QString &tag,
                                  const std::optional<QString> &detour);

// The rule matching the list's domains and IP ranges, with `extra` merged over it; nothing when
// the list holds nothing sing-box can match (geosite and geoip entries are not matched here).
std::optional<QJsonObject> singboxRuleFromList(const RuleSet &list, const QJsonObject &extra);

} // namespace zorta
