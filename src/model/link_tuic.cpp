#include "model/formaterror.h"
#include "model/linkparsers.h"
#include "model/linkurl.h"
#include "model/paramvalues.h"
#include "model/percentdecode.h"
#include "model/sharelink.h"

using namespace Qt::StringLiterals;

namespace zorta {

Profile parseTuicLink(const QString &link)
{
    const ParsedLink url = parseLinkUrl(link);
    // Decoded first, so an escaped ':' separates the id from the password too.
    const QString credentials = percentDecode(url.userinfo);
    if (credentials.isEmpty())
        throw FormatError(u"TUIC без UUID"_s);
    const qsizetype colon = credentials.indexOf(u':');

    Profile profile = makeProfile(ProtocolId::Tuic, url);
    profile.uuid = colon < 0 ? credentials : credentials.first(colon);
    profile.password = colon < 0 ? QString() : credentials.sliced(colon + 1);

    TlsOptions tls;
    tls.sni = firstQueryValue(url, {u"sni"_s});
    tls.alpn = splitCommaList(firstQueryValue(url, {u"alpn"_s})).value_or(QStringList{u"h3"_s});
    tls.insecure = queryFlag(url, {u"allow_insecure"_s, u"allowInsecure"_s, u"insecure"_s});
    tls.disableSni = queryFlag(url, {u"disable_sni"_s});
    profile.tls = tls;

    if (const std::optional<QString> congestion =
            firstQueryValue(url, {u"congestion_control"_s, u"congestion-control"_s}))
        profile.opts.insert(u"congestionControl"_s, *congestion);
    if (const std::optional<QString> relay =
            firstQueryValue(url, {u"udp_relay_mode"_s, u"udp-relay-mode"_s}))
        profile.opts.insert(u"udpRelayMode"_s, *relay);
    return profile;
}

} // namespace zorta
