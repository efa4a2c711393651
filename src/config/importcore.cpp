#include "config/importcore.h"

#include "config/jsonreaders.h"
#include "model/controlchars.h"
#include "model/identifiers.h"
#include "records/jsontotext.h"
#include "records/numbers.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

const QJsonValue NoValue(QJsonValue::Undefined);

// The first element of an array when the array is not empty and that element is an object.
std::optional<QJsonObject> firstObject(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    if (array.isEmpty() || !array.at(0).isObject())
        return std::nullopt;
    return array.at(0).toObject();
}

// Where the proxy outbound's settings keep the server, if anywhere.
std::optional<QJsonObject> serverRecord(const QJsonObject &settings)
{
    if (std::optional<QJsonObject> record = firstObject(settings.value(u"vnext")))
        return record;
    if (std::optional<QJsonObject> record = firstObject(settings.value(u"servers")))
        return record;
    if (isPresent(settings.value(u"address")))
        return settings;
    return std::nullopt;
}

struct XrayServer
{
    QString host;
    qint64 port = 0;
};

XrayServer xrayServer(const QJsonObject &outbound)
{
    XrayServer server;
    const QJsonValue settingsValue = outbound.value(u"settings");
    if (!settingsValue.isObject())
        return server;
    const QJsonObject settings = settingsValue.toObject();

    if (const std::optional<QJsonObject> record = serverRecord(settings)) {
        server.host = stringOr(record->value(u"address"), NoValue, QString());
        const QJsonValue port = record->value(u"port");
        if (port.isDouble())
            server.port = jsonToInt64(port);
        else
            server.port = parseInt64(jsonToText(port)).value_or(0);
    }

    // WireGuard keeps its server as "host:port" in the first peer.
    if (server.host.isEmpty()) {
        if (const std::optional<QJsonObject> peer = firstObject(settings.value(u"peers"))) {
            const QString endpoint = stringOr(peer->value(u"endpoint"), NoValue, QString());
            const qsizetype colon = endpoint.lastIndexOf(u':');
            if (colon > 0) {
                server.host = endpoint.left(colon);
                server.port = parseInt64(endpoint.mid(colon + 1)).value_or(0);
            }
        }
    }
    return server;
}

} // namespace

const QSet<QString> &xrayNonProxyProtocols()
{
    static const QSet<QString> protocols = {
        u"freedom"_s,
        u"blackhole"_s,
        u"dns"_s,
        u"loopback"_s,
    };
    return protocols;
}

const QHash<QString, QString> &xrayNetworkAliases()
{
    static const QHash<QString, QString> aliases = {
        {u"raw"_s, u"tcp"_s},
        {u"h2"_s, u"http"_s},
        {u"splithttp"_s, u"xhttp"_s},
        {u"mkcp"_s, u"kcp"_s},
    };
    return aliases;
}

bool isXrayConfig(const QJsonObject &config)
{
    for (const QJsonObject &outbound : objectsOfArray(config.value(u"outbounds"))) {
        if (outbound.value(u"protocol").isString())
            return true;
    }
    return false;
}

bool isSingboxConfig(const QJsonObject &config)
{
    if (config.value(u"endpoints").isArray())
        return true;
    for (const QJsonObject &outbound : objectsOfArray(config.value(u"outbounds"))) {
        if (outbound.value(u"type").isString())
            return true;
    }
    return false;
}

std::optional<Profile> xrayConfigToProfile(const QJsonObject &config, const QString &groupId,
                                           int index)
{
    std::optional<QJsonObject> proxy;
    for (const QJsonObject &outbound : objectsOfArray(config.value(u"outbounds"))) {
        if (!xrayNonProxyProtocols().contains(jsonToText(outbound.value(u"protocol")))) {
            proxy = outbound;
            break;
        }
    }
    if (!proxy)
        return std::nullopt;

    const XrayServer server = xrayServer(*proxy);

    Profile profile;
    profile.groupId = groupId;
    profile.protocol = jsonToText(proxy->value(u"protocol"));
    profile.server = server.host;
    profile.port = clampToInt32(server.port);

    const QJsonValue streamValue = proxy->value(u"streamSettings");
    if (streamValue.isObject()) {
        const QJsonObject stream = streamValue.toObject();
        const QJsonValue security = stream.value(u"security");
        if (security.isString() && security.toString() == u"reality") {
            TlsOptions tls;
            // Only marks the profile as REALITY; the keys themselves stay in the configuration.
            tls.pbk = u"json"_s;
            profile.tls = tls;
        } else if (security.isString() && security.toString() == u"tls") {
            profile.tls = TlsOptions();
        }
        QString network = stringOr(stream.value(u"network"), NoValue, u"tcp"_s);
        network = xrayNetworkAliases().value(network, network);
        if (network != u"tcp") {
            TransportOptions transport;
            transport.type = network;
            profile.transport = transport;
        }
    }

    const QJsonValue remarks = config.value(u"remarks");
    const QString remarksText =
        remarks.isString() ? stripControls(remarks.toString(), false) : QString();
    if (!remarksText.isEmpty())
        profile.name = remarksText;
    else if (server.host.isEmpty())
        profile.name = u"Xray #"_s + QString::number(qint64(index) + 1);
    else
        profile.name = server.host + u':' + QString::number(server.port);

    const QString idSource = groupId + u"|xray|" + profile.name + u'|' + server.host + u'|' +
                             QString::number(server.port) + u'|' + QString::number(index);
    profile.id = stableId(idSource);

    CustomConfig custom;
    custom.core = CoreXray;
    custom.kind = CustomConfigKind::Config;
    custom.json = config;
    profile.custom = custom;
    return profile;
}

QString endpointLabel(const QString &label, const QString &host, int port, const QString &fallback)
{
    const QString stripped = stripControls(label, false);
    if (!stripped.isEmpty())
        return stripped;
    if (!host.isEmpty())
        return host + u':' + QString::number(port);
    return fallback;
}

} // namespace zorta
