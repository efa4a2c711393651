#include "ui/uisettings.h"

#include "records/records.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

#include <memory>

using namespace Qt::StringLiterals;

namespace zorta::ui {

namespace {

std::unique_ptr<QSettings> &settingsHolder()
{
    static std::unique_ptr<QSettings> holder;
    return holder;
}

void syncUiSettings()
{
    if (settingsHolder())
        settingsHolder()->sync();
}

} // namespace

QSettings *uiSettings()
{
    std::unique_ptr<QSettings> &holder = settingsHolder();
    if (holder)
        return holder.get();

    const QString dataDir = qEnvironmentVariable("ZORTA_DATA_DIR");
    if (!dataDir.isEmpty()) {
        holder =
            std::make_unique<QSettings>(QDir(dataDir).filePath(u"ui.ini"_s), QSettings::IniFormat);
    } else {
        holder = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                             ProductName, u"ui"_s);
    }
    // QSettings saves lazily from the event loop; a write right before quitting (window geometry
    // on close, the tray's notice dates) would otherwise never reach the file.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, &syncUiSettings);
        qAddPostRoutine(&syncUiSettings);
    }
    return holder.get();
}

} // namespace zorta::ui
