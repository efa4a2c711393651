#include "model/formaterror.h"
#include "model/linkparsers.h"
#include "model/linkurl.h"
#include "model/paramvalues.h"
#include "model/percentdecode.h"
#include "model/portlist.h"
#include "model/sharelink.h"

#include <QJsonValue>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

// Bandwidth limits in Mbit/s that the cores accept.
constexpr int kMinMbps = 1;
constexpr int kMaxMbps = 100000;
// Hysteria (version 1) without explicit limits.
constexpr int kDefaultUpMbps = 20;
constexpr int kDefaultDownMbps = 100;

std::optional<QString> param(const ParsedLink &url, QueryKeys names)
{
    return firstQueryValue(url, names);
}

std::optional<int> mbps(const ParsedLink &url, QueryKeys names)
{
    return parseIntInRange(param(url, names), kMinMbps, kMaxMbps);
}

} // namespace

Profile parseHysteria2Link(const QString &link)
{
    const ParsedLink url = parseLinkUrl(link);
    Profile profile = makeProfile(ProtocolId::Hysteria2, url);
    profile.password = percentDecode(url.userinfo);

    TlsOptions tls;
    tls.sni = param(url, {u"sni"_s, u"peer"_s});
    tls.alpn = splitCommaList(param(url, {u"alpn"_s}));
    tls.insecure = queryFlag(url, {u"insecure"_s, u"allowInsecure"_s});
    tls.pin = param(url, {u"pinSHA256"_s});
    profile.tls = tls;

    const std::optional<QString> obfs = param(url, {u"obfs"_s});
    if (obfs && *obfs != u"none") {
        profile.opts.insert(u"obfs"_s, *obfs);
        profile.opts.insert(
            u"obfsPassword"_s,
            param(url, {u"obfs-password"_s, u"obfsPassword"_s}).value_or(QString()));
    }

    // Port hopping: an explicit list, else the list or range written as the link's port.
    std::optional<QString> ports = param(url, {u"mport"_s, u"ports"_s});
    if (!ports && (url.portText.contains(u',') || url.portText.contains(u'-')))
        ports = url.portText;
    if (const std::optional<QString> normalized = normalizePortList(ports))
        profile.opts.insert(u"ports"_s, *normalized);

    if (const std::optional<int> up = mbps(url, {u"upmbps"_s, u"up"_s}))
        profile.opts.insert(u"upMbps"_s, *up);
    if (const std::optional<int> down = mbps(url, {u"downmbps"_s, u"down"_s}))
        profile.opts.insert(u"downMbps"_s, *down);
    return profile;
}

Profile parseHysteriaLink(const QString &link)
{
    const ParsedLink url = parseLinkUrl(link);
    Profile profile = makeProfile(ProtocolId::Hysteria, url);

    TlsOptions tls;
    tls.sni = param(url, {u"peer"_s, u"sni"_s});
    tls.alpn = splitCommaList(param(url, {u"alpn"_s}));
    tls.insecure = queryFlag(url, {u"insecure"_s, u"allowInsecure"_s});
    profile.tls = tls;

    std::optional<QString> auth = param(url, {u"auth"_s});
    if (!auth && !url.userinfo.isEmpty())
        auth = percentDecode(url.userinfo);
    if (auth)
        profile.opts.insert(u"authStr"_s, *auth);
    if (const std::optional<QString> obfs = param(url, {u"obfsParam"_s}))
        profile.opts.insert(u"obfs"_s, *obfs);
    profile.opts.insert(u"upMbps"_s, mbps(url, {u"upmbps"_s}).value_or(kDefaultUpMbps));
    profile.opts.insert(u"downMbps"_s, mbps(url, {u"downmbps"_s}).value_or(kDefaultDownMbps));

    // Only the UDP mode exists in the cores; checked once everything else has been read.
    const std::optional<QString> mode = param(url, {u"protocol"_s});
    if (mode && *mode != u"udp")
        throw FormatError(u"Hysteria: режим «%1» не поддерживается (только udp)"_s.arg(*mode));
    return profile;
}

} // namespace zorta
