#include "app/appcontroller.h"

#include "app/connectivityrequest.h"
#include "platform/systemqueries.h"

#include <QNetworkAccessManager>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

const QString kApp = u"app"_s;
constexpr int kCheckTimeoutMs = 6000;
// Restarts that follow each other within this time count towards the limit.
constexpr qint64 kRestartWindowMs = 600000;

} // namespace

void AppController::onResumed()
{
    if (state != Connected)
        return;
    appendLog(kApp, u"Компьютер вышел из сна — проверяем подключение"_s);
    checkConnectivity(1);
}

void AppController::onNetworkChanged()
{
    if (state != Connected)
        return;
    // Set only for an Xray tunnel, whose outbounds are bound to that interface: when the default
    // route has moved elsewhere, the connection cannot work and is restarted without a check.
    const QString was = connectionInfo.value(u"iface"_s).toString();
    if (!was.isEmpty()) {
        const QString now = platform::defaultRouteInterface();
        if (!now.isEmpty() && now != was) {
            restartConnection(
                u"Сменился сетевой адаптер (%1 → %2) — переподключаемся"_s.arg(was, now));
            return;
        }
    }
    checkConnectivity(1);
}

void AppController::checkConnectivity(int attempt)
{
    if (state != Connected) {
        connectivityCheckRunning = false;
        return;
    }
    if (attempt == 1) {
        if (connectivityCheckRunning)
            return;
        connectivityCheckRunning = true;
    }
    const int port = connectionInfo.value(u"mixedPort"_s).toInt();
    if (port <= 0) {
        connectivityCheckRunning = false;
        return;
    }
    // Through the connection's own local port, so the whole path through the core and the
    // server is tested.
    auto *manager = new QNetworkAccessManager(this);
    manager->setProxy(localProxy(port));
    QNetworkReply *reply = manager->head(connectivityRequest(kCheckTimeoutMs));
    const qint32 generation = probeGeneration;
    connect(reply, &QNetworkReply::finished, this,
            [=, this] { onConnectivityResult(reply, manager, generation, attempt); });
}

void AppController::onConnectivityResult(QNetworkReply *reply, QNetworkAccessManager *manager,
                                         qint32 generation, int attempt)
{
    reply->deleteLater();
    manager->deleteLater();
    if (generation != probeGeneration || state != Connected) {
        connectivityCheckRunning = false;
        return;
    }
    if (connectivityAnswered(reply)) {
        connectivityCheckRunning = false;
        connectivityRestarts = 0;
        return;
    }
    if (attempt == 1) {
        // The flag stays set through the pause, so events in between start no second check.
        QTimer::singleShot(m_connectivityRetryPauseMs, Qt::CoarseTimer, this, [this, generation] {
            if (generation == probeGeneration)
                checkConnectivity(2);
            else
                connectivityCheckRunning = false;
        });
        return;
    }

    connectivityCheckRunning = false;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint32 n = connectivityRestarts;
    if (n <= 0 || now - lastConnectivityRestart > kRestartWindowMs) {
        connectivityRestarts = 1;
    } else if (n == 1) {
        connectivityRestarts = 2;
    } else if (n == 2) {
        const QString text =
            u"Через VPN нет связи, переподключение не помогло — похоже, не отвечает сам сервер. "
            "Выберите другой сервер."_s;
        appendLog(kApp, text);
        Q_EMIT notice(text, true);
        connectivityRestarts = 3;
        return;
    } else {
        return;
    }
    lastConnectivityRestart = now;
    restartConnection(u"Нет связи через VPN после сна или смены сети — переподключаемся"_s);
}

} // namespace zorta
