#include "app/appcontroller.h"

#include "app/delaytester.h"
#include "app/localbackend.h"
#include "app/servicebackend.h"
#include "app/trafficmonitor.h"
#include "config/launchplan.h"
#include "config/unsupportedprofile.h"
#include "platform/desktopproxy.h"
#include "platform/deviceinfo.h"
#include "platform/serviceunit.h"
#include "platform/systemevents.h"
#include "platform/systemqueries.h"
#include "update/updateinstaller.h"
#include "update/updater.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QThread>

namespace zorta {

namespace {

QString dataDirectory()
{
    const QString fromEnvironment = qEnvironmentVariable("ZORTA_DATA_DIR");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QTimer *makeTimer(QObject *parent, int intervalMs, bool singleShot)
{
    auto *timer = new QTimer(parent);
    timer->setInterval(intervalMs);
    timer->setSingleShot(singleShot);
    return timer;
}

} // namespace

AppController::AppController(QObject *parent, const QString &coresDirectory)
    : QObject(parent)
    , versionCancel(std::make_shared<std::atomic_bool>(false))
{
    dataDir = dataDirectory();
    QDir().mkpath(dataDir);
    coresDir = coresDirectory.isEmpty()
                   ? QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("cores"))
                   : coresDirectory;
    device = platform::deviceInfo();
    isRoot = platform::isRoot();

    trafficMonitor = new TrafficMonitor(this);
    connect(trafficMonitor, &TrafficMonitor::sample, this, &AppController::traffic);

    updater = new Updater(this);
    updater->proxyProvider = [this] { return appProxy(); };
    connect(updater, &Updater::logLine, this,
            [this](const QString &text) { appendLog(QStringLiteral("app"), text); });
    connect(updater, &Updater::finished, this, &AppController::onUpdateCheckFinished);

    updateInstaller = new UpdateInstaller(QDir(dataDir).filePath(QStringLiteral("updates")), this);
    updateInstaller->proxyProvider = [this] { return appProxy(); };
    // Connected before the program's entry point adds its restart handling to the same
    // signal, so the resume marker is on disk before the program restarts.
    connect(updateInstaller, &UpdateInstaller::quitRequested, this,
            &AppController::onUpdateQuitRequested);
    connect(updateInstaller, &UpdateInstaller::logLine, this,
            [this](const QString &text) { appendLog(QStringLiteral("app"), text); });

    const QString runDir = QDir(dataDir).filePath(QStringLiteral("run"));
    localBackend = new LocalBackend(coresDir, runDir, this);
    serviceBackend = new ServiceBackend(this);
    for (Backend *each :
         {static_cast<Backend *>(localBackend), static_cast<Backend *>(serviceBackend)}) {
        // A late report of the backend that no longer runs the connection changes nothing;
        // its log lines still count.
        connect(each, &Backend::started, this, [this, each] {
            if (each == backend)
                onBackendStarted();
        });
        connect(each, &Backend::failed, this, [this, each](const QString &error) {
            if (each == backend)
                onBackendFailed(error);
        });
        connect(each, &Backend::stopped, this, [this, each] {
            if (each == backend)
                onBackendStopped();
        });
        connect(each, &Backend::logLine, this, &AppController::appendLog);
    }
    connect(serviceBackend, &ServiceBackend::availabilityChanged, this,
            &AppController::onServiceAvailabilityChanged);
    connect(serviceBackend, &ServiceBackend::adopted, this, &AppController::onServiceAdopted);

    saveTimer = makeTimer(this, 400, true);
    connect(saveTimer, &QTimer::timeout, this, &AppController::saveStore);
    reconnectTimer = makeTimer(this, 0, true);
    // Precise, so the countdown under the state starts at the back-off's own seconds: a coarse
    // timer may be set up to 5 % late and would show "2 с" for a one-second wait.
    reconnectTimer->setTimerType(Qt::PreciseTimer);
    connect(reconnectTimer, &QTimer::timeout, this, &AppController::onRetryTimer);
    stableTimer = makeTimer(this, 60000, true);
    connect(stableTimer, &QTimer::timeout, this, [this] {
        reconnectAttempts = 0;
        tunInterfaceRetries = 0;
    });
    serviceWatchdog = makeTimer(this, 15000, true);
    connect(serviceWatchdog, &QTimer::timeout, this, &AppController::onServiceTimeout);

