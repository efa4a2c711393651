// ctest-label: process

// Connections made by the real controller through the real service program (its test build, the
// stand-in as both cores, running as root on a temporary socket): an Xray profile in TUN mode, its
// adoption by the controller of a later run, and a proxy-mode connection whose service goes away.

#include "app/appcontroller.h"
#include "app/localbackend.h"
#include "app/servicebackend.h"
#include "platform/systemqueries.h"

#include "connectionrig.h"
#include "httptestserver.h"
#include "servicefixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;
using namespace zorta::test;

namespace {

Backend *service(const AppController &controller)
{
    return controller.serviceBackend;
}

} // namespace

class TestConnectionService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void xrayTunThroughServiceAndAdoption();
    void actionsWhileDisconnecting();
    void adoptionIgnoredWhileConnecting();
    void serviceGoesAwayWhileConnected_data();
    void serviceGoesAwayWhileConnected();

private:
    std::unique_ptr<ConnectionRig> m_rig;
    std::unique_ptr<ServiceProcess> m_service;
};

void TestConnectionService::init()
{
    m_rig = std::make_unique<ConnectionRig>();
    m_service = std::make_unique<ServiceProcess>();
    QVERIFY2(m_service->isValid(), qPrintable(m_service->error()));
    QVERIFY2(m_service->start(), m_service->log().constData());
    qputenv("ZORTA_SERVICE_PIPE", m_service->socketPath().toLocal8Bit());
}

void TestConnectionService::cleanup()
{
    if (m_service) {
        if (m_service->process().state() != QProcess::NotRunning)
            QCOMPARE(m_service->terminate(), 0);
        const QList<qint64> leftovers = m_service->cores().runningPids();
        m_service.reset();
        QVERIFY2(leftovers.isEmpty(), "a core process was left running");
    }
    m_rig.reset();
}

