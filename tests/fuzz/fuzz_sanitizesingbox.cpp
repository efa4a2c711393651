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

using namespace Qt::StringLiterals;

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
    static const QSet<QString> names{u"output"_s,
                                     u"masterkeylog"_s,
                                     u"certificatefile"_s,
                                     u"keyfile"_s,
                                     u"cache_file"_s,
                                     u"external_ui"_s,
                                     u"access"_s,
                                     u"error"_s,
                                     u"dnslog"_s,
                                     u"torrc"_s,
                                     u"set_system_proxy"_s,
                                     u"extra_args"_s,
                                     u"executable"_s,
                                     u"netns"_s,
                                     u"external_ui_download_url"_s,
                                     u"external_ui_download_detour"_s};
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
    require(config.value(u"inbounds"_s).isArray(), "inbounds not an array", config);
    for (const QJsonValue &v : config.value(u"inbounds"_s).toArray()) {
        const QJsonObject in = v.toObject();
        const QString type = in.value(u"type"_s).toString();
        if (type == u"mixed") {
            require(onlyKeys(in, {u"type"_s, u"tag"_s, u"listen"_s, u"listen_port"_s, u"users"_s,
                                  u"sniff"_s, u"sniff_override_destination"_s}),
                    "mixed inbound key", config);
            const QString listen = in.value(u"listen"_s).toString();
            require(listen == u"127.0.0.1" || listen == u"0.0.0.0", "mixed listen", config);
            require(isPort(in.value(u"listen_port"_s)), "mixed port", config);
            if (listen == u"0.0.0.0")
                require(!in.value(u"users"_s).toArray().isEmpty(), "LAN without users", config);
        } else {
            require(type == u"tun", "inbound type", config);
            require(onlyKeys(in, {u"type"_s, u"tag"_s, u"interface_name"_s, u"address"_s, u"mtu"_s,
                                  u"auto_route"_s, u"strict_route"_s, u"stack"_s}),
                    "tun inbound key", config);
            const QString name = in.value(u"interface_name"_s).toString();
            require(name.isEmpty() || name == u"RirevIZO", "tun name", config);
        }
    }
}

void checkOutboundsAndEndpoints(const QJsonObject &config)
{
    static const QSet<QString> types{
        u"direct"_s, u"block"_s, u"socks"_s,     u"http"_s,      u"shadowsocks"_s, u"vmess"_s,
        u"trojan"_s, u"vless"_s, u"hysteria"_s,  u"hysteria2"_s, u"tuic"_s,        u"anytls"_s,
        u"ssh"_s,    u"naive"_s, u"shadowtls"_s, u"wireguard"_s, u"selector"_s,    u"urltest"_s};
    static const QSet<QString> binding{u"bind_interface"_s, u"inet4_bind_address"_s,
                                       u"inet6_bind_address"_s, u"routing_mark"_s};
    static const QSet<QString> kernel{
        u"system"_s,           u"name"_s,           u"listen_port"_s, u"udp_timeout"_s,
        u"system_interface"_s, u"interface_name"_s, u"gso"_s,         u"network"_s};

    require(config.value(u"outbounds"_s).isArray(), "outbounds not an array", config);
    for (const QJsonValue &v : config.value(u"outbounds"_s).toArray()) {
        const QJsonObject out = v.toObject();
        const QString type = valueCi(out, u"type"_s).toString();
        require(types.contains(type), "outbound type", config);
        require(!hasKeyCi(out, binding), "outbound binding key", config);
        if (type == u"wireguard")
            require(!hasKeyCi(out, kernel), "wireguard outbound interface key", config);
        const QString plugin = out.value(u"plugin"_s).toString();
        if (!plugin.isEmpty()) {
            require(type == u"shadowsocks", "plugin on other outbound", config);
            require(plugin == u"obfs-local" || plugin == u"v2ray-plugin", "plugin", config);
            require(!out.value(u"plugin_opts"_s).toString().contains(u'\\'), "plugin backslash",
                    config);
        }
    }
    const QJsonValue endpoints = config.value(u"endpoints"_s);
    if (endpoints.isArray()) {
        for (const QJsonValue &v : endpoints.toArray()) {
            const QJsonObject ep = v.toObject();
            require(valueCi(ep, u"type"_s).toString() == u"wireguard", "endpoint type", config);
            require(!hasKeyCi(ep, kernel) && !hasKeyCi(ep, binding), "endpoint key", config);
        }
    }
}

void checkDnsExperimentalRoute(const QJsonObject &config)
{
    const QJsonObject dns = config.value(u"dns"_s).toObject();
    const QString serversKey = findKeyCi(dns, u"servers"_s);
    if (!serversKey.isNull()) {
        require(serversKey == u"servers", "dns servers key", config);
        for (const QJsonValue &v : dns.value(serversKey).toArray()) {
            const QJsonObject server = v.toObject();
            const QString type = valueCi(server, u"type"_s).toString();
            require(QSet<QString>{u"local"_s, u"udp"_s, u"tcp"_s, u"tls"_s, u"https"_s, u"h3"_s,
                                  u"quic"_s}
                        .contains(type),
                    "dns type", config);
            require(!hasKeyCi(server, {u"bind_interface"_s, u"inet4_bind_address"_s,
                                       u"inet6_bind_address"_s, u"routing_mark"_s}),
                    "dns binding key", config);
            const QString host = valueCi(server, u"server"_s).toString();
            if (type != u"local" && type != u"udp" && type != u"tcp" && !host.isEmpty())
                require(isPublicHost(host), "encrypted dns host", config);
        }
    }

    if (config.contains(u"experimental"_s)) {
        const QJsonObject experimental = config.value(u"experimental"_s).toObject();
        require(experimental.keys() == QStringList{u"clash_api"_s}, "experimental keys", config);
        const QJsonObject api = experimental.value(u"clash_api"_s).toObject();
        require(onlyKeys(api, {u"external_controller"_s, u"secret"_s}) && api.size() == 2,
                "clash_api keys", config);
        require(isLoopbackPort(api.value(u"external_controller"_s).toString()), "clash_api address",
                config);
    }

    if (config.contains(u"route"_s)) {
        const QJsonObject route = config.value(u"route"_s).toObject();
        require(!route.isEmpty(), "empty route kept", config);
        require(!hasKeyCi(route, {u"default_interface"_s, u"default_mark"_s}), "route binding",
                config);
        const QString ruleSetKey = findKeyCi(route, u"rule_set"_s);
        if (!ruleSetKey.isNull()) {
            require(ruleSetKey == u"rule_set", "rule_set key", config);
            for (const QJsonValue &v : route.value(ruleSetKey).toArray()) {
                const QJsonObject rs = v.toObject();
                require(valueCi(rs, u"type"_s).toString() == u"local", "rule set type", config);
                const QString path = rs.value(u"path"_s).toString();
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
        require(QSet<QString>{u"log"_s, u"dns"_s, u"inbounds"_s, u"outbounds"_s, u"endpoints"_s,
                              u"route"_s, u"experimental"_s}
                    .contains(key),
                "top-level key", config);
    }
    const QJsonObject log = config.value(u"log"_s).toObject();
    require(log.size() == 2 && log.value(u"timestamp"_s) == QJsonValue(true), "log", config);
    require(QSet<QString>{u"trace"_s, u"debug"_s, u"info"_s, u"warn"_s, u"error"_s, u"fatal"_s}
                .contains(log.value(u"level"_s).toString()),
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
