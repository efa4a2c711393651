/*
 * Turns a profile, the settings and the run-time values into the core processes to start. The
 * chosen core and TUN mode select one of three branches, and each generates its configurations in
 * full before appending them as launch items. In the two-process branch the mixed port joins the
 * parts: the sing-box front sends its traffic to the Xray main there. The profile's server host
 * names go to the front as well, so that looking them up does not depend on the tunnel they are
 * needed for.
 */
#include "config/launchplan.h"

#include "config/corechoice.h"
#include "config/importcore.h"
#include "config/jsonreaders.h"
#include "config/logging.h"
#include "config/singboxconfig.h"
#include "config/singboxoutbounds.h"
#include "config/xrayconfig.h"
#include "model/casemap.h"
#include "model/ipliteral.h"
#include "records/whitespace.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

// Outbound protocols of a custom Xray configuration that reach no server.
bool isLocalXrayProtocol(const QJsonValue &protocol)
{
    // A protocol that is not a string counts as reaching a server, so its outbound is still
    // searched for hosts.
    return protocol.isString() && xrayNonProxyProtocols().contains(protocol.toString());
}

void addAll(QSet<QString> &hosts, const QList<QJsonValue> &values, bool stripPort)
{
    for (const QJsonValue &value : values)
        addServerHost(hosts, value, stripPort);
}

void collectXrayOutboundHosts(QSet<QString> &hosts, const QJsonObject &config)
{
    // Each key lookup returns a list, so every value found under a key is followed, not just the
    // first.
    const QString address = u"address"_s;
    for (const QJsonValue &outbounds : valuesForKeyAnyCase(config, u"outbounds"_s)) {
        for (const QJsonValue &outbound : objectElements(outbounds)) {
            const QList<QJsonValue> protocols = valuesForKeyAnyCase(outbound, u"protocol"_s);
            // One local protocol value is enough to skip the whole outbound.
            if (std::any_of(protocols.cbegin(), protocols.cend(), isLocalXrayProtocol))
                continue;
            for (const QJsonValue &settings : valuesForKeyAnyCase(outbound, u"settings"_s)) {
                // An address may stand directly in the settings or in the entries of "vnext" or
                // "servers"; none of these carries a port in the same string.
                addAll(hosts, valuesForKeyAnyCase(settings, address), false);
                for (const QString &listKey : {u"vnext"_s, u"servers"_s}) {
                    for (const QJsonValue &list : valuesForKeyAnyCase(settings, listKey)) {
                        for (const QJsonValue &server : objectElements(list))
                            addAll(hosts, valuesForKeyAnyCase(server, address), false);
                    }
                }
                // Peers hold "host:port" in one string, hence stripPort.
                for (const QJsonValue &peers : valuesForKeyAnyCase(settings, u"peers"_s)) {
                    for (const QJsonValue &peer : objectElements(peers))
                        addAll(hosts, valuesForKeyAnyCase(peer, u"endpoint"_s), true);
                }
            }
        }
    }
}

} // namespace

