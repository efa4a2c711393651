#include "config/xrayoutbound.h"

namespace zorta {

QJsonObject buildXrayOutbound(const Profile &profile, const QString &tag)
{
    Q_UNUSED(profile);
    return QJsonObject{{QStringLiteral("tag"), tag}};
}

} // namespace zorta
