// ctest-label: process

// Connections made by the real controller with its local backend: the real launch plan and
// sanitizer, the stand-in core as a child process, a private desktop for the system proxy and a
// local HTTP server as the destination. Failures, reconnection with back-off, the retries after a
// TUN-interface error, the mixed port held by another program, and TUN mode without the service.

#include "app/appcontroller.h"
#include "app/localbackend.h"
#include "platform/desktopproxy.h"

#include "../platform/desktoptestenv.h"
#include "connectionrig.h"
#include "httptestserver.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;
using namespace zorta::test;

namespace {

const QString kTunFailure =
    u"Не удалось создать сетевой интерфейс VPN. Если ошибка повторяется, закройте "
    "другие VPN-программы или перезагрузите компьютер"_s;
const QString kWaiting = u"Ожидание службы Zorta VPN…"_s;

struct Reconnect
{
    QString reason;
    int delay = 0;
    int attempt = 0;
};

// The reconnects the controller scheduled, from its log.
QList<Reconnect> reconnects(const AppController &controller)
{
    static const QRegularExpression line(
        u"^Соединение прервано: (.*) — переподключение через (\\d+) с "
        "\\(попытка (\\d+)\\)$"_s);
    QList<Reconnect> out;
    for (const QString &text : logTexts(controller)) {
        const auto match = line.match(text);
        if (match.hasMatch())
            out.append({match.captured(1), match.captured(2).toInt(), match.captured(3).toInt()});
    }
    return out;
}

Backend *local(const AppController &controller)
{
    return controller.localBackend;
}

} // namespace

class TestConnectionLocal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstFailureIsNotRepeated();
    void backoffUpToTheAttemptLimit();
    void realOneSecondStepAndStableReset();
    void singBoxTunAsRootRunsLocally();
    void tunInterfaceErrorsRetriedTwice();
    void mixedPortHeldByAnotherListener();
    void mixedPortHeldDuringReconnect();
    void tunWithoutServiceOrUnit();
    void tunWaitsForAnEnabledService();
    void userActionsWhileConnectedOrWaiting();
    void retryCountdown_data();
    void retryCountdown();
    // Last: it gives the process a private desktop's environment.
    void proxyModeEndToEnd();
};

