/*
 * Drives one connection from request to teardown. startConnection turns the selected profile into
 * a launch plan, checks the local ports and hands the core processes to a backend, either the
 * service or local cores. The outcome comes back through onBackendStarted, onBackendFailed or
 * onBackendStopped, which decide between connected, a timed retry, a restart and a final state.
 * The handlers share `state`, `backend` and the flags userStop, reconnecting, restartPending and
 * pendingServiceConnect. Connecting with a null `backend` means that no core has been started yet
 * and the controller is waiting for the retry timer or the service.
 */
#include "app/appcontroller.h"

#include "app/localbackend.h"
#include "app/logging.h"
#include "app/servicebackend.h"
#include "app/trafficmonitor.h"
#include "config/launchplan.h"
#include "config/unsupportedprofile.h"
#include "model/identifiers.h"
#include "platform/desktopproxy.h"
#include "platform/serviceunit.h"
#include "platform/systemqueries.h"
#include "records/corenames.h"
#include "runtime/coreexit.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>

#include <array>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

const QString kApp = u"app"_s;
const QString kWaitingForService = u"Ожидание службы Zorta VPN…"_s;

// Seconds before reconnect attempt n + 1; every attempt after these waits kLateRetrySeconds.
constexpr std::array<int, 4> kRetrySeconds{1, 2, 5, 15};
constexpr int kLateRetrySeconds = 30;
constexpr int kMaxReconnectAttempts = 12;
constexpr int kMaxTunInterfaceRetries = 2;

// Two ports the kernel hands out at the same time, so they always differ; both are free again
// by the time a core binds them (another program may take one in between, which then shows up
// as a core start failure).
std::pair<quint16, quint16> reserveServicePorts()
{
    // A failed listen is not tested here: serverPort() then returns 0, and startConnection treats
    // a 0 in either place as failure.
    QTcpServer first;
    QTcpServer second;
    first.listen(QHostAddress::LocalHost, 0);
    second.listen(QHostAddress::LocalHost, 0);
    return {first.serverPort(), second.serverPort()};
}

// Tries a real bind and gives the port back when `server` goes out of scope, so the answer holds
// only for that moment. The address has to match what the core will use: a port free on loopback
// can still be taken on another address.
bool canListen(int port, bool everyAddress)
{
    QTcpServer server;
    return server.listen(everyAddress ? QHostAddress(QHostAddress::Any)
                                      : QHostAddress(QHostAddress::LocalHost),
                         static_cast<quint16>(port));
}

} // namespace

// Stores the ports and the secret as given, even 0 or empty. buildProbeConfig passes such values
// and then resets the three fields, so that they count as absent.
LaunchEnvironment AppController::makeLaunchEnvironment(int clashPort, const QString &clashSecret,
                                                       int metricsPort) const
{
    LaunchEnvironment env;
    env.platform = platform::osKey();
    env.clashPort = clashPort;
    env.clashSecret = clashSecret;
    env.metricsPort = metricsPort;
    const QDir cores(coresDir);
    // Only rule sets found on disk are listed, so a missing file shows up as a missing key and not
    // as a bad path.
    for (const QString &tag : {CoreTag::GeoipRu, CoreTag::GeositeCategoryRu}) {
        const QString path = cores.filePath(tag + u".srs"_s);
        if (QFileInfo::exists(path))
            env.ruleSetFiles.insert(tag, path);
    }
    env.hasGeoDat = QFileInfo::exists(cores.filePath(u"geoip.dat"_s)) &&
                    QFileInfo::exists(cores.filePath(u"geosite.dat"_s));
    // Looks at the stored mode, not at a caller's changed copy, so latency probes built in TUN
    // mode get the interface too. Without a default route the field stays unset.
    if (settings.mode == ConnectionMode::Tun) {
        const QString iface = platform::defaultRouteInterface();
        if (!iface.isEmpty())
            env.outboundInterface = iface;
    }
    return env;
}

