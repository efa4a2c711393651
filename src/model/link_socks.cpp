#include "model/base64.h"
#include "model/linkparsers.h"
#include "model/linkurl.h"
#include "model/percentdecode.h"
#include "model/sharelink.h"

namespace zorta {

Profile parseSocksLink(const QString &link)
{
    const ParsedLink url = parseLinkUrl(link);
    Profile profile = makeProfile(ProtocolId::Socks, url);
    if (url.userinfo.isEmpty())
        return profile;

    // "user:pass" written plainly, or the whole pair base64-encoded.
    QString credentials;
    if (url.userinfo.contains(u':')) {
        credentials = percentDecode(url.userinfo);
    } else if (const std::optional<QString> decoded = base64Decode(url.userinfo)) {
        credentials = *decoded;
    } else {
        credentials = percentDecode(url.userinfo);
    }

    const qsizetype colon = credentials.indexOf(u':');
    const QString username = colon < 0 ? credentials : credentials.first(colon);
    const QString password = colon < 0 ? QString() : credentials.sliced(colon + 1);
    if (!username.isEmpty())
        profile.username = username;
    if (!password.isEmpty())
        profile.password = password;
    return profile;
}

} // namespace zorta
