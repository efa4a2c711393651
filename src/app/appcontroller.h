#pragma once

// The desktop program's application logic: the stored model and its file, the connection state
// machine over the two backends, subscription fetching and import, latency tests, traffic
// figures, the log and control of the privileged service. One instance per program; the window,
// pages and tray read its public members and call its operations, and hear of changes only
// through its signals. Everything runs on the main thread, except the writing of the store file
// after changes (storewriter.h).

#include "app/delaytester.h"
#include "app/latencyvalue.h"
#include "config/importparser.h"
#include "config/launchenvironment.h"
#include "platform/serviceunit.h"
#include "records/appsettings.h"
#include "records/deviceinfo.h"
#include "records/records.h"
#include "records/subscription.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QThread;

namespace zorta {
class StoreRead;
}

namespace zorta {

class Backend;
class LocalBackend;
class StoreWriter;
struct StoreSnapshot;
class ServiceBackend;
class TrafficMonitor;
class UpdateInstaller;
class Updater;
namespace platform {
class SystemEvents;
}

enum ConnectionState : qint32 {
    Disconnected = 0,
    Connecting = 1,
    Connected = 2,
    Disconnecting = 3,
    Failed = 4,
};

// Where the controller finds its cores and the system tools, and the latency tester's limits. The
// defaults are the program's; tests point them at prepared directories and shorten the limits.
struct AppControllerTuning
{
    QString coresDir; // empty: the "cores" directory next to the program
    DelayTesterTuning delayTester;
    platform::ServiceUnitPaths serviceUnit; // the initial serviceUnitPaths
    int connectivityRetryPauseMs = 2000;    // between the two attempts of a connectivity check
    // A read of the store begun before the controller was made; taken when it is of the
    // controller's own store and the file is unchanged since. Must outlive the construction.
    StoreRead *storeRead = nullptr;
};

class AppController : public QObject
{
    Q_OBJECT

public:
    // coresDir: where the cores are; empty for the "cores" directory next to the program (tests
    // name a directory of their own).
    explicit AppController(QObject *parent = nullptr, const QString &coresDir = QString());
    explicit AppController(const AppControllerTuning &tuning, QObject *parent = nullptr);
    ~AppController() override;

    // Connected to the application's about-to-quit signal by the program's entry point.
    void shutdown();

    // Store (the GUI reads these lists directly and never writes them).
    const Profile *profileById(const QString &id);
    const Subscription *subscriptionById(const QString &id) const;
    Subscription *findSubscription(const QString &id);
    void renameSubscription(const QString &id, const QString &name);
    void removeProfile(const QString &id);
    void removeSubscription(const QString &id);
    void scheduleSave();
    void loadStore();
    // Writes "store.dat" and returns once it is written (the shutdown's save). The debounced save
    // after changes writes on a thread of its own instead and returns at once.
    void saveStore();

    // Settings and the program's own proxy.
    void updateSettings(const QJsonObject &patch);
    AppSettings effectiveSettings() const;
    void initLocalAuth();
    QNetworkProxy localProxy(int port) const;
    QNetworkProxy appProxy() const;

    // Log.
    void appendLog(const QString &source, const QString &text);
    void clearLog();

    // Connection.
    void toggleConnection();
    void connectSelected();
    void stopConnection();
    void selectProfile(const QString &id);
    QString reconnectStatusText() const;
    // Whole seconds shown for a reconnect that is remainingMs away: never 0, rounded up.
    static int retryCountdownSeconds(int remainingMs);
    void startConnection();
    LaunchEnvironment makeLaunchEnvironment(int clashPort, const QString &clashSecret,
                                            int metricsPort) const;
    void restartConnection(const QString &reason);

    // Latency tests of server lists and of the running connection.
    void resetActiveLatency();
    void pingProfiles(const QStringList &ids);
    void pingAll();
    void pingAllAndSelectFastest();
    void selectFastest();
    bool isPinging() const;
    bool canMeasureLatency(const Profile &profile, const QString &physicalInterface) const;
    void setLatencyMonitoring(bool visible);
    void measureActiveLatency();

    // Checks of a running connection after resume and network changes.
    void onResumed();
    void onNetworkChanged();
    void checkConnectivity(int attempt);

    // The privileged service and the core versions.
    void enableService();
    void enableServiceAndConnect();
    void disableService();
    bool serviceState() const;
    QString serviceVersion() const;
    QString coreVersion(CoreKind kind);

    // Start-up tasks, 1500 ms after construction.
    void onStartup();

    // Members, in the order of the model; the GUI reads the documented ones directly.
    QList<Profile> profiles;
    QHash<QString, qsizetype> profileIndex;
    bool profileIndexValid = false;
    QList<Subscription> subscriptions;
    AppSettings settings;
    bool localAuthInit = false;
    bool localAuthAuto = false;
    DeviceInfo device;
    QString selectedId;
    qint32 state = Disconnected;
    QString activeProfileId;
    QString activeCore;
    QString activeMode;
    QString statusText;
    QDateTime since;
    QJsonObject connectionInfo;
    bool restartPending = false;
    bool proxyApplied = false;
    bool realityNoticeShown = false;
    bool pendingServiceConnect = false;
    bool userStop = false;
    bool reconnecting = false;
    qint32 reconnectAttempts = 0;
    bool connectivityCheckRunning = false;
    qint32 connectivityRestarts = 0;
    qint32 tunInterfaceRetries = 0;
    bool tunRetryPending = false;
    qint64 lastConnectivityRestart = 0;
    bool serviceInstalled = false;
    qint32 serviceBusy = 0;
    QTimer *reconnectTimer = nullptr;
    QTimer *stableTimer = nullptr;
    QTimer *serviceWatchdog = nullptr;
    platform::SystemEvents *systemEvents = nullptr;
    bool selectFastestWhenIdle = false;
    LocalBackend *localBackend = nullptr;
    ServiceBackend *serviceBackend = nullptr;
    Backend *backend = nullptr;
    TrafficMonitor *trafficMonitor = nullptr;
    Updater *updater = nullptr;
    UpdateInstaller *updateInstaller = nullptr;
    QTimer *saveTimer = nullptr;
    QTimer *subscriptionTimer = nullptr;
    QTimer *settingsTimer = nullptr;
    QHash<QString, qint32> latencies;
    DelayTester *delayTester = nullptr;
    QNetworkAccessManager *activeLatencyManager = nullptr;
    QTimer *activeLatencyTimer = nullptr;
    qint32 activeLatency = LatencyNone;
    qint32 probeGeneration = 0;
    bool activeLatencyBusy = false;
    bool latencyMonitoring = false;
    QSet<QString> fetchingSubscriptions;
    QStringList logLines;
    QString coresDir;
    QString dataDir;
    bool isRoot = false;
    QHash<CoreKind, QString> coreVersions;
    QThread *versionThread = nullptr;
    std::shared_ptr<std::atomic_bool> versionCancel;

