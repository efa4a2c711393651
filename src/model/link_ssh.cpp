#include "model/linkparsers.h"
#include "model/linkurl.h"
#include "model/percentdecode.h"
#include "model/sharelink.h"

using namespace Qt::StringLiterals;

namespace zorta {

Profile parseSshLink(const QString &link)
{
    const ParsedLink url = parseLinkUrl(link);
    // Split before decoding: an escaped ':' (%3A) belongs to the user name.
    const qsizetype colon = url.userinfo.indexOf(u':');
    Profile profile = makeProfile(ProtocolId::Ssh, url);
    const QString username = percentDecode(colon < 0 ? url.userinfo : url.userinfo.first(colon));
    profile.username = username.isEmpty() ? u"root"_s : username;
    if (colon >= 0)
        profile.password = percentDecode(url.userinfo.sliced(colon + 1));
    return profile;
}

} // namespace zorta
