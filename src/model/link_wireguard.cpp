#include "model/formaterror.h"
#include "model/linkparsers.h"
#include "model/linkurl.h"
#include "model/sharelink.h"
#include "model/textutil.h"

#include <QJsonArray>

namespace zorta {

namespace {

constexpr int MinMtu = 576;
constexpr int MaxMtu = 9000;

// The interface address used when the link names none.
const QString DefaultLocalAddress = QStringLiteral("10.0.0.2/32");

} // namespace

Profile parseWireguardLink(const QString &link)
{
    const ParsedLink url = parseLinkUrl(link);
    const std::optional<QString> privateKey =
        !url.userinfo.isEmpty()
            ? std::optional<QString>(percentDecode(url.userinfo))
            : firstQueryValue(url, {QStringLiteral("privatekey"), QStringLiteral("privateKey")});
    const std::optional<QString> publicKey = firstQueryValue(
        url, {QStringLiteral("publickey"), QStringLiteral("publicKey"), QStringLiteral("peer")});
    if (!privateKey || !publicKey)
        throw FormatError(
            QStringLiteral("WireGuard: нужны приватный ключ и публичный ключ сервера"));
    const QStringList addresses =
        splitCommaList(firstQueryValue(url, {QStringLiteral("address"), QStringLiteral("ip")}))
            .value_or(QStringList{DefaultLocalAddress});

    Profile profile = makeProfile(ProtocolId::Wireguard, url);

    // A bare address is a single host: /128 for IPv6, /32 for IPv4.
    QJsonArray localAddress;
    for (const QString &address : addresses) {
        if (address.contains(u'/'))
            localAddress.append(address);
        else if (address.contains(u':'))
            localAddress.append(QString(address + QStringLiteral("/128")));
        else
            localAddress.append(QString(address + QStringLiteral("/32")));
    }

    profile.opts.insert(QStringLiteral("privateKey"), *privateKey);
    profile.opts.insert(QStringLiteral("peerPublicKey"), *publicKey);
    profile.opts.insert(QStringLiteral("localAddress"), localAddress);
    if (const std::optional<QString> psk =
            firstQueryValue(url, {QStringLiteral("presharedkey"), QStringLiteral("preSharedKey"),
                                  QStringLiteral("psk")}))
        profile.opts.insert(QStringLiteral("preSharedKey"), *psk);
    if (const std::optional<int> mtu =
            parseIntInRange(firstQueryValue(url, {QStringLiteral("mtu")}), MinMtu, MaxMtu))
        profile.opts.insert(QStringLiteral("mtu"), *mtu);

    // Three bytes of the reserved header field, each 0 to 255; anything else is left out.
    const std::optional<QStringList> reservedItems =
        splitCommaList(firstQueryValue(url, {QStringLiteral("reserved")}));
    if (reservedItems && reservedItems->size() == 3) {
        QJsonArray reserved;
        for (const QString &item : *reservedItems) {
            if (const std::optional<int> byte = parseIntInRange(item, 0, 255))
                reserved.append(*byte);
        }
        if (reserved.size() == 3)
            profile.opts.insert(QStringLiteral("reserved"), reserved);
    }
    return profile;
}

} // namespace zorta
