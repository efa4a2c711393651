/*
 * Translates a profile's TLS and transport settings into the nested objects that the outbound
 * builders insert. Absence has a meaning: an empty optional tells the builder to leave the member
 * out, and buildSingboxQuicTls replaces it with a bare enabled object where TLS cannot be off.
 * Transports are chosen by their type text, and a type without a counterpart throws
 * UnsupportedProfile. WebSocket paths need the most work, because early data is hidden in them as
 * a query parameter and has to become separate members.
 */
#include "config/singboxtls.h"

#include "config/jsonreaders.h"
#include "records/numbers.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

// Early data travels in a WebSocket path as the query parameter "ed".
const QRegularExpression &earlyDataFind()
{
    static const QRegularExpression re(u"[?&]ed=([0-9]+)"_s);
    return re;
}

// A leading "ed" parameter that other parameters follow.
const QRegularExpression &earlyDataLeading()
{
    static const QRegularExpression re(u"\\?ed=[0-9]+&"_s);
    return re;
}

// Takes the separator in front along with the parameter, which is right at the end of a query or
// between other parameters.
const QRegularExpression &earlyDataStrip()
{
    static const QRegularExpression re(u"[?&]ed=[0-9]+"_s);
    return re;
}

QJsonObject webSocketTransport(const TransportOptions &transport)
{
    QJsonObject object{{u"type"_s, u"ws"_s}};
    QString path = transport.path.value_or(u"/"_s);
    std::optional<qint64> earlyData;
    // The leading form must go first. "/ws?ed=2048&x=1" becomes "/ws?x=1", whereas stripping alone
    // would leave "/ws&x=1" without its question mark. "/ws?ed=2048" does not match the leading
    // form and is stripped to "/ws".
    const QRegularExpressionMatch match = earlyDataFind().match(path);
    if (match.hasMatch()) {
        earlyData = parseInt64(match.captured(1));
        path = replaceFirstMatch(path, earlyDataLeading(), u"?"_s);
        path = replaceFirstMatch(path, earlyDataStrip(), QString());
    }
    object.insert(u"path"_s, path);
    if (hasText(transport.host))
        object.insert(u"headers"_s, QJsonObject{{u"Host"_s, *transport.host}});
    // With "ed=0" the parameter is still gone from the path, but no early data is requested.
    if (earlyData && *earlyData > 0) {
        object.insert(u"max_early_data"_s, *earlyData);
        // Xray servers look for early data in this header, so the name must stay for the two to
        // work together.
        object.insert(u"early_data_header_name"_s, u"Sec-WebSocket-Protocol"_s);
    }
    return object;
}

} // namespace

std::optional<QJsonObject> buildSingboxTls(const Profile &profile, bool quicOnly)
{
    if (!profile.tls)
        return std::nullopt;
    const TlsOptions &tls = *profile.tls;

    QJsonObject object{{u"enabled"_s, true}};
    if (hasText(tls.sni))
        object.insert(u"server_name"_s, *tls.sni);
    // A pinned certificate is checked only by Xray. sing-box cannot check the pin, so it must
    // verify the certificate normally and fail visibly instead of accepting any certificate.
    if (tls.insecure && !hasText(tls.pin))
        object.insert(u"insecure"_s, true);
    if (tls.disableSni)
        object.insert(u"disable_sni"_s, true);
    // An empty list is treated like an unset one, leaving the protocol choice to sing-box.
    if (tls.alpn && !tls.alpn->isEmpty())
        object.insert(u"alpn"_s, QJsonArray::fromStringList(*tls.alpn));

    if (!quicOnly) {
        const bool reality = hasText(tls.pbk);
        const std::optional<QString> fingerprint = normalizeFingerprint(tls.fp);
        // sing-box runs REALITY only on top of uTLS. A public key without a usable fingerprint
        // therefore still turns uTLS on, as "chrome".
        if (fingerprint || reality) {
            object.insert(u"utls"_s,
                          QJsonObject{{u"enabled"_s, true},
                                      {u"fingerprint"_s, fingerprint.value_or(u"chrome"_s)}});
        }
        if (reality) {
            object.insert(u"reality"_s, QJsonObject{{u"enabled"_s, true},
                                                    {u"public_key"_s, *tls.pbk},
                                                    {u"short_id"_s, tls.sid.value_or(QString())}});
        }
    }
    return object;
}

QJsonObject buildSingboxQuicTls(const Profile &profile, bool quicOnly)
{
    return buildSingboxTls(profile, quicOnly).value_or(QJsonObject{{u"enabled"_s, true}});
}

std::optional<QJsonObject> buildSingboxTransport(const SharedOptional<TransportOptions> &transport)
{
    if (!transport)
        return std::nullopt;
    const TransportOptions &t = *transport;

    if (t.type == u"tcp") {
        // TCP disguised with an HTTP header is carried by sing-box's "http" transport; any other
        // header type is plain TCP, which needs no object.
        if (t.headerType != u"http"_s)
            return std::nullopt;
        QJsonObject object{{u"type"_s, u"http"_s}};
        const QStringList hosts = splitHostList(t.host);
        if (!hosts.isEmpty())
            object.insert(u"host"_s, QJsonArray::fromStringList(hosts));
        // An HTTP-header TCP path may list several paths; the first one is used.
        object.insert(u"path"_s, t.path ? t.path->section(QLatin1Char(','), 0, 0) : u"/"_s);
        return object;
    }
    if (t.type == u"ws")
        return webSocketTransport(t);
    if (t.type == u"grpc") {
        return QJsonObject{{u"type"_s, u"grpc"_s},
                           {u"service_name"_s, t.serviceName.value_or(QString())}};
    }
    if (t.type == u"http") {
        QJsonObject object{{u"type"_s, u"http"_s}};
        const QStringList hosts = splitHostList(t.host);
        if (!hosts.isEmpty())
            object.insert(u"host"_s, QJsonArray::fromStringList(hosts));
        object.insert(u"path"_s, t.path.value_or(u"/"_s));
        return object;
    }
    if (t.type == u"httpupgrade") {
        QJsonObject object{{u"type"_s, u"httpupgrade"_s}};
        // This transport takes one host as text, so the setting is not split into a list as it is
        // for "http".
        if (hasText(t.host))
            object.insert(u"host"_s, *t.host);
        object.insert(u"path"_s, t.path.value_or(u"/"_s));
        return object;
    }
    if (t.type == u"quic")
        return QJsonObject{{u"type"_s, u"quic"_s}};

    // Types are compared exactly, so a known name in another letter case ends up here too.
    throw UnsupportedProfile(u"Транспорт «%1» не поддерживается ядром sing-box"_s.arg(t.type));
}

QString replaceFirstMatch(const QString &text, const QRegularExpression &expression,
                          const QString &replacement)
{
    const QRegularExpressionMatch match = expression.match(text);
    if (!match.hasMatch())
        return text;
    // Cut by position because QString::replace would change every match and expand references such
    // as \1 in the replacement.
    return text.left(match.capturedStart()) + replacement + text.mid(match.capturedEnd());
}

} // namespace zorta
