#include "runtime/xrayallowlists.h"

#include "runtime/sanitizerchecks.h"

#include <QJsonArray>
#include <QSet>
#include <QVarLengthArray>

#include <utility>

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

// Applies the in-place `filter` to the member `lowerName` of `object` when it holds a JSON
// object, storing the result back under the key as written when the filter changed it. True
// when it did.
template<typename Filter>
bool rewriteObjectMember(QJsonObject &object, QLatin1String lowerName, Filter filter)
{
    const QString key = findKeyCi(object, QString(lowerName));
    if (key.isNull())
        return false;
    const QJsonValue value = object.value(key);
    if (!value.isObject())
        return false;
    QJsonObject member = value.toObject();
    if (!filter(member))
        return false;
    object.insert(key, member);
    return true;
}

// Applies the in-place `filter(element, index)` to every object element of the array member
// `lowerName`; other elements stay as they are. The array is stored back only when an element
// changed. True when one did.
template<typename Filter>
bool rewriteArrayMember(QJsonObject &object, QLatin1String lowerName, Filter filter)
{
    const QString key = findKeyCi(object, QString(lowerName));
    if (key.isNull())
        return false;
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return false;
    QJsonArray array = value.toArray();
    bool changed = false;
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue element = array.at(i);
        if (!element.isObject())
            continue;
        QJsonObject member = element.toObject();
        if (filter(member, i)) {
            array.replace(i, member);
            changed = true;
        }
    }
    if (changed)
        object.insert(key, array);
    return changed;
}

// A block that is a plain allow-list with nothing nested.
void filterFlatBlock(QJsonObject &config, QLatin1String lowerName, const QSet<QString> &keys,
                     const QString &path, QStringList *removed)
{
    rewriteObjectMember(config, lowerName, [&](QJsonObject &block) {
        return keepAllowedKeysInPlace(block, keys, path, removed);
    });
}

// The walk of filterSockoptKeys() in place; `path` is null when nothing is recorded. True when
// anything changed.
bool filterSockoptKeysInPlace(QJsonValue &value, const QString *path, QStringList *removed)
{
    if (value.isArray()) {
        return walkArrayInPlace(value, path, [&](QJsonValue &element, const QString *childPath) {
            return filterSockoptKeysInPlace(element, childPath, removed);
        });
    }
    if (!value.isObject())
        return false;

    QJsonObject object = value.toObject();
    QVarLengthArray<std::pair<QString, QJsonValue>, 4> rewritten;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString key = it.key();
        const QJsonValue member = it.value();
        if (!member.isObject() && !member.isArray())
            continue;
        const QString childPath = path ? *path + u'.' + key : QString();
        if (isSocketOptionsKey(key) && member.isObject()) {
            // The socket options themselves are not walked any further.
            QJsonObject options = member.toObject();
            if (keepAllowedKeysInPlace(options, sockoptKeys(), childPath, path ? removed : nullptr))
                rewritten.append({key, options});
        } else {
            QJsonValue child = member;
            if (filterSockoptKeysInPlace(child, path ? &childPath : nullptr, removed))
                rewritten.append({key, child});
        }
    }
    if (rewritten.isEmpty())
        return false;
    for (const auto &[key, child] : rewritten)
        object.insert(key, child);
    value = object;
    return true;
}

} // namespace

