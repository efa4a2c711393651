#include "records/records.h"

#include "records/jsontext.h"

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
    writeOptional(o, QStringLiteral("sni"), tls.sni);
    if (tls.alpn)
        o.insert(QStringLiteral("alpn"), QJsonArray::fromStringList(*tls.alpn));
    writeOptional(o, QStringLiteral("fp"), tls.fp);
    if (tls.insecure)
        o.insert(QStringLiteral("insecure"), true);
    if (tls.disableSni)
        o.insert(QStringLiteral("disableSni"), true);
    writeOptional(o, QStringLiteral("pbk"), tls.pbk);
    writeOptional(o, QStringLiteral("sid"), tls.sid);
    writeOptional(o, QStringLiteral("spx"), tls.spx);
    writeOptional(o, QStringLiteral("pin"), tls.pin);
    return o;
}

TlsOptions tlsFromJson(const QJsonObject &object)
{
    TlsOptions tls;
    tls.sni = readOptionalString(object, QStringLiteral("sni"));
    tls.alpn = readStringList(object.value(QStringLiteral("alpn")));
    tls.fp = readOptionalString(object, QStringLiteral("fp"));
    tls.insecure = readFlag(object, QStringLiteral("insecure"));
    tls.disableSni = readFlag(object, QStringLiteral("disableSni"));
    tls.pbk = readOptionalString(object, QStringLiteral("pbk"));
    tls.sid = readOptionalString(object, QStringLiteral("sid"));
    tls.spx = readOptionalString(object, QStringLiteral("spx"));
    tls.pin = readOptionalString(object, QStringLiteral("pin"));
    return tls;
}

QJsonObject transportToJson(const TransportOptions &transport)
{
    QJsonObject o;
    o.insert(QStringLiteral("type"), transport.type);
    writeOptional(o, QStringLiteral("host"), transport.host);
    writeOptional(o, QStringLiteral("path"), transport.path);
    writeOptional(o, QStringLiteral("serviceName"), transport.serviceName);
    writeOptional(o, QStringLiteral("authority"), transport.authority);
    writeOptional(o, QStringLiteral("mode"), transport.mode);
    writeOptional(o, QStringLiteral("headerType"), transport.headerType);
    writeOptional(o, QStringLiteral("seed"), transport.seed);
    if (!transport.extra.isNull() && !transport.extra.isUndefined())
        o.insert(QStringLiteral("extra"), transport.extra);
    return o;
}

TransportOptions transportFromJson(const QJsonObject &object)
{
    TransportOptions t;
    t.type = readString(object, QStringLiteral("type"), QStringLiteral("tcp"));
    t.host = readOptionalString(object, QStringLiteral("host"));
    t.path = readOptionalString(object, QStringLiteral("path"));
    t.serviceName = readOptionalString(object, QStringLiteral("serviceName"));
    t.authority = readOptionalString(object, QStringLiteral("authority"));
    t.mode = readOptionalString(object, QStringLiteral("mode"));
    t.headerType = readOptionalString(object, QStringLiteral("headerType"));
    t.seed = readOptionalString(object, QStringLiteral("seed"));
    // A missing key gives the undefined value, which is also the default.
    t.extra = object.value(QStringLiteral("extra"));
    return t;
}

QJsonObject customConfigToJson(const CustomConfig &custom)
{
    QJsonObject o;
    o.insert(QStringLiteral("core"), coreName(custom.core));
    o.insert(QStringLiteral("kind"), custom.kind);
    o.insert(QStringLiteral("json"), custom.json);
    if (custom.deps)
        o.insert(QStringLiteral("deps"), *custom.deps);
    return o;
}

CustomConfig customConfigFromJson(const QJsonObject &object)
{
    CustomConfig c;
    c.core = parseCoreKind(readString(object, QStringLiteral("core")));
    c.kind = readString(object, QStringLiteral("kind"), CustomConfigKind::Outbound);
    c.json = object.value(QStringLiteral("json")).toObject();
    const QJsonValue deps = object.value(QStringLiteral("deps"));
    if (deps.isArray())
        c.deps = deps.toArray();
    return c;
}

