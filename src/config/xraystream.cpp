#include "config/xraystream.h"

#include "config/validators.h"
#include "model/sharelink.h"
#include "model/textutil.h"

#include <QJsonArray>
#include <QSet>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

bool hasText(const std::optional<QString> &value)
{
    return value && !value->isEmpty();
}

// An unset path is the root; a path set but empty stays empty.
QString pathOrRoot(const TransportOptions &transport)
{
    return transport.path.value_or(u"/"_s);
}

// The HTTP request that an obfuscating "http" header of a raw TCP transport sends.
QJsonObject rawHttpRequest(const TransportOptions &transport)
{
    QJsonObject request;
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

// Depth of "extra" in a whole configuration: outbounds, the outbound, streamSettings,
// xhttpSettings, extra.
constexpr int kExtraDepth = 5;
// Deepest value the core configuration may hold.
constexpr int kMaxConfigDepth = 64;

// Keys that make the core read or write a file; the configuration gate drops them anywhere.
bool isFileKey(const QString &lowerKey)
{
    static const QSet<QString> names = {u"output"_s,
                                        u"masterkeylog"_s,
                                        u"certificatefile"_s,
                                        u"keyfile"_s,
                                        u"cache_file"_s,
                                        u"external_ui"_s,
                                        u"external_ui_download_url"_s,
                                        u"external_ui_download_detour"_s,
                                        u"access"_s,
                                        u"error"_s,
                                        u"dnslog"_s,
                                        u"set_system_proxy"_s,
                                        u"extra_args"_s,
                                        u"torrc"_s,
                                        u"executable"_s,
                                        u"netns"_s};
    if (names.contains(lowerKey))
        return true;
    for (const QStringView suffix : {u"_path", u"_paths", u"_directory", u"_file", u"_dir"}) {
        if (lowerKey.endsWith(suffix))
            return true;
    }
    return false;
}

// The socket options the configuration gate leaves in place.
const QSet<QString> &allowedSockoptKeys()
{
    static const QSet<QString> keys = {u"domainstrategy"_s,
                                       u"interface"_s,
                                       u"tcpfastopen"_s,
                                       u"tcpkeepaliveidle"_s,
                                       u"tcpkeepaliveinterval"_s,
                                       u"tcpnodelay"_s,
                                       u"dialerproxy"_s,
                                       u"happyeyeballs"_s,
                                       u"tcpmptcp"_s};
    return keys;
}

// The XHTTP "extra" of a link as the configuration gate would leave it: without file keys at any
// depth and with socket options reduced to the allowed ones, so the core runs what was generated.
QJsonValue cleanXhttpExtra(const QJsonValue &value)
{
    if (value.isArray()) {
        QJsonArray result;
        for (const QJsonValue &element : value.toArray())
            result.append(cleanXhttpExtra(element));
        return result;
    }
    if (!value.isObject())
        return value;
    const QJsonObject object = value.toObject();
    QJsonObject result;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString lower = it.key().toLower();
        if (isFileKey(lower))
            continue;
        QJsonValue member = cleanXhttpExtra(it.value());
        if (lower == u"sockopt"_s && member.isObject()) {
            QJsonObject kept;
            const QJsonObject options = member.toObject();
            for (auto option = options.constBegin(); option != options.constEnd(); ++option) {
                if (allowedSockoptKeys().contains(option.key().toLower()))
                    kept.insert(option.key(), option.value());
            }
            member = kept;
        }
        result.insert(it.key(), member);
    }
    return result;
}

// False for an "extra" the configuration gate refuses inside an outbound: nesting too deep for its
// place, a key outside printable ASCII or twice in one object up to letter case, a redirect,
// domain-socket or kernel-mode member, or an address naming a local socket or a file.
bool xhttpExtraAccepted(const QJsonValue &value, int depth)
{
    if (depth > kMaxConfigDepth)
        return false;
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (const QJsonValue &element : array) {
            if (!xhttpExtraAccepted(element, depth + 1))
                return false;
        }
        return true;
    }
    if (!value.isObject())
        return true;
    const QJsonObject object = value.toObject();
    QSet<QString> seen;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString &key = it.key();
        for (const QChar c : key) {
            if (c.unicode() < 0x20 || c.unicode() > 0x7e)
                return false;
        }
        const QString lower = key.toLower();
        if (seen.contains(lower))
            return false;
        seen.insert(lower);
        const QJsonValue member = it.value();
        if (lower == u"redirect"_s || lower == u"dssettings"_s)
            return false;
        if (lower == u"kernelmode"_s && member.isBool() && member.toBool())
            return false;
        if (lower == u"network"_s && member.toString().toLower() == u"domainsocket"_s)
            return false;
        if (member.isString() &&
            (lower == u"address"_s || lower == u"endpoint"_s || lower == u"server"_s) &&
            namesLocalSocketOrPath(member.toString()))
            return false;
        if (!xhttpExtraAccepted(member, depth + 1))
            return false;
    }
    return true;
}

// Writes "network" and the transport's settings object; throws for a transport Xray lacks.
void addTransport(QJsonObject &stream, const Profile &profile)
{
    const TransportOptions transport = profile.transport.value_or(TransportOptions{});
    const QString &type = transport.type;

    if (type == u"tcp"_s) {
        stream.insert(u"network"_s, u"raw"_s);
        if (profile.transport && transport.headerType == u"http"_s) {
            const QJsonObject header{{u"type"_s, u"http"_s},
                                     {u"request"_s, rawHttpRequest(transport)}};
            stream.insert(u"rawSettings"_s, QJsonObject{{u"header"_s, header}});
        }
    } else if (type == u"ws"_s) {
        stream.insert(u"network"_s, u"ws"_s);
        stream.insert(u"wsSettings"_s, pathAndHost(transport));
    } else if (type == u"grpc"_s) {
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
        xhttp.insert(u"mode"_s, hasText(transport.mode) ? *transport.mode : u"auto"_s);
        // "extra" comes from a share link: it must not make the core read or write files, and
        // it must pass the configuration gate unchanged.
        if (transport.extra.isObject()) {
            const QJsonValue extra = cleanXhttpExtra(transport.extra);
            if (!xhttpExtraAccepted(extra, kExtraDepth))
                throw UnsupportedProfile(u"XHTTP: недопустимый параметр extra"_s);
            xhttp.insert(u"extra"_s, extra);
        }
        stream.insert(u"network"_s, u"xhttp"_s);
        stream.insert(u"xhttpSettings"_s, xhttp);
    } else if (type == u"kcp"_s) {
        QJsonObject kcp;
        if (transport.headerType && *transport.headerType != u"none"_s)
            kcp.insert(u"header"_s, QJsonObject{{u"type"_s, *transport.headerType}});
        if (hasText(transport.seed))
            kcp.insert(u"seed"_s, *transport.seed);
        stream.insert(u"network"_s, u"kcp"_s);
        stream.insert(u"kcpSettings"_s, kcp);
    } else {
        throw UnsupportedProfile(u"Транспорт «%1» не поддерживается ядром Xray"_s.arg(type));
    }
}

QJsonObject tlsSettings(const TlsOptions &tls)
{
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