void filterXrayOutbounds(QJsonObject &config, QStringList *removed)
{
    rewriteArrayMember(config, QLatin1String("outbounds"), [&](QJsonObject &outbound, qsizetype i) {
        const QString path = indexed(u"outbounds"_s, i);
        bool changed = keepAllowedKeysInPlace(outbound, outboundKeys(), path, removed);

        const QString settingsKey = findKeyCi(outbound, u"settings"_s);
        if (!settingsKey.isNull()) {
            QJsonValue settings = outbound.value(settingsKey);
            if (stripKeyEverywhereInPlace(settings, u"reverse"_s, path + u".settings"_s, removed)) {
                outbound.insert(settingsKey, settings);
                changed = true;
            }
        }

        changed =
            rewriteObjectMember(outbound, QLatin1String("streamsettings"),
                                [&](QJsonObject &stream) {
                                    const QString streamPath = path + u".streamSettings"_s;
                                    bool streamChanged = keepAllowedKeysInPlace(
                                        stream, streamSettingsKeys(), streamPath, removed);
                                    QJsonValue walked = stream;
                                    if (filterSockoptKeysInPlace(
                                            walked, removed ? &streamPath : nullptr, removed)) {
                                        stream = walked.toObject();
                                        streamChanged = true;
                                    }
                                    return streamChanged;
                                }) ||
            changed;
        changed = rewriteObjectMember(outbound, QLatin1String("proxysettings"),
                                      [&](QJsonObject &proxy) {
                                          return keepAllowedKeysInPlace(proxy, proxySettingsKeys(),
                                                                        path + u".proxySettings"_s,
                                                                        removed);
                                      }) ||
                  changed;
        changed = rewriteObjectMember(outbound, QLatin1String("mux"),
                                      [&](QJsonObject &mux) {
                                          return keepAllowedKeysInPlace(mux, muxKeys(),
                                                                        path + u".mux"_s, removed);
                                      }) ||
                  changed;
        return changed;
    });
}

QJsonValue filterSockoptKeys(const QJsonValue &value, const QString &path, QStringList *removed)
{
    QJsonValue out = value;
    filterSockoptKeysInPlace(out, removed ? &path : nullptr, removed);
    return out;
}

void filterXrayInbounds(QJsonObject &config, QStringList *removed)
{
    rewriteArrayMember(config, QLatin1String("inbounds"), [&](QJsonObject &inbound, qsizetype i) {
        const QString path = indexed(u"inbounds"_s, i);
        bool changed = keepAllowedKeysInPlace(inbound, inboundKeys(), path, removed);
        changed =
            rewriteObjectMember(
                inbound, QLatin1String("settings"),
                [&](QJsonObject &settings) {
                    bool settingsChanged = keepAllowedKeysInPlace(settings, inboundSettingsKeys(),
                                                                  path + u".settings"_s, removed);
                    return rewriteArrayMember(settings, QLatin1String("accounts"),
                                              [&](QJsonObject &account, qsizetype) {
                                                  return keepAllowedKeysInPlace(
                                                      account, accountKeys(),
                                                      path + u".settings.accounts"_s, removed);
                                              }) ||
                           settingsChanged;
                }) ||
            changed;
        changed =
            rewriteObjectMember(inbound, QLatin1String("sniffing"),
                                [&](QJsonObject &sniffing) {
                                    return keepAllowedKeysInPlace(sniffing, sniffingKeys(),
                                                                  path + u".sniffing"_s, removed);
                                }) ||
            changed;
        return changed;
    });
}

void filterXrayRouting(QJsonObject &config, QStringList *removed)
{
    rewriteObjectMember(config, QLatin1String("routing"), [&](QJsonObject &routing) {
        bool changed = keepAllowedKeysInPlace(routing, routingKeys(), u"routing"_s, removed);
        changed =
            rewriteArrayMember(routing, QLatin1String("rules"),
                               [&](QJsonObject &rule, qsizetype i) {
                                   return keepAllowedKeysInPlace(
                                       rule, ruleKeys(), indexed(u"routing.rules"_s, i), removed);
                               }) ||
            changed;
        changed = rewriteArrayMember(
                      routing, QLatin1String("balancers"),
                      [&](QJsonObject &balancer, qsizetype i) {
                          const QString path = indexed(u"routing.balancers"_s, i);
                          const bool balancerChanged =
                              keepAllowedKeysInPlace(balancer, balancerKeys(), path, removed);
                          return rewriteObjectMember(balancer, QLatin1String("strategy"),
                                                     [&](QJsonObject &strategy) {
                                                         return keepAllowedKeysInPlace(
                                                             strategy, strategyKeys(),
                                                             path + u".strategy"_s, removed);
                                                     }) ||
                                 balancerChanged;
                      }) ||
                  changed;
        return changed;
    });
}

