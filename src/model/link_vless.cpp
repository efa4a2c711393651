#include "model/casemap.h"
#include "model/formaterror.h"
#include "model/linkparsers.h"
#include "model/linkurl.h"
#include "model/paramvalues.h"
#include "model/percentdecode.h"
#include "model/sharelink.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

// Padding items are at most this long; anything longer is a key.
constexpr qsizetype kMaxPaddingLength = 19;
// Upper bound of the summed padding lengths before the first key.
constexpr int kMaxPaddingSum = 65553;

bool isKeyCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') ||
           u == u'-' || u == u'_';
}

bool isValidKey(QStringView item)
{
    if (item.size() != 43 && item.size() != 1579)
        return false;
    return std::all_of(item.begin(), item.end(), isKeyCharacter);
}

} // namespace

bool isValidVlessEncryption(const QString &value)
{
    const QList<QStringView> items = QStringView(value).split(u'.');
    if (items.size() < 4)
        return false;
    if (items[0] != u"mlkem768x25519plus")
        return false;
    if (items[1] != u"native" && items[1] != u"xorpub" && items[1] != u"random")
        return false;
    if (items[2] != u"0rtt" && items[2] != u"1rtt")
        return false;

    // Wide enough that no number of paddings can wrap it past the limit.
    qint64 sum = 0;
    for (qsizetype i = 0; i + 3 < items.size(); ++i) {
        const QStringView item = items[i + 3];
        if (item.size() > kMaxPaddingLength) {
            // The first key: from here on only keys may follow.
            if (sum > kMaxPaddingSum)
                return false;
            for (qsizetype k = i + 3; k < items.size(); ++k) {
                if (!isValidKey(items[k]))
                    return false;
            }
            return true;
        }
        const QList<QStringView> parts = item.split(u'-');
        if (parts.size() != 3)
            return false;
        const std::optional<int> a = parseDecimal5(parts[0]);
        const std::optional<int> b = parseDecimal5(parts[1]);
        const std::optional<int> c = parseDecimal5(parts[2]);
        if (!a || !b || !c)
            return false;
        if (i == 0 && (*a < 100 || *b < 35 || *c < 35))
            return false;
        if (i % 2 == 0)
            sum += std::max(*b, *c);
    }
    return false; // no key at all
}

Profile parseVlessLink(const QString &link)
{
    const ParsedLink url = parseLinkUrl(link);
    if (url.userinfo.isEmpty())
        throw FormatError(u"VLESS без UUID"_s);

    std::optional<QString> encryption = firstQueryValue(url, {u"encryption"_s});
    if (encryption) {
        if (toLowerInvariant(*encryption) == u"none")
            encryption.reset();
        else if (!isValidVlessEncryption(*encryption))
            throw FormatError(u"VLESS: некорректный параметр encryption"_s);
    }

    Profile profile = makeProfile(ProtocolId::Vless, url);
    profile.uuid = percentDecode(url.userinfo);
    profile.flow = firstQueryValue(url, {u"flow"_s});
    profile.encryption = encryption;
    profile.packetEncoding = firstQueryValue(url, {u"packetEncoding"_s});
    profile.tls = parseTls(url, u"none"_s);
    profile.transport = parseTransport(url);
    return profile;
}

} // namespace zorta
