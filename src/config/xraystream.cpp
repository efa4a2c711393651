/*
 * Turns a profile's transport and TLS records into the JSON object that Xray reads as stream
 * settings. buildXrayStreamSettings starts with an empty object, lets addTransport write the
 * network part into it, then adds the security part from tlsSettings or realitySettings. The
 * helpers only read the records and share no state. An unsupported transport throws before any
 * security work, so the caller never receives a half-built object.
 */
#include "config/xraystream.h"

#include "config/jsonreaders.h"
#include "records/keystrip.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

// An unset path is the root; a path set but empty stays empty.
QString pathOrRoot(const TransportOptions &transport)
{
    return transport.path.value_or(u"/"_s);
}

// The HTTP request that an obfuscating "http" header of a raw TCP transport sends.
QJsonObject rawHttpRequest(const TransportOptions &transport)
{
    QJsonObject request;
    // One path text may list several paths: "/a,/b" becomes ["/a", "/b"], and an unset path
    // becomes ["/"]. A path set but empty gives [""], because split keeps empty parts.
    request.insert(u"path"_s, QJsonArray::fromStringList(pathOrRoot(transport).split(u',')));
    const QStringList hosts = splitHostList(transport.host);
    if (!hosts.isEmpty())
        request.insert(u"headers"_s, QJsonObject{{u"Host"_s, QJsonArray::fromStringList(hosts)}});
    return request;
}

// "path" (or "/") and the optional "host" shared by the WebSocket, HTTPUpgrade and XHTTP objects.
QJsonObject pathAndHost(const TransportOptions &transport)
{
    QJsonObject settings{{u"path"_s, pathOrRoot(transport)}};
    if (hasText(transport.host))
        settings.insert(u"host"_s, *transport.host);
    return settings;
}

// Writes "network" and the transport's settings object; throws for a transport Xray lacks.
void addTransport(QJsonObject &stream, const Profile &profile)
{
    // Without a transport record the default options apply. This local copy outlives every use of
    // the reference to its type below.
    const TransportOptions transport = profile.transport.value_or(TransportOptions{});
    const QString &type = transport.type;

    if (type == u"tcp"_s) {
        stream.insert(u"network"_s, u"raw"_s);
        // Only the "http" header type yields rawSettings; with any other, the object holds nothing
        // but the network name.
        if (profile.transport && transport.headerType == u"http"_s) {
            const QJsonObject header{{u"type"_s, u"http"_s},
                                     {u"request"_s, rawHttpRequest(transport)}};
            stream.insert(u"rawSettings"_s, QJsonObject{{u"header"_s, header}});
        }
    } else if (type == u"ws"_s) {
        stream.insert(u"network"_s, u"ws"_s);
        stream.insert(u"wsSettings"_s, pathAndHost(transport));
    } else if (type == u"grpc"_s) {
        // serviceName is written even when unset, as an empty string, while multiMode and
        // authority appear only when they apply.
        QJsonObject grpc{{u"serviceName"_s, transport.serviceName.value_or(QString())}};
        if (transport.mode == u"multi"_s)
            grpc.insert(u"multiMode"_s, true);
        if (hasText(transport.authority))
            grpc.insert(u"authority"_s, *transport.authority);
        stream.insert(u"network"_s, u"grpc"_s);
        stream.insert(u"grpcSettings"_s, grpc);
    } else if (type == u"httpupgrade"_s) {
        stream.insert(u"network"_s, u"httpupgrade"_s);
        stream.insert(u"httpupgradeSettings"_s, pathAndHost(transport));
    } else if (type == u"xhttp"_s) {
        QJsonObject xhttp = pathAndHost(transport);
        // The mode text is passed on as it stands and becomes "auto" when there is none; gRPC
        // above reacts to "multi" alone.
        xhttp.insert(u"mode"_s, hasText(transport.mode) ? *transport.mode : u"auto"_s);
        // "extra" comes from a share link: it must not make the core read or write files.
        if (transport.extra.isObject())
            xhttp.insert(u"extra"_s, stripTlsFileKeys(transport.extra));
        stream.insert(u"network"_s, u"xhttp"_s);
        stream.insert(u"xhttpSettings"_s, xhttp);
    } else if (type == u"kcp"_s) {
        QJsonObject kcp;
        // An unset header type and "none" mean the same here: no header object is written.
        if (transport.headerType && *transport.headerType != u"none"_s)
            kcp.insert(u"header"_s, QJsonObject{{u"type"_s, *transport.headerType}});
        if (hasText(transport.seed))
            kcp.insert(u"seed"_s, *transport.seed);
        stream.insert(u"network"_s, u"kcp"_s);
        stream.insert(u"kcpSettings"_s, kcp);
    } else {
        // The last branch catches every type not matched above, including "http" (HTTP/2) and
        // "quic", and puts the type into the user's message.
        throw UnsupportedProfile(u"Транспорт «%1» не поддерживается ядром Xray"_s.arg(type));
    }
}

QJsonObject tlsSettings(const TlsOptions &tls)
{
    // Each key is written only when the record gives a value, so a TLS record with nothing set
    // yields an empty object.
    QJsonObject settings;
    if (hasText(tls.sni))
        settings.insert(u"serverName"_s, *tls.sni);
    if (tls.alpn && !tls.alpn->isEmpty())
        settings.insert(u"alpn"_s, QJsonArray::fromStringList(*tls.alpn));
    if (const auto fingerprint = normalizeFingerprint(tls.fp))
        settings.insert(u"fingerprint"_s, *fingerprint);
    if (hasText(tls.pin))
        settings.insert(u"pinnedPeerCertSha256"_s, *tls.pin);
    return settings;
}

QJsonObject realitySettings(const TlsOptions &tls)
{
    // These three keys are always present, unlike in tlsSettings: a missing fingerprint falls back
    // to "chrome", a missing short id to an empty string.
    QJsonObject settings{
        {u"fingerprint"_s, normalizeFingerprint(tls.fp).value_or(u"chrome"_s)},
        {u"publicKey"_s, tls.pbk.value_or(QString())},
        {u"shortId"_s, tls.sid.value_or(QString())},
    };
    if (hasText(tls.sni))
        settings.insert(u"serverName"_s, *tls.sni);
    if (hasText(tls.spx))
        settings.insert(u"spiderX"_s, *tls.spx);
    return settings;
}

} // namespace

QJsonObject buildXrayStreamSettings(const Profile &profile)
{
    QJsonObject stream;
    addTransport(stream, profile);

    // The public key alone chooses the layer: no TLS record gives "none", a record without key
    // text gives "tls", one with it gives "reality".
    if (!profile.tls) {
        stream.insert(u"security"_s, u"none"_s);
    } else if (!hasText(profile.tls->pbk)) {
        stream.insert(u"security"_s, u"tls"_s);
        stream.insert(u"tlsSettings"_s, tlsSettings(*profile.tls));
    } else {
        stream.insert(u"security"_s, u"reality"_s);
        stream.insert(u"realitySettings"_s, realitySettings(*profile.tls));
    }
    return stream;
}

} // namespace zorta
