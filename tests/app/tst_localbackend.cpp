// ctest-label: process

// The local backend with the stand-in core as a real child process: every list passes the
// sanitizer before anything starts, the runner's signals reach the caller unchanged, and stop
// always ends in exactly one `stopped`.

#include "app/localbackend.h"
#include "runtime/sanitizer.h"

#include "backendevents.h"
#include "coredir.h"
#include "plannedconnection.h"

#include <QDir>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace zorta;
using zorta::test::CoreDirFixture;
using zorta::test::recordBackendEvents;

namespace {

constexpr int kWaitMs = 15000;

QStringList jsonFiles(const QString &dir)
{
    return QDir(dir).entryList({QStringLiteral("*.json")}, QDir::Files);
}

} // namespace

class TestLocalBackend : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void stopWhenIdle();
    void stopEndsRun_data();
    void stopEndsRun();
    void refusedConfigurationStartsNothing();
    void emptyList();
    void coreExitIsRelayed();

private:
    std::unique_ptr<CoreDirFixture> m_fx;
};

void TestLocalBackend::init()
{
    m_fx = std::make_unique<CoreDirFixture>();
    QVERIFY2(m_fx->isValid(), qPrintable(m_fx->error()));
    m_fx->exportEnvironment();
}

void TestLocalBackend::cleanup()
{
    const QList<qint64> leftovers = m_fx->runningPids();
    m_fx.reset();
    QVERIFY2(leftovers.isEmpty(), "a core process was left running");
}

void TestLocalBackend::stopWhenIdle()
{
    LocalBackend backend(m_fx->coreDir(), m_fx->runDir());
    QStringList *events = recordBackendEvents(backend);
    backend.stop();
    QCOMPARE(*events, QStringList{QStringLiteral("stopped")});
    backend.stop();
    QCOMPARE(events->size(), 2);
}

void TestLocalBackend::stopEndsRun_data()
{
    QTest::addColumn<int>("core");
    QTest::addColumn<bool>("waitForStarted");
    QTest::addRow("sing-box starting") << int(CoreSingBox) << false;
    QTest::addRow("sing-box running") << int(CoreSingBox) << true;
    QTest::addRow("xray running") << int(CoreXray) << true;
}

// The relay passes the runner's lines and outcome; stop ends the run with one `stopped`, from the
// runner, before it returns. The tag changes nothing the core gets.
void TestLocalBackend::stopEndsRun()
{
    QFETCH(int, core);
    QFETCH(bool, waitForStarted);
    if (!waitForStarted)
        QVERIFY(m_fx->setControl(QStringLiteral("ready-delay-ms = 20000\n")));

    const auto planned = zorta::test::planConnection(core);
    LocalBackend backend(m_fx->coreDir(), m_fx->runDir());
    QStringList *events = recordBackendEvents(backend);
    const QJsonObject tag{{QStringLiteral("core"), QStringLiteral("injected")},
                          {QStringLiteral("processes"), QJsonArray{1, 2, 3}}};
    backend.start(planned.processes, tag);
    const QString name = coreName(core);
    QCOMPARE(events->value(0), QStringLiteral("log app: Запуск %1 (main)").arg(name));
    QCOMPARE(backend.state(), CoreRunnerState::Starting);

    if (waitForStarted) {
        QVERIFY(QTest::qWaitFor([events] { return events->size() > 1; }, kWaitMs));
        QCOMPARE(events->value(1), QStringLiteral("started"));
        QCOMPARE(backend.state(), CoreRunnerState::Running);
    } else {
        QVERIFY(m_fx->waitForRecord(QStringLiteral("start")));
    }

    // The core ran the generated configuration as the sanitizer left it.
    QJsonObject sanitized = planned.processes.constFirst().config;
    QVERIFY(sanitizeCoreConfig(core, sanitized, m_fx->coreDir()));
    const QList<QJsonObject> starts = m_fx->records(QStringLiteral("start"));
    QCOMPARE(starts.size(), 1);
    QCOMPARE(starts.constFirst().value(QStringLiteral("config")).toObject(), sanitized);

    const qsizetype before = events->size();
    backend.stop();
    QCOMPARE(events->mid(before), QStringList{QStringLiteral("stopped")});
    QCOMPARE(backend.state(), CoreRunnerState::Idle);
    QVERIFY(m_fx->runningPids().isEmpty());
    QVERIFY(jsonFiles(m_fx->runDir()).isEmpty());

    // Idle again: the next stop answers by itself.
    backend.stop();
    QCOMPARE(events->mid(before),
             (QStringList{QStringLiteral("stopped"), QStringLiteral("stopped")}));
}

