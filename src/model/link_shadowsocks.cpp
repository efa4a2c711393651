#include "model/base64.h"
#include "model/casemap.h"
#include "model/formaterror.h"
#include "model/linkparsers.h"
#include "model/linkurl.h"
#include "model/percentdecode.h"
#include "model/sharelink.h"

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

const QString kNoCredentials = u"Shadowsocks: нет шифра/пароля"_s;

// The older form "ss://" + base64("method:password@host:port") leaves the encoded text cut at its
// first '/' into host and path. Base64 itself uses '/' as a digit, so every '/' is kept, except
// a single trailing one that the text only decodes without: that is the link's own separator
// ("ss://BASE64/").
std::optional<QString> decodeOlderForm(const ParsedLink &url)
{
    const QString encoded = url.host + url.path;
    if (encoded.endsWith(u'/')) {
        if (std::optional<QString> decoded = base64Decode(encoded.chopped(1)))
            return decoded;
    }
    return base64Decode(encoded);
}

// The SIP002 user information: base64 of "cipher:password", or the two written plainly with
// percent-escapes. Some panels percent-encode the base64 padding ("%3D"), so base64 is tried
// on the percent-decoded text too; a plain "cipher:password" never decodes as base64, since ':'
// is no base64 digit.
QString sip002Credentials(const QString &userinfo)
{
    const std::optional<QString> decoded = base64Decode(userinfo);
    if (decoded && decoded->contains(u':'))
        return *decoded;
    const QString unescaped = percentDecode(userinfo);
    if (unescaped != userinfo) {
        const std::optional<QString> unescapedDecoded = base64Decode(unescaped);
        if (unescapedDecoded && unescapedDecoded->contains(u':'))
            return *unescapedDecoded;
    }
    return unescaped;
}

} // namespace

Profile parseShadowsocksLink(const QString &link)
{
    ParsedLink url = parseLinkUrl(link);
    QString credentials;
    if (!url.userinfo.isEmpty()) {
        credentials = sip002Credentials(url.userinfo);
    } else {
        const std::optional<QString> decoded = decodeOlderForm(url);
        if (!decoded)
            throw FormatError(u"Shadowsocks: не удалось разобрать ссылку"_s);
        // Everything, the query included, comes from the decoded text; only the name stays
        // outside it.
        const QString fragment = url.fragment;
        url = parseLinkUrl(u"ss://"_s + *decoded);
        url.fragment = fragment;
        credentials = url.userinfo;
    }

    const qsizetype colon = credentials.indexOf(u':');
    if (colon < 0)
        throw FormatError(kNoCredentials);

    Profile profile = makeProfile(ProtocolId::Shadowsocks, url);
    profile.method = toLowerInvariant(credentials.first(colon));
    profile.password = credentials.sliced(colon + 1);

    if (const std::optional<QString> plugin = firstQueryValue(url, {u"plugin"_s})) {
        const qsizetype semicolon = plugin->indexOf(u';');
        QString name = semicolon < 0 ? *plugin : plugin->first(semicolon);
        if (name == u"simple-obfs")
            name = u"obfs-local"_s;
        profile.pluginName = name;
        if (semicolon >= 0)
            profile.pluginOpts = plugin->sliced(semicolon + 1);
    }
    return profile;
}

} // namespace zorta
