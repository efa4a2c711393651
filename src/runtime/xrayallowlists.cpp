#include "runtime/xrayallowlists.h"

#include "runtime/sanitizerchecks.h"

#include <QJsonArray>
#include <QSet>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

// Lower-case key names; a configuration key survives when its lower-case form is listed.

const QSet<QString> &outboundKeys()
{
    static const QSet<QString> keys =
        keySet({"tag", "protocol", "settings", "streamsettings", "proxysettings", "mux",
                "targetstrategy", "domainstrategy"});
    return keys;
}

const QSet<QString> &streamSettingsKeys()
{
    static const QSet<QString> keys =
        keySet({"network", "security", "tlssettings", "realitysettings", "rawsettings",
                "tcpsettings", "kcpsettings", "wssettings", "httpsettings", "grpcsettings",
                "httpupgradesettings", "xhttpsettings", "splithttpsettings", "quicsettings",
                "hysteriasettings", "sockopt", "finalmask", "udpmasks", "tcpmasks"});
    return keys;
}

const QSet<QString> &sockoptKeys()
{
    static const QSet<QString> keys =
        keySet({"domainstrategy", "interface", "tcpfastopen", "tcpkeepaliveidle",
                "tcpkeepaliveinterval", "tcpnodelay", "dialerproxy", "happyeyeballs", "tcpmptcp"});
    return keys;
}

const QSet<QString> &proxySettingsKeys()
{
    static const QSet<QString> keys = keySet({"tag", "transportlayer"});
    return keys;
}

const QSet<QString> &muxKeys()
{
    static const QSet<QString> keys =
        keySet({"enabled", "concurrency", "xudpconcurrency", "xudpproxyudp443"});
    return keys;
}

const QSet<QString> &inboundKeys()
{
    static const QSet<QString> keys =
        keySet({"tag", "protocol", "listen", "port", "settings", "sniffing"});
    return keys;
}

const QSet<QString> &inboundSettingsKeys()
{
    static const QSet<QString> keys =
        keySet({"auth", "accounts", "udp", "ip", "userlevel", "timeout"});
    return keys;
}

const QSet<QString> &accountKeys()
{
    static const QSet<QString> keys = keySet({"user", "pass"});
    return keys;
}

const QSet<QString> &sniffingKeys()
{
    static const QSet<QString> keys =
        keySet({"enabled", "destoverride", "routeonly", "metadataonly", "domainsexcluded"});
    return keys;
}

const QSet<QString> &routingKeys()
{
    static const QSet<QString> keys =
        keySet({"domainstrategy", "domainmatcher", "rules", "balancers"});
    return keys;
}

const QSet<QString> &ruleKeys()
{
    static const QSet<QString> keys =
        keySet({"type",        "domain",     "domains",      "ip",       "port",    "sourceport",
                "localport",   "network",    "source",       "sourceip", "localip", "user",
                "vlessroute",  "inboundtag", "protocol",     "attrs",    "process", "outboundtag",
                "balancertag", "ruletag",    "domainmatcher"});
    return keys;
}

const QSet<QString> &balancerKeys()
{
    static const QSet<QString> keys = keySet({"tag", "selector", "strategy", "fallbacktag"});
    return keys;
}

const QSet<QString> &strategyKeys()
{
    static const QSet<QString> keys = keySet({"type", "settings"});
    return keys;
}

const QSet<QString> &dnsKeys()
{
    static const QSet<QString> keys =
        keySet({"servers", "hosts", "clientip", "querystrategy", "disablecache", "disablefallback",
                "disablefallbackifmatch", "tag", "usesystemhosts", "servestale", "serveexpiredttl",
                "enableparallelquery"});
    return keys;
}

const QSet<QString> &dnsServerKeys()
{
    static const QSet<QString> keys =
        keySet({"address", "port", "domains", "expectips", "expectedips", "unexpectedips",
                "skipfallback", "clientip", "querystrategy", "tag", "timeoutms", "finalquery",
                "disablecache", "servestale", "serveexpiredttl"});
    return keys;
}

const QSet<QString> &observatoryKeys()
{
    static const QSet<QString> keys =
        keySet({"subjectselector", "probeurl", "probeinterval", "enableconcurrency"});
    return keys;
}

const QSet<QString> &burstObservatoryKeys()
{
    static const QSet<QString> keys = keySet({"subjectselector", "pingconfig"});
    return keys;
}

const QSet<QString> &pingConfigKeys()
{
    static const QSet<QString> keys =
        keySet({"destination", "connectivity", "interval", "sampling", "timeout", "httpmethod"});
    return keys;
}

const QSet<QString> &policyKeys()
{
    static const QSet<QString> keys = keySet({"levels", "system"});
    return keys;
}

const QSet<QString> &policyLevelKeys()
{
    static const QSet<QString> keys =
        keySet({"handshake", "connidle", "uplinkonly", "downlinkonly", "statsuseruplink",
                "statsuserdownlink", "statsuseronline", "buffersize"});
    return keys;
}

