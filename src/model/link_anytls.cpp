#include "model/formaterror.h"
#include "model/linkparsers.h"
#include "model/linkurl.h"
#include "model/paramvalues.h"
#include "model/percentdecode.h"
#include "model/sharelink.h"

using namespace Qt::StringLiterals;

namespace zorta {

Profile parseAnyTlsLink(const QString &link)
{
    const ParsedLink url = parseLinkUrl(link);
    if (url.userinfo.isEmpty())
        throw FormatError(u"AnyTLS без пароля"_s);

    Profile profile = makeProfile(ProtocolId::AnyTls, url);
    profile.password = percentDecode(url.userinfo);

    TlsOptions tls;
    tls.sni = firstQueryValue(url, {u"sni"_s, u"peer"_s});
    tls.alpn = splitCommaList(firstQueryValue(url, {u"alpn"_s}));
    tls.fp = firstQueryValue(url, {u"fp"_s});
    tls.insecure = queryFlag(url, {u"insecure"_s, u"allowInsecure"_s});
    profile.tls = tls;
    return profile;
}

} // namespace zorta
