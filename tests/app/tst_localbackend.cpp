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

using namespace Qt::StringLiterals;

using namespace zorta;
using zorta::test::CoreDirFixture;
using zorta::test::recordBackendEvents;

namespace {

constexpr int kWaitMs = 15000;

QStringList jsonFiles(const QString &dir)
{
    return QDir(dir).entryList({u"*.json"_s}, QDir::Files);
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
    QCOMPARE(*events, QStringList{u"stopped"_s});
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
        QVERIFY(m_fx->setControl(u"ready-delay-ms = 20000\n"_s));

    const auto planned = zorta::test::planConnection(core);
    LocalBackend backend(m_fx->coreDir(), m_fx->runDir());
    QStringList *events = recordBackendEvents(backend);
    const QJsonObject tag{{u"core"_s, u"injected"_s}, {u"processes"_s, QJsonArray{1, 2, 3}}};
    backend.start(planned.processes, tag);
    const QString name = coreName(core);
    QCOMPARE(events->value(0), u"log app: Запуск %1 (main)"_s.arg(name));
    QCOMPARE(backend.state(), CoreRunnerState::Starting);

    if (waitForStarted) {
        QVERIFY(QTest::qWaitFor([events] { return events->size() > 1; }, kWaitMs));
        QCOMPARE(events->value(1), u"started"_s);
        QCOMPARE(backend.state(), CoreRunnerState::Running);
    } else {
        QVERIFY(m_fx->waitForRecord(u"start"_s));
    }

    // The core ran the generated configuration as the sanitizer left it.
    QJsonObject sanitized = planned.processes.constFirst().config;
    QVERIFY(sanitizeCoreConfig(core, sanitized, m_fx->coreDir()));
    const QList<QJsonObject> starts = m_fx->records(u"start"_s);
    QCOMPARE(starts.size(), 1);
    QCOMPARE(starts.constFirst().value(u"config"_s).toObject(), sanitized);

    const qsizetype before = events->size();
    backend.stop();
    QCOMPARE(events->mid(before), QStringList{u"stopped"_s});
    QCOMPARE(backend.state(), CoreRunnerState::Idle);
    QVERIFY(m_fx->runningPids().isEmpty());
    QVERIFY(jsonFiles(m_fx->runDir()).isEmpty());

    // Idle again: the next stop answers by itself.
    backend.stop();
    QCOMPARE(events->mid(before), (QStringList{u"stopped"_s, u"stopped"_s}));
}

// One refused configuration anywhere in the list fails the whole start with the sanitizer's
// message: nothing logged, no process started, not even the first one.
void TestLocalBackend::refusedConfigurationStartsNothing()
{
    const auto planned = zorta::test::planConnection(CoreSingBox);
    CoreProcessSpec refused = planned.processes.constFirst();
    refused.role = u"front"_s;
    QJsonArray inbounds = refused.config.value(u"inbounds"_s).toArray();
    QJsonObject inbound = inbounds.at(0).toObject();
    inbound.insert(u"listen"_s, u"0.0.0.0"_s);
    inbound.insert(u"listen_port"_s, 80);
    inbounds.replace(0, inbound);
    refused.config.insert(u"inbounds"_s, inbounds);

    QString expected;
    QJsonObject copy = refused.config;
    QVERIFY(!sanitizeCoreConfig(CoreSingBox, copy, m_fx->coreDir(), &expected));
    QVERIFY(!expected.isEmpty());

    LocalBackend backend(m_fx->coreDir(), m_fx->runDir());
    QStringList *events = recordBackendEvents(backend);
    backend.start({planned.processes.constFirst(), refused}, {});
    QCOMPARE(*events, QStringList{u"failed: "_s + expected});
    QCOMPARE(backend.state(), CoreRunnerState::Idle);

    // Give a wrongly started core the time to show itself.
    QTest::qWait(300);
    QVERIFY(m_fx->records(u"start"_s).isEmpty());
    QVERIFY(jsonFiles(m_fx->runDir()).isEmpty());
}

void TestLocalBackend::emptyList()
{
    LocalBackend backend(m_fx->coreDir(), m_fx->runDir());
    QStringList *events = recordBackendEvents(backend);
    backend.start({}, {});
    QCOMPARE(*events, QStringList{u"failed: Нечего запускать"_s});
}

// A core that ends after `started`: its last lines, the runner's own line and `failed` reach the
// caller in the runner's order, and a following stop answers at once.
void TestLocalBackend::coreExitIsRelayed()
{
    QVERIFY(m_fx->setControl(u"exit-after-ms = 1500\n"
                             "exit-code = 3\n"
                             "exit-output = last words of the core\n"_s));
    const auto planned = zorta::test::planConnection(CoreSingBox);
    LocalBackend backend(m_fx->coreDir(), m_fx->runDir());
    QStringList *events = recordBackendEvents(backend);
    backend.start(planned.processes, {});
    QVERIFY(
        QTest::qWaitFor([events] { return !events->filter(u"failed: "_s).isEmpty(); }, kWaitMs));

    QCOMPARE(events->value(0), u"log app: Запуск sing-box (main)"_s);
    const qsizetype started = events->indexOf(u"started"_s);
    const qsizetype lastWords = events->indexOf(u"log sing-box: last words of the core"_s);
    QVERIFY2(started > 0 && lastWords > started, qPrintable(events->join(u'\n')));
    const QString message = events->constLast().mid(u"failed: "_s.size());
    QVERIFY(!message.isEmpty());
    QCOMPARE(events->value(events->size() - 2), u"log app: "_s + message);
    QVERIFY(lastWords < events->size() - 2);
    QCOMPARE(backend.state(), CoreRunnerState::Idle);
    QVERIFY(events->filter(u"stopped"_s).isEmpty());

    backend.stop();
    QCOMPARE(events->constLast(), u"stopped"_s);
}

QTEST_GUILESS_MAIN(TestLocalBackend)
#include "tst_localbackend.moc"
