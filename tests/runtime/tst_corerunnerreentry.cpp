// ctest-label: process

// What the backends and the controller do all the time: answer a signal of the core runner by
// stopping it or starting the next run from inside the handler. The stand-in core (tests/support)
// plays sing-box and xray; linked with the test digest table (the stand-in's digests).

#include "runtime/corerunner.h"

#include "coredir.h"
#include "runnertestutil.h"

#include <QTest>

using namespace zorta;
using namespace zorta::test;

class TestCoreRunnerReentry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void handlerStartsOrStops_data();
    void handlerStartsOrStops();
    void digestFailureHandlerStartsAgain();
    void destroyedWhileStoppedHandlerStarts();
};

namespace {

// An expected event list entry ending in '*' matches every event that starts with the rest.
bool eventsMatch(const QStringList &events, const QStringList &expected)
{
    if (events.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < events.size(); ++i) {
        const QString &want = expected.at(i);
        if (want.endsWith(u'*') ? !events.at(i).startsWith(want.chopped(1)) : events.at(i) != want)
            return false;
    }
    return true;
}

} // namespace

// The backends and the controller answer the runner's signals by stopping it or starting the next
// run from inside the handler. The runner must end up exactly where that last call leaves it: an
// event of the superseded run never follows, and no process or file of it is left behind.
void TestCoreRunnerReentry::handlerStartsOrStops_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("emptyFirst"); // the first list is empty (fails inside start)
    QTest::addColumn<QString>("trigger"); // the first event that starts with this
    QTest::addColumn<bool>("restart");    // the handler starts an Xray run, else it stops
    QTest::addColumn<QStringList>("expected");

    const QString launch = QStringLiteral("log app: Запуск sing-box (main)");
    const QString launchXray = QStringLiteral("log app: Запуск xray (main)");
    const QString started = QStringLiteral("started");
    const QString stopped = QStringLiteral("stopped");
    const QString talks = QStringLiteral("[core=sing-box]\noutput = hello from the core\n"
                                         "ready-delay-ms = 1500\n");
    const QString hello = QStringLiteral("log sing-box: hello from the core");
    const QString breaks = QStringLiteral("[core=sing-box]\noutput = broken configuration\n"
                                          "fail-start = 4\n");
    const QString broken = QStringLiteral("log sing-box: broken configuration");
    const QString exitLine = QStringLiteral("log app: Ядро sing-box*");
    const QString failedExit = QStringLiteral("failed: Ядро sing-box*");

    QTest::addRow("started, stop")
        << QString() << false << started << false << QStringList{launch, started, stopped};
    QTest::addRow("started, start") << QString() << false << started << true
                                    << QStringList{launch, started, launchXray, started};
    QTest::addRow("launch line, stop")
        << QString() << false << launch << false << QStringList{launch, stopped};
    QTest::addRow("launch line, start")
        << QString() << false << launch << true << QStringList{launch, launchXray, started};
    QTest::addRow("core line, stop")
        << talks << false << hello << false << QStringList{launch, hello, stopped};
    QTest::addRow("core line, start")
        << talks << false << hello << true << QStringList{launch, hello, launchXray, started};
    QTest::addRow("failure line, stop") << breaks << false << exitLine.chopped(1) << false
                                        << QStringList{launch, broken, exitLine, stopped};
    QTest::addRow("failure line, start")
        << breaks << false << exitLine.chopped(1) << true
        << QStringList{launch, broken, exitLine, launchXray, started};
    QTest::addRow("failed, stop") << breaks << false << failedExit.chopped(1) << false
                                  << QStringList{launch, broken, exitLine, failedExit};
    QTest::addRow("failed, start")
        << breaks << false << failedExit.chopped(1) << true
        << QStringList{launch, broken, exitLine, failedExit, launchXray, started};
    QTest::addRow("failed inside start, start")
        << QString() << true << QStringLiteral("failed: ") + kNothing << true
        << QStringList{QStringLiteral("failed: ") + kNothing, launchXray, started};
}