    serviceInstalled = platform::isServiceEnabled(serviceUnitPaths);

    systemEvents = new platform::SystemEvents(this);

    settingsTimer = makeTimer(this, 900, true);
    connect(settingsTimer, &QTimer::timeout, this, [this] {
        if (state == Connecting || state == Connected)
            connectSelected();
    });

    delayTester = new DelayTester(
        coresDir, runDir,
        [this](const QString &id, int port) { return buildProbeConfig(id, port); }, this);
    delayTester->interfaceProvider = [] { return platform::physicalInterfaceIfTunDefault(); };

    activeLatencyTimer = makeTimer(this, 10000, false);
    subscriptionTimer = makeTimer(this, 600000, false);
    connect(subscriptionTimer, &QTimer::timeout, this, &AppController::autoRefreshSubscriptions);
    subscriptionTimer->start();

    loadStore();
    initLocalAuth();

    QTimer::singleShot(5000, Qt::CoarseTimer, this, &AppController::autoRefreshSubscriptions);
}

AppController::~AppController()
{
    versionCancel->exchange(true);
    if (versionThread) {
        versionThread->wait();
        delete versionThread;
        versionThread = nullptr;
    }
}

void AppController::shutdown()
{
    restartPending = false;
    userStop = true;
    stopRetryTimers();
    if (backend && state != Disconnected) {
        backend->stop();
        serviceBackend->flush();
    }
    trafficMonitor->stop();
    delayTester->cancelAll();
    platform::restoreSystemProxy();
    saveStore();
}

} // namespace zorta

namespace zorta {

ProbeConfig AppController::buildProbeConfig(const QString &id, int port)
{
    ProbeConfig probe;
    const Profile *profile = profileById(id);
    if (!profile)
        return probe;
    // The user's core, DNS, IPv6 and TUN choices, but a bare local proxy on the probe's port
    // without rules, login or statistics.
    AppSettings s = settings;
    s.mode = ConnectionMode::Proxy;
    s.mixedPort = port;
    s.allowLan = false;
    s.routing = RoutingMode::Global;
    s.rulesDirect.clear();
    s.rulesProxy.clear();
    s.rulesBlock.clear();
    s.appMode = AppRoutingMode::All;
    s.apps.clear();
    s.proxyUser.clear();
    s.proxyPass.clear();
    s.logLevel = LogLevel::Error;
    LaunchEnvironment env = makeLaunchEnvironment(0, QString(), 0);
    env.clashPort.reset();
    env.clashSecret.reset();
    env.metricsPort.reset();
    LaunchPlan plan;
    try {
        plan = buildLaunchPlan(*profile, s, env);
    } catch (const UnsupportedProfile &) {
        return probe;
    }
    if (plan.items.size() != 1)
        return probe;
    probe.ok = true;
    probe.spec.core = plan.items.first().core;
    probe.spec.role = QStringLiteral("main");
    probe.spec.config = plan.items.first().config;
    probe.spec.readyPort = 0;
    return probe;
}

void AppController::onUpdateQuitRequested()
{
    if (state != Connecting && state != Connected)
        return;
    QFile marker(QDir(dataDir).filePath(QStringLiteral("resume-after-update")));
    if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate))
        marker.write(QByteArray::number(QDateTime::currentMSecsSinceEpoch()));
}

void AppController::onUpdateCheckFinished(bool manual)
{
    if (manual)
        Q_EMIT notice(updater->statusText(), updater->status() == 4);
}

void AppController::resetActiveLatency()
{
    ++probeGeneration;
    activeLatencyBusy = false;
    activeLatencyTimer->stop();
    if (activeLatencyManager) {
        activeLatencyManager->deleteLater();
        activeLatencyManager = nullptr;
    }
    if (activeLatency != LatencyNone) {
        activeLatency = LatencyNone;
        Q_EMIT activeLatencyChanged(LatencyNone);
    }
}

} // namespace zorta
