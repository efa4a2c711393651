#include "config/singboxoutbounds.h"

namespace zorta {

SingboxOutboundSet buildSingboxOutbounds(const Profile &, const QString &)
{
    return {};
}

SingboxOutboundSet buildLocalSocksUpstream(int, const QString &, const QString &)
{
    return {};
}

QJsonObject singboxOutboundHeader(const Profile &, const QString &, const QString &)
{
    return {};
}

void rewriteDetourTags(QJsonObject &, const QString &, const QHash<QString, QString> &) {}

} // namespace zorta