// Runs for a first attempt, a retry and a restart alike. `reconnecting` is left as the caller set
// it, because it decides below whether a busy port is fatal; exits that end the attempt for good
// clear it.
void AppController::startConnection()
{
    userStop = false;

    const Profile *found = profileById(selectedId);
    if (!found) {
        reconnecting = false;
        // A retry may find its profile deleted. Without this reset the state would stay Connecting
        // with nothing left to move it on.
        if (state == Connecting)
            setConnectionState(Disconnected, QString());
        Q_EMIT notice(u"Сначала добавьте сервер или подписку"_s, true);
        return;
    }
    // A copy, so that the fields used below stay valid whatever the receivers of the signals do to
    // the stored list.
    const Profile profile = *found;

    const auto [clashPort, metricsPort] = reserveServicePorts();
    if (clashPort == 0 || metricsPort == 0) {
        reconnecting = false;
        setConnectionState(Failed, u"Не удалось выделить локальные служебные порты"_s);
        return;
    }
    const QString secret = randomHex(16);
    const LaunchEnvironment env = makeLaunchEnvironment(clashPort, secret, metricsPort);

    LaunchPlan plan;
    try {
        plan = buildLaunchPlan(profile, effectiveSettings(), env);
    } catch (const UnsupportedProfile &error) {
        reconnecting = false;
        setConnectionState(Failed, error.message);
        return;
    }

    const bool serviceUp = serviceBackend->available();
    // A TUN plan needs the service or root. If the service is enabled but not up yet, the attempt
    // is parked; if it is not enabled, the user is asked for it through serviceRequired.
    if (plan.tun && !serviceUp && !isRoot) {
        if (platform::isServiceEnabled(serviceUnitPaths)) {
            pendingServiceConnect = true;
            // A watchdog already running is left alone, so a repeated attempt neither extends the
            // wait nor logs the message twice.
            if (!serviceWatchdog->isActive()) {
                serviceWatchdog->start();
                appendLog(kApp, kWaitingForService);
            }
            state = Connecting;
            statusText.clear();
            activeProfileId = profile.id;
            activeCore = coreName(plan.core);
            activeMode = ConnectionMode::Tun;
            Q_EMIT connectionChanged();
            return;
        }
        reconnecting = false;
        if (state == Failed || state == Connecting)
            setConnectionState(Disconnected, QString());
        Q_EMIT serviceRequired();
        return;
    }

    const AppSettings effective = effectiveSettings();
    // effectiveSettings() can switch LAN access off although the user turned it on; the connection
    // goes ahead and the log tells why.
    if (settings.allowLan && !effective.allowLan) {
        appendLog(kApp, u"Доступ из локальной сети не включён: в режиме «Только "
                        "браузер» для него нужен свой логин и пароль локального "
                        "порта"_s);
    }

    // Fatal on a first attempt, but while reconnecting it uses up one attempt and is tried again
    // after the next delay.
    if (!canListen(effective.mixedPort, effective.allowLan)) {
        const QString message =
            u"Порт %1 занят другой программой — измените его в настройках"_s.arg(
                effective.mixedPort);
        retryOrFail(reconnecting, message);
        return;
    }

    QList<CoreProcessSpec> processes;
    for (const LaunchItem &item : std::as_const(plan.items)) {
        CoreProcessSpec spec;
        spec.core = item.core;
        spec.role = item.role;
        spec.config = item.config;
        // The port whose opening marks the process as ready: the front process is watched on the
        // Clash port, the others on the mixed port.
        spec.readyPort = item.role == u"front" ? clashPort : plan.mixedPort;
        processes.append(spec);
    }

    const QString iface = plan.core == CoreXray && plan.tun && env.outboundInterface
                              ? *env.outboundInterface
                              : QString();
    // Everything needed to pick the connection up again. The tag goes to the backend with the
    // processes, and onServiceAdopted rebuilds the controller's fields from the same keys, so a
    // key renamed here must be renamed there and in the readers of connectionInfo.
    const QJsonObject tag{
        {u"profileId"_s, profile.id},
        {u"core"_s, coreName(plan.core)},
        {u"mode"_s, plan.tun ? ConnectionMode::Tun : ConnectionMode::Proxy},
        {u"mixedPort"_s, plan.mixedPort},
        {u"stats"_s, plan.core == CoreSingBox ? u"clash"_s : u"xray"_s},
        {u"clashPort"_s, clashPort},
        {u"clashSecret"_s, secret},
        {u"metricsPort"_s, metricsPort},
        {u"iface"_s, iface},
        {u"since"_s, QDateTime::currentMSecsSinceEpoch()},
    };
    connectionInfo = tag;
    realityNoticeShown = false;

    // A running service is preferred in proxy mode too, not just for TUN.
    backend =
        serviceUp ? static_cast<Backend *>(serviceBackend) : static_cast<Backend *>(localBackend);
    // State and active fields are set before backend->start(), because onBackendStarted ignores a
    // start unless the state is Connecting and reads activeMode and connectionInfo.
    state = Connecting;
    statusText.clear();
    activeProfileId = profile.id;
    activeCore = coreName(plan.core);
    activeMode = plan.tun ? ConnectionMode::Tun : ConnectionMode::Proxy;
    Q_EMIT connectionChanged();

    QString modeText;
    if (plan.tun) {
        modeText = u"TUN (%1, MTU %2)"_s.arg(effective.tunStack).arg(effective.tunMtu);
        if (!iface.isEmpty())
            modeText += u" · адаптер %1"_s.arg(iface);
    } else {
        modeText = u"системный прокси"_s;
    }
    appendLog(kApp, u"Подключение: %1 · ядро %2 · %3%4"_s.arg(profile.name, activeCore, modeText,
                                                              serviceUp ? u" · через службу"_s
                                                                        : QString()));

    qCInfo(lcApp).noquote() << "connecting:" << activeCore << activeMode << "mode,"
                            << (serviceUp ? "through the service" : "local cores");
    backend->start(processes, tag);
}

