// Feeds arbitrary JSON through the sing-box rules. Besides not crashing, a refusal must carry a
// message, and an accepted configuration must keep the promises the runner relies on: only the
// known blocks, a log without files, local listeners only (LAN only with accounts), the pinned
// TUN name, no socket binding, known outbound/endpoint/DNS types, the statistics interface on the
// loopback address, rule sets only as files of the rule-set directory, no key naming a file, and
// cleaning it a second time changes nothing.

#include "runtime/sanitizerchecks.h"
#include "runtime/sanitizersingbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

#include "fuzzcheck.h"
#include <cmath>
#include <cstdint>

#include <cstdio>
#include <cstdlib>

using namespace zorta;

namespace {

using fuzz::kMaxInputBytes;
using fuzz::require;
using fuzz::violated;

// A directory holding the two rule-set files the generators name, for the whole run.
const QString &ruleSetDir()
{
    static QTemporaryDir dir;
    static const bool filled = [] {
        for (const char *name : {"geoip-ru.srs", "geosite-category-ru.srs"}) {
            QFile file(dir.filePath(QString::fromLatin1(name)));
            if (!file.open(QIODevice::WriteOnly))
                return false;
        }
        return true;
    }();
    static const QString path = filled ? dir.path() : QString();
    return path;
}

bool namesFile(const QString &lowerKey)
{
    static const QSet<QString> names{u"output"_qs,
                                     u"masterkeylog"_qs,
                                     u"certificatefile"_qs,
                                     u"keyfile"_qs,
                                     u"cache_file"_qs,
                                     u"external_ui"_qs,
                                     u"access"_qs,
                                     u"error"_qs,
                                     u"dnslog"_qs,
                                     u"torrc"_qs,
                                     u"set_system_proxy"_qs,
                                     u"extra_args"_qs,
                                     u"executable"_qs,
                                     u"netns"_qs,
                                     u"external_ui_download_url"_qs,
                                     u"external_ui_download_detour"_qs};
    if (names.contains(lowerKey))
        return true;
    for (const char *suffix : {"_path", "_paths", "_directory", "_file", "_dir"}) {
        if (lowerKey.endsWith(QLatin1String(suffix)))
            return true;
    }
    return false;
}

void requireNoFileKeys(const QJsonValue &value, const QJsonObject &config)
{
    if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            requireNoFileKeys(element, config);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            require(!namesFile(it.key().toLower()), "file key kept", config);
            requireNoFileKeys(it.value(), config);
        }
    }
}

bool hasKeyCi(const QJsonObject &object, const QSet<QString> &lowerKeys)
{
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (lowerKeys.contains(it.key().toLower()))
            return true;
    }
    return false;
}

bool onlyKeys(const QJsonObject &object, const QSet<QString> &allowed)
{
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!allowed.contains(it.key()))
            return false;
    }
    return true;
}

bool isPort(const QJsonValue &value)
{
    const double v = value.toDouble(-1);
    return value.isDouble() && std::floor(v) == v && v >= 1024 && v <= 65535;
}

void checkInbounds(const QJsonObject &config)
{
    require(config.value(u"inbounds"_qs).isArray(), "inbounds not an array", config);
    for (const QJsonValue &v : config.value(u"inbounds"_qs).toArray()) {
        const QJsonObject in = v.toObject();
        const QString type = in.value(u"type"_qs).toString();
        if (type == u"mixed") {
            require(onlyKeys(in, {u"type"_qs, u"tag"_qs, u"listen"_qs, u"listen_port"_qs,
                                  u"users"_qs, u"sniff"_qs, u"sniff_override_destination"_qs}),
                    "mixed inbound key", config);
            const QString listen = in.value(u"listen"_qs).toString();
            require(listen == u"127.0.0.1" || listen == u"0.0.0.0", "mixed listen", config);
            require(isPort(in.value(u"listen_port"_qs)), "mixed port", config);
            if (listen == u"0.0.0.0")
                require(!in.value(u"users"_qs).toArray().isEmpty(), "LAN without users", config);
        } else {
            require(type == u"tun", "inbound type", config);
            require(onlyKeys(in, {u"type"_qs, u"tag"_qs, u"interface_name"_qs, u"address"_qs,
                                  u"mtu"_qs, u"auto_route"_qs, u"strict_route"_qs, u"stack"_qs}),
                    "tun inbound key", config);
            const QString name = in.value(u"interface_name"_qs).toString();
            require(name.isEmpty() || name == u"RirevIZO", "tun name", config);
        }
    }
}

void checkOutboundsAndEndpoints(const QJsonObject &config)
{
    static const QSet<QString> types{
        u"direct"_qs,    u"block"_qs,    u"socks"_qs,  u"http"_qs,     u"shadowsocks"_qs,
        u"vmess"_qs,     u"trojan"_qs,   u"vless"_qs,  u"hysteria"_qs, u"hysteria2"_qs,
        u"tuic"_qs,      u"anytls"_qs,   u"ssh"_qs,    u"naive"_qs,    u"shadowtls"_qs,
        u"wireguard"_qs, u"selector"_qs, u"urltest"_qs};
    static const QSet<QString> binding{u"bind_interface"_qs, u"inet4_bind_address"_qs,
                                       u"inet6_bind_address"_qs, u"routing_mark"_qs};
    static const QSet<QString> kernel{
        u"system"_qs,           u"name"_qs,           u"listen_port"_qs, u"udp_timeout"_qs,
        u"system_interface"_qs, u"interface_name"_qs, u"gso"_qs,         u"network"_qs};

    require(config.value(u"outbounds"_qs).isArray(), "outbounds not an array", config);
    for (const QJsonValue &v : config.value(u"outbounds"_qs).toArray()) {
        const QJsonObject out = v.toObject();
        const QString type = valueCi(out, u"type"_qs).toString();
        require(types.contains(type), "outbound type", config);
        require(!hasKeyCi(out, binding), "outbound binding key", config);
        if (type == u"wireguard")
            require(!hasKeyCi(out, kernel), "wireguard outbound interface key", config);
        const QString plugin = out.value(u"plugin"_qs).toString();
        if (!plugin.isEmpty()) {
            require(type == u"shadowsocks", "plugin on other outbound", config);
            require(plugin == u"obfs-local" || plugin == u"v2ray-plugin", "plugin", config);
            require(!out.value(u"plugin_opts"_qs).toString().contains(u'\\'), "plugin backslash",
                    config);
        }
    }
    const QJsonValue endpoints = config.value(u"endpoints"_qs);
    if (endpoints.isArray()) {
        for (const QJsonValue &v : endpoints.toArray()) {
            const QJsonObject ep = v.toObject();
            require(valueCi(ep, u"type"_qs).toString() == u"wireguard", "endpoint type", config);
            require(!hasKeyCi(ep, kernel) && !hasKeyCi(ep, binding), "endpoint key", config);
        }
    }
}

