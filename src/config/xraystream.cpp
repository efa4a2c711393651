#include "config/xraystream.h"

namespace zorta {

QJsonObject buildXrayStreamSettings(const Profile &profile)
{
    Q_UNUSED(profile);
    return {};
}

} // namespace zorta
