#include "model/base64.h"
#include "model/formaterror.h"
#include "model/linkparsers.h"
#include "model/linkurl.h"
#include "model/paramvalues.h"
#include "model/percentdecode.h"
#include "model/sharelink.h"
#include "records/jsontotext.h"
#include "records/jsonvalidator.h"
#include "records/numbers.h"
#include "records/whitespace.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

int alterIdFrom(const std::optional<QString> &text)
{
    return clampToInt32(parseInt64(text.value_or(u"0"_s)).value_or(0));
}

// "alpn" is usually one comma-separated text; some producers write a JSON array of names, whose
// one-line text form ("[h2, http/1.1]") would leave brackets inside the first and last name.
std::optional<QString> alpnText(const QJsonObject &object)
{
    const QJsonValue value = object.value(QLatin1String("alpn"));
    if (!value.isArray())
        return jsonFieldText(object, QLatin1String("alpn"));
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
    if (jsonNestingDepth(text) > kLinkJsonNestingLimit)
        throw FormatError(u"VMess: "_s + JsonNestingError);
    const std::optional<QJsonValue> value = parseJsonValue(text);
    if (!value || !value->isObject())
        throw FormatError(u"VMess: повреждённый JSON"_s);
    const QJsonObject object = value->toObject();
    const auto field = [&object](const char *key) {
        return jsonFieldText(object, QLatin1String(key));
    };

    const std::optional<QString> portText = field("port");
    const std::optional<int> port = portText ? parseDecimal5(*portText) : std::nullopt;
    if (!port || *port < 1 || *port > 65535)
        throw FormatError(u"VMess: некорректный порт"_s);

    Profile profile;
    profile.groupId = ManualGroup;
    profile.name = field("ps").value_or(QString());
    profile.protocol = ProtocolId::Vmess;
    profile.server = field("add").value_or(QString());
    profile.port = *port;
    profile.uuid = field("id");
    profile.method = field("scy").value_or(u"auto"_s);
    profile.alterId = alterIdFrom(field("aid"));
    if (!profile.uuid)
        throw FormatError(u"VMess без UUID"_s);

    const QString net = normalizeTransportName(field("net"));
    const std::optional<QString> host = field("host");
    const std::optional<QString> path = field("path");
    const std::optional<QString> type = field("type");

    TransportOptions transport;
    transport.type = net;
    if (net == u"tcp") {
        if (type == u"http"_s) {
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
    if (security == u"tls"_s || security == u"reality"_s) {
        // The object form carries no REALITY key, so both read as plain TLS.
        TlsOptions tls;
        tls.sni = field("sni");
        if (!tls.sni)
            tls.sni = host;
        tls.alpn = splitCommaList(alpnText(object));
        tls.fp = field("fp");
        tls.insecure = jsonTruthy(object.value(QLatin1String("allowInsecure"))) ||
                       jsonTruthy(object.value(QLatin1String("skip-cert-verify")));
        profile.tls = tls;
    }
    return profile;
}

// The URL form: "vmess://uuid@host:port?params#name".
Profile parseVmessUrl(const QString &link)
{
    const ParsedLink url = parseLinkUrl(link);
    if (url.userinfo.isEmpty())
        throw FormatError(u"VMess: не удалось разобрать ссылку"_s);
    Profile profile = makeProfile(ProtocolId::Vmess, url);
    profile.uuid = percentDecode(url.userinfo);
    profile.method = firstQueryValue(url, {u"encryption"_s, u"scy"_s}).value_or(u"auto"_s);
    profile.alterId = alterIdFrom(firstQueryValue(url, {u"alterId"_s, u"aid"_s}));
    profile.tls = parseTls(url, u"none"_s);
    profile.transport = parseTransport(url);
    return profile;
}

} // namespace

std::optional<QString> jsonFieldText(const QJsonObject &object, QLatin1String key)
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
