/*
 * Hands values through as they came: normalizing returns the outbound unchanged under the kind
 * "outbound" whatever the flags, the accepted type set is empty, and a peer is an empty object.
 */
#include "config/singboxnormalize.h"

namespace zorta {

NormalizedOutbound normalizeSingboxOutbound(const QJsonObject &outbound, bool, bool)
{
    return {QStringLiteral("outbound"), outbound};
}

const QSet<QString> &acceptedSingboxOutboundTypes()
{
    static const QSet<QString> types;
    return types;
}

QJsonObject wireguardPeer(const QJsonValue &, const QJsonValue &, const QJsonValue &,
                          const QJsonValue &, const QJsonValue &, const QJsonValue &)
{
    return {};
}

QJsonValue stripPathKeys(const QJsonValue &value)
{
    return value;
}

} // namespace zorta
