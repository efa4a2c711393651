#include "model/formaterror.h"
#include "model/linkparsers.h"
#include "model/linkurl.h"
#include "model/sharelink.h"
#include "model/textutil.h"

namespace zorta {

Profile parseTuicLink(const QString &link)
{
    const ParsedLink url = parseLinkUrl(link);
    // Decoded first, so an escaped ':' separates the id from the password too.
    const QString credentials = percentDecode(url.userinfo);
    if (credentials.isEmpty())
        throw FormatError(QStringLiteral("TUIC без UUID"));
    const qsizetype colon = credentials.indexOf(u':');

    Profile profile = makeProfile(ProtocolId::Tuic, url);
    profile.uuid = colon < 0 ? credentials : credentials.first(colon);
    profile.password = colon < 0 ? QString() : credentials.sliced(colon + 1);

    TlsOptions tls;
    tls.sni = firstQueryValue(url, {QStringLiteral("sni")});
    tls.alpn = splitCommaList(firstQueryValue(url, {QStringLiteral("alpn")}))
                   .value_or(QStringList{QStringLiteral("h3")});
    tls.insecure = queryFlag(url, {QStringLiteral("allow_insecure"),
                                   QStringLiteral("allowInsecure"), QStringLiteral("insecure")});
    tls.disableSni = queryFlag(url, {QStringLiteral("disable_sni")});
    profile.tls = tls;

    if (const std::optional<QString> congestion = firstQueryValue(
            url, {QStringLiteral("congestion_control"), QStringLiteral("congestion-control")}))
        profile.opts.insert(QStringLiteral("congestionControl"), *congestion);
    if (const std::optional<QString> relay = firstQueryValue(
            url, {QStringLiteral("udp_relay_mode"), QStringLiteral("udp-relay-mode")}))
        profile.opts.insert(QStringLiteral("udpRelayMode"), *relay);
    return profile;
}

} // namespace zorta
