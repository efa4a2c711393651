#include "model/formaterror.h"
#include "model/linkparsers.h"
#include "model/linkurl.h"
#include "model/paramvalues.h"
#include "model/percentdecode.h"
#include "model/sharelink.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

constexpr int kMinMtu = 576;
constexpr int kMaxMtu = 9000;

// The interface address used when the link names none.
const QString kDefaultLocalAddress = u"10.0.0.2/32"_s;

} // namespace

Profile parseWireguardLink(const QString &link)
{
    const ParsedLink url = parseLinkUrl(link);
    const std::optional<QString> privateKey =
        !url.userinfo.isEmpty() ? std::optional<QString>(percentDecode(url.userinfo))
                                : firstQueryValue(url, {u"privatekey"_s, u"privateKey"_s});
    const std::optional<QString> publicKey =
        firstQueryValue(url, {u"publickey"_s, u"publicKey"_s, u"peer"_s});
    if (!privateKey || !publicKey)
        throw FormatError(u"WireGuard: нужны приватный ключ и публичный ключ сервера"_s);
    const QStringList addresses = splitCommaList(firstQueryValue(url, {u"address"_s, u"ip"_s}))
                                      .value_or(QStringList{kDefaultLocalAddress});

    Profile profile = makeProfile(ProtocolId::Wireguard, url);

    // A bare address is a single host: /128 for IPv6, /32 for IPv4.
    QJsonArray localAddress;
    for (const QString &address : addresses) {
        if (address.contains(u'/'))
            localAddress.append(address);
        else if (address.contains(u':'))
            localAddress.append(QString(address + u"/128"_s));
        else
            localAddress.append(QString(address + u"/32"_s));
    }

    profile.opts.insert(u"privateKey"_s, *privateKey);
    profile.opts.insert(u"peerPublicKey"_s, *publicKey);
    profile.opts.insert(u"localAddress"_s, localAddress);
    if (const std::optional<QString> psk =
            firstQueryValue(url, {u"presharedkey"_s, u"preSharedKey"_s, u"psk"_s}))
        profile.opts.insert(u"preSharedKey"_s, *psk);
    if (const std::optional<int> mtu =
            parseIntInRange(firstQueryValue(url, {u"mtu"_s}), kMinMtu, kMaxMtu))
        profile.opts.insert(u"mtu"_s, *mtu);

    // Three bytes of the reserved header field, each 0 to 255; anything else is left out.
    const std::optional<QStringList> reservedItems =
        splitCommaList(firstQueryValue(url, {u"reserved"_s}));
    if (reservedItems && reservedItems->size() == 3) {
        QJsonArray reserved;
        for (const QString &item : *reservedItems) {
            if (const std::optional<int> byte = parseIntInRange(item, 0, 255))
                reserved.append(*byte);
        }
        if (reserved.size() == 3)
            profile.opts.insert(u"reserved"_s, reserved);
    }
    return profile;
}

} // namespace zorta
