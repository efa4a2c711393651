#include "config/singboxtls.h"

#include "config/jsonreaders.h"
#include "records/jsontext.h"

#include <QJsonArray>

namespace zorta {

namespace {

// Early data travels in a WebSocket path as the query parameter "ed".
const QRegularExpression &earlyDataFind()
{
    static const QRegularExpression re(QStringLiteral("[?&]ed=([0-9]+)"));
    return re;
}

// A leading "ed" parameter that other parameters follow.
const QRegularExpression &earlyDataLeading()
{
    static const QRegularExpression re(QStringLiteral("\\?ed=[0-9]+&"));
    return re;
}

const QRegularExpression &earlyDataStrip()
{
    static const QRegularExpression re(QStringLiteral("[?&]ed=[0-9]+"));
    return re;
}

QJsonObject webSocketTransport(const TransportOptions &transport)
{
    QJsonObject object{{QStringLiteral("type"), QStringLiteral("ws")}};
    QString path = transport.path.value_or(QStringLiteral("/"));
    std::optional<qint64> earlyData;
    const QRegularExpressionMatch match = earlyDataFind().match(path);
    if (match.hasMatch()) {
        earlyData = parseInt64(match.captured(1));
        path = replaceFirstMatch(path, earlyDataLeading(), QStringLiteral("?"));
        path = replaceFirstMatch(path, earlyDataStrip(), QString());
    }
    object.insert(QStringLiteral("path"), path);
    if (hasText(transport.host))
        object.insert(QStringLiteral("headers"),
                      QJsonObject{{QStringLiteral("Host"), *transport.host}});
    if (earlyData && *earlyData > 0) {
        object.insert(QStringLiteral("max_early_data"), *earlyData);
        object.insert(QStringLiteral("early_data_header_name"),
                      QStringLiteral("Sec-WebSocket-Protocol"));
    }
    return object;
}

} // namespace

std::optional<QJsonObject> buildSingboxTls(const Profile &profile, bool quicOnly)
{
    if (!profile.tls)
        return std::nullopt;
    const TlsOptions &tls = *profile.tls;

    QJsonObject object{{QStringLiteral("enabled"), true}};
    if (hasText(tls.sni))
        object.insert(QStringLiteral("server_name"), *tls.sni);
    // A pinned certificate is checked only by Xray. sing-box cannot check the pin, so it must
    // verify the certificate normally and fail visibly instead of accepting any certificate.
    if (tls.insecure && !hasText(tls.pin))
        object.insert(QStringLiteral("insecure"), true);
    if (tls.disableSni)
        object.insert(QStringLiteral("disable_sni"), true);
    if (tls.alpn && !tls.alpn->isEmpty())
        object.insert(QStringLiteral("alpn"), QJsonArray::fromStringList(*tls.alpn));

    if (!quicOnly) {
        const bool reality = hasText(tls.pbk);
        const std::optional<QString> fingerprint = normalizeFingerprint(tls.fp);
        if (fingerprint || reality) {
            object.insert(QStringLiteral("utls"),
                          QJsonObject{{QStringLiteral("enabled"), true},
                                      {QStringLiteral("fingerprint"),
                                       fingerprint.value_or(QStringLiteral("chrome"))}});
        }
        if (reality) {
            object.insert(QStringLiteral("reality"),
                          QJsonObject{{QStringLiteral("enabled"), true},
                                      {QStringLiteral("public_key"), *tls.pbk},
                                      {QStringLiteral("short_id"), tls.sid.value_or(QString())}});
        }
    }
    return object;
}

QJsonObject buildSingboxQuicTls(const Profile &profile, bool quicOnly)
{
    return buildSingboxTls(profile, quicOnly)
        .value_or(QJsonObject{{QStringLiteral("enabled"), true}});
}

std::optional<QJsonObject> buildSingboxTransport(const std::optional<TransportOptions> &transport)
{
    if (!transport)
        return std::nullopt;
    const TransportOptions &t = *transport;

    if (t.type == u"tcp") {
        if (t.headerType != QStringLiteral("http"))
            return std::nullopt;
        QJsonObject object{{QStringLiteral("type"), QStringLiteral("http")}};
        const QStringList hosts = splitHostList(t.host);
        if (!hosts.isEmpty())
            object.insert(QStringLiteral("host"), QJsonArray::fromStringList(hosts));
        // An HTTP-header TCP path may list several paths; the first one is used.
        object.insert(QStringLiteral("path"),
                      t.path ? t.path->section(QLatin1Char(','), 0, 0) : QStringLiteral("/"));
        return object;
    }
    if (t.type == u"ws")
        return webSocketTransport(t);
    if (t.type == u"grpc") {
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("grpc")},
                           {QStringLiteral("service_name"), t.serviceName.value_or(QString())}};
    }
    if (t.type == u"http") {
        QJsonObject object{{QStringLiteral("type"), QStringLiteral("http")}};
        const QStringList hosts = splitHostList(t.host);
        if (!hosts.isEmpty())
            object.insert(QStringLiteral("host"), QJsonArray::fromStringList(hosts));
        object.insert(QStringLiteral("path"), t.path.value_or(QStringLiteral("/")));
        return object;
    }
    if (t.type == u"httpupgrade") {
        QJsonObject object{{QStringLiteral("type"), QStringLiteral("httpupgrade")}};
        if (hasText(t.host))
            object.insert(QStringLiteral("host"), *t.host);
        object.insert(QStringLiteral("path"), t.path.value_or(QStringLiteral("/")));
        return object;
    }
    if (t.type == u"quic")
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("quic")}};

    throw UnsupportedProfile(
        QStringLiteral("Транспорт «%1» не поддерживается ядром sing-box").arg(t.type));
}

QString replaceFirstMatch(const QString &text, const QRegularExpression &expression,
                          const QString &replacement)
{
    const QRegularExpressionMatch match = expression.match(text);
    if (!match.hasMatch())
        return text;
    return text.left(match.capturedStart()) + replacement + text.mid(match.capturedEnd());
}

} // namespace zorta
