#include "app/appcontroller.h"

#include "platform/desktopproxy.h"
#include "platform/statefile.h"
#include "update/updater.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

const QString kApp = u"app"_s;
const QString kResumeMarker = u"resume-after-update"_s;
// A marker younger than this means the update restarted the program in the middle of a
// connection.
constexpr quint64 kResumeMarkerFreshMs = 900000;

} // namespace

void AppController::onStartup()
{
    // A desktop proxy left pointing at a core of an earlier run that no longer runs. A connection
    // being made or adopted from the service by now keeps it.
    if (state == Disconnected && platform::isSystemProxyOurs()) {
        platform::restoreSystemProxy();
        appendLog(kApp, u"Убран системный прокси, оставшийся от прошлого запуска"_s);
    }

    QFile marker(QDir(dataDir).filePath(kResumeMarker));
    if (marker.open(QIODevice::ReadOnly)) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 written = marker.readAll().trimmed().toLongLong();
        marker.close();
        marker.remove();
        // Unsigned, so a time in the future is as stale as an old one.
        if (static_cast<quint64>(now) - static_cast<quint64>(written) < kResumeMarkerFreshMs) {
            appendLog(kApp, u"Подключение было активно перед обновлением — "
                            "подключаемся снова"_s);
            if (state == Disconnected && profileById(selectedId))
                connectSelected();
            return;
        }
    }

    if (settings.autoConnect && state == Disconnected && profileById(selectedId))
        connectSelected();
}

void AppController::onUpdateQuitRequested()
{
    if (state != Connecting && state != Connected)
        return;
    QFile marker(QDir(dataDir).filePath(kResumeMarker));
    if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate))
        marker.write(QByteArray::number(QDateTime::currentMSecsSinceEpoch()));
}

void AppController::onUpdateCheckFinished(bool manual)
{
    if (manual)
        Q_EMIT notice(updater->statusText(), updater->status() == 4);
}

} // namespace zorta