// Both resting states wipe what describes the connection. Timers, `backend` and the retry flags
// are left to the caller. `state` is assigned first because resetActiveLatency looks at it to
// decide whether to schedule a new measurement.
void AppController::setConnectionState(qint32 newState, const QString &text)
{
    state = newState;
    statusText = text;
    if (newState == Disconnected || newState == Failed) {
        activeProfileId.clear();
        activeCore.clear();
        activeMode.clear();
        connectionInfo = QJsonObject();
        since = QDateTime();
        connectivityCheckRunning = false;
    }
    if (newState != Connected)
        resetActiveLatency();
    Q_EMIT connectionChanged();
}

// Cancels both kinds of waiting together with their flags. It does not touch `state`, so a caller
// in Connecting must set a new state or start again, or the connection would hang there.
void AppController::stopRetryTimers()
{
    reconnectTimer->stop();
    serviceWatchdog->stop();
    pendingServiceConnect = false;
    reconnecting = false;
    tunRetryPending = false;
}

// While Disconnecting neither branch applies and the click is ignored.
void AppController::toggleConnection()
{
    if (state == Connecting || state == Connected)
        stopConnection();
    else if (state == Disconnected || state == Failed)
        connectSelected();
}

// A fresh request: it clears the counts of earlier attempts and connectivity restarts, then acts
// by state. With a core running or stopping, it only leaves restartPending for onBackendStopped,
// since the old core must let go of its port first.
void AppController::connectSelected()
{
    tunRetryPending = false;
    connectivityRestarts = 0;
    if ((state == Connecting && backend) || state == Connected) {
        restartPending = true;
        stopConnection();
        return;
    }
    if (state == Disconnecting) {
        restartPending = true;
        return;
    }
    // Connecting without a backend is just a wait, so it is cancelled and the attempt made at
    // once.
    if (state == Connecting)
        stopRetryTimers();
    reconnectAttempts = 0;
    startConnection();
}

void AppController::stopConnection()
{
    userStop = true;
    reconnectAttempts = 0;
    stableTimer->stop();
    // No core was started, so no stop report would ever arrive; the change to Disconnected is made
    // here.
    if (state == Connecting && !backend) {
        stopRetryTimers();
        setConnectionState(Disconnected, QString());
        return;
    }
    stopRetryTimers();
    if (backend && (state == Connecting || state == Connected)) {
        // Set before resetActiveLatency, which would otherwise schedule another measurement.
        // onBackendStopped completes the change to Disconnected.
        state = Disconnecting;
        resetActiveLatency();
        Q_EMIT connectionChanged();
        backend->stop();
    } else if (state == Failed) {
        setConnectionState(Disconnected, QString());
    }
}

void AppController::selectProfile(const QString &id)
{
    if (!profileById(id) || id == selectedId)
        return;
    selectedId = id;
    scheduleSave();
    Q_EMIT profilesChanged();
    // Compared with the profile in use, not the previous selection: choosing the connected server
    // again does not restart it.
    if ((state == Connecting || state == Connected) && id != activeProfileId)
        connectSelected();
}

