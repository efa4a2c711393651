#pragma once

// One connection of the stand-in core as the controller would plan it: a share link and proxy-mode
// settings through the real launch plan, with a statistics interface of its own, so the
// configurations are the generated ones that the sanitizer is made for.

#include "config/launchplan.h"
#include "model/identifiers.h"
#include "model/sharelink.h"
#include "runtime/corerunner.h"

#include "freeport.h"

#include <QList>

namespace zorta::test {

struct PlannedConnection
{
    LaunchEnvironment env;
    int mixedPort = 0;
    QList<CoreProcessSpec> processes; // one: the "main" core, ready on its mixed port
};

inline PlannedConnection planConnection(CoreKind core)
{
    // A plain VLESS over WebSocket goes to sing-box; XHTTP needs Xray.
    const QString link =
        core == CoreXray
            ? QStringLiteral("vless://b831381d-6324-4d53-ad4f-8cda48b30811@edge.example:443"
                             "?security=tls&sni=edge.example&type=xhttp&path=%2Fx#Edge")
            : QStringLiteral("vless://b831381d-6324-4d53-ad4f-8cda48b30811@plain.example:8080"
                             "?type=ws&path=%2Fws&host=plain.example#Plain");
    PlannedConnection planned;
    AppSettings settings;
    settings.mode = ConnectionMode::Proxy;
    settings.routing = RoutingMode::Global;
    settings.mixedPort = planned.mixedPort = freeLocalPort();
    planned.env.platform = QStringLiteral("linux");
    planned.env.clashPort = freeLocalPort();
    planned.env.clashSecret = randomHex(16);
    planned.env.metricsPort = freeLocalPort();

    const LaunchPlan plan =
        buildLaunchPlan(parseLink(link, QStringLiteral("manual")).value(), settings, planned.env);
    for (const LaunchItem &item : plan.items) {
        CoreProcessSpec spec;
        spec.core = item.core;
        spec.role = item.role;
        spec.config = item.config;
        spec.readyPort = plan.mixedPort;
        planned.processes.append(spec);
    }
    return planned;
}

} // namespace zorta::test
