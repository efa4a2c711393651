// ctest-label: process

// What the backends and the controller do all the time: answer a signal of the core runner by
// stopping it or starting the next run from inside the handler. The stand-in core (tests/support)
// plays sing-box and xray; linked with the test digest table (the stand-in's digests).

#include "runtime/corerunner.h"

#include "coredir.h"
#include "runnertestutil.h"

#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;
using namespace zorta::test;

class TestCoreRunnerReentry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void handlerStartsOrStops_data();
    void handlerStartsOrStops();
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
    // The first run: "" one sing-box, "empty" an empty list (fails inside start), "tampered" a
    // sing-box that fails the digest check (a log line, then failure inside start).
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("trigger"); // the first event that starts with this
    QTest::addColumn<bool>("restart");    // the handler starts an Xray run, else it stops
    QTest::addColumn<QStringList>("expected");

    const QString launch = u"log app: Запуск sing-box (main)"_s;
    const QString launchXray = u"log app: Запуск xray (main)"_s;
    const QString started = u"started"_s;
    const QString stopped = u"stopped"_s;
    const QString talks = u"[core=sing-box]\noutput = hello from the core\n"
                          "ready-delay-ms = 1500\n"_s;
    const QString hello = u"log sing-box: hello from the core"_s;
    const QString breaks = u"[core=sing-box]\noutput = broken configuration\n"
                           "fail-start = 4\n"_s;
    const QString broken = u"log sing-box: broken configuration"_s;
    const QString exitLine = u"log app: Ядро sing-box*"_s;
    const QString failedExit = u"failed: Ядро sing-box*"_s;
    const QString digestError = u"Файл sing-box не совпадает с файлом из "
                                "дистрибутива — переустановите приложение"_s;
    const QString digestLine = u"log app: "_s + digestError;

    QTest::addRow("started, stop")
        << QString() << QString() << started << false << QStringList{launch, started, stopped};
    QTest::addRow("started, start") << QString() << QString() << started << true
                                    << QStringList{launch, started, launchXray, started};
    QTest::addRow("launch line, stop")
        << QString() << QString() << launch << false << QStringList{launch, stopped};
    QTest::addRow("launch line, start")
        << QString() << QString() << launch << true << QStringList{launch, launchXray, started};
    QTest::addRow("core line, stop")
        << talks << QString() << hello << false << QStringList{launch, hello, stopped};
    QTest::addRow("core line, start")
        << talks << QString() << hello << true << QStringList{launch, hello, launchXray, started};
    QTest::addRow("failure line, stop") << breaks << QString() << exitLine.chopped(1) << false
                                        << QStringList{launch, broken, exitLine, stopped};
    QTest::addRow("failure line, start")
        << breaks << QString() << exitLine.chopped(1) << true
        << QStringList{launch, broken, exitLine, launchXray, started};
    QTest::addRow("failed, stop") << breaks << QString() << failedExit.chopped(1) << false
                                  << QStringList{launch, broken, exitLine, failedExit};
    QTest::addRow("failed, start")
        << breaks << QString() << failedExit.chopped(1) << true
        << QStringList{launch, broken, exitLine, failedExit, launchXray, started};
    QTest::addRow("failed inside start, start")
        << QString() << "empty" << u"failed: "_s + kNothing << true
        << QStringList{u"failed: "_s + kNothing, launchXray, started};
    // Stopped by the test once started.
    QTest::addRow("stopped, stop")
        << QString() << QString() << stopped << false << QStringList{launch, started, stopped};
    QTest::addRow("stopped, start") << QString() << QString() << stopped << true
                                    << QStringList{launch, started, stopped, launchXray, started};
    // The service's digest check fails a start after its log line: the old failure must not
    // follow a handler's new run as if that had failed.
    QTest::addRow("digest line, start") << QString() << "tampered" << digestLine << true
                                        << QStringList{digestLine, launchXray, started};
    QTest::addRow("digest line, stop") << QString() << "tampered" << digestLine << false
                                       << QStringList{digestLine, u"failed: "_s + digestError};
}