void AppController::onBackendStarted()
{
    // A start reported after the user has already asked to stop is dropped.
    if (state != Connecting)
        return;
    if (activeMode == ConnectionMode::Proxy) {
        const int port = connectionInfo.value(u"mixedPort"_s).toInt();
        // A failure here does not end the connection: the local port works, and the user is told
        // to enter it by hand.
        proxyApplied = platform::applySystemProxy(port);
        if (!proxyApplied) {
            const QString text = u"Не удалось включить системный прокси — укажите в "
                                 "браузере прокси 127.0.0.1:%1"_s.arg(port);
            appendLog(kApp, text);
            Q_EMIT notice(text, true);
        }
    }
    if (reconnecting) {
        reconnecting = false;
        appendLog(kApp, u"Подключение восстановлено"_s);
    }
    tunRetryPending = false;
    stableTimer->start();
    // Set only when a local core serves the proxy; with the service as backend it stays false.
    platform::setSystemProxyApplied(proxyApplied && backend == localBackend);
    since = QDateTime::currentDateTime();
    connectivityCheckRunning = false;
    // Must come before resetActiveLatency, which schedules the first measurement only in
    // Connected.
    state = Connected;
    startTrafficMonitor(connectionInfo);
    resetActiveLatency();
    Q_EMIT connectionChanged();
    qCInfo(lcApp) << "connected";
    appendLog(kApp, u"Подключено"_s);
}

void AppController::startTrafficMonitor(const QJsonObject &info)
{
    if (info.value(u"stats"_s).toString() == u"clash") {
        trafficMonitor->startSingbox(info.value(u"clashPort"_s).toInt(),
                                     info.value(u"clashSecret"_s).toString());
    } else {
        trafficMonitor->startXray(info.value(u"metricsPort"_s).toInt());
    }
}

// An established or reconnecting connection is retried unless the user stopped it. A first attempt
// is retried only for a TUN interface error, and any other error ends it at once.
void AppController::onBackendFailed(const QString &error)
{
    const bool tunError = isTunInterfaceError(error);
    bool retry = false;
    if (state == Connected) {
        retry = !userStop;
    } else if (reconnecting && !tunRetryPending) {
        retry = !userStop;
    } else if (tunError) {
        // With the counter at 0, the first and second TUN errors are retried (0 < 2, 1 < 2) and
        // the third gives up (2 < 2 is false). tunRetryPending keeps these retries under this
        // small limit, although scheduleReconnect sets `reconnecting`.
        retry = !userStop && tunInterfaceRetries < kMaxTunInterfaceRetries;
        if (!userStop)
            ++tunInterfaceRetries;
        tunRetryPending = retry;
    }

    releaseBackend();
    // The retry or the Failed state now takes over; a leftover flag would start a connection after
    // some later stop.
    restartPending = false;

    const QString message = error.isEmpty() ? u"Не удалось подключиться"_s : error;
    qCInfo(lcApp) << "connection failed," << (retry ? "retrying" : "giving up");
    Q_EMIT traffic(0, 0, 0, 0);
    retryOrFail(retry, message);
}

// Common teardown for failure and stop. It leaves `state` alone, so callers can still see what the
// connection was doing.
void AppController::releaseBackend()
{
    trafficMonitor->stop();
    stableTimer->stop();
    platform::setSystemProxyApplied(false);
    platform::restoreSystemProxy();
    proxyApplied = false;
    backend = nullptr;
}

void AppController::onBackendStopped()
{
    releaseBackend();

    // Nobody asked for this stop, so it is handled as a lost connection. If the attempts are used
    // up, it falls through to Disconnected, not Failed.
    if (!userStop && !restartPending && state == Connected) {
        if (scheduleReconnect(u"подключение остановлено службой"_s)) {
            Q_EMIT traffic(0, 0, 0, 0);
            return;
        }
    }
    setConnectionState(Disconnected, QString());
    qCInfo(lcApp) << "disconnected";
    Q_EMIT traffic(0, 0, 0, 0);
    appendLog(kApp, u"Отключено"_s);
    if (restartPending) {
        // Cleared before the start, so the next stop does not restart again. `reconnecting`
        // survives setConnectionState, so after restartConnection a failed start is still retried.
        restartPending = false;
        startConnection();
    }
}

void AppController::retryOrFail(bool retry, const QString &message)
{
    if (retry && scheduleReconnect(message))
        return;
    reconnecting = false;
    setConnectionState(Failed, message);
}

// Returns false and changes nothing when the limit is reached or the selected profile is gone.
// Starting from 0, attempts 1 to 4 wait 1, 2, 5 and 15 and attempts 5 to 12 wait 30 each, 263 in
// total; the next call is refused.
bool AppController::scheduleReconnect(const QString &reason)
{
    if (reconnectAttempts >= kMaxReconnectAttempts || !profileById(selectedId))
        return false;
    const int delay = reconnectAttempts < int(kRetrySeconds.size())
                          ? kRetrySeconds.at(reconnectAttempts)
                          : kLateRetrySeconds;
    reconnecting = true;
    ++reconnectAttempts;
    connectivityCheckRunning = false;
    // onRetryTimer starts only with a null backend in Connecting, so both are set before the timer
    // runs.
    backend = nullptr;
    state = Connecting;
    statusText = reason;
    resetActiveLatency();
    reconnectTimer->start(delay * reconnectUnitMs);
    qCInfo(lcApp) << "reconnect attempt" << reconnectAttempts << "in" << delay << "s";
    appendLog(kApp, u"Соединение прервано: %1 — переподключение через %2 с (попытка %3)"_s.arg(
                        reason, QString::number(delay), QString::number(reconnectAttempts)));
    Q_EMIT connectionChanged();
    return true;
}