void addServerHost(QSet<QString> &hosts, const QJsonValue &value, bool stripPort)
{
    if (!value.isString())
        return;
    QString host = trimWhitespace(value.toString());
    if (stripPort) {
        // "[2001:db8::1]:51820" gives "2001:db8::1", which the IP check below then drops. Without
        // a closing bracket the host becomes empty and is dropped too.
        if (host.startsWith(QLatin1Char('['))) {
            const qsizetype close = host.indexOf(QLatin1Char(']'));
            host = close < 0 ? QString() : host.mid(1, close - 1);
        } else if (const qsizetype colon = host.lastIndexOf(QLatin1Char(':')); colon >= 0) {
            host.truncate(colon);
        }
    }
    // The port must be gone by now, or a trailing dot would be hidden in front of it:
    // "VPN.Example.com.:51820" ends up as "vpn.example.com".
    host = toLowerInvariant(host);
    while (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    if (!host.isEmpty() && !isIpLiteral(host))
        hosts.insert(host);
}

QStringList collectServerHosts(const Profile &profile)
{
    QSet<QString> hosts;
    if (!profile.custom)
        addServerHost(hosts, QJsonValue(profile.server), false);
    else if (profile.custom->core == CoreXray)
        collectXrayOutboundHosts(hosts, profile.custom->json);
    // A QSet has no defined order; sorting makes equal sets of hosts give equal lists, and so
    // equal generator options.
    QStringList sorted(hosts.cbegin(), hosts.cend());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

LaunchPlan buildLaunchPlan(const Profile &profile, const AppSettings &settings,
                           const LaunchEnvironment &env)
{
    LaunchPlan plan;
    plan.core = chooseCore(profile, settings.preferredCore);
    plan.tun = settings.mode == ConnectionMode::Tun;
    plan.mixedPort = settings.mixedPort;

    if (plan.tun && plan.core == CoreXray) {
        // The Xray main sees no Clash API values: the front owns that interface.
        LaunchEnvironment xrayEnv;
        // Fields left out here keep their unset defaults. The outbound interface is handed to
        // buildXrayConfig as a separate argument.
        xrayEnv.platform = env.platform;
        xrayEnv.metricsPort = env.metricsPort;
        xrayEnv.ruleSetFiles = env.ruleSetFiles;
        xrayEnv.hasGeoDat = env.hasGeoDat;
        // Only the front may reach the Xray main, whatever the user allowed for the LAN. The
        // settings came in through settingsFromJson, so changing the one field is all a patch
        // would do.
        AppSettings xraySettings = settings;
        xraySettings.allowLan = false;

        SingboxOptions frontOptions;
        frontOptions.settings = settings;
        frontOptions.env = env;
        frontOptions.tun = true;
        // The mixed port belongs to the Xray main here; a second listener on it would collide.
        frontOptions.mixedInbound = false;
        // The Xray core's own connections must not loop back into the TUN interface.
        frontOptions.directProcesses = {u"xray.exe"_s, u"xray"_s};
        // These names get a DNS rule for the direct server. Through the remote server, their
        // lookup would need the very connection that is waiting for it.
        frontOptions.directDnsDomains = collectServerHosts(profile);

        const SingboxOutboundSet upstream =
            buildLocalSocksUpstream(settings.mixedPort, settings.proxyUser, settings.proxyPass);
        QJsonObject frontConfig = buildSingboxConfig(upstream, frontOptions);
        QJsonObject mainConfig =
            buildXrayConfig(profile, xraySettings, xrayEnv, env.outboundInterface);

        // The main goes first because list order is start order and the front forwards to it.
        plan.items.append({CoreXray, ProcessRole::Main, std::move(mainConfig)});
        plan.items.append({CoreSingBox, ProcessRole::Front, std::move(frontConfig)});
    } else if (plan.core != CoreXray) {
        SingboxOptions options;
        options.settings = settings;
        options.env = env;
        options.tun = plan.tun;
        options.mixedInbound = true;
        QJsonObject config =
            buildSingboxConfig(buildSingboxOutbounds(profile, CoreTag::Proxy), options);
        plan.items.append({CoreSingBox, ProcessRole::Main, std::move(config)});
    } else {
        // No TUN interface takes over the routes in this branch, so no outbound interface is
        // passed.
        QJsonObject config = buildXrayConfig(profile, settings, env, std::nullopt);
        plan.items.append({CoreXray, ProcessRole::Main, std::move(config)});
    }
    // Shown only when info messages are enabled for lcConfig, which are off by default.
    qCInfo(lcConfig).noquote() << "launch plan:" << coreName(plan.core)
                               << (plan.tun ? "in TUN mode," : "in proxy mode,")
                               << plan.items.size() << "process(es), protocol" << profile.protocol;
    return plan;
}

} // namespace zorta
