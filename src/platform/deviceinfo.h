#pragma once

// The device record sent with subscription requests (when the user allows it). The identifier is
// a salted hash of the machine identifier, so the raw machine identifier never leaves the machine.

#include "records/deviceinfo.h"

#include <QByteArray>
#include <QString>

class QSettings;

namespace zorta::platform {

// Gathers the record once; may store "installId" in the state file on a machine without a
// machine identifier.
DeviceInfo deviceInfo();

// Where deviceInfo() reads from, replaceable in tests: a root prefix for the fixed files
// ("/etc/machine-id", "/var/lib/dbus/machine-id", "/sys/class/dmi/id/..."), the platform's
// machine unique id, and the state settings that keep "installId".
struct DeviceSources
{
    QString root;
    QByteArray platformMachineId;
    QSettings *state = nullptr;
};
DeviceInfo deviceInfo(const DeviceSources &sources);

} // namespace zorta::platform