const QSet<QString> &systemPolicyKeys()
{
    static const QSet<QString> keys = keySet({"statsinbounduplink", "statsinbounddownlink",
                                              "statsoutbounduplink", "statsoutbounddownlink"});
    return keys;
}

const QSet<QString> &metricsKeys()
{
    static const QSet<QString> keys = keySet({"tag", "listen"});
    return keys;
}

const QSet<QString> &fakeDnsKeys()
{
    static const QSet<QString> keys = keySet({"ippool", "poolsize"});
    return keys;
}

// Xray reads socket options under "sockopt" and under longer names that reach the same dialer
// code (the ECH configuration query's "echSockopt", for one), so every key ending in "sockopt"
// counts.
bool isSocketOptionsKey(const QString &key)
{
    return key.endsWith(u"sockopt"_s, Qt::CaseInsensitive);
}

QString indexed(const QString &path, qsizetype index)
{
    return path + u'[' + QString::number(index) + u']';
}

// Applies `filter` to the member `lowerName` of `object` when it holds a JSON object, storing
// the result back under the key as written.
template<typename Filter>
void rewriteObjectMember(QJsonObject &object, QLatin1StringView lowerName, Filter filter)
{
    const QString key = findKeyCi(object, QString(lowerName));
    if (key.isNull())
        return;
    const QJsonValue value = object.value(key);
    if (!value.isObject())
        return;
    object.insert(key, filter(value.toObject()));
}

// Applies `filter(element, index)` to every object element of the array member `lowerName`;
// other elements stay as they are.
template<typename Filter>
void rewriteArrayMember(QJsonObject &object, QLatin1StringView lowerName, Filter filter)
{
    const QString key = findKeyCi(object, QString(lowerName));
    if (key.isNull())
        return;
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return;
    QJsonArray array = value.toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue element = array.at(i);
        if (element.isObject())
            array.replace(i, filter(element.toObject(), i));
    }
    object.insert(key, array);
}

// A block that is a plain allow-list with nothing nested.
void filterFlatBlock(QJsonObject &config, QLatin1StringView lowerName, const QSet<QString> &keys,
                     const QString &path, QStringList *removed)
{
    rewriteObjectMember(config, lowerName, [&](const QJsonObject &block) {
        return keepAllowedKeys(block, keys, path, removed);
    });
}

} // namespace

void filterXrayOutbounds(QJsonObject &config, QStringList *removed)
{
    rewriteArrayMember(config, "outbounds"_L1, [&](const QJsonObject &element, qsizetype i) {
        const QString path = indexed(u"outbounds"_s, i);
        QJsonObject outbound = keepAllowedKeys(element, outboundKeys(), path, removed);

        const QString settingsKey = findKeyCi(outbound, u"settings"_s);
        if (!settingsKey.isNull()) {
            outbound.insert(settingsKey,
                            stripKeyEverywhere(outbound.value(settingsKey), u"reverse"_s,
                                               path + u".settings"_s, removed));
        }

        rewriteObjectMember(outbound, "streamsettings"_L1, [&](const QJsonObject &stream) {
            const QString streamPath = path + u".streamSettings"_s;
            const QJsonObject kept =
                keepAllowedKeys(stream, streamSettingsKeys(), streamPath, removed);
            return filterSockoptKeys(kept, streamPath, removed).toObject();
        });
        rewriteObjectMember(outbound, "proxysettings"_L1, [&](const QJsonObject &proxy) {
            return keepAllowedKeys(proxy, proxySettingsKeys(), path + u".proxySettings"_s, removed);
        });
        rewriteObjectMember(outbound, "mux"_L1, [&](const QJsonObject &mux) {
            return keepAllowedKeys(mux, muxKeys(), path + u".mux"_s, removed);
        });
        return outbound;
    });
}

QJsonValue filterSockoptKeys(const QJsonValue &value, const QString &path, QStringList *removed)
{
    if (value.isArray()) {
        const QJsonArray source = value.toArray();
        QJsonArray result;
        for (qsizetype i = 0; i < source.size(); ++i)
            result.append(filterSockoptKeys(source.at(i), indexed(path, i), removed));
        return result;
    }
    if (!value.isObject())
        return value;

    const QJsonObject source = value.toObject();
    QJsonObject result;
    for (auto it = source.constBegin(); it != source.constEnd(); ++it) {
        const QString childPath = path + u'.' + it.key();
        if (isSocketOptionsKey(it.key()) && it.value().isObject()) {
            // The socket options themselves are not walked any further.
            result.insert(it.key(), keepAllowedKeys(it.value().toObject(), sockoptKeys(), childPath,
                                                    removed));
        } else {
            result.insert(it.key(), filterSockoptKeys(it.value(), childPath, removed));
        }
    }
    return result;
}

