#include "records/records.h"

#include "records/jsontotext.h"
#include "records/numbers.h"

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

QString readString(const QJsonObject &object, const QString &key, const QString &fallback = {})
{
    const QJsonValue v = object.value(key);
    return v.isString() ? v.toString() : fallback;
}

std::optional<int> readInt(const QJsonObject &object, const QString &key)
{
    const QJsonValue v = object.value(key);
    if (!v.isDouble())
        return std::nullopt;
    return clampToInt32(jsonToInt64(v));
}

} // namespace

std::optional<QString> readOptionalString(const QJsonObject &object, const QString &key)
{
    const QJsonValue v = object.value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

std::optional<QStringList> readStringList(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    QStringList list;
    list.reserve(array.size());
    for (const QJsonValue &element : array)
        list.append(jsonToText(element));
    return list;
}

QString readEnumString(const QJsonObject &object, const QString &key, const QStringList &allowed,
                       const QString &fallback)
{
    const QJsonValue v = object.value(key);
    if (v.isString() && allowed.contains(v.toString(), Qt::CaseSensitive))
        return v.toString();
    return fallback;
}

bool readFlag(const QJsonObject &object, const QString &key)
{
    const QJsonValue v = object.value(key);
    return v.isBool() && v.toBool();
}

QJsonObject tlsToJson(const TlsOptions &tls)
{
    QJsonObject o;
    writeOptional(o, u"sni"_s, tls.sni);
    if (tls.alpn)
        o.insert(u"alpn"_s, QJsonArray::fromStringList(*tls.alpn));
    writeOptional(o, u"fp"_s, tls.fp);
    if (tls.insecure)
        o.insert(u"insecure"_s, true);
    if (tls.disableSni)
        o.insert(u"disableSni"_s, true);
    writeOptional(o, u"pbk"_s, tls.pbk);
    writeOptional(o, u"sid"_s, tls.sid);
    writeOptional(o, u"spx"_s, tls.spx);
    writeOptional(o, u"pin"_s, tls.pin);
    return o;
}

TlsOptions tlsFromJson(const QJsonObject &object)
{
    TlsOptions tls;
    tls.sni = readOptionalString(object, u"sni"_s);
    tls.alpn = readStringList(object.value(u"alpn"_s));
    tls.fp = readOptionalString(object, u"fp"_s);
    tls.insecure = readFlag(object, u"insecure"_s);
    tls.disableSni = readFlag(object, u"disableSni"_s);
    tls.pbk = readOptionalString(object, u"pbk"_s);
    tls.sid = readOptionalString(object, u"sid"_s);
    tls.spx = readOptionalString(object, u"spx"_s);
    tls.pin = readOptionalString(object, u"pin"_s);
    return tls;
}

QJsonObject transportToJson(const TransportOptions &transport)
{
    QJsonObject o;
    o.insert(u"type"_s, transport.type);
    writeOptional(o, u"host"_s, transport.host);
    writeOptional(o, u"path"_s, transport.path);
    writeOptional(o, u"serviceName"_s, transport.serviceName);
    writeOptional(o, u"authority"_s, transport.authority);
    writeOptional(o, u"mode"_s, transport.mode);
    writeOptional(o, u"headerType"_s, transport.headerType);
    writeOptional(o, u"seed"_s, transport.seed);
    if (!transport.extra.isNull() && !transport.extra.isUndefined())
        o.insert(u"extra"_s, transport.extra);
    return o;
}

TransportOptions transportFromJson(const QJsonObject &object)
{
    TransportOptions t;
    t.type = readString(object, u"type"_s, u"tcp"_s);
    t.host = readOptionalString(object, u"host"_s);
    t.path = readOptionalString(object, u"path"_s);
    t.serviceName = readOptionalString(object, u"serviceName"_s);
    t.authority = readOptionalString(object, u"authority"_s);
    t.mode = readOptionalString(object, u"mode"_s);
    t.headerType = readOptionalString(object, u"headerType"_s);
    t.seed = readOptionalString(object, u"seed"_s);
    // A missing key gives the undefined value, which is also the default.
    t.extra = object.value(u"extra"_s);
    return t;
}

QJsonObject customConfigToJson(const CustomConfig &custom)
{
    QJsonObject o;
    o.insert(u"core"_s, coreName(custom.core));
    o.insert(u"kind"_s, custom.kind);
    o.insert(u"json"_s, custom.json);
    if (custom.deps)
        o.insert(u"deps"_s, *custom.deps);
    return o;
}

CustomConfig customConfigFromJson(const QJsonObject &object)
{
    CustomConfig c;
    c.core = parseCoreKind(readString(object, u"core"_s));
    c.kind = readString(object, u"kind"_s, CustomConfigKind::Outbound);
    c.json = object.value(u"json"_s).toObject();
    const QJsonValue deps = object.value(u"deps"_s);
    if (deps.isArray())
        c.deps = deps.toArray();
    return c;
}

QJsonObject profileToJson(const Profile &p)
{
    QJsonObject o;
    o.insert(u"id"_s, p.id);
    o.insert(u"groupId"_s, p.groupId);
    o.insert(u"name"_s, p.name);
    o.insert(u"protocol"_s, p.protocol);
    o.insert(u"server"_s, p.server);
    o.insert(u"port"_s, p.port);
    writeOptional(o, u"uuid"_s, p.uuid);
    writeOptional(o, u"password"_s, p.password);
    writeOptional(o, u"username"_s, p.username);
    writeOptional(o, u"method"_s, p.method);
    writeOptional(o, u"flow"_s, p.flow);
    writeOptional(o, u"encryption"_s, p.encryption);
    writeOptional(o, u"alterId"_s, p.alterId);
    writeOptional(o, u"packetEncoding"_s, p.packetEncoding);
    if (p.tls)
        o.insert(u"tls"_s, tlsToJson(*p.tls));
    if (p.transport)
        o.insert(u"transport"_s, transportToJson(*p.transport));
    writeOptional(o, u"pluginName"_s, p.pluginName);
    writeOptional(o, u"pluginOpts"_s, p.pluginOpts);
    if (!p.opts.isEmpty())
        o.insert(u"opts"_s, p.opts);
    if (p.custom)
        o.insert(u"custom"_s, customConfigToJson(*p.custom));
    writeOptional(o, u"source"_s, p.source);
    return o;
}

Profile profileFromJson(const QJsonObject &object)
{
    Profile p;
    p.id = readString(object, u"id"_s);
    p.groupId = readString(object, u"groupId"_s, ManualGroup);
    p.name = readString(object, u"name"_s);
    p.protocol = readString(object, u"protocol"_s, ProtocolId::Unknown);
    p.server = readString(object, u"server"_s);
    p.port = readInt(object, u"port"_s).value_or(0);
    p.uuid = readOptionalString(object, u"uuid"_s);
    p.password = readOptionalString(object, u"password"_s);
    p.username = readOptionalString(object, u"username"_s);
    p.method = readOptionalString(object, u"method"_s);
    p.flow = readOptionalString(object, u"flow"_s);
    p.encryption = readOptionalString(object, u"encryption"_s);
    p.alterId = readInt(object, u"alterId"_s);
    p.packetEncoding = readOptionalString(object, u"packetEncoding"_s);
    const QJsonValue tls = object.value(u"tls"_s);
    if (tls.isObject())
        p.tls = tlsFromJson(tls.toObject());
    const QJsonValue transport = object.value(u"transport"_s);
    if (transport.isObject())
        p.transport = transportFromJson(transport.toObject());
    p.pluginName = readOptionalString(object, u"pluginName"_s);
    p.pluginOpts = readOptionalString(object, u"pluginOpts"_s);
    const QJsonValue opts = object.value(u"opts"_s);
    if (opts.isObject())
        p.opts = opts.toObject();
    const QJsonValue custom = object.value(u"custom"_s);
    if (custom.isObject())
        p.custom = customConfigFromJson(custom.toObject());
    p.source = readOptionalString(object, u"source"_s);
    return p;
}

QString coreName(CoreKind core)
{
    return core == CoreXray ? u"xray"_s : u"sing-box"_s;
}

CoreKind parseCoreKind(const QString &text)
{
    return text == QLatin1String("xray") ? CoreXray : CoreSingBox;
}

} // namespace zorta
