/*
 * Builds the short labels that describe a profile to the user. writeProfileBadges does the work,
 * appending protocol, security, transport and JSON marker in that order; profileBadges wraps it
 * with a fresh string. The name tables are built on first use and only read afterwards.
 */
#include "model/displaynames.h"

#include "model/casemap.h"
#include "records/protocols.h"
#include "records/records.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

// "tcp" has no entry because the badges leave that transport out.
const QHash<QString, QString> &transportNames()
{
    static const QHash<QString, QString> names = {
        {u"ws"_s, u"WebSocket"_s}, {u"grpc"_s, u"gRPC"_s},
        {u"http"_s, u"HTTP/2"_s},  {u"httpupgrade"_s, u"HTTPUpgrade"_s},
        {u"xhttp"_s, u"XHTTP"_s},  {u"kcp"_s, u"mKCP"_s},
        {u"quic"_s, u"QUIC"_s},
    };
    return names;
}

} // namespace

QString protocolDisplayName(const QString &protocol)
{
    static const QHash<QString, QString> names = [] {
        QHash<QString, QString> byId;
        for (const ProtocolSpec &spec : kProtocolSpecs)
            byId.insert(spec.id, QString::fromUtf8(spec.displayName));
        return byId;
    }();
    const auto it = names.constFind(protocol);
    return it != names.constEnd() ? *it : toUpperInvariant(protocol);
}

QString profileBadges(const Profile &profile)
{
    QString badges;
    writeProfileBadges(profile, badges);
    return badges;
}

void writeProfileBadges(const Profile &profile, QString &out)
{
    const QString separator = u" \u00B7 "_s;
    // Truncating instead of clearing lets an unshared buffer keep its capacity for the next
    // profile.
    out.truncate(0);
    out.append(protocolDisplayName(profile.protocol));
    if (profile.tls) {
        // A non-empty public key marks Reality, so such a profile over "ws" reads "VLESS · Reality
        // · WebSocket".
        const bool reality = profile.tls->pbk && !profile.tls->pbk->isEmpty();
        out.append(separator).append(reality ? u"Reality"_s : u"TLS"_s);
    }
    if (profile.transport && profile.transport->type != QLatin1String("tcp")) {
        const auto it = transportNames().constFind(profile.transport->type);
        // A transport without a display name is shown by its raw type.
        out.append(separator).append(it != transportNames().cend() ? *it : profile.transport->type);
    }
    if (profile.custom && profile.custom->kind == CustomConfigKind::Config)
        out.append(separator).append(u"JSON"_s);
}

} // namespace zorta