void AppController::onRetryTimer()
{
    if (reconnecting && state == Connecting && !backend)
        startConnection();
}

void AppController::onServiceTimeout()
{
    if (!pendingServiceConnect || backend || state != Connecting)
        return;
    // During a reconnect, a silent service costs one attempt and the wait begins anew; on a first
    // connection it is final.
    const bool wasReconnecting = reconnecting;
    pendingServiceConnect = false;
    const QString message = u"Служба Zorta VPN не отвечает — перезапустите "
                            "компьютер или переустановите службу в настройках"_s;
    retryOrFail(wasReconnecting, message);
}

void AppController::onServiceAvailabilityChanged()
{
    if (serviceBackend->available()) {
        serviceInstalled = true;
    } else {
        // A service that has gone cannot report the failure itself, so it is raised here and
        // follows the usual retry rules.
        if (backend == serviceBackend && state != Disconnected)
            onBackendFailed(u"Служба Zorta VPN остановлена"_s);
        serviceInstalled =
            serviceBackend->available() || platform::isServiceEnabled(serviceUnitPaths);
    }
    Q_EMIT serviceChanged();

    if (serviceBackend->available() && pendingServiceConnect) {
        pendingServiceConnect = false;
        serviceWatchdog->stop();
        // From a resting state this counts as a new request with fresh counters; a waiting attempt
        // goes on with the counts it has.
        if (state == Disconnected || state == Failed)
            connectSelected();
        else if (state == Connecting && !backend)
            startConnection();
    }
}

// Takes over a connection the service already runs, only while idle, so that it cannot replace one
// being made here. No core is started; the fields come from the tag that startConnection wrote.
void AppController::onServiceAdopted(const QJsonObject &tag)
{
    if (backend || (state != Disconnected && state != Failed))
        return;
    const QString id = tag.value(u"profileId"_s).toString();
    if (id.isEmpty())
        return;
    backend = serviceBackend;
    connectionInfo = tag;
    activeProfileId = id;
    activeCore = tag.value(u"core"_s).toString();
    activeMode = tag.value(u"mode"_s).toString();
    // JSON numbers are doubles, which hold a millisecond timestamp exactly.
    since = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(tag.value(u"since"_s).toDouble()));
    state = Connected;
    statusText.clear();
    if (activeMode == ConnectionMode::Proxy)
        proxyApplied = platform::applySystemProxy(tag.value(u"mixedPort"_s).toInt());
    startTrafficMonitor(tag);
    resetActiveLatency();
    Q_EMIT connectionChanged();
    qCInfo(lcApp).noquote() << "adopted the service's running" << activeCore << "connection";
    appendLog(kApp, u"Подключение продолжается (его держит служба)"_s);
}

// Restart on the program's own account: stop, then onBackendStopped sees restartPending and starts
// again. Unlike connectSelected it keeps connectivityRestarts, so the limit in
// onConnectivityResult still works. With `reconnecting` set, a failure on the way is retried.
void AppController::restartConnection(const QString &reason)
{
    if (state != Connected || !backend)
        return;
    appendLog(kApp, reason);
    restartPending = true;
    userStop = false;
    reconnecting = true;
    state = Disconnecting;
    resetActiveLatency();
    Q_EMIT connectionChanged();
    backend->stop();
}

QString AppController::reconnectStatusText() const
{
    if (state != Connecting || backend)
        return QString();
    if (pendingServiceConnect)
        return kWaitingForService;
    if (reconnecting && reconnectTimer->isActive()) {
        return u"Повтор через %1 с"_s.arg(retryCountdownSeconds(reconnectTimer->remainingTime()));
    }
    return QString();
}

// Rounds up, so the countdown never shows 0: 1001 ms gives 2, 2000 gives 2, 2001 gives 3. The -1
// of an inactive timer gives 1.
int AppController::retryCountdownSeconds(int remainingMs)
{
    return remainingMs <= 1000 ? 1 : (remainingMs + 999) / 1000;
}

} // namespace zorta
