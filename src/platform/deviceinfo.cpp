#include "platform/deviceinfo.h"

#include "platform/statefile.h"
#include "platform/systemqueries.h"
#include "version.h"

#include <QCryptographicHash>
#include <QSettings>
#include <QSysInfo>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace zorta::platform {

namespace {

// Salts the machine identifier, so the identifier a provider sees cannot be matched with the
// machine's own one.
constexpr char kHwidSalt[] = "quill-box:";

QString deviceModel(const QString &root)
{
    const QString vendor = readFirstLine(root + QLatin1String("/sys/class/dmi/id/sys_vendor"));
    const QString product = readFirstLine(root + QLatin1String("/sys/class/dmi/id/product_name"));
    const QString model =
        (product.startsWith(vendor) ? product : vendor + u' ' + product).trimmed();
    return model.isEmpty() ? u"PC"_s : model;
}

QString newInstallId()
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArray::number(qint64(::getpid())));
    hash.addData(QSysInfo::bootUniqueId());
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

DeviceInfo deviceInfo(const DeviceSources &sources)
{
    DeviceInfo info;
    info.appVersion = QString::fromLatin1(kAppVersion);
    info.os = u"Linux"_s;
    info.osVersion = u"%1 (%2)"_s.arg(QSysInfo::prettyProductName(), QSysInfo::kernelVersion());
    info.model = deviceModel(sources.root);

    QString machineId = readFirstLine(sources.root + QLatin1String("/etc/machine-id"));
    if (machineId.isEmpty())
        machineId = readFirstLine(sources.root + QLatin1String("/var/lib/dbus/machine-id"));
    if (machineId.isEmpty())
        machineId = QString::fromLatin1(sources.platformMachineId);
    if (machineId.isEmpty() && sources.state)
        machineId = sources.state->value(u"installId"_s).toString();
    if (machineId.isEmpty()) {
        machineId = newInstallId();
        if (sources.state)
            sources.state->setValue(u"installId"_s, machineId);
    }

    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(kHwidSalt, sizeof(kHwidSalt) - 1));
    hash.addData(machineId.toUtf8());
    info.hwid = QString::fromLatin1(hash.result().toHex().left(32));
    return info;
}

DeviceInfo deviceInfo()
{
    return deviceInfo({QString(), QSysInfo::machineUniqueId(), stateSettings()});
}

} // namespace zorta::platform