    // One back-off second, in milliseconds; tests shorten it to walk the schedule quickly.
    int reconnectUnitMs = 1000;
    // Where the service unit's enablement is looked for when deciding whether to wait for the
    // service; tests point it at a marker of their own.
    platform::ServiceUnitPaths serviceUnitPaths;

Q_SIGNALS:
    void profilesChanged();
    void subscriptionsChanged();
    void settingsChanged();
    void connectionChanged();
    void serviceChanged();
    void latencyChanged(const QString &id);
    void activeLatencyChanged(int ms);
    void pingingChanged();
    void traffic(qint64 up, qint64 down, qint64 totalUp, qint64 totalDown);
    void logAdded(const QString &line);
    void notice(const QString &text, bool isError);
    void serviceRequired();

private:
    QString storePath() const;
    StoreSnapshot storeSnapshot() const;
    // Hands the model to the store's writing thread: the save timer's slot.
    void saveStoreInBackground();
    // Right before the profile list is changed in place: the store's writing thread lets go of
    // the list it may share, so that the change does not copy tens of thousands of servers first.
    // The save scheduled after the change writes it.
    void unshareProfiles();
    // After servers left the list: the latency tests still waiting for them are dropped.
    void dropRemovedFromLatencyQueue();

    void setConnectionState(qint32 newState, const QString &text);
    void stopRetryTimers();
    bool scheduleReconnect(const QString &reason);
    // Another attempt when retry is set and attempts are left, else the end as Failed with message.
    void retryOrFail(bool retry, const QString &message);
    void startTrafficMonitor(const QJsonObject &info);
    // Whichever way the backend's cores ended: no traffic figures, no stability timer, the
    // desktop's own proxy settings back and no backend in use.
    void releaseBackend();
    void onBackendStarted();
    void onBackendFailed(const QString &error);
    void onBackendStopped();
    void onRetryTimer();
    void onServiceTimeout();
    void onServiceAvailabilityChanged();
    void onServiceAdopted(const QJsonObject &tag);
    ProbeConfig buildProbeConfig(const QString &id, int port);
    // Marks and queues the profiles profileAt gives for 0..count-1 (null: skipped), as
    // pingProfiles describes.
    void queueLatencyTests(qsizetype count,
                           const std::function<const Profile *(qsizetype)> &profileAt);
    void onUpdateQuitRequested();
    void onUpdateCheckFinished(bool manual);
    void onProbeResult(const QString &id, int ms);
    void onTesterIdle();
    void probeActiveLatency(qint32 generation, int left, int best);
    void onConnectivityResult(QNetworkReply *reply, QNetworkAccessManager *manager,
                              qint32 generation, int attempt);
    void runServiceCommand(bool install, bool connectAfter);
    void onServiceCommandDone(bool install, int code);
    void loadCoreVersions();

    int m_connectivityRetryPauseMs = 2000;

    // Set when "store.dat" exists but could neither be read nor set aside: saving over it would
    // replace the user's servers with an empty list, so the file is left alone for this run.
    bool m_storeLocked = false;
    // Made with the first save.
    std::unique_ptr<StoreWriter> m_storeWriter;
    StoreRead *m_storeRead = nullptr; // until the store is loaded

    // Subscriptions and text import.
public:
    void fetchSubscription(const QString &id, bool manual);
    void fetchSubscriptionLinks(const QString &id, bool manual);
    void refreshSubscription(const QString &id);
    void refreshAllSubscriptions();
    void autoRefreshSubscriptions();
    void importText(const QString &text);

    // What defines a profile's server: its JSON form without the id, the display name, the share
    // link text and the remarks of a custom configuration.
    static QJsonObject profileIdentity(const Profile &profile);
    // The candidate that most likely is the same server as old; null when none fits.
    static const Profile *findMatchingProfile(const Profile &old, const QList<Profile> &candidates);

    // Transfer time-out of one subscription request, in milliseconds; tests shorten it.
    int subscriptionTimeoutMs = 20000;

private:
    using ReplyHandler = std::function<void(QNetworkReply *)>;
    void fetchUrl(const QUrl &url, const ReplyHandler &handler, int depth, bool sendDeviceId);
    void sendSubscriptionRequest(QNetworkRequest request, const ReplyHandler &handler, int depth,
                                 int redirectsLeft);
    void checkRedirect(QNetworkReply *reply, const QUrl &redirect);
    void applySubscriptionReply(const QString &id, bool manual, QNetworkReply *reply,
                                const std::optional<ImportResult> &result);
    void carryConnectionOver(const Profile &oldActive, const QList<Profile> &fresh);
};

} // namespace zorta