void checkDnsExperimentalRoute(const QJsonObject &config)
{
    const QJsonObject dns = config.value(u"dns"_qs).toObject();
    const QString serversKey = findKeyCi(dns, u"servers"_qs);
    if (!serversKey.isNull()) {
        require(serversKey == u"servers", "dns servers key", config);
        for (const QJsonValue &v : dns.value(serversKey).toArray()) {
            const QJsonObject server = v.toObject();
            const QString type = valueCi(server, u"type"_qs).toString();
            require(QSet<QString>{u"local"_qs, u"udp"_qs, u"tcp"_qs, u"tls"_qs, u"https"_qs,
                                  u"h3"_qs, u"quic"_qs}
                        .contains(type),
                    "dns type", config);
            require(!hasKeyCi(server, {u"bind_interface"_qs, u"inet4_bind_address"_qs,
                                       u"inet6_bind_address"_qs, u"routing_mark"_qs}),
                    "dns binding key", config);
            const QString host = valueCi(server, u"server"_qs).toString();
            if (type != u"local" && type != u"udp" && type != u"tcp" && !host.isEmpty())
                require(isPublicHost(host), "encrypted dns host", config);
        }
    }

    if (config.contains(u"experimental"_qs)) {
        const QJsonObject experimental = config.value(u"experimental"_qs).toObject();
        require(experimental.keys() == QStringList{u"clash_api"_qs}, "experimental keys", config);
        const QJsonObject api = experimental.value(u"clash_api"_qs).toObject();
        require(onlyKeys(api, {u"external_controller"_qs, u"secret"_qs}) && api.size() == 2,
                "clash_api keys", config);
        require(isLoopbackPort(api.value(u"external_controller"_qs).toString()),
                "clash_api address", config);
    }

    if (config.contains(u"route"_qs)) {
        const QJsonObject route = config.value(u"route"_qs).toObject();
        require(!route.isEmpty(), "empty route kept", config);
        require(!hasKeyCi(route, {u"default_interface"_qs, u"default_mark"_qs}), "route binding",
                config);
        const QString ruleSetKey = findKeyCi(route, u"rule_set"_qs);
        if (!ruleSetKey.isNull()) {
            require(ruleSetKey == u"rule_set", "rule_set key", config);
            for (const QJsonValue &v : route.value(ruleSetKey).toArray()) {
                const QJsonObject rs = v.toObject();
                require(valueCi(rs, u"type"_qs).toString() == u"local", "rule set type", config);
                const QString path = rs.value(u"path"_qs).toString();
                const QFileInfo info(path);
                require(info.isFile() && info.absolutePath() == QDir(ruleSetDir()).absolutePath(),
                        "rule set outside the directory", config);
            }
        }
    }
}

void checkAccepted(const QJsonObject &config)
{
    for (const QString &key : config.keys()) {
        require(QSet<QString>{u"log"_qs, u"dns"_qs, u"inbounds"_qs, u"outbounds"_qs,
                              u"endpoints"_qs, u"route"_qs, u"experimental"_qs}
                    .contains(key),
                "top-level key", config);
    }
    const QJsonObject log = config.value(u"log"_qs).toObject();
    require(log.size() == 2 && log.value(u"timestamp"_qs) == QJsonValue(true), "log", config);
    require(
        QSet<QString>{u"trace"_qs, u"debug"_qs, u"info"_qs, u"warn"_qs, u"error"_qs, u"fatal"_qs}
            .contains(log.value(u"level"_qs).toString()),
        "log level", config);

    checkInbounds(config);
    checkOutboundsAndEndpoints(config);
    checkDnsExperimentalRoute(config);
    requireNoFileKeys(fuzz::withoutRuleProcessPaths(config), config);
    fuzz::requireClashSecret(config);

    QString error;
    require(checkStructure(config, &error), "accepted config fails the structure check", config);
    QJsonObject again = config;
    require(sanitizeSingbox(again, ruleSetDir(), &error), "second pass refused", config);
    require(again == config, "second pass changed the config", config);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > kMaxInputBytes)
        return 0;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!doc.isObject())
        return 0;

    QJsonObject config = doc.object();
    const QJsonObject input = config;
    QString error;
    if (sanitizeSingbox(config, ruleSetDir(), &error)) {
        require(error.isEmpty(), "message on acceptance", config);
        checkAccepted(config);
    } else {
        require(!error.isEmpty(), "refusal without a message", input);
        QString structureError;
        if (!checkStructure(input, &structureError))
            require(config == input && error == structureError, "structure refusal changed input",
                    input);
    }
    return 0;
}
