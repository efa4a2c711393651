#pragma once

// The environment a connection start hands the generators, for tests of the launch plan: both
// local statistics ports and the secret, the geo databases, the Russian IP rule set and a default
// route interface. Header-only, for tests linked with the configuration layer.

#include "config/launchenvironment.h"

namespace zorta::test {

inline LaunchEnvironment connectionEnvironment()
{
    LaunchEnvironment env;
    env.platform = QStringLiteral("linux");
    env.clashPort = 40001;
    env.clashSecret = QStringLiteral("00112233445566778899aabbccddeeff");
    env.metricsPort = 40002;
    env.hasGeoDat = true;
    env.ruleSetFiles.insert(QStringLiteral("geoip-ru"), QStringLiteral("/cores/geoip-ru.srs"));
    env.outboundInterface = QStringLiteral("eth0");
    return env;
}

} // namespace zorta::test