void filterXrayInbounds(QJsonObject &config, QStringList *removed)
{
    rewriteArrayMember(config, "inbounds"_L1, [&](const QJsonObject &element, qsizetype i) {
        const QString path = indexed(u"inbounds"_s, i);
        QJsonObject inbound = keepAllowedKeys(element, inboundKeys(), path, removed);
        rewriteObjectMember(inbound, "settings"_L1, [&](const QJsonObject &settings) {
            QJsonObject kept =
                keepAllowedKeys(settings, inboundSettingsKeys(), path + u".settings"_s, removed);
            rewriteArrayMember(kept, "accounts"_L1, [&](const QJsonObject &account, qsizetype) {
                return keepAllowedKeys(account, accountKeys(), path + u".settings.accounts"_s,
                                       removed);
            });
            return kept;
        });
        rewriteObjectMember(inbound, "sniffing"_L1, [&](const QJsonObject &sniffing) {
            return keepAllowedKeys(sniffing, sniffingKeys(), path + u".sniffing"_s, removed);
        });
        return inbound;
    });
}

void filterXrayRouting(QJsonObject &config, QStringList *removed)
{
    rewriteObjectMember(config, "routing"_L1, [&](const QJsonObject &block) {
        QJsonObject routing = keepAllowedKeys(block, routingKeys(), u"routing"_s, removed);
        rewriteArrayMember(routing, "rules"_L1, [&](const QJsonObject &rule, qsizetype i) {
            return keepAllowedKeys(rule, ruleKeys(), indexed(u"routing.rules"_s, i), removed);
        });
        rewriteArrayMember(routing, "balancers"_L1, [&](const QJsonObject &element, qsizetype i) {
            const QString path = indexed(u"routing.balancers"_s, i);
            QJsonObject balancer = keepAllowedKeys(element, balancerKeys(), path, removed);
            rewriteObjectMember(balancer, "strategy"_L1, [&](const QJsonObject &strategy) {
                return keepAllowedKeys(strategy, strategyKeys(), path + u".strategy"_s, removed);
            });
            return balancer;
        });
        return routing;
    });
}

void filterXrayDns(QJsonObject &config, QStringList *removed)
{
    rewriteObjectMember(config, "dns"_L1, [&](const QJsonObject &block) {
        QJsonObject dns = keepAllowedKeys(block, dnsKeys(), u"dns"_s, removed);
        rewriteArrayMember(dns, "servers"_L1, [&](const QJsonObject &server, qsizetype i) {
            return keepAllowedKeys(server, dnsServerKeys(), indexed(u"dns.servers"_s, i), removed);
        });
        return dns;
    });
}

void filterXrayObservatory(QJsonObject &config, QStringList *removed)
{
    filterFlatBlock(config, "observatory"_L1, observatoryKeys(), u"observatory"_s, removed);
}

void filterXrayBurstObservatory(QJsonObject &config, QStringList *removed)
{
    rewriteObjectMember(config, "burstobservatory"_L1, [&](const QJsonObject &block) {
        QJsonObject burst =
            keepAllowedKeys(block, burstObservatoryKeys(), u"burstObservatory"_s, removed);
        rewriteObjectMember(burst, "pingconfig"_L1, [&](const QJsonObject &ping) {
            return keepAllowedKeys(ping, pingConfigKeys(), u"burstObservatory.pingConfig"_s,
                                   removed);
        });
        return burst;
    });
}

void filterXrayPolicy(QJsonObject &config, QStringList *removed)
{
    rewriteObjectMember(config, "policy"_L1, [&](const QJsonObject &block) {
        QJsonObject policy = keepAllowedKeys(block, policyKeys(), u"policy"_s, removed);
        rewriteObjectMember(policy, "levels"_L1, [&](const QJsonObject &levels) {
            // Entries that are not objects cannot describe a level and are left out.
            QJsonObject result;
            for (auto it = levels.constBegin(); it != levels.constEnd(); ++it) {
                if (!it.value().isObject())
                    continue;
                result.insert(it.key(), keepAllowedKeys(it.value().toObject(), policyLevelKeys(),
                                                        u"policy.levels."_s + it.key(), removed));
            }
            return result;
        });
        rewriteObjectMember(policy, "system"_L1, [&](const QJsonObject &system) {
            return keepAllowedKeys(system, systemPolicyKeys(), u"policy.system"_s, removed);
        });
        return policy;
    });
}

void filterXrayMetrics(QJsonObject &config, QStringList *removed)
{
    filterFlatBlock(config, "metrics"_L1, metricsKeys(), u"metrics"_s, removed);
}

void filterXrayFakeDns(QJsonObject &config, QStringList *removed)
{
    const QString key = findKeyCi(config, u"fakedns"_s);
    if (key.isNull())
        return;
    const QJsonValue value = config.value(key);
    if (value.isObject()) {
        config.insert(key, keepAllowedKeys(value.toObject(), fakeDnsKeys(), u"fakedns"_s, removed));
    } else if (value.isArray()) {
        const QJsonArray source = value.toArray();
        QJsonArray pools;
        for (const QJsonValue &element : source)
            pools.append(
                keepAllowedKeys(element.toObject(), fakeDnsKeys(), u"fakedns[]"_s, removed));
        config.insert(key, pools);
    } else {
        config.remove(key);
    }
}

} // namespace zorta
