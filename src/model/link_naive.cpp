#include "model/formaterror.h"
#include "model/linkparsers.h"
#include "model/linkurl.h"
#include "model/percentdecode.h"
#include "model/sharelink.h"

using namespace Qt::StringLiterals;

namespace zorta {

Profile parseNaiveLink(const QString &link)
{
    const ParsedLink url = parseLinkUrl(link);
    if (url.userinfo.isEmpty())
        throw FormatError(u"NaiveProxy без логина/пароля"_s);

    // Split before decoding: an escaped ':' (%3A) belongs to the user name.
    const qsizetype colon = url.userinfo.indexOf(u':');
    Profile profile = makeProfile(ProtocolId::Naive, url);
    profile.username = percentDecode(colon < 0 ? url.userinfo : url.userinfo.first(colon));
    profile.password = colon < 0 ? QString() : percentDecode(url.userinfo.sliced(colon + 1));

    TlsOptions tls;
    tls.sni = firstQueryValue(url, {u"sni"_s});
    profile.tls = tls;
    if (url.scheme == u"naive+quic")
        profile.opts.insert(u"quic"_s, true);
    return profile;
}

} // namespace zorta