// A sing-box profile in proxy mode, from the connect button to the disconnect: the desktop proxy
// points at the local port while connected, a request through that port reaches the destination,
// statistics arrive, and afterwards the user's own desktop settings are back exactly and nothing
// of the connection is left.
void TestConnectionLocal::proxyModeEndToEnd()
{
    ConnectionRig rig;
    DesktopTestEnv desktop;
    QVERIFY(desktop.isValid());
    QVERIFY(setUserSettings(desktop));
    const DesktopSnapshot before = DesktopSnapshot::take(desktop);
    desktop.exportToProcess();
    HttpTestServer http;
    QVERIFY(http.start());
    http.setResponse("/hello", {200, {}, "hello through the core", 0});

    auto controller = rig.make(kSingBoxLink, ConnectionMode::Proxy);
    QCOMPARE(controller->dataDir, desktop.path("state"));
    QSignalSpy traffic(controller.get(), &AppController::traffic);
    const int port = controller->settings.mixedPort;

    controller->toggleConnection();
    QCOMPARE(controller->state, Connecting);
    QCOMPARE(controller->backend, local(*controller));
    QVERIFY(waitForState(*controller, Connected));
    QCOMPARE(controller->statusText, QString());
    QCOMPARE(controller->activeCore, u"sing-box"_s);
    QCOMPARE(controller->activeMode, u"proxy"_s);
    QVERIFY(controller->since.isValid());

    const QStringList log = logTexts(*controller);
    const qsizetype starting =
        log.indexOf(u"Подключение: Plain · ядро sing-box · системный прокси"_s);
    QVERIFY2(starting >= 0, qPrintable(log.join(u'\n')));
    QVERIFY(log.indexOf(u"Подключено"_s) > starting);

    const QJsonObject info = controller->connectionInfo;
    QCOMPARE(info.keys(), (QStringList{"clashPort", "clashSecret", "core", "iface", "metricsPort",
                                       "mixedPort", "mode", "profileId", "since", "stats"}));
    QCOMPARE(info.value("profileId").toString(), controller->selectedId);
    QCOMPARE(info.value("core").toString(), u"sing-box"_s);
    QCOMPARE(info.value("mode").toString(), u"proxy"_s);
    QCOMPARE(info.value("mixedPort").toInt(), port);
    QCOMPARE(info.value("stats").toString(), u"clash"_s);
    QCOMPARE(info.value("iface").toString(), QString());
    QVERIFY(QRegularExpression(u"^[0-9a-f]{32}$"_s)
                .match(info.value("clashSecret").toString())
                .hasMatch());
    QVERIFY(info.value("clashPort").toInt() != info.value("metricsPort").toInt());

    // One core, the "main", ready on the mixed port, with its statistics interface on the first
    // reserved port.
    const QList<QJsonObject> starts = rig.cores().records(u"start"_s);
    QCOMPARE(starts.size(), 1);
    QCOMPARE(starts.constFirst().value("role").toString(), u"main"_s);
    const auto listening = [&](const QString &what) {
        for (const QJsonObject &record : rig.cores().records(u"listen"_s)) {
            if (record.value("what").toString() == what)
                return record.value("port").toInt();
        }
        return 0;
    };
    QCOMPARE(listening(u"mixed"_s), port);
    QCOMPARE(listening(u"clash-api"_s), info.value("clashPort").toInt());

    // The desktop points at the local port.
    for (const platform::ProxyEntry &entry : platform::gnomeProxyEntries(port))
        QCOMPARE(desktop.gnomeGet(entry.schema, entry.key), entry.value);
    for (const platform::ProxyEntry &entry : platform::kdeProxyEntries(port))
        QCOMPARE(desktop.kdeRead(entry.key), std::optional<QString>(entry.value));

    // A request through the local port reaches the destination.
    const Fetched fetched = fetchThrough(controller->localProxy(port), http.url("/hello"));
    QCOMPARE(fetched.status, 200);
    QCOMPARE(fetched.body, QByteArray("hello through the core"));
    QCOMPARE(http.requests().size(), 1);
    QCOMPARE(http.requests().constFirst().path, QByteArray("/hello"));

    QTRY_VERIFY_WITH_TIMEOUT(!traffic.isEmpty(), kRigWaitMs);

    QList<qint32> states;
    connect(controller.get(), &AppController::connectionChanged, this,
            [&] { states << controller->state; });
    controller->toggleConnection();
    QVERIFY(waitForState(*controller, Disconnected));
    QCOMPARE(states, (QList<qint32>{Disconnecting, Disconnected}));
    QCOMPARE(logTexts(*controller).constLast(), u"Отключено"_s);
    QCOMPARE(traffic.constLast(), (QList<QVariant>{qint64(0), qint64(0), qint64(0), qint64(0)}));
    QVERIFY(controller->backend == nullptr);
    QVERIFY(controller->connectionInfo.isEmpty());
    QVERIFY(controller->activeProfileId.isEmpty());
    QVERIFY(DesktopSnapshot::take(desktop) == before);
    QTRY_VERIFY_WITH_TIMEOUT(rig.running().isEmpty(), kRigWaitMs);
    QCOMPARE(configFiles(*controller), QStringList());
}

