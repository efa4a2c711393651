// Feeds arbitrary JSON through the configuration gate for both cores. Besides not crashing, an
// accepted Xray configuration must keep the promises the runner relies on (local inbounds and
// metrics only, no file keys, no forbidden socket options, WireGuard kept out of the kernel, a
// log reduced to its level), and cleaning it again must change nothing.

#include "runtime/sanitizer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include "fuzzcheck.h"
#include <cmath>
#include <cstdint>

#include <cstdio>
#include <cstdlib>

using namespace zorta;
using namespace Qt::StringLiterals;

namespace {

using fuzz::kMaxInputBytes;
using fuzz::require;
using fuzz::violated;

QJsonValue memberCi(const QJsonObject &object, const QString &lowerName)
{
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (it.key().toLower() == lowerName)
            return it.value();
    }
    return QJsonValue(QJsonValue::Undefined);
}

bool namesFile(const QString &key)
{
    static const QSet<QString> names{u"output"_s,
                                     u"masterkeylog"_s,
                                     u"certificatefile"_s,
                                     u"keyfile"_s,
                                     u"cache_file"_s,
                                     u"external_ui"_s,
                                     u"external_ui_download_url"_s,
                                     u"external_ui_download_detour"_s,
                                     u"access"_s,
                                     u"error"_s,
                                     u"dnslog"_s,
                                     u"set_system_proxy"_s,
                                     u"extra_args"_s,
                                     u"torrc"_s,
                                     u"executable"_s,
                                     u"netns"_s};
    const QString lower = key.toLower();
    if (names.contains(lower))
        return true;
    for (const QString &suffix :
         {u"_path"_s, u"_paths"_s, u"_directory"_s, u"_file"_s, u"_dir"_s}) {
        if (lower.endsWith(suffix))
            return true;
    }
    return false;
}

bool hasFileKey(const QJsonValue &value)
{
    if (value.isArray()) {
        for (const QJsonValue &element : value.toArray()) {
            if (hasFileKey(element))
                return true;
        }
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (namesFile(it.key()) || hasFileKey(it.value()))
                return true;
        }
    }
    return false;
}

bool sockoptsAllowed(const QJsonValue &value)
{
    static const QSet<QString> allowed{u"domainstrategy"_s,
                                       u"interface"_s,
                                       u"tcpfastopen"_s,
                                       u"tcpkeepaliveidle"_s,
                                       u"tcpkeepaliveinterval"_s,
                                       u"tcpnodelay"_s,
                                       u"dialerproxy"_s,
                                       u"happyeyeballs"_s,
                                       u"tcpmptcp"_s};
    if (value.isArray()) {
        for (const QJsonValue &element : value.toArray()) {
            if (!sockoptsAllowed(element))
                return false;
        }
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (it.key().toLower().endsWith(u"sockopt"_s) && it.value().isObject()) {
                const QJsonObject options = it.value().toObject();
                for (auto opt = options.constBegin(); opt != options.constEnd(); ++opt) {
                    if (!allowed.contains(opt.key().toLower()))
                        return false;
                }
            } else if (!sockoptsAllowed(it.value())) {
                return false;
            }
        }
    }
    return true;
}

void checkAcceptedXray(const QJsonObject &config)
{
    static const QSet<QString> topLevel{
        u"log"_s,    u"dns"_s,   u"inbounds"_s, u"outbounds"_s,   u"routing"_s,
        u"policy"_s, u"stats"_s, u"metrics"_s,  u"observatory"_s, u"burstobservatory"_s,
        u"fakedns"_s};
    static const QSet<QString> levels{u"debug"_s, u"info"_s, u"warning"_s, u"error"_s, u"none"_s};

    for (auto it = config.constBegin(); it != config.constEnd(); ++it)
        require(topLevel.contains(it.key().toLower()), "top-level key outside the list", config);

    const QJsonObject log = config.value(u"log"_s).toObject();
    require(log.size() == 1 && levels.contains(log.value(u"loglevel"_s).toString()),
            "log not reduced to a level", config);

    require(!hasFileKey(config), "file key survived", config);

    const QJsonValue inbounds = memberCi(config, u"inbounds"_s);
    if (inbounds.isArray()) {
        for (const QJsonValue &element : inbounds.toArray()) {
            const QJsonObject inbound = element.toObject();
            require(memberCi(inbound, u"protocol"_s).toString() == u"mixed"_s,
                    "inbound other than mixed", config);
            const QString listen = memberCi(inbound, u"listen"_s).toString();
            require(listen == u"127.0.0.1"_s || listen == u"0.0.0.0"_s, "inbound listen", config);
            const double port = memberCi(inbound, u"port"_s).toDouble(-1);
            require(port >= 1024 && port <= 65535 && std::trunc(port) == port, "inbound port",
                    config);
        }
    }

    const QString metricsListen =
        memberCi(memberCi(config, u"metrics"_s).toObject(), u"listen"_s).toString();
    require(metricsListen.isEmpty() || metricsListen.startsWith(u"127.0.0.1:"_s),
            "metrics off loopback", config);

    const QJsonValue outbounds = memberCi(config, u"outbounds"_s);
    if (outbounds.isArray()) {
        for (const QJsonValue &element : outbounds.toArray()) {
            const QJsonObject outbound = element.toObject();
            if (memberCi(outbound, u"protocol"_s).toString().toLower() == u"wireguard"_s) {
                const QJsonObject settings = memberCi(outbound, u"settings"_s).toObject();
                require(memberCi(settings, u"nokerneltun"_s) == QJsonValue(true),
                        "wireguard may use a kernel device", config);
            }
            require(sockoptsAllowed(memberCi(outbound, u"streamsettings"_s)),
                    "forbidden socket option survived", config);
        }
    }

    QJsonObject again = config;
    QString error;
    QStringList removed;
    require(sanitizeCoreConfig(CoreXray, again, QString(), &error, &removed),
            "cleaned configuration refused", config);
    require(removed.isEmpty(), "second pass dropped keys", config);
    require(again == config, "second pass changed the configuration", config);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > kMaxInputBytes)
        return 0;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!document.isObject())
        return 0;
    const QJsonObject source = document.object();

    QJsonObject xray = source;
    QString error;
    QStringList removed;
    const bool xrayAccepted = sanitizeCoreConfig(CoreXray, xray, QString(), &error, &removed);
    if (xrayAccepted)
        checkAcceptedXray(xray);
    else if (error.isEmpty())
        violated("refusal without a message", source);

    QJsonObject singbox = source;
    QString singboxError;
    QStringList untouched{u"marker"_s};
    const bool singboxAccepted =
        sanitizeCoreConfig(CoreSingBox, singbox, u"/nonexistent"_s, &singboxError, &untouched);
    require(untouched == QStringList{u"marker"_s}, "sing-box wrote the removed list", source);
    if (singboxAccepted) {
        require(!hasFileKey(fuzz::withoutRuleProcessPaths(singbox)), "sing-box file key survived",
                singbox);
        fuzz::requireClashSecret(singbox);
    } else if (singboxError.isEmpty())
        violated("sing-box refusal without a message", source);
    return 0;
}
