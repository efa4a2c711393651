#include "model/formaterror.h"
#include "model/linkparsers.h"
#include "model/linkurl.h"
#include "model/sharelink.h"
#include "model/textutil.h"

namespace zorta {

Profile parseAnyTlsLink(const QString &link)
{
    const ParsedLink url = parseLinkUrl(link);
    if (url.userinfo.isEmpty())
        throw FormatError(QStringLiteral("AnyTLS без пароля"));

    Profile profile = makeProfile(ProtocolId::AnyTls, url);
    profile.password = percentDecode(url.userinfo);

    TlsOptions tls;
    tls.sni = firstQueryValue(url, {QStringLiteral("sni"), QStringLiteral("peer")});
    tls.alpn = splitCommaList(firstQueryValue(url, {QStringLiteral("alpn")}));
    tls.fp = firstQueryValue(url, {QStringLiteral("fp")});
    tls.insecure = queryFlag(url, {QStringLiteral("insecure"), QStringLiteral("allowInsecure")});
    profile.tls = tls;
    return profile;
}

} // namespace zorta