// A fresh connection whose core fails for an ordinary reason ends in Failed at once.
void TestConnectionLocal::firstFailureIsNotRepeated()
{
    ConnectionRig rig;
    QVERIFY(rig.cores().setControl(u"output = FATAL something broke\n"
                                   "fail-start = 3\n"_s));
    auto controller = rig.make(kSingBoxLink, ConnectionMode::Proxy);
    controller->reconnectUnitMs = 10;
    controller->connectSelected();
    QVERIFY(waitForState(*controller, Failed));
    QVERIFY2(controller->statusText.startsWith(u"Ядро sing-box завершилось (код 3)"_s),
             qPrintable(controller->statusText));
    QVERIFY(!controller->reconnecting);
    QVERIFY(!controller->reconnectTimer->isActive());
    QVERIFY(controller->backend == nullptr);
    QVERIFY(controller->connectionInfo.isEmpty());
    QTest::qWait(200);
    QCOMPARE(controller->state, Failed);
    QCOMPARE(rig.cores().records(u"start"_s).size(), 1);
    QVERIFY(reconnects(*controller).isEmpty());

    // Disconnect from Failed clears the reason.
    controller->stopConnection();
    QCOMPARE(controller->state, Disconnected);
    QCOMPARE(controller->statusText, QString());
}

