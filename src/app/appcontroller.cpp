#include "app/appcontroller.h"

#include "app/datadirectory.h"
#include "app/delaytester.h"
#include "app/localbackend.h"
#include "app/servicebackend.h"
#include "app/storewriter.h"
#include "app/trafficmonitor.h"
#include "platform/desktopproxy.h"
#include "platform/deviceinfo.h"
#include "platform/serviceunit.h"
#include "platform/systemevents.h"
#include "platform/systemqueries.h"
#include "update/updateinstaller.h"
#include "update/updater.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

QTimer *makeTimer(QObject *parent, int intervalMs, bool singleShot)
{
    auto *timer = new QTimer(parent);
    timer->setInterval(intervalMs);
    timer->setSingleShot(singleShot);
    return timer;
}

} // namespace

AppController::AppController(QObject *parent, const QString &coresDirectory)
    : AppController(
          [&coresDirectory] {
              AppControllerTuning tuning;
              tuning.coresDir = coresDirectory;
              return tuning;
          }(),
          parent)
{}

AppController::AppController(const AppControllerTuning &tuning, QObject *parent)
    : QObject(parent)
    , versionCancel(std::make_shared<std::atomic_bool>(false))
    , serviceUnitPaths(tuning.serviceUnit)
    , m_connectivityRetryPauseMs(tuning.connectivityRetryPauseMs)
    , m_storeRead(tuning.storeRead)
{
    dataDir = dataDirectory();
    coresDir = tuning.coresDir.isEmpty()
                   ? QDir(QCoreApplication::applicationDirPath()).filePath(u"cores"_s)
                   : tuning.coresDir;
    device = platform::deviceInfo();
    isRoot = platform::isRoot();

    trafficMonitor = new TrafficMonitor(this);
    connect(trafficMonitor, &TrafficMonitor::sample, this, &AppController::traffic);

    updater = new Updater(this);
    updater->proxyProvider = [this] { return appProxy(); };
    connect(updater, &Updater::logLine, this,
            [this](const QString &text) { appendLog(u"app"_s, text); });
    connect(updater, &Updater::finished, this, &AppController::onUpdateCheckFinished);

    updateInstaller = new UpdateInstaller(QDir(dataDir).filePath(u"updates"_s), this);
    updateInstaller->proxyProvider = [this] { return appProxy(); };
    // Connected before the program's entry point adds its restart handling to the same
    // signal, so the resume marker is on disk before the program restarts.
    connect(updateInstaller, &UpdateInstaller::quitRequested, this,
            &AppController::onUpdateQuitRequested);
    connect(updateInstaller, &UpdateInstaller::logLine, this,
            [this](const QString &text) { appendLog(u"app"_s, text); });

    const QString runDir = QDir(dataDir).filePath(u"run"_s);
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
    connect(saveTimer, &QTimer::timeout, this, &AppController::saveStoreInBackground);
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
    connect(systemEvents, &platform::SystemEvents::resumed, this, &AppController::onResumed);
    connect(systemEvents, &platform::SystemEvents::networkChanged, this,
            &AppController::onNetworkChanged);

    settingsTimer = makeTimer(this, 900, true);
    connect(settingsTimer, &QTimer::timeout, this, [this] {
        if (state == Connecting || state == Connected)
            connectSelected();
    });

    delayTester = new DelayTester(
        coresDir, runDir,
        [this](const QString &id, int port) { return buildProbeConfig(id, port); },
        tuning.delayTester, this);
    delayTester->interfaceProvider = [] { return platform::physicalInterfaceIfTunDefault(); };
    connect(delayTester, &DelayTester::result, this, &AppController::onProbeResult);
    connect(delayTester, &DelayTester::idle, this, &AppController::onTesterIdle);

    activeLatencyTimer = makeTimer(this, 10000, false);
    connect(activeLatencyTimer, &QTimer::timeout, this, &AppController::measureActiveLatency);
    subscriptionTimer = makeTimer(this, 600000, false);
    connect(subscriptionTimer, &QTimer::timeout, this, &AppController::autoRefreshSubscriptions);
    subscriptionTimer->start();

    loadStore();
    initLocalAuth();
    loadCoreVersions();

    QTimer::singleShot(1500, Qt::PreciseTimer, this, &AppController::onStartup);
    QTimer::singleShot(5000, Qt::CoarseTimer, this, &AppController::autoRefreshSubscriptions);
}

AppController::~AppController()
{
    // A change still waiting for its debounced save is not lost with the controller; the writer
    // finishes whatever it was handed before it goes.
    if (saveTimer->isActive())
        saveStoreInBackground();
    m_storeWriter.reset();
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