void TestCoreRunnerReentry::handlerStartsOrStops()
{
    QFETCH(QString, control);
    QFETCH(bool, emptyFirst);
    QFETCH(QString, trigger);
    QFETCH(bool, restart);
    QFETCH(QStringList, expected);

    CoreDirFixture cores;
    QVERIFY2(cores.isValid(), qPrintable(cores.error()));
    QVERIFY(cores.setControl(control));
    cores.exportEnvironment();

    Events events;
    CoreRunner runner(runnerConfig(cores));
    events.attach(runner);
    bool acted = false;
    auto act = [&] {
        if (acted || !events.list.constLast().startsWith(trigger))
            return;
        acted = true;
        if (restart)
            runner.start({process(CoreXray, QStringLiteral("main"))});
        else
            runner.stop();
    };
    // Connected after the recorder, so the event is listed before the handler acts.
    connect(&runner, &CoreRunner::started, this, act);
    connect(&runner, &CoreRunner::failed, this, act);
    connect(&runner, &CoreRunner::logLine, this, act);

    runner.start(emptyFirst ? QList<CoreProcessSpec>{}
                            : QList<CoreProcessSpec>{process(CoreSingBox, QStringLiteral("main"))});
    QTRY_VERIFY_WITH_TIMEOUT(events.list.size() >= expected.size(), kWaitMs);
    QTest::qWait(500); // a late event of the superseded run would come by now
    QVERIFY2(eventsMatch(events.list, expected), qPrintable(events.list.join(u'\n')));

    // Nothing of the superseded run is left: only the new run's core and file.
    const qint64 xray = startedPid(cores, QStringLiteral("xray"));
    QCOMPARE(runner.state(), restart ? CoreRunnerState::Running : CoreRunnerState::Idle);
    QCOMPARE(cores.runningPids(), restart ? QList<qint64>{xray} : QList<qint64>{});
    QCOMPARE(jsonFiles(cores.runDir()),
             restart ? QStringList{QStringLiteral("main-xray.json")} : QStringList{});
    if (trigger == QLatin1String("log app: Запуск sing-box (main)"))
        QCOMPARE(startedPid(cores, QStringLiteral("sing-box")), 0); // never launched
    runner.stop();
}

// The service's digest check fails a start after its log line. A handler of that line that
// starts another list (with files that pass) must not see the old failure follow as if the new
// run had failed.
void TestCoreRunnerReentry::digestFailureHandlerStartsAgain()
{
    CoreDirFixture cores;
    QVERIFY2(cores.isValid(), qPrintable(cores.error()));
    cores.exportEnvironment();
    QVERIFY(replaceFile(cores.corePath(QStringLiteral("sing-box")), standinBytes() + "appended",
                        kExecutable));

    Events events;
    CoreRunner runner(runnerConfig(cores, 10000, true));
    events.attach(runner);
    bool acted = false;
    connect(&runner, &CoreRunner::logLine, this, [&](const QString &source, const QString &text) {
        if (!acted && source == QLatin1String("app") && text.startsWith(QStringLiteral("Файл"))) {
            acted = true;
            runner.start({process(CoreXray, QStringLiteral("main"))});
        }
    });
    runner.start({process(CoreSingBox, QStringLiteral("main"))});
    QTRY_VERIFY_WITH_TIMEOUT(events.ended(), kWaitMs);
    QCOMPARE(
        events.list,
        (QStringList{QStringLiteral("log app: Файл sing-box не совпадает с файлом из "
                                    "дистрибутива — переустановите приложение"),
                     QStringLiteral("log app: Запуск xray (main)"), QStringLiteral("started")}));
    QCOMPARE(runner.state(), CoreRunnerState::Running);
    runner.stop();
}

// A runner being destroyed emits `stopped`; a handler that starts again right then must not
// leave a core or its configuration file behind.
void TestCoreRunnerReentry::destroyedWhileStoppedHandlerStarts()
{
    CoreDirFixture cores;
    QVERIFY2(cores.isValid(), qPrintable(cores.error()));
    cores.exportEnvironment();

    Events events;
    {
        CoreRunner runner(runnerConfig(cores));
        events.attach(runner);
        connect(&runner, &CoreRunner::stopped, this,
                [&runner] { runner.start({process(CoreXray, QStringLiteral("main"))}); });
        runner.start({process(CoreSingBox, QStringLiteral("main"))});
        QTRY_VERIFY_WITH_TIMEOUT(events.ended(), kWaitMs);
    }
    QCOMPARE(events.list, (QStringList{QStringLiteral("log app: Запуск sing-box (main)"),
                                       QStringLiteral("started"), QStringLiteral("stopped"),
                                       QStringLiteral("log app: Запуск xray (main)")}));
    QVERIFY(jsonFiles(cores.runDir()).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(cores.runningPids().isEmpty(), kWaitMs);
}

QTEST_GUILESS_MAIN(TestCoreRunnerReentry)
#include "tst_corerunnerreentry.moc"
