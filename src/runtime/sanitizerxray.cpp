#include "runtime/sanitizerxray.h"

#include "records/corenames.h"
#include "runtime/sanitizerchecks.h"
#include "runtime/xrayallowlists.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

// The protocols of profiles, and the ways out that are not proxies.
const KeySet kOutboundProtocols =
    KeySet::protocolsOf(CoreXray, {"freedom", "blackhole", "dns", "loopback"});

const KeySet kLogLevels = keySet({"debug", "info", "warning", "error", "none"});

QJsonObject memberObject(const QJsonObject &object, const QString &lowerName)
{
    return valueCi(object, lowerName).toObject();
}

bool admitInbounds(const QJsonObject &config, QString *error)
{
    const QJsonValue inbounds = valueCi(config, u"inbounds"_s);
    if (!inbounds.isArray())
        return true;
    for (const QJsonValue &element : inbounds.toArray()) {
        const QJsonObject inbound = element.toObject();
        const QString protocol = valueCi(inbound, u"protocol"_s).toString();
        if (protocol != u"mixed"_s) {
            return rejectConfig(error, u"Недопустимый тип входа Xray: %1"_s.arg(
                                           cutForMessage(protocol, kMaxQuotedKey)));
        }
        const QString listen = valueCi(inbound, u"listen"_s).toString();
        if (listen != kLoopbackAddress && listen != kAnyAddress)
            return rejectConfig(error, u"Недопустимый адрес прослушивания Xray"_s);
        if (!isListenPort(valueCi(inbound, u"port"_s)))
            return rejectConfig(error, u"Недопустимый порт прослушивания Xray"_s);
        if (listen == kAnyAddress && !inboundHasPasswordAuth(inbound))
            return rejectConfig(error, u"Доступ из локальной сети Xray требует логин и пароль"_s);
    }
    return true;
}

// checkSafety false: the structure walk found nothing in the outbounds that
// xrayOutboundSafe() refuses.
bool admitOutbounds(const QJsonObject &config, bool checkSafety, QString *error)
{
    const QJsonValue outbounds = valueCi(config, u"outbounds"_s);
    if (!outbounds.isArray())
        return true;
    for (const QJsonValue &element : outbounds.toArray()) {
        const QJsonObject outbound = element.toObject();
        const QString protocol = valueCi(outbound, u"protocol"_s).toString().toLower();
        if (!kOutboundProtocols.contains(protocol)) {
            return rejectConfig(error, u"Недопустимый тип сервера Xray: %1"_s.arg(
                                           cutForMessage(protocol, kMaxQuotedKey)));
        }
        if (checkSafety && !xrayOutboundSafe(outbound, error))
            return false;
    }
    return true;
}

// With network-admin rights Xray turns a WireGuard outbound into a kernel TUN device and changes
// system-wide network settings that outlive the core, unless the outbound asks for the
// user-space implementation. Cores may run as root, so every WireGuard outbound is pinned to it.
void pinUserSpaceWireGuard(QJsonObject &config)
{
    const QString outboundsKey = findKeyCi(config, u"outbounds"_s);
    if (outboundsKey.isNull() || !config.value(outboundsKey).isArray())
        return;
    QJsonArray outbounds = config.value(outboundsKey).toArray();
    bool changed = false;
    for (qsizetype i = 0; i < outbounds.size(); ++i) {
        QJsonObject outbound = outbounds.at(i).toObject();
        if (valueCi(outbound, u"protocol"_s).toString().toLower() != u"wireguard"_s)
            continue;
        QString settingsKey = findKeyCi(outbound, u"settings"_s);
        if (settingsKey.isNull())
            settingsKey = u"settings"_s;
        const QJsonValue currentSettings = outbound.value(settingsKey);
        QJsonObject settings = currentSettings.toObject();
        QString flagKey = findKeyCi(settings, u"nokerneltun"_s);
        if (currentSettings.isObject() && !flagKey.isNull() &&
            settings.value(flagKey) == QJsonValue(true) && outbounds.at(i).isObject())
            continue;
        if (flagKey.isNull())
            flagKey = u"noKernelTun"_s;
        settings.insert(flagKey, true);
        outbound.insert(settingsKey, settings);
        outbounds.replace(i, outbound);
        changed = true;
    }
    if (changed)
        config.insert(outboundsKey, outbounds);
}

