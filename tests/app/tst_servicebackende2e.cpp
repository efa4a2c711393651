// ctest-label: process

// The service client against the real service program (its test build, with the stand-in as
// both cores): a connection made in the service, handed over to a new client as the desktop
// program does after a restart, a half-started one stopped, and a refusal of the service's gate.

#include "app/servicebackend.h"
#include "runtime/sanitizer.h"

#include "backendevents.h"
#include "jsontestutil.h"
#include "plannedconnection.h"
#include "servicefixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

using namespace zorta;
using zorta::test::recordBackendEvents;
using zorta::test::ServiceProcess;
using zorta::testjson::compact;

namespace {

constexpr int kWaitMs = 20000;

} // namespace

class TestServiceBackendE2e : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void runAdoptAndStop();
    void halfStartedRunIsStopped();
    void refusedByTheService();

private:
    // A client of the running service, available; its events recorded from construction on.
    std::unique_ptr<ServiceBackend> connectBackend(QStringList **events,
                                                   QJsonObject *adoptedTag = nullptr);

    std::unique_ptr<ServiceProcess> m_service;
    QByteArray m_savedPipe;
};

void TestServiceBackendE2e::init()
{
    m_savedPipe = qgetenv("ZORTA_SERVICE_PIPE");
    m_service = std::make_unique<ServiceProcess>();
    QVERIFY2(m_service->isValid(), qPrintable(m_service->error()));
    m_service->cores().exportEnvironment();
    QVERIFY2(m_service->start(), m_service->log().constData());
    qputenv("ZORTA_SERVICE_PIPE", m_service->socketPath().toLocal8Bit());
}

void TestServiceBackendE2e::cleanup()
{
    if (m_service) {
        QCOMPARE(m_service->terminate(), 0);
        const QList<qint64> leftovers = m_service->cores().runningPids();
        m_service.reset();
        QVERIFY2(leftovers.isEmpty(), "a core process was left running");
    }
    if (m_savedPipe.isNull())
        qunsetenv("ZORTA_SERVICE_PIPE");
    else
        qputenv("ZORTA_SERVICE_PIPE", m_savedPipe);
}

std::unique_ptr<ServiceBackend> TestServiceBackendE2e::connectBackend(QStringList **events,
                                                                      QJsonObject *adoptedTag)
{
    auto backend = std::make_unique<ServiceBackend>();
    *events = recordBackendEvents(*backend);
    QStringList *list = *events;
    connect(backend.get(), &ServiceBackend::adopted, this,
            [list, adoptedTag](const QJsonObject &tag) {
                *list << u"adopted"_s;
                if (adoptedTag)
                    *adoptedTag = tag;
            });
    if (!QTest::qWaitFor([&] { return backend->available(); }, kWaitMs))
        return nullptr;
    return backend;
}

// A run started through one client is adopted with its tag by the next one (the desktop program
// after a restart), and a stop from that one ends it for both.
void TestServiceBackendE2e::runAdoptAndStop()
{
    QStringList *events = nullptr;
    const auto first = connectBackend(&events);
    QVERIFY(first);
    QCOMPARE(first->hello().value(u"version"_s).toString(), u"0.5.8"_s);
    QCOMPARE(first->hello().value(u"running"_s).toBool(), false);

    const auto planned = zorta::test::planConnection(CoreSingBox);
    const QJsonObject tag{{u"core"_s, u"sing-box"_s},
                          {u"mixedPort"_s, planned.mixedPort},
                          {u"clashSecret"_s, *planned.env.clashSecret}};
    first->start(planned.processes, tag);
    QVERIFY(QTest::qWaitFor([&] { return events->contains(u"started"_s); }, kWaitMs));
    QCOMPARE(events->constFirst(), u"log app: Запуск sing-box (main)"_s);

    // The core runs the configuration as the gate left it, started by the service.
    QJsonObject sanitized = planned.processes.constFirst().config;
    QVERIFY(sanitizeCoreConfig(CoreSingBox, sanitized, m_service->cores().coreDir()));
    const QList<QJsonObject> starts = m_service->cores().records(u"start"_s);
    QCOMPARE(starts.size(), 1);
    QCOMPARE(starts.constFirst().value(u"config"_s).toObject(), sanitized);

    QStringList *secondEvents = nullptr;
    QJsonObject adopted;
    const auto second = connectBackend(&secondEvents, &adopted);
    QVERIFY(second);
    QTRY_VERIFY_WITH_TIMEOUT(secondEvents->contains(u"adopted"_s), kWaitMs);
    QCOMPARE(compact(adopted), compact(tag));
    QVERIFY(second->hello().value(u"ready"_s).toBool());

    second->stop();
    QTRY_VERIFY_WITH_TIMEOUT(secondEvents->contains(u"stopped"_s), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(events->contains(u"stopped"_s), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_service->cores().runningPids().isEmpty(), kWaitMs);
    QVERIFY(events->filter(u"failed"_s).isEmpty());
}

// A client that finds its run still starting (the program that started it is gone) stops it.
void TestServiceBackendE2e::halfStartedRunIsStopped()
{
    QVERIFY(m_service->cores().setControl(u"ready-delay-ms = 30000\n"_s));
    QStringList *events = nullptr;
    auto first = connectBackend(&events);
    QVERIFY(first);
    const auto planned = zorta::test::planConnection(CoreSingBox);
    first->start(planned.processes, {{u"core"_s, u"sing-box"_s}});
    QVERIFY(m_service->cores().waitForRecord(u"start"_s, kWaitMs));
    first.reset();

    QStringList *secondEvents = nullptr;
    const auto second = connectBackend(&secondEvents);
    QVERIFY(second);
    QCOMPARE(second->hello().value(u"running"_s).toBool(), true);
    QCOMPARE(second->hello().value(u"ready"_s).toBool(), false);
    QTRY_VERIFY_WITH_TIMEOUT(secondEvents->contains(u"stopped"_s), kWaitMs);
    QVERIFY(!secondEvents->contains(u"adopted"_s));
    QTRY_VERIFY_WITH_TIMEOUT(m_service->cores().runningPids().isEmpty(), kWaitMs);
}

// The service passes every configuration through its own gate: a refused one comes back as the
// backend's failure with the gate's message, and nothing starts.
void TestServiceBackendE2e::refusedByTheService()
{
    QStringList *events = nullptr;
    const auto backend = connectBackend(&events);
    QVERIFY(backend);
    CoreProcessSpec spec = zorta::test::planConnection(CoreSingBox).processes.constFirst();
    QJsonArray inbounds = spec.config.value(u"inbounds"_s).toArray();
    QJsonObject inbound = inbounds.at(0).toObject();
    inbound.insert(u"listen_port"_s, 80);
    inbounds.replace(0, inbound);
    spec.config.insert(u"inbounds"_s, inbounds);
    QString expected;
    QJsonObject copy = spec.config;
    QVERIFY(!sanitizeCoreConfig(CoreSingBox, copy, m_service->cores().coreDir(), &expected));

    backend->start({spec}, {});
    QTRY_VERIFY_WITH_TIMEOUT(!events->filter(u"failed: "_s).isEmpty(), kWaitMs);
    QCOMPARE(events->filter(u"failed: "_s), QStringList{u"failed: "_s + expected});
    QVERIFY(m_service->cores().records(u"start"_s).isEmpty());
}

QTEST_GUILESS_MAIN(TestServiceBackendE2e)
#include "tst_servicebackende2e.moc"