// An Xray profile in TUN mode runs in the service as an Xray "main" behind a sing-box "front";
// the connection carries traffic with the local login, and the controller of a later run of the
// program takes it over from the service.
void TestConnectionService::xrayTunThroughServiceAndAdoption()
{
    HttpTestServer http;
    QVERIFY(http.start());
    http.setResponse("/tun", {200, {}, "through the service", 0});

    auto controller = m_rig->make(kXrayLink, ConnectionMode::Tun);
    controller->isRoot = false;
    QVERIFY(QTest::qWaitFor([&] { return controller->serviceBackend->available(); }, kRigWaitMs));
    QVERIFY(controller->serviceInstalled);
    const QString iface = platform::defaultRouteInterface();
    const qint64 before = QDateTime::currentMSecsSinceEpoch();

    controller->toggleConnection();
    QCOMPARE(controller->state, Connecting);
    QCOMPARE(controller->backend, service(*controller));
    QVERIFY(waitForState(*controller, Connected));

    QString modeText = u"TUN (mixed, MTU 9000)"_s;
    if (!iface.isEmpty())
        modeText += u" · адаптер "_s + iface;
    const QString line = u"Подключение: Edge · ядро xray · %1 · через службу"_s.arg(modeText);
    QVERIFY2(logTexts(*controller).contains(line), qPrintable(logTexts(*controller).join(u'\n')));

    const QJsonObject info = controller->connectionInfo;
    QCOMPARE(info.size(), 10);
    QCOMPARE(info.value("profileId").toString(), controller->selectedId);
    QCOMPARE(info.value("core").toString(), u"xray"_s);
    QCOMPARE(info.value("mode").toString(), u"tun"_s);
    QCOMPARE(info.value("mixedPort").toInt(), controller->settings.mixedPort);
    QCOMPARE(info.value("stats").toString(), u"xray"_s);
    QCOMPARE(info.value("iface").toString(), iface);
    QVERIFY(info.value("clashPort").toInt() > 0);
    QVERIFY(info.value("metricsPort").toInt() > 0);
    QVERIFY(info.value("clashPort").toInt() != info.value("metricsPort").toInt());
    QCOMPARE(info.value("clashSecret").toString().size(), 32);
    QVERIFY(info.value("since").toInteger() >= before);

    // The service started the Xray "main" (ready on the mixed port) and the sing-box "front"
    // (ready on the first reserved port).
    CoreDirFixture &cores = m_service->cores();
    QList<QJsonObject> starts = cores.records(u"start"_s);
    QCOMPARE(starts.size(), 2);
    QHash<QString, QString> roles;
    for (const QJsonObject &start : starts)
        roles.insert(start.value("role").toString(), start.value("core").toString());
    QCOMPARE(roles.value(u"main"_s), u"xray"_s);
    QCOMPARE(roles.value(u"front"_s), u"sing-box"_s);
    QList<QJsonObject> ready = cores.records(u"ready"_s);
    QList<int> readyPorts;
    for (const QJsonObject &record : ready)
        readyPorts << record.value("port").toInt();
    QVERIFY(readyPorts.contains(info.value("mixedPort").toInt()));
    QVERIFY(readyPorts.contains(info.value("clashPort").toInt()));

    // TUN mode keeps the generated local login; a request through the mixed port uses it.
    QVERIFY(!controller->effectiveSettings().proxyUser.isEmpty());
    const Fetched fetched =
        fetchThrough(controller->localProxy(info.value("mixedPort").toInt()), http.url("/tun"));
    QCOMPARE(fetched.status, 200);
    QCOMPARE(fetched.body, QByteArray("through the service"));
    bool withLogin = false;
    for (const QJsonObject &record : cores.records(u"proxy"_s))
        withLogin |= record.value("user").toString() == controller->settings.proxyUser;
    QVERIFY(withLogin);

    // The program ends without stopping (as after a crash); its next run adopts the connection.
    const QString profileId = controller->selectedId;
    controller.reset();
    // A data directory without the profile: the adopted id is not looked up among the profiles.
    QTemporaryDir otherData;
    qputenv("ZORTA_DATA_DIR", otherData.path().toUtf8());
    auto next = m_rig->make(QString(), ConnectionMode::Tun);
    QVERIFY(next->profiles.isEmpty());
    QVERIFY(waitForState(*next, Connected));
    QCOMPARE(next->backend, service(*next));
    QCOMPARE(next->activeProfileId, profileId);
    QCOMPARE(next->activeCore, u"xray"_s);
    QCOMPARE(next->activeMode, u"tun"_s);
    QCOMPARE(next->since.toMSecsSinceEpoch(), info.value("since").toInteger());
    QCOMPARE(next->connectionInfo, info);
    QVERIFY(next->selectedId.isEmpty());
    QVERIFY(logTexts(*next).contains(u"Подключение продолжается (его держит служба)"_s));
    QCOMPARE(cores.records(u"start"_s).size(), 2);

    next->stopConnection();
    QCOMPARE(next->state, Disconnecting);
    QVERIFY(waitForState(*next, Disconnected));
    QTRY_VERIFY_WITH_TIMEOUT(cores.runningPids().isEmpty(), kRigWaitMs);
}

// The service reports a stop later: a second stop while Disconnecting is ignored, a connect turns
// the stop under way into a restart.
void TestConnectionService::actionsWhileDisconnecting()
{
    auto controller = m_rig->make(kSingBoxLink, ConnectionMode::Proxy);
    QVERIFY(QTest::qWaitFor([&] { return controller->serviceBackend->available(); }, kRigWaitMs));
    controller->connectSelected();
    QVERIFY(waitForState(*controller, Connected));
    CoreDirFixture &cores = m_service->cores();

    controller->stopConnection();
    QCOMPARE(controller->state, Disconnecting);
    controller->stopConnection();
    controller->toggleConnection();
    QCOMPARE(controller->state, Disconnecting);
    controller->connectSelected();
    QCOMPARE(controller->state, Disconnecting);
    QVERIFY(controller->restartPending);
    QVERIFY(QTest::qWaitFor([&] { return controller->state == Connected; }, kRigWaitMs));
    QCOMPARE(cores.records(u"start"_s).size(), 2);
    QCOMPARE(logTexts(*controller).count(u"Отключено"_s), 1);

    controller->toggleConnection();
    QVERIFY(waitForState(*controller, Disconnected));
    QTRY_VERIFY_WITH_TIMEOUT(cores.runningPids().isEmpty(), kRigWaitMs);
}