bool checkProbeTargets(const QJsonObject &config, QString *error)
{
    const QString probeUrl =
        valueCi(memberObject(config, u"observatory"_s), u"probeurl"_s).toString();
    if (!probeUrl.isEmpty() && !isPublicHttpUrl(probeUrl))
        return rejectConfig(error, u"Недопустимый адрес проверки observatory"_s);

    const QJsonObject ping =
        memberObject(memberObject(config, u"burstobservatory"_s), u"pingconfig"_s);
    const QString destination = valueCi(ping, u"destination"_s).toString();
    if (!destination.isEmpty() && !isPublicHttpUrl(destination))
        return rejectConfig(error, u"Недопустимый адрес проверки burstObservatory"_s);
    const QString connectivity = valueCi(ping, u"connectivity"_s).toString();
    if (!connectivity.isEmpty() && !isPublicHttpUrl(connectivity))
        return rejectConfig(error, u"Недопустимый адрес проверки burstObservatory.connectivity"_s);
    return true;
}

} // namespace

bool sanitizeXray(QJsonObject &config, QString *error, QStringList *removed)
{
    // One read-only walk checks the structure and notes what the passes below would find: the
    // rules below write only keys that name no file, and filters only drop, so a configuration
    // the walk found clean (as a generated one is) skips the file-key, filter and value passes.
    XrayScanNotes notes;
    if (!scanXrayStructure(config, error, &notes))
        return false;

    if (notes.filterChanges)
        filterXrayTopLevel(config, removed);

    const QString requestedLevel =
        valueCi(memberObject(config, u"log"_s), u"loglevel"_s).toString();

    if (!admitInbounds(config, error))
        return false;
    if (notes.filterChanges)
        filterXrayInbounds(config, removed);

    if (!admitOutbounds(config, notes.outboundRefusal, error))
        return false;
    if (notes.filterChanges)
        filterXrayOutbounds(config, removed);
    pinUserSpaceWireGuard(config);

    if (notes.filterChanges) {
        filterXrayRouting(config, removed);
        filterXrayDns(config, removed);
        filterXrayObservatory(config, removed);
        filterXrayBurstObservatory(config, removed);
        filterXrayPolicy(config, removed);
    }

    const QString statsKey = findKeyCi(config, u"stats"_s);
    if (!statsKey.isNull() && config.value(statsKey) != QJsonValue(QJsonObject()))
        config.insert(statsKey, QJsonObject());

    if (notes.filterChanges)
        filterXrayMetrics(config, removed);
    const QString metricsListen =
        valueCi(memberObject(config, u"metrics"_s), u"listen"_s).toString();
    if (!metricsListen.isEmpty() && !isLoopbackPort(metricsListen))
        return rejectConfig(error, u"Метрики Xray разрешены только на 127.0.0.1"_s);

    if (notes.filterChanges)
        filterXrayFakeDns(config, removed);

    if (notes.unsafeValues) {
        for (const QString &block :
             {u"routing"_s, u"dns"_s, u"observatory"_s, u"burstobservatory"_s}) {
            if (!xrayValuesSafe(valueCi(config, block), error))
                return false;
        }
    }

    if (!checkProbeTargets(config, error))
        return false;

    if (notes.fileKeys)
        stripFileKeysInPlace(config);

    // The core never writes log files: only the level survives.
    const std::initializer_list<std::pair<QString, QJsonValue>> log{
        {u"loglevel"_s, kLogLevels.contains(requestedLevel) ? requestedLevel : u"warning"_s}};
    const bool logWritten = findKeyCi(config, u"log"_s) == u"log"_s;
    if (!logWritten || !isObjectOf(config.value(u"log"_s), log)) {
        removeKeysWhere(config, [](const QString &key) { return keyEqualsLower(key, u"log"); });
        config.insert(u"log"_s, QJsonObject(log));
    }

    // Xray reads geo lists, "ext:" files among them, outside routing and DNS as well (the
    // "finalRules" of a freedom outbound, for one): whatever the core reads is held to the rule.
    if (notes.unsafeAssets && !xrayAssetsSafe(config, error))
        return false;
    return true;
}

} // namespace zorta