// A connected core that dies is reconnected after 1, 2, 5, 15 and then 30 "seconds" (shortened
// here); after twelve attempts without success the next failure ends in Failed with its message.
void TestConnectionLocal::backoffUpToTheAttemptLimit()
{
    ConnectionRig rig;
    auto controller = rig.make(kSingBoxLink, ConnectionMode::Proxy);
    controller->reconnectUnitMs = 10;
    controller->connectSelected();
    QVERIFY(waitForState(*controller, Connected));

    // Every later start fails; then the running core dies.
    // The message holds what looks like a place marker; the log line keeps it as it is.
    QVERIFY(rig.cores().setControl(u"output = FATAL no way through /a%2Fb %1\n"
                                   "fail-start = 1\n"_s));
    QVERIFY(rig.killLastCore());
    QVERIFY(waitForState(*controller, Failed, 30000));

    const QList<Reconnect> scheduled = reconnects(*controller);
    QList<int> delays;
    QList<int> attempts;
    for (const Reconnect &each : scheduled) {
        delays << each.delay;
        attempts << each.attempt;
    }
    QCOMPARE(delays, (QList<int>{1, 2, 5, 15, 30, 30, 30, 30, 30, 30, 30, 30}));
    QCOMPARE(attempts, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    QVERIFY(scheduled.constFirst().reason.startsWith(u"Ядро sing-box завершилось"_s));
    QVERIFY2(scheduled.constLast().reason.endsWith(u"no way through /a%2Fb %1"_s),
             qPrintable(scheduled.constLast().reason));
    QCOMPARE(controller->statusText, scheduled.constLast().reason);
    QCOMPARE(controller->reconnectAttempts, 12);
    QVERIFY(!controller->reconnecting);
    QVERIFY(!controller->reconnectTimer->isActive());
    // The first start and twelve attempts.
    QCOMPARE(rig.cores().records(u"start"_s).size(), 13);
    QVERIFY(rig.running().isEmpty());
}

// The real back-off: one second, shown as "Повтор через 1 с", then the connection is back. A
// connection that then stays up long enough (shortened here) starts the count again.
void TestConnectionLocal::realOneSecondStepAndStableReset()
{
    ConnectionRig rig;
    auto controller = rig.make(kSingBoxLink, ConnectionMode::Proxy);
    controller->connectSelected();
    QVERIFY(waitForState(*controller, Connected));
    QSignalSpy changes(controller.get(), &AppController::connectionChanged);

    QVERIFY(rig.killLastCore());
    QVERIFY(QTest::qWaitFor([&] { return controller->reconnecting; }, kRigWaitMs));
    QCOMPARE(controller->state, Connecting);
    QVERIFY(controller->backend == nullptr);
    QVERIFY(controller->statusText.startsWith(u"Ядро sing-box завершилось"_s));
    QCOMPARE(controller->reconnectStatusText(), u"Повтор через 1 с"_s);
    QVERIFY(!changes.isEmpty());

    QVERIFY(waitForState(*controller, Connected));
    QVERIFY(logTexts(*controller).contains(u"Подключение восстановлено"_s));
    QCOMPARE(reconnects(*controller).size(), 1);
    QCOMPARE(reconnects(*controller).constFirst().delay, 1);
    QCOMPARE(controller->reconnectAttempts, 1);
    QCOMPARE(controller->reconnectStatusText(), QString());
    QCOMPARE(controller->statusText, QString());

    // The stable-connection timer clears the count, so the next drop waits one second again.
    controller->reconnectUnitMs = 10;
    controller->stableTimer->start(10);
    QTRY_COMPARE_WITH_TIMEOUT(controller->reconnectAttempts, 0, kRigWaitMs);
    QVERIFY(rig.killLastCore());
    QTRY_COMPARE_WITH_TIMEOUT(reconnects(*controller).size(), 2, kRigWaitMs);
    QCOMPARE(reconnects(*controller).constLast().delay, 1);
    QCOMPARE(reconnects(*controller).constLast().attempt, 1);
    QVERIFY(waitForState(*controller, Connected));

    controller->stopConnection();
    QVERIFY(waitForState(*controller, Disconnected));
    QTRY_VERIFY_WITH_TIMEOUT(rig.running().isEmpty(), kRigWaitMs);
}

// As root, TUN mode runs without the service; a sing-box TUN connection names no outgoing
// interface even when the default route has one (only an Xray "main" binds to it).
void TestConnectionLocal::singBoxTunAsRootRunsLocally()
{
    ConnectionRig rig;
    auto controller = rig.make(kSingBoxLink, ConnectionMode::Tun);
    controller->isRoot = true;
    controller->connectSelected();
    QCOMPARE(controller->backend, local(*controller));
    QVERIFY(waitForState(*controller, Connected));
    QCOMPARE(controller->activeMode, u"tun"_s);
    QCOMPARE(controller->connectionInfo.value("mode").toString(), u"tun"_s);
    QCOMPARE(controller->connectionInfo.value("stats").toString(), u"clash"_s);
    QCOMPARE(controller->connectionInfo.value("iface").toString(), QString());
    QVERIFY(logTexts(*controller)
                .contains(u"Подключение: Plain · ядро sing-box · TUN (mixed, MTU 9000)"_s));
    QCOMPARE(rig.cores().records(u"start"_s).size(), 1);
    QVERIFY(rig.cores().waitForRecord(u"listen"_s, 1000, [&](const QJsonObject &r) {
        return r.value("what").toString() == u"mixed" &&
               r.value("port").toInt() == controller->settings.mixedPort;
    }));
    controller->stopConnection();
    QCOMPARE(controller->state, Disconnected);
    QTRY_VERIFY_WITH_TIMEOUT(rig.running().isEmpty(), kRigWaitMs);
}

// A fresh connection whose TUN interface cannot be made is tried again after 1 s and after 2 s;
// the third such failure ends in Failed. Pressing connect again does not clear the retry count.
void TestConnectionLocal::tunInterfaceErrorsRetriedTwice()
{
    ConnectionRig rig;
    QVERIFY(rig.cores().setControl(
        u"output = FATAL[0000] start service: configure tun interface: device busy\n"
        "fail-start = 1\n"_s));
    auto controller = rig.make(kSingBoxLink, ConnectionMode::Tun);
    controller->isRoot = true; // TUN runs locally only for root
    controller->reconnectUnitMs = 10;
    controller->connectSelected();
    QVERIFY(waitForState(*controller, Failed));
    QCOMPARE(controller->statusText, kTunFailure);
    const QList<Reconnect> scheduled = reconnects(*controller);
    QCOMPARE(scheduled.size(), 2);
    QCOMPARE(scheduled.at(0).delay, 1);
    QCOMPARE(scheduled.at(1).delay, 2);
    QCOMPARE(scheduled.at(1).attempt, 2);
    QCOMPARE(scheduled.at(1).reason, kTunFailure);
    QCOMPARE(rig.cores().records(u"start"_s).size(), 3);
    QVERIFY(logTexts(*controller)
                .contains(u"Подключение: Plain · ядро sing-box · TUN (mixed, MTU 9000)"_s));

    controller->toggleConnection();
    QVERIFY(waitForState(*controller, Failed));
    QTRY_COMPARE_WITH_TIMEOUT(rig.cores().records(u"start"_s).size(), 4, kRigWaitMs);
    QTest::qWait(200);
    QCOMPARE(controller->state, Failed);
    QCOMPARE(reconnects(*controller).size(), 2);
    QCOMPARE(rig.cores().records(u"start"_s).size(), 4);
}

// The mixed port held by another program: Failed with the port in the message, nothing started.
void TestConnectionLocal::mixedPortHeldByAnotherListener()
{
    ConnectionRig rig;
    auto controller = rig.make(kSingBoxLink, ConnectionMode::Proxy);
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    const int port = holder.serverPort();
    controller->settings.mixedPort = port;
    controller->connectSelected();
    QCOMPARE(controller->state, Failed);
    QCOMPARE(controller->statusText,
             u"Порт %1 занят другой программой — измените его в настройках"_s.arg(port));
    QVERIFY(controller->backend == nullptr);
    QVERIFY(controller->connectionInfo.isEmpty());
    QVERIFY(!controller->reconnecting);
    QVERIFY(rig.cores().records(u"start"_s).isEmpty());
}

// Inside a reconnect cycle a taken mixed port schedules the next attempt instead.
void TestConnectionLocal::mixedPortHeldDuringReconnect()
{
    ConnectionRig rig;
    auto controller = rig.make(kSingBoxLink, ConnectionMode::Proxy);
    const int port = controller->settings.mixedPort;
    controller->connectSelected();
    QVERIFY(waitForState(*controller, Connected));

    // The attempts wait a minute, taken short by hand: the port is surely taken before the first
    // attempt runs, however slowly this process gets to it.
    controller->reconnectUnitMs = 60000;
    QVERIFY(rig.killLastCore());
    QVERIFY(QTest::qWaitFor([&] { return controller->reconnecting; }, kRigWaitMs));
    QTcpServer holder;
    QVERIFY(QTest::qWaitFor(
        [&] { return holder.listen(QHostAddress::LocalHost, static_cast<quint16>(port)); }, 5000));
    QCOMPARE(reconnects(*controller).size(), 1);
    controller->reconnectTimer->start(0);
    const QString taken =
        u"Порт %1 занят другой программой — измените его в настройках"_s.arg(port);
    QTRY_COMPARE_WITH_TIMEOUT(reconnects(*controller).size(), 2, kRigWaitMs);
    QCOMPARE(reconnects(*controller).constLast().reason, taken);
    QCOMPARE(reconnects(*controller).constLast().attempt, 2);
    QCOMPARE(controller->state, Connecting);
    QCOMPARE(controller->statusText, taken);
    QVERIFY(controller->reconnecting);

    holder.close();
    controller->reconnectTimer->start(0);
    QVERIFY(waitForState(*controller, Connected));
    QVERIFY(logTexts(*controller).contains(u"Подключение восстановлено"_s));
    controller->stopConnection();
    QVERIFY(waitForState(*controller, Disconnected));
}

// TUN mode for a user without the service, whose unit is not enabled: the GUI is asked to offer
// the service, and nothing runs; a failed state before is cleared.
void TestConnectionLocal::tunWithoutServiceOrUnit()
{
    ConnectionRig rig;
    auto controller = rig.make(kSingBoxLink, ConnectionMode::Proxy);
    controller->isRoot = false;
    QSignalSpy required(controller.get(), &AppController::serviceRequired);

    // The port is held from the moment it is chosen: a port found free and then taken a moment
    // later may go to another program in between.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    controller->settings.mixedPort = holder.serverPort();
    controller->connectSelected();
    QCOMPARE(controller->state, Failed);
    holder.close();

    controller->settings.mode = ConnectionMode::Tun;
    controller->connectSelected();
    QCOMPARE(controller->state, Disconnected);
    QCOMPARE(controller->statusText, QString());
    QCOMPARE(required.size(), 1);
    controller->toggleConnection();
    QCOMPARE(controller->state, Disconnected);
    QCOMPARE(required.size(), 2);
    QVERIFY(controller->backend == nullptr);
    QVERIFY(!controller->pendingServiceConnect);
    QVERIFY(rig.cores().records(u"start"_s).isEmpty());
}

// TUN mode for a user without the service while its unit is enabled: the controller waits for
// the service with its watchdog, can be stopped while waiting, and gives up with the message.
void TestConnectionLocal::tunWaitsForAnEnabledService()
{
    if (QFileInfo::exists(u"/run/zorta-vpn/service.sock"_s))
        QSKIP("a service runs on this machine");
    ConnectionRig rig;
    // The unit is enabled only while no other service socket is named.
    qunsetenv("ZORTA_SERVICE_PIPE");
    auto controller = rig.make(kSingBoxLink, ConnectionMode::Tun);
    const QString marker = QDir(rig.dataDir()).filePath(u"zorta-vpn.service"_s);
    QFile markerFile(marker);
    QVERIFY(markerFile.open(QIODevice::WriteOnly));
    markerFile.close();
    controller->serviceUnitPaths.enabledMarker = marker;
    controller->isRoot = false;
    controller->serviceWatchdog->setInterval(300);
    QSignalSpy required(controller.get(), &AppController::serviceRequired);

    controller->toggleConnection();
    QCOMPARE(controller->state, Connecting);
    QVERIFY(controller->backend == nullptr);
    QVERIFY(controller->pendingServiceConnect);
    QVERIFY(controller->serviceWatchdog->isActive());
    QCOMPARE(controller->activeProfileId, controller->selectedId);
    QCOMPARE(controller->activeCore, u"sing-box"_s);
    QCOMPARE(controller->activeMode, u"tun"_s);
    QVERIFY(controller->connectionInfo.isEmpty());
    QCOMPARE(controller->reconnectStatusText(), kWaiting);
    QCOMPARE(logTexts(*controller).count(kWaiting), 1);

    // Disconnect while waiting stops the wait without any backend.
    controller->toggleConnection();
    QCOMPARE(controller->state, Disconnected);
    QVERIFY(!controller->pendingServiceConnect);
    QVERIFY(!controller->serviceWatchdog->isActive());
    QCOMPARE(controller->reconnectStatusText(), QString());

    controller->toggleConnection();
    QCOMPARE(controller->state, Connecting);
    QVERIFY(waitForState(*controller, Failed, 10000));
    QCOMPARE(controller->statusText, u"Служба Zorta VPN не отвечает — перезапустите компьютер или "
                                     "переустановите службу в настройках"_s);
    QVERIFY(!controller->pendingServiceConnect);
    QVERIFY(required.isEmpty());
    QVERIFY(rig.cores().records(u"start"_s).isEmpty());
    QVERIFY(reconnects(*controller).isEmpty());
    qputenv("ZORTA_SERVICE_PIPE", QDir(rig.dataDir()).filePath("no-service.sock").toUtf8());
}

// What the user's connect, disconnect and profile choice do while connected and while a
// reconnect is waiting, and a restart asked for by the connectivity checks.
void TestConnectionLocal::userActionsWhileConnectedOrWaiting()
{
    ConnectionRig rig;
    auto controller = rig.make(kSingBoxLink, ConnectionMode::Proxy);
    // The stored LAN access cannot be given with the generated login in proxy mode.
    controller->settings.allowLan = true;
    Profile other = parseLink(u"vless://b831381d-6324-4d53-ad4f-8cda48b30811@"
                              "other.example:8080?type=ws&path=%2Fws#Other"_s,
                              u"manual"_s)
                        .value();
    controller->profiles.append(other);
    controller->profileIndexValid = false;
    const QString first = controller->selectedId;
    const auto starts = [&] { return rig.cores().records(u"start"_s).size(); };

    controller->connectSelected();
    QVERIFY(waitForState(*controller, Connected));
    QVERIFY(
        logTexts(*controller)
            .contains(u"Доступ из локальной сети не включён: в режиме «Только браузер» для него "
                      "нужен свой логин и пароль локального порта"_s));

    // The running profile selected again: nothing happens. Another one: stop, then start.
    controller->selectProfile(first);
    QCOMPARE(controller->state, Connected);
    controller->selectProfile(other.id);
    QCOMPARE(controller->selectedId, other.id);
    QVERIFY(waitForState(*controller, Connected));
    QCOMPARE(controller->activeProfileId, other.id);
    QCOMPARE(starts(), 2);
    QCOMPARE(rig.cores().records(u"start"_s).constLast().value("server").toString(),
             u"other.example"_s);
    QVERIFY(!logTexts(*controller).contains(u"Подключение восстановлено"_s));

    // A restart for a failed connectivity check logs its reason and comes back as a restore.
    controller->restartConnection(u"Проверка соединения не прошла"_s);
    QVERIFY(waitForState(*controller, Connected));
    QCOMPARE(starts(), 3);
    QStringList log = logTexts(*controller);
    QVERIFY(log.indexOf(u"Проверка соединения не прошла"_s) <
            log.lastIndexOf(u"Подключение восстановлено"_s));
    QVERIFY(log.lastIndexOf(u"Отключено"_s) > log.indexOf(u"Проверка соединения не прошла"_s));

    // Connect while a reconnect waits: at once, with the count cleared.
    controller->reconnectUnitMs = 60000;
    QVERIFY(rig.killLastCore());
    QVERIFY(QTest::qWaitFor([&] { return controller->reconnecting; }, kRigWaitMs));
    QCOMPARE(controller->reconnectAttempts, 1);
    controller->connectSelected();
    QVERIFY(controller->backend != nullptr);
    QVERIFY(!controller->reconnectTimer->isActive());
    QCOMPARE(controller->reconnectAttempts, 0);
    QVERIFY(waitForState(*controller, Connected));
    QCOMPARE(starts(), 4);

    // Disconnect while a reconnect waits: Disconnected, no backend asked, nothing started.
    QVERIFY(rig.killLastCore());
    QVERIFY(QTest::qWaitFor([&] { return controller->reconnecting; }, kRigWaitMs));
    controller->toggleConnection();
    QCOMPARE(controller->state, Disconnected);
    QCOMPARE(controller->statusText, QString());
    QVERIFY(!controller->reconnectTimer->isActive());
    QVERIFY(!controller->reconnecting);
    QCOMPARE(controller->reconnectStatusText(), QString());
    QCOMPARE(starts(), 4);
    QVERIFY(rig.running().isEmpty());
}

void TestConnectionLocal::retryCountdown_data()
{
    QTest::addColumn<int>("remainingMs");
    QTest::addColumn<int>("seconds");
    QTest::newRow("last millisecond") << 1 << 1;
    QTest::newRow("exactly one second") << 1000 << 1;
    QTest::newRow("just over one second") << 1001 << 2;
    QTest::newRow("exactly two seconds") << 2000 << 2;
    QTest::newRow("just over two seconds") << 2001 << 3;
    QTest::newRow("thirty seconds") << 30000 << 30;
}

// The countdown under the state rounds up and never shows 0 (the live text is checked with a
// running timer in realOneSecondStepAndStableReset).
void TestConnectionLocal::retryCountdown()
{
    QFETCH(int, remainingMs);
    QFETCH(int, seconds);
    QCOMPARE(AppController::retryCountdownSeconds(remainingMs), seconds);
}

QTEST_GUILESS_MAIN(TestConnectionLocal)
#include "tst_connectionlocal.moc"