QJsonObject profileToJson(const Profile &p)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), p.id);
    o.insert(QStringLiteral("groupId"), p.groupId);
    o.insert(QStringLiteral("name"), p.name);
    o.insert(QStringLiteral("protocol"), p.protocol);
    o.insert(QStringLiteral("server"), p.server);
    o.insert(QStringLiteral("port"), p.port);
    writeOptional(o, QStringLiteral("uuid"), p.uuid);
    writeOptional(o, QStringLiteral("password"), p.password);
    writeOptional(o, QStringLiteral("username"), p.username);
    writeOptional(o, QStringLiteral("method"), p.method);
    writeOptional(o, QStringLiteral("flow"), p.flow);
    writeOptional(o, QStringLiteral("encryption"), p.encryption);
    writeOptional(o, QStringLiteral("alterId"), p.alterId);
    writeOptional(o, QStringLiteral("packetEncoding"), p.packetEncoding);
    if (p.tls)
        o.insert(QStringLiteral("tls"), tlsToJson(*p.tls));
    if (p.transport)
        o.insert(QStringLiteral("transport"), transportToJson(*p.transport));
    writeOptional(o, QStringLiteral("pluginName"), p.pluginName);
    writeOptional(o, QStringLiteral("pluginOpts"), p.pluginOpts);
    if (!p.opts.isEmpty())
        o.insert(QStringLiteral("opts"), p.opts);
    if (p.custom)
        o.insert(QStringLiteral("custom"), customConfigToJson(*p.custom));
    writeOptional(o, QStringLiteral("source"), p.source);
    return o;
}

Profile profileFromJson(const QJsonObject &object)
{
    Profile p;
    p.id = readString(object, QStringLiteral("id"));
    p.groupId = readString(object, QStringLiteral("groupId"), ManualGroup);
    p.name = readString(object, QStringLiteral("name"));
    p.protocol = readString(object, QStringLiteral("protocol"), ProtocolId::Unknown);
    p.server = readString(object, QStringLiteral("server"));
    p.port = readInt(object, QStringLiteral("port")).value_or(0);
    p.uuid = readOptionalString(object, QStringLiteral("uuid"));
    p.password = readOptionalString(object, QStringLiteral("password"));
    p.username = readOptionalString(object, QStringLiteral("username"));
    p.method = readOptionalString(object, QStringLiteral("method"));
    p.flow = readOptionalString(object, QStringLiteral("flow"));
    p.encryption = readOptionalString(object, QStringLiteral("encryption"));
    p.alterId = readInt(object, QStringLiteral("alterId"));
    p.packetEncoding = readOptionalString(object, QStringLiteral("packetEncoding"));
    const QJsonValue tls = object.value(QStringLiteral("tls"));
    if (tls.isObject())
        p.tls = tlsFromJson(tls.toObject());
    const QJsonValue transport = object.value(QStringLiteral("transport"));
    if (transport.isObject())
        p.transport = transportFromJson(transport.toObject());
    p.pluginName = readOptionalString(object, QStringLiteral("pluginName"));
    p.pluginOpts = readOptionalString(object, QStringLiteral("pluginOpts"));
    const QJsonValue opts = object.value(QStringLiteral("opts"));
    if (opts.isObject())
        p.opts = opts.toObject();
    const QJsonValue custom = object.value(QStringLiteral("custom"));
    if (custom.isObject())
        p.custom = customConfigFromJson(custom.toObject());
    p.source = readOptionalString(object, QStringLiteral("source"));
    return p;
}

QString coreName(CoreKind core)
{
    return core == CoreXray ? QStringLiteral("xray") : QStringLiteral("sing-box");
}

CoreKind parseCoreKind(const QString &text)
{
    return text == QLatin1String("xray") ? CoreXray : CoreSingBox;
}

} // namespace zorta