// A controller that is already making a connection of its own when the service reports a running
// one does not take that one over.
void TestConnectionService::adoptionIgnoredWhileConnecting()
{
    auto first = m_rig->make(kSingBoxLink, ConnectionMode::Proxy);
    QVERIFY(QTest::qWaitFor([&] { return first->serviceBackend->available(); }, kRigWaitMs));
    first->connectSelected();
    QVERIFY(waitForState(*first, Connected));
    first.reset();

    // Connect before the event loop runs: the service is not known yet, so the cores run here.
    auto next = m_rig->make(kSingBoxLink, ConnectionMode::Proxy);
    QSignalSpy adopted(next->serviceBackend, &ServiceBackend::adopted);
    next->connectSelected();
    QCOMPARE(next->backend, static_cast<Backend *>(next->localBackend));
    QVERIFY(adopted.wait(kRigWaitMs));
    QVERIFY(waitForState(*next, Connected));
    QCOMPARE(next->backend, static_cast<Backend *>(next->localBackend));
    QVERIFY(!logTexts(*next).contains(u"Подключение продолжается (его держит служба)"_s));
    QCOMPARE(m_rig->cores().records(u"start"_s).size(), 1);

    next->stopConnection();
    QVERIFY(waitForState(*next, Disconnected));
    // The service's own run is ended by a client that asks for it.
    ServiceBackend stopper;
    QVERIFY(QTest::qWaitFor([&] { return stopper.available(); }, kRigWaitMs));
    stopper.stop();
    QTRY_VERIFY_WITH_TIMEOUT(m_service->cores().runningPids().isEmpty(), kRigWaitMs);
}

void TestConnectionService::serviceGoesAwayWhileConnected_data()
{
    QTest::addColumn<bool>("killed");
    QTest::addColumn<QString>("reason");
    // A service that ends in order stops the run and says so; one that dies just goes away.
    QTest::newRow("terminated") << false << u"подключение остановлено службой"_s;
    QTest::newRow("killed") << true << u"Служба Zorta VPN остановлена"_s;
}

// A proxy-mode connection goes to the service when it is available; when the service goes away
// the controller reconnects with the service's reason, and the next attempt runs locally.
void TestConnectionService::serviceGoesAwayWhileConnected()
{
    QFETCH(bool, killed);
    QFETCH(QString, reason);
    auto controller = m_rig->make(kSingBoxLink, ConnectionMode::Proxy);
    controller->reconnectUnitMs = 10;
    QVERIFY(QTest::qWaitFor([&] { return controller->serviceBackend->available(); }, kRigWaitMs));
    controller->connectSelected();
    QCOMPARE(controller->backend, service(*controller));
    QVERIFY(waitForState(*controller, Connected));
    QVERIFY(
        logTexts(*controller)
            .contains(u"Подключение: Plain · ядро sing-box · системный прокси · через службу"_s));

    if (killed) {
        m_service->process().kill();
        QVERIFY(m_service->process().waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(m_service->cores().runningPids().isEmpty(), kRigWaitMs);
    } else {
        QCOMPARE(m_service->terminate(), 0);
    }
    QVERIFY(m_rig->cores().waitForRecord(u"start"_s, kRigWaitMs));
    QVERIFY(waitForState(*controller, Connected));
    QCOMPARE(controller->backend, static_cast<Backend *>(controller->localBackend));
    QVERIFY2(logTexts(*controller)
                 .contains(u"Соединение прервано: %1 — переподключение через 1 с (попытка 1)"_s.arg(
                     reason)),
             qPrintable(logTexts(*controller).join(u'\n')));
    QVERIFY(
        logTexts(*controller).contains(u"Подключение: Plain · ядро sing-box · системный прокси"_s));
    QVERIFY(logTexts(*controller).contains(u"Подключение восстановлено"_s));

    controller->stopConnection();
    QVERIFY(waitForState(*controller, Disconnected));
    QTRY_VERIFY_WITH_TIMEOUT(m_rig->running().isEmpty(), kRigWaitMs);
}

QTEST_GUILESS_MAIN(TestConnectionService)
#include "tst_connectionservice.moc"