// One refused configuration anywhere in the list fails the whole start with the sanitizer's
// message: nothing logged, no process started, not even the first one.
void TestLocalBackend::refusedConfigurationStartsNothing()
{
    const auto planned = zorta::test::planConnection(CoreSingBox);
    CoreProcessSpec refused = planned.processes.constFirst();
    refused.role = QStringLiteral("front");
    QJsonArray inbounds = refused.config.value(QStringLiteral("inbounds")).toArray();
    QJsonObject inbound = inbounds.at(0).toObject();
    inbound.insert(QStringLiteral("listen"), QStringLiteral("0.0.0.0"));
    inbound.insert(QStringLiteral("listen_port"), 80);
    inbounds.replace(0, inbound);
    refused.config.insert(QStringLiteral("inbounds"), inbounds);

    QString expected;
    QJsonObject copy = refused.config;
    QVERIFY(!sanitizeCoreConfig(CoreSingBox, copy, m_fx->coreDir(), &expected));
    QVERIFY(!expected.isEmpty());

    LocalBackend backend(m_fx->coreDir(), m_fx->runDir());
    QStringList *events = recordBackendEvents(backend);
    backend.start({planned.processes.constFirst(), refused}, {});
    QCOMPARE(*events, QStringList{QStringLiteral("failed: ") + expected});
    QCOMPARE(backend.state(), CoreRunnerState::Idle);

    // Give a wrongly started core the time to show itself.
    QTest::qWait(300);
    QVERIFY(m_fx->records(QStringLiteral("start")).isEmpty());
    QVERIFY(jsonFiles(m_fx->runDir()).isEmpty());
}

void TestLocalBackend::emptyList()
{
    LocalBackend backend(m_fx->coreDir(), m_fx->runDir());
    QStringList *events = recordBackendEvents(backend);
    backend.start({}, {});
    QCOMPARE(*events, QStringList{QStringLiteral("failed: Нечего запускать")});
}

// A core that ends after `started`: its last lines, the runner's own line and `failed` reach the
// caller in the runner's order, and a following stop answers at once.
void TestLocalBackend::coreExitIsRelayed()
{
    QVERIFY(m_fx->setControl(QStringLiteral("exit-after-ms = 1500\n"
                                            "exit-code = 3\n"
                                            "exit-output = last words of the core\n")));
    const auto planned = zorta::test::planConnection(CoreSingBox);
    LocalBackend backend(m_fx->coreDir(), m_fx->runDir());
    QStringList *events = recordBackendEvents(backend);
    backend.start(planned.processes, {});
    QVERIFY(QTest::qWaitFor(
        [events] { return !events->filter(QStringLiteral("failed: ")).isEmpty(); }, kWaitMs));

    QCOMPARE(events->value(0), QStringLiteral("log app: Запуск sing-box (main)"));
    const qsizetype started = events->indexOf(QStringLiteral("started"));
    const qsizetype lastWords =
        events->indexOf(QStringLiteral("log sing-box: last words of the core"));
    QVERIFY2(started > 0 && lastWords > started, qPrintable(events->join(u'\n')));
    const QString message = events->constLast().mid(QStringLiteral("failed: ").size());
    QVERIFY(!message.isEmpty());
    QCOMPARE(events->value(events->size() - 2), QStringLiteral("log app: ") + message);
    QVERIFY(lastWords < events->size() - 2);
    QCOMPARE(backend.state(), CoreRunnerState::Idle);
    QVERIFY(events->filter(QStringLiteral("stopped")).isEmpty());

    backend.stop();
    QCOMPARE(events->constLast(), QStringLiteral("stopped"));
}

QTEST_GUILESS_MAIN(TestLocalBackend)
#include "tst_localbackend.moc"
