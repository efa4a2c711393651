#pragma once

// Run-time values the controller gathers for one connection or latency probe and hands to the
// configuration generators: the local statistics ports and secret, the rule-set and geo database
// files found next to the cores, and the interface of the default route.

#include <QMap>
#include <QString>

#include <optional>

namespace zorta {

struct LaunchEnvironment
{
    // Operating-system key; the desktop program sets "linux".
    QString platform = QStringLiteral("windows");
    // sing-box's Clash API on 127.0.0.1 and its secret; absent for latency probes.
    std::optional<int> clashPort;
    std::optional<QString> clashSecret;
    // Xray's metrics listener on 127.0.0.1; absent for latency probes.
    std::optional<int> metricsPort;
    // Rule-set tag ("geoip-ru", "geosite-category-ru") to the path of its ".srs" file, only for
    // files that exist.
    QMap<QString, QString> ruleSetFiles;
    // "geoip.dat" and "geosite.dat" both exist in the core directory.
    bool hasGeoDat = false;
    std::optional<QString> localProxyPassword;
    // TUN mode only: the interface of the default route, when one was found.
    std::optional<QString> outboundInterface;

    friend bool operator==(const LaunchEnvironment &, const LaunchEnvironment &) = default;
};

} // namespace zorta
