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
                *list << QStringLiteral("adopted");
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
    QCOMPARE(first->hello().value(QStringLiteral("version")).toString(), QStringLiteral("0.5.8"));
    QCOMPARE(first->hello().value(QStringLiteral("running")).toBool(), false);

    const auto planned = zorta::test::planConnection(CoreSingBox);
    const QJsonObject tag{{QStringLiteral("core"), QStringLiteral("sing-box")},
                          {QStringLiteral("mixedPort"), planned.mixedPort},
                          {QStringLiteral("clashSecret"), *planned.env.clashSecret}};
    first->start(planned.processes, tag);
    QVERIFY(QTest::qWaitFor([&] { return events->contains(QStringLiteral("started")); }, kWaitMs));
    QCOMPARE(events->constFirst(), QStringLiteral("log app: Запуск sing-box (main)"));

    // The core runs the configuration as the gate left it, started by the service.
    QJsonObject sanitized = planned.processes.constFirst().config;
    QVERIFY(sanitizeCoreConfig(CoreSingBox, sanitized, m_service->cores().coreDir()));
    const QList<QJsonObject> starts = m_service->cores().records(QStringLiteral("start"));
    QCOMPARE(starts.size(), 1);
    QCOMPARE(starts.constFirst().value(QStringLiteral("config")).toObject(), sanitized);

    QStringList *secondEvents = nullptr;
    QJsonObject adopted;
    const auto second = connectBackend(&secondEvents, &adopted);
    QVERIFY(second);
    QTRY_VERIFY_WITH_TIMEOUT(secondEvents->contains(QStringLiteral("adopted")), kWaitMs);
    QCOMPARE(compact(adopted), compact(tag));
    QVERIFY(second->hello().value(QStringLiteral("ready")).toBool());

    second->stop();
    QTRY_VERIFY_WITH_TIMEOUT(secondEvents->contains(QStringLiteral("stopped")), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(events->contains(QStringLiteral("stopped")), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_service->cores().runningPids().isEmpty(), kWaitMs);
    QVERIFY(events->filter(QStringLiteral("failed")).isEmpty());
}

// A client that finds its run still starting (the program that started it is gone) stops it.
void TestServiceBackendE2e::halfStartedRunIsStopped()
{
    QVERIFY(m_service->cores().setControl(QStringLiteral("ready-delay-ms = 30000\n")));
    QStringList *events = nullptr;
    auto first = connectBackend(&events);
    QVERIFY(first);
    const auto planned = zorta::test::planConnection(CoreSingBox);
    first->start(planned.processes, {{QStringLiteral("core"), QStringLiteral("sing-box")}});
    QVERIFY(m_service->cores().waitForRecord(QStringLiteral("start"), kWaitMs));
    first.reset();

    QStringList *secondEvents = nullptr;
    const auto second = connectBackend(&secondEvents);
    QVERIFY(second);
    QCOMPARE(second->hello().value(QStringLiteral("running")).toBool(), true);
    QCOMPARE(second->hello().value(QStringLiteral("ready")).toBool(), false);
    QTRY_VERIFY_WITH_TIMEOUT(secondEvents->contains(QStringLiteral("stopped")), kWaitMs);
    QVERIFY(!secondEvents->contains(QStringLiteral("adopted")));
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
    QJsonArray inbounds = spec.config.value(QStringLiteral("inbounds")).toArray();
    QJsonObject inbound = inbounds.at(0).toObject();
    inbound.insert(QStringLiteral("listen_port"), 80);
    inbounds.replace(0, inbound);
    spec.config.insert(QStringLiteral("inbounds"), inbounds);
    QString expected;
    QJsonObject copy = spec.config;
    QVERIFY(!sanitizeCoreConfig(CoreSingBox, copy, m_service->cores().coreDir(), &expected));

    backend->start({spec}, {});
    QTRY_VERIFY_WITH_TIMEOUT(!events->filter(QStringLiteral("failed: ")).isEmpty(), kWaitMs);
    QCOMPARE(events->filter(QStringLiteral("failed: ")),
             QStringList{QStringLiteral("failed: ") + expected});
    QVERIFY(m_service->cores().records(QStringLiteral("start")).isEmpty());
}

QTEST_GUILESS_MAIN(TestServiceBackendE2e)
#include "tst_servicebackende2e.moc"
