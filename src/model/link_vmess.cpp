#include "model/formaterror.h"
#include "model/linkparsers.h"
#include "model/linkurl.h"
#include "model/sharelink.h"
#include "model/textutil.h"
#include "records/jsontext.h"

#include <QJsonArray>
#include <QJsonObject>

namespace zorta {

namespace {

int alterIdFrom(const std::optional<QString> &text)
{
    return clampToInt32(parseInt64(text.value_or(QStringLiteral("0"))).value_or(0));
}

// "alpn" is usually one comma-separated text; some producers write a JSON array of names, whose
// one-line text form ("[h2, http/1.1]") would leave brackets inside the first and last name.
std::optional<QString> alpnText(const QJsonObject &object)
{
    const QJsonValue value = object.value(QLatin1StringView("alpn"));
    if (!value.isArray())
        return jsonFieldText(object, QLatin1StringView("alpn"));
    QStringList names;
    for (const QJsonValue &item : value.toArray()) {
        if (!item.isNull())
            names.append(jsonToText(item));
    }
    return names.join(u',');
}

// The object form: "vmess://" + base64 of {"add": ..., "port": ..., "id": ..., ...}.
Profile parseVmessJson(const QString &text)
{
    if (jsonNestingDepth(text) > LinkJsonNestingLimit)
        throw FormatError(QStringLiteral("VMess: ") + JsonNestingError);
    const std::optional<QJsonValue> value = parseJsonValue(text);
    if (!value || !value->isObject())
        throw FormatError(QStringLiteral("VMess: повреждённый JSON"));
    const QJsonObject object = value->toObject();
    const auto field = [&object](const char *key) {
        return jsonFieldText(object, QLatin1StringView(key));
    };

    const std::optional<QString> portText = field("port");
    const std::optional<int> port = portText ? parseDecimal5(*portText) : std::nullopt;
    if (!port || *port < 1 || *port > 65535)
        throw FormatError(QStringLiteral("VMess: некорректный порт"));

    Profile profile;
    profile.groupId = ManualGroup;
    profile.name = field("ps").value_or(QString());
    profile.protocol = ProtocolId::Vmess;
    profile.server = field("add").value_or(QString());
    profile.port = *port;
    profile.uuid = field("id");
    profile.method = field("scy").value_or(QStringLiteral("auto"));
    profile.alterId = alterIdFrom(field("aid"));
    if (!profile.uuid)
        throw FormatError(QStringLiteral("VMess без UUID"));

    const QString net = normalizeTransportName(field("net"));
    const std::optional<QString> host = field("host");
    const std::optional<QString> path = field("path");
    const std::optional<QString> type = field("type");

    TransportOptions transport;
    transport.type = net;
    if (net == u"tcp") {
        if (type == QStringLiteral("http")) {
            transport.headerType = type;
            transport.host = host;
            transport.path = path;
            profile.transport = transport;
        }
    } else if (net == u"grpc") {
        transport.serviceName = path;
        transport.mode = type;
        transport.authority = field("authority");
        profile.transport = transport;
    } else if (net == u"kcp") {
        transport.headerType = type;
        transport.seed = path;
        profile.transport = transport;
    } else if (net == u"quic") {
        transport.headerType = type;
        profile.transport = transport;
    } else {
        // "ws", "http", "httpupgrade" and "xhttp"
        transport.host = host;
        transport.path = path;
        profile.transport = transport;
    }

    const std::optional<QString> security = field("tls");
    if (security == QStringLiteral("tls") || security == QStringLiteral("reality")) {
        // The object form carries no REALITY key, so both read as plain TLS.
        TlsOptions tls;
        tls.sni = field("sni");
        if (!tls.sni)
            tls.sni = host;
        tls.alpn = splitCommaList(alpnText(object));
        tls.fp = field("fp");
        tls.insecure = jsonTruthy(object.value(QLatin1StringView("allowInsecure"))) ||
                       jsonTruthy(object.value(QLatin1StringView("skip-cert-verify")));
        profile.tls = tls;
    }
    return profile;
}

// The URL form: "vmess://uuid@host:port?params#name".
Profile parseVmessUrl(const QString &link)
{
    const ParsedLink url = parseLinkUrl(link);
    if (url.userinfo.isEmpty())
        throw FormatError(QStringLiteral("VMess: не удалось разобрать ссылку"));
    Profile profile = makeProfile(ProtocolId::Vmess, url);
    profile.uuid = percentDecode(url.userinfo);
    profile.method = firstQueryValue(url, {QStringLiteral("encryption"), QStringLiteral("scy")})
                         .value_or(QStringLiteral("auto"));
    profile.alterId =
        alterIdFrom(firstQueryValue(url, {QStringLiteral("alterId"), QStringLiteral("aid")}));
    profile.tls = parseTls(url, QStringLiteral("none"));
    profile.transport = parseTransport(url);
    return profile;
}

} // namespace

std::optional<QString> jsonFieldText(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    QString text = trimWhitespace(jsonToText(value));
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

Profile parseVmessLink(const QString &link)
{
    // The body is what follows "vmess://", without a "#name" or a "?query" behind it.
    QStringView body = QStringView(link).sliced(std::min<qsizetype>(8, link.size()));
    if (const qsizetype hash = body.indexOf(u'#'); hash >= 0)
        body = body.first(hash);
    if (const qsizetype question = body.indexOf(u'?'); question >= 0)
        body = body.first(question);

    const std::optional<QString> decoded = base64Decode(body.toString());
    if (decoded && trimLeadingWhitespace(*decoded).startsWith(u'{'))
        return parseVmessJson(*decoded);
    // A body that is not base64 JSON is read as a URL link.
    return parseVmessUrl(link);
}

} // namespace zorta
