#include "model/formaterror.h"
#include "model/linkparsers.h"
#include "model/linkurl.h"
#include "model/percentdecode.h"
#include "model/sharelink.h"

using namespace Qt::StringLiterals;

namespace zorta {

Profile parseTrojanLink(const QString &link)
{
    const ParsedLink url = parseLinkUrl(link);
    if (url.userinfo.isEmpty())
        throw FormatError(u"Trojan без пароля"_s);

    Profile profile = makeProfile(ProtocolId::Trojan, url);
    profile.password = percentDecode(url.userinfo);
    profile.flow = firstQueryValue(url, {u"flow"_s});
    profile.tls = parseTls(url, u"tls"_s);
    profile.transport = parseTransport(url);
    return profile;
}

} // namespace zorta
