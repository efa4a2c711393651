#pragma once

#include <QString>

namespace zorta {

// What the device tells a subscription provider about itself (sent only when the user allows).
struct DeviceInfo
{
    QString hwid;       // 32 lower-case hexadecimal digits
    QString os;         // "Linux"
    QString osVersion;  // "<distribution> (<kernel>)"
    QString model;      // DMI vendor and product, or "PC"
    QString appVersion; // the program's version text
};

} // namespace zorta