void filterXrayDns(QJsonObject &config, QStringList *removed)
{
    rewriteObjectMember(config, QLatin1String("dns"), [&](QJsonObject &dns) {
        const bool changed = keepAllowedKeysInPlace(dns, dnsKeys(), u"dns"_s, removed);
        return rewriteArrayMember(dns, QLatin1String("servers"),
                                  [&](QJsonObject &server, qsizetype i) {
                                      return keepAllowedKeysInPlace(server, dnsServerKeys(),
                                                                    indexed(u"dns.servers"_s, i),
                                                                    removed);
                                  }) ||
               changed;
    });
}

void filterXrayObservatory(QJsonObject &config, QStringList *removed)
{
    filterFlatBlock(config, QLatin1String("observatory"), observatoryKeys(), u"observatory"_s,
                    removed);
}

void filterXrayBurstObservatory(QJsonObject &config, QStringList *removed)
{
    rewriteObjectMember(config, QLatin1String("burstobservatory"), [&](QJsonObject &burst) {
        const bool changed =
            keepAllowedKeysInPlace(burst, burstObservatoryKeys(), u"burstObservatory"_s, removed);
        return rewriteObjectMember(burst, QLatin1String("pingconfig"),
                                   [&](QJsonObject &ping) {
                                       return keepAllowedKeysInPlace(
                                           ping, pingConfigKeys(), u"burstObservatory.pingConfig"_s,
                                           removed);
                                   }) ||
               changed;
    });
}

void filterXrayPolicy(QJsonObject &config, QStringList *removed)
{
    rewriteObjectMember(config, QLatin1String("policy"), [&](QJsonObject &policy) {
        bool changed = keepAllowedKeysInPlace(policy, policyKeys(), u"policy"_s, removed);
        changed = rewriteObjectMember(
                      policy, QLatin1String("levels"),
                      [&](QJsonObject &levels) {
                          // Entries that are not objects cannot describe a
                          // level and are left out.
                          QVarLengthArray<QString, 2> dropped;
                          QVarLengthArray<std::pair<QString, QJsonObject>, 2> rewritten;
                          for (auto it = levels.constBegin(); it != levels.constEnd(); ++it) {
                              const QString key = it.key();
                              if (!it.value().isObject()) {
                                  dropped.append(key);
                                  continue;
                              }
                              QJsonObject level = it.value().toObject();
                              if (keepAllowedKeysInPlace(level, policyLevelKeys(),
                                                         u"policy.levels."_s + key, removed))
                                  rewritten.append({key, level});
                          }
                          for (const QString &key : dropped)
                              levels.remove(key);
                          for (const auto &[key, level] : rewritten)
                              levels.insert(key, level);
                          return !dropped.isEmpty() || !rewritten.isEmpty();
                      }) ||
                  changed;
        changed =
            rewriteObjectMember(policy, QLatin1String("system"),
                                [&](QJsonObject &system) {
                                    return keepAllowedKeysInPlace(system, systemPolicyKeys(),
                                                                  u"policy.system"_s, removed);
                                }) ||
            changed;
        return changed;
    });
}

void filterXrayMetrics(QJsonObject &config, QStringList *removed)
{
    filterFlatBlock(config, QLatin1String("metrics"), metricsKeys(), u"metrics"_s, removed);
}

void filterXrayFakeDns(QJsonObject &config, QStringList *removed)
{
    const QString key = findKeyCi(config, u"fakedns"_s);
    if (key.isNull())
        return;
    const QJsonValue value = config.value(key);
    if (value.isObject()) {
        QJsonObject pool = value.toObject();
        if (keepAllowedKeysInPlace(pool, fakeDnsKeys(), u"fakedns"_s, removed))
            config.insert(key, pool);
    } else if (value.isArray()) {
        QJsonArray pools = value.toArray();
        bool changed = false;
        for (qsizetype i = 0; i < pools.size(); ++i) {
            const QJsonValue element = pools.at(i);
            QJsonObject pool = element.toObject();
            if (keepAllowedKeysInPlace(pool, fakeDnsKeys(), u"fakedns[]"_s, removed) ||
                !element.isObject()) {
                pools.replace(i, pool);
                changed = true;
            }
        }
        if (changed)
            config.insert(key, pools);
    } else {
        config.remove(key);
    }
}

} // namespace zorta