void TestCoreRunnerReentry::handlerStartsOrStops()
{
    QFETCH(QString, control);
    QFETCH(QString, first);
    QFETCH(QString, trigger);
    QFETCH(bool, restart);
    QFETCH(QStringList, expected);

    // Declared before the fixture: a handler still connected when a failed check ends the test
    // early runs while the fixture's runner is destroyed.
    bool acted = false;
    const bool tampered = first == QLatin1String("tampered");
    RunnerFixture fx(control, 10000, tampered);
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    if (tampered) // a working stand-in, but not byte for byte the shipped one
        QVERIFY(replaceFile(fx.cores.corePath(u"sing-box"_s), standinBytes() + "appended",
                            kExecutable));

    auto act = [&] {
        if (acted || !fx.events.list.constLast().startsWith(trigger))
            return;
        acted = true;
        if (restart)
            fx.runner->start({process(CoreXray, u"main"_s)});
        else
            fx.runner->stop();
    };
    // Connected after the recorder, so the event is listed before the handler acts.
    connect(fx.runner.get(), &CoreRunner::started, this, act);
    connect(fx.runner.get(), &CoreRunner::failed, this, act);
    connect(fx.runner.get(), &CoreRunner::logLine, this, act);
    connect(fx.runner.get(), &CoreRunner::stopped, this, act);

    fx.runner->start(first == QLatin1String("empty")
                         ? QList<CoreProcessSpec>{}
                         : QList<CoreProcessSpec>{process(CoreSingBox, u"main"_s)});
    if (trigger == QLatin1String("stopped")) {
        QTRY_VERIFY_WITH_TIMEOUT(fx.events.ended(), kWaitMs);
        fx.runner->stop();
    }
    QTRY_VERIFY_WITH_TIMEOUT(fx.events.list.size() >= expected.size(), kWaitMs);
    QTest::qWait(500); // a late event of the superseded run would come by now
    QVERIFY2(eventsMatch(fx.events.list, expected), qPrintable(fx.events.list.join(u'\n')));

    // Nothing of the superseded run is left: only the new run's core and file.
    const qint64 xray = startedPid(fx.cores, u"xray"_s);
    QCOMPARE(fx.runner->state(), restart ? CoreRunnerState::Running : CoreRunnerState::Idle);
    QCOMPARE(fx.cores.runningPids(), restart ? QList<qint64>{xray} : QList<qint64>{});
    QCOMPARE(jsonFiles(fx.cores.runDir()),
             restart ? QStringList{u"main-xray.json"_s} : QStringList{});
    if (trigger == QLatin1String("log app: Запуск sing-box (main)"))
        QCOMPARE(startedPid(fx.cores, u"sing-box"_s), 0); // never launched
    fx.runner->stop();
}

// A runner being destroyed emits `stopped`; a handler that starts again right then must not
// leave a core or its configuration file behind.
void TestCoreRunnerReentry::destroyedWhileStoppedHandlerStarts()
{
    RunnerFixture fx;
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));

    CoreRunner *runner = fx.runner.get();
    connect(runner, &CoreRunner::stopped, this,
            [runner] { runner->start({process(CoreXray, u"main"_s)}); });
    runner->start({process(CoreSingBox, u"main"_s)});
    QTRY_VERIFY_WITH_TIMEOUT(fx.events.ended(), kWaitMs);
    fx.runner.reset();
    QCOMPARE(fx.events.list, (QStringList{u"log app: Запуск sing-box (main)"_s, u"started"_s,
                                          u"stopped"_s, u"log app: Запуск xray (main)"_s}));
    QVERIFY(jsonFiles(fx.cores.runDir()).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(fx.cores.runningPids().isEmpty(), kWaitMs);
}

QTEST_GUILESS_MAIN(TestCoreRunnerReentry)
#include "tst_corerunnerreentry.moc"
