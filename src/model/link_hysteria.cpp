#include "model/formaterror.h"
#include "model/linkparsers.h"
#include "model/linkurl.h"
#include "model/sharelink.h"
#include "model/textutil.h"

#include <QJsonValue>

namespace zorta {

namespace {

// Bandwidth limits in Mbit/s that the cores accept.
constexpr int MinMbps = 1;
constexpr int MaxMbps = 100000;
// Hysteria (version 1) without explicit limits.
constexpr int DefaultUpMbps = 20;
constexpr int DefaultDownMbps = 100;

std::optional<QString> param(const ParsedLink &url, QueryKeys names)
{
    return firstQueryValue(url, names);
}

std::optional<int> mbps(const ParsedLink &url, QueryKeys names)
{
    return parseIntInRange(param(url, names), MinMbps, MaxMbps);
}

} // namespace

Profile parseHysteria2Link(const QString &link)
{
    const ParsedLink url = parseLinkUrl(link);
    Profile profile = makeProfile(ProtocolId::Hysteria2, url);
    profile.password = percentDecode(url.userinfo);

    TlsOptions tls;
    tls.sni = param(url, {QStringLiteral("sni"), QStringLiteral("peer")});
    tls.alpn = splitCommaList(param(url, {QStringLiteral("alpn")}));
    tls.insecure = queryFlag(url, {QStringLiteral("insecure"), QStringLiteral("allowInsecure")});
    tls.pin = param(url, {QStringLiteral("pinSHA256")});
    profile.tls = tls;

    const std::optional<QString> obfs = param(url, {QStringLiteral("obfs")});
    if (obfs && *obfs != u"none") {
        profile.opts.insert(QStringLiteral("obfs"), *obfs);
        profile.opts.insert(
            QStringLiteral("obfsPassword"),
            param(url, {QStringLiteral("obfs-password"), QStringLiteral("obfsPassword")})
                .value_or(QString()));
    }

    // Port hopping: an explicit list, else the list or range written as the link's port.
    std::optional<QString> ports = param(url, {QStringLiteral("mport"), QStringLiteral("ports")});
    if (!ports && (url.portText.contains(u',') || url.portText.contains(u'-')))
        ports = url.portText;
    if (const std::optional<QString> normalized = normalizePortList(ports))
        profile.opts.insert(QStringLiteral("ports"), *normalized);

    if (const std::optional<int> up = mbps(url, {QStringLiteral("upmbps"), QStringLiteral("up")}))
        profile.opts.insert(QStringLiteral("upMbps"), *up);
    if (const std::optional<int> down =
            mbps(url, {QStringLiteral("downmbps"), QStringLiteral("down")}))
        profile.opts.insert(QStringLiteral("downMbps"), *down);
    return profile;
}

Profile parseHysteriaLink(const QString &link)
{
    const ParsedLink url = parseLinkUrl(link);
    Profile profile = makeProfile(ProtocolId::Hysteria, url);

    TlsOptions tls;
    tls.sni = param(url, {QStringLiteral("peer"), QStringLiteral("sni")});
    tls.alpn = splitCommaList(param(url, {QStringLiteral("alpn")}));
    tls.insecure = queryFlag(url, {QStringLiteral("insecure"), QStringLiteral("allowInsecure")});
    profile.tls = tls;

    std::optional<QString> auth = param(url, {QStringLiteral("auth")});
    if (!auth && !url.userinfo.isEmpty())
        auth = percentDecode(url.userinfo);
    if (auth)
        profile.opts.insert(QStringLiteral("authStr"), *auth);
    if (const std::optional<QString> obfs = param(url, {QStringLiteral("obfsParam")}))
        profile.opts.insert(QStringLiteral("obfs"), *obfs);
    profile.opts.insert(QStringLiteral("upMbps"),
                        mbps(url, {QStringLiteral("upmbps")}).value_or(DefaultUpMbps));
    profile.opts.insert(QStringLiteral("downMbps"),
                        mbps(url, {QStringLiteral("downmbps")}).value_or(DefaultDownMbps));

    // Only the UDP mode exists in the cores; checked once everything else has been read.
    const std::optional<QString> mode = param(url, {QStringLiteral("protocol")});
    if (mode && *mode != u"udp")
        throw FormatError(
            QStringLiteral("Hysteria: режим «%1» не поддерживается (только udp)").arg(*mode));
    return profile;
}

} // namespace zorta
