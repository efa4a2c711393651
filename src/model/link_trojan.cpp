#include "model/formaterror.h"
#include "model/linkparsers.h"
#include "model/linkurl.h"
#include "model/sharelink.h"
#include "model/textutil.h"

namespace zorta {

Profile parseTrojanLink(const QString &link)
{
    const ParsedLink url = parseLinkUrl(link);
    if (url.userinfo.isEmpty())
        throw FormatError(QStringLiteral("Trojan без пароля"));

    Profile profile = makeProfile(ProtocolId::Trojan, url);
    profile.password = percentDecode(url.userinfo);
    profile.flow = firstQueryValue(url, {QStringLiteral("flow")});
    profile.tls = parseTls(url, QStringLiteral("tls"));
    profile.transport = parseTransport(url);
    return profile;
}

} // namespace zorta
