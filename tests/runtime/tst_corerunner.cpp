// ctest-label: process

// The core runner against real processes: the stand-in core (tests/support) plays sing-box and
// xray, a few shell scripts play cores with odd output, and a small host program owns a runner so
// that it can be killed. Linked with the test digest table (the stand-in's digests).

#include "runtime/coreexit.h"
#include "runtime/corerunner.h"

#include "coredir.h"
#include "freeport.h"
#include "runnertestutil.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

using namespace zorta;
using namespace zorta::test;

// ---- A settable wall clock -----------------------------------------------------------------
// This process's view of the system clock can be stepped (as NTP or a user would step it) without
// touching the machine's clock: readings of the real-time clock (clock_gettime, gettimeofday) get
// an offset, every other clock is passed through untouched.
namespace {
// In milliseconds; zero leaves every reading unchanged. Atomic because any thread of the process
// may read the clock while a test sets the shift.
std::atomic<qint64> g_wallClockShiftMs{0};
}

// Defined in the test program itself, so the dynamic linker resolves calls from shared libraries
// to it before the C library's own function. wallClockStepsDoNotMatter() checks first that Qt's
// clock readings really pass through here.
extern "C" int clock_gettime(clockid_t clock, struct timespec *ts) noexcept
{
    using Real = int (*)(clockid_t, struct timespec *);
    // RTLD_NEXT finds the next definition after this one, the C library's. Calling clock_gettime
    // by name would only come back here without end. The lookup is done once, on the first call.
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "clock_gettime"));
    const int result = real(clock, ts);
    const qint64 shift = g_wallClockShiftMs.load();
    if (result == 0 && shift != 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) {
        // Works on a single count of nanoseconds so that carries come out right: 100 s and
        // 900000000 ns with a shift of 200 ms make 101100000000 ns, that is 101 s and 100000000
        // ns. A negative shift works the same way as long as the result stays after the epoch;
        // before it, the remainder would be negative.
        qint64 ns = qint64(ts->tv_sec) * 1000000000 + ts->tv_nsec + shift * 1000000;
        ts->tv_sec = time_t(ns / 1000000000);
        ts->tv_nsec = long(ns % 1000000000);
    }
    return result;
}

// The older call names no clock and always reads real time, so the shift applies to every
// successful reading. Here the sum is in microseconds, hence the factor 1000 for a shift in
// milliseconds.
extern "C" int gettimeofday(struct timeval *tv, void *tz) noexcept
{
    using Real = int (*)(struct timeval *, void *);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "gettimeofday"));
    const int result = real(tv, tz);
    const qint64 shift = g_wallClockShiftMs.load();
    if (result == 0 && shift != 0) {
        const qint64 us = qint64(tv->tv_sec) * 1000000 + tv->tv_usec + shift * 1000;
        tv->tv_sec = time_t(us / 1000000);
        tv->tv_usec = suseconds_t(us % 1000000);
    }
    return result;
}

namespace {

// A listening port whose accept queue is full: connection attempts to it neither succeed nor
// fail, the kernel silently drops them until room is made with release().
class HungListener
{
public:
    // If the listening socket cannot be set up or the filling connection fails, the port stays or
    // becomes 0. Tests must therefore check port() before they use the listener.
    HungListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // The order counts: the port in `address` is still 0, so bind() lets the kernel choose a
        // free one, and getsockname() then writes the chosen port back into `address`. The filling
        // connection below needs it there.
        if (m_fd < 0 ||
            ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
            ::listen(m_fd, 0) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // One queued connection fills a queue of length zero.
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // This blocking connect returns although nobody has called accept(): the kernel completes
        // the handshake by itself and leaves the connection in the queue.
        if (::connect(m_filler, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
            m_port = 0;
    }
    ~HungListener()
    {
        if (m_accepted >= 0)
            ::close(m_accepted);
        ::close(m_filler);
        ::close(m_fd);
    }
    int port() const { return m_port; }
    // Takes the queued connection: the next attempt (a retransmitted one included) gets through.
    void release()
    {
        // Returns at once because the filling connection is waiting. The accepted socket stays
        // open until the destructor; there is room for one, so call release() once per listener.
        const int accepted = ::accept(m_fd, nullptr, nullptr);
        if (accepted >= 0)
            m_accepted = accepted;
    }

private:
    int m_fd = -1;
    int m_filler = -1;
    int m_accepted = -1;
    int m_port = 0;
};

} // namespace

// The tests build their own core directory and runner, mostly through RunnerFixture, so events,
// records and files start fresh. What they share is this process: its clock shift, its environment
// and its resource limits. Waiting relies on Events::ended(), which becomes true at "started" or
// at a failure and stays true, so a test that starts a second run on the same fixture clears the
// event list first.
class TestCoreRunner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void failsBeforeStarting_data();
    void failsBeforeStarting();
    void digestCheck_data();
    void digestCheck();
    void runsOneCore_data();
    void runsOneCore();
    void startsInOrderAndStopsLastFirst();
    void eachProcessHasItsOwnDeadline();
    void processWithoutReadyPort();
    void readinessTimeout();
    void timeoutWhileProbeHangs();
    void coreExits_data();
    void coreExits();
    void coreCannotStart();
    void configurationNotWritable_data();
    void configurationNotWritable();
    void outputLines_data();
    void outputLines();
    void restartReplacesRun();
    void stopAndDestroy();
    void killsCoreThatIgnoresSigterm();
    void staleProbeDoesNotAdvanceNewRun();
    void wallClockStepsDoNotMatter();
    void coresDieWithTheirRunner();
    void leftoversBehindALinkStay();
};

void TestCoreRunner::init()
{
    g_wallClockShiftMs = 0;
}

void TestCoreRunner::cleanup()
{
    // A failed QVERIFY or QCOMPARE leaves the test function at once, so a reset at the end of the
    // clock test could be skipped. This one runs whatever the outcome.
    g_wallClockShiftMs = 0;
}

void TestCoreRunner::failsBeforeStarting_data()
{
    // Chooses what is spoilt: "empty" clears the list, "workdir" puts a file in the directory's
    // place, and any other value is the name of the core whose program is deleted.
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("error");
    QTest::addRow("empty list") << "empty" << kNothing;
    QTest::addRow("work directory cannot be created")
        << "workdir" << u"Не удалось создать рабочий каталог"_s;
    QTest::addRow("sing-box missing")
        << "sing-box" << u"Не найдено ядро sing-box — переустановите приложение"_s;
    // The first core of the list is present here, yet nothing may start: all programs have to be
    // looked up before the first is launched.
    QTest::addRow("second core missing")
        << "xray" << u"Не найдено ядро xray — переустановите приложение"_s;
}

void TestCoreRunner::failsBeforeStarting()
{
    QFETCH(QString, what);
    QFETCH(QString, error);
    RunnerFixture fx;
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));

    QList<CoreProcessSpec> list{process(CoreSingBox, u"main"_s), process(CoreXray, u"front"_s)};
    if (what == QLatin1String("empty"))
        list.clear();
    else if (what == QLatin1String("workdir")) // a file where the directory should be
        QVERIFY(replaceFile(fx.cores.runDir(), "x", QFileDevice::ReadOwner));
    else
        QVERIFY(QFile::remove(fx.cores.corePath(what)));

    fx.runner->start(list);
    // Compared right after start() with no event loop in between, so these failures must be
    // emitted before start() returns. The list holds nothing else: no line is logged for them.
    QCOMPARE(fx.events.list, QStringList{u"failed: "_s + error});
    QCOMPARE(fx.runner->state(), CoreRunnerState::Idle);
    fx.runner->stop();
    QCOMPARE(fx.events.list.size(), 1); // stop on an idle runner emits nothing
    QVERIFY(fx.cores.records(u"start"_s).isEmpty());
    QVERIFY(jsonFiles(fx.cores.runDir()).isEmpty());
}

void TestCoreRunner::digestCheck_data()
{
    QTest::addColumn<int>("core");
    // Empty leaves the core directory alone, "good libcronet.so" adds the matching library and
    // "libcronet.so" a different one; any other value names the core whose program gets extra
    // bytes at its end.
    QTest::addColumn<QString>("tamper");
    QTest::addColumn<bool>("verify");
    QTest::addColumn<QString>("error"); // empty: the core starts
    QTest::addRow("shipped sing-box") << 0 << QString() << true << QString();
    QTest::addRow("shipped xray") << 1 << QString() << true << QString();
    QTest::addRow("shipped libcronet.so") << 0 << "good libcronet.so" << true << QString();
    QTest::addRow("other xray")
        << 1 << "xray" << true
        << u"Файл xray не совпадает с файлом из дистрибутива — переустановите приложение"_s;
    QTest::addRow("other libcronet.so")
        << 0 << "libcronet.so" << true
        << u"Файл libcronet.so не совпадает с файлом из дистрибутива — "
           "переустановите приложение"_s;
    // The wrong library lies beside xray here and must not stop it, as only a run of sing-box has
    // the library checked.
    QTest::addRow("libcronet.so is sing-box's only") << 1 << "libcronet.so" << true << QString();
    // The program is altered just as in a refused row, but with `verify` off the core must still
    // start.
    QTest::addRow("desktop runner does not verify") << 0 << "sing-box" << false << QString();
}

void TestCoreRunner::digestCheck()
{
    QFETCH(int, core);
    QFETCH(QString, tamper);
    QFETCH(bool, verify);
    QFETCH(QString, error);
    RunnerFixture fx(QString(), 10000, verify);
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));

    // QFile::copy() does not overwrite, so the row with the good library also relies on the
    // fixture not having put one there.
    const QString cronet = fx.cores.coreDir() + u"/libcronet.so"_s;
    if (tamper == QLatin1String("good libcronet.so"))
        QVERIFY(QFile::copy(QStringLiteral(ZORTA_TEST_LIBCRONET), cronet));
    else if (tamper == QLatin1String("libcronet.so"))
        QVERIFY(replaceFile(cronet, "other library", QFileDevice::ReadOwner));
    else if (!tamper.isEmpty()) // a working stand-in, but not byte for byte the shipped one
        QVERIFY(replaceFile(fx.cores.corePath(tamper), standinBytes() + "appended", kExecutable));

    fx.runner->start({process(core, u"main"_s)});
    if (!error.isEmpty()) {
        // A digest failure is logged as well as emitted, unlike a missing program. No start line
        // comes before it, which shows that the check precedes the launch.
        QCOMPARE(fx.events.list, (QStringList{u"log app: "_s + error, u"failed: "_s + error}));
        QCOMPARE(fx.runner->state(), CoreRunnerState::Idle);
        QVERIFY(fx.cores.records(u"start"_s).isEmpty());
        QVERIFY(jsonFiles(fx.cores.runDir()).isEmpty());
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(fx.events.ended(), kWaitMs);
    QCOMPARE(fx.events.list.constLast(), u"started"_s);
}

void TestCoreRunner::runsOneCore_data()
{
    QTest::addColumn<int>("core");
    // What must stand between the program path and the configuration path. For xray the whole
    // command line is the program, "run", "-c" and the file.
    QTest::addColumn<QStringList>("arguments");
    QTest::addRow("sing-box") << 0 << QStringList{u"run"_s, u"--disable-color"_s, u"-c"_s};
    QTest::addRow("xray") << 1 << QStringList{u"run"_s, u"-c"_s};
}

void TestCoreRunner::runsOneCore()
{
    QFETCH(int, core);
    QFETCH(QStringList, arguments);
    RunnerFixture fx;
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    const QString name = coreName(core);

    const CoreProcessSpec spec = process(core, u"main"_s);
    fx.runner->start({spec});
    // start() only launches the core and returns; readiness is found out later, once the event
    // loop runs.
    QCOMPARE(fx.runner->state(), CoreRunnerState::Starting);
    QTRY_VERIFY_WITH_TIMEOUT(fx.events.ended(), kWaitMs);
    QCOMPARE(fx.events.list, (QStringList{u"log app: Запуск %1 (main)"_s.arg(name), u"started"_s}));
    QCOMPARE(fx.runner->state(), CoreRunnerState::Running);

    // The file name is made of role and core, such as main-xray.json, so processes that differ in
    // either get files of their own.
    const QString configPath = fx.cores.runDir() + u"/main-%1.json"_s.arg(name);
    QCOMPARE(modeOf(fx.cores.runDir()),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(modeOf(configPath), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // value(0) gives an empty object when there is no record, so a core that never started shows
    // up as failed comparisons and not as an access out of range.
    const QJsonObject start = fx.cores.records(u"start"_s).value(0);
    QCOMPARE(start.value(u"configMode"_s).toString(), u"600"_s);
    // Compared as parsed objects, so the layout and key order of the written file do not matter.
    QCOMPARE(QJsonDocument::fromJson(start.value(u"configText"_s).toString().toUtf8()).object(),
             spec.config);
    QStringList argv;
    for (const QJsonValue &value : start.value(u"argv"_s).toArray())
        argv << value.toString();
    QCOMPARE(argv, QStringList{fx.cores.corePath(name)} + arguments + QStringList{configPath});
    QCOMPARE(start.value(u"cwd"_s).toString(), fx.cores.runDir());
    QCOMPARE(start.value(u"xrayLocationAsset"_s).toString(), fx.cores.coreDir());

    const qint64 pid = start.value(u"pid"_s).toInteger();
    // Everything after this is checked without waiting: by the time stop() returns, the core must
    // have ended and its file must be gone.
    fx.runner->stop();
    QCOMPARE(fx.events.list.constLast(), u"stopped"_s);
    QCOMPARE(fx.runner->state(), CoreRunnerState::Idle);
    QVERIFY(!QFile::exists(configPath));
    QVERIFY(gotSigterm(fx.cores, pid));
    QVERIFY(fx.cores.runningPids().isEmpty());
}

void TestCoreRunner::startsInOrderAndStopsLastFirst()
{
    // The delay applies to the main core alone. It gives a front that is started too early half a
    // second in which to appear in the records before the main core's "ready".
    RunnerFixture fx(u"[core=xray role=main]\nready-delay-ms = 500\n"_s);
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));

    fx.runner->start({process(CoreXray, u"main"_s), process(CoreSingBox, u"front"_s)});
    QTRY_VERIFY_WITH_TIMEOUT(fx.events.ended(), kWaitMs);
    QCOMPARE(fx.events.list, (QStringList{u"log app: Запуск xray (main)"_s,
                                          u"log app: Запуск sing-box (front)"_s, u"started"_s}));

    // The front was started only once the main core's ready port was open.
    const QList<QJsonObject> records = fx.cores.records();
    const int mainReady = recordIndex(records, u"ready"_s, u"xray"_s);
    const int frontStart = recordIndex(records, u"start"_s, u"sing-box"_s);
    // recordIndex() gives -1 for a missing record, and any start index would be greater than that.
    // Without this check the order test below would pass with no "ready" record at all.
    QVERIFY(mainReady >= 0);
    QVERIFY(frontStart > mainReady);

    // The names come sorted, so "front" precedes "main" although it was started second.
    QCOMPARE(jsonFiles(fx.cores.runDir()),
             (QStringList{u"front-sing-box.json"_s, u"main-xray.json"_s}));
    for (const QString &file : jsonFiles(fx.cores.runDir()))
        QCOMPARE(modeOf(fx.cores.runDir() + u'/' + file),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    fx.runner->stop();
    QCOMPARE(fx.events.list.constLast(), u"stopped"_s);
    const QList<QJsonObject> after = fx.cores.records(u"signal"_s);
    const int frontTerm = recordIndex(after, u"signal"_s, u"sing-box"_s);
    const int mainTerm = recordIndex(after, u"signal"_s, u"xray"_s);
    // Needed before the comparison for the same reason: a front that got no signal would have -1
    // and seem to come first.
    QVERIFY(frontTerm >= 0 && mainTerm >= 0);
    QVERIFY2(frontTerm < mainTerm, "the last process is stopped first");
    QVERIFY(jsonFiles(fx.cores.runDir()).isEmpty());
    QVERIFY(fx.cores.runningPids().isEmpty());
}

// Each process gets the whole time-out from its own start: two slow processes that together
// exceed it still start.
void TestCoreRunner::eachProcessHasItsOwnDeadline()
{
    // Together the two delays take at least 1600 ms, more than the 1400 ms allowed, while each one
    // alone fits. A single deadline for the whole run would fail here.
    RunnerFixture fx(u"ready-delay-ms = 800\n"_s, 1400);
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));

    fx.runner->start({process(CoreXray, u"main"_s), process(CoreSingBox, u"front"_s)});
    QTRY_VERIFY_WITH_TIMEOUT(fx.events.ended(), kWaitMs);
    QCOMPARE(fx.events.list.constLast(), u"started"_s);
}

void TestCoreRunner::processWithoutReadyPort()
{
    // The control text serves both halves of the test: neither core ever listens, and xray in
    // addition exits at once with code 4.
    RunnerFixture fx(u"never-ready = true\n[core=xray]\nfail-start = 4\n"_s, 5000);
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));

    // A core that keeps running counts as ready after a while, though it never listens.
    fx.runner->start({process(CoreSingBox, u"main"_s, false)});
    QTRY_VERIFY_WITH_TIMEOUT(fx.events.ended(), kWaitMs);
    QCOMPARE(fx.events.list.constLast(), u"started"_s);
    fx.runner->stop();

    // One that is gone by then is not ready: its exit fails the run.
    fx.events.list.clear();
    fx.runner->start({process(CoreXray, u"main"_s, false)});
    QTRY_VERIFY_WITH_TIMEOUT(fx.events.ended(), kWaitMs);
    // This core printed nothing, so the message ends after the exit code and quotes no line.
    QCOMPARE(fx.events.list.constLast(), u"failed: Ядро xray завершилось (код 4)"_s);
}

void TestCoreRunner::readinessTimeout()
{
    RunnerFixture fx(u"never-ready = true\n"_s, 500);
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));

    fx.runner->start({process(CoreXray, u"main"_s)});
    QTRY_VERIFY_WITH_TIMEOUT(fx.events.ended(), kWaitMs);
    const QString error = u"Ядро xray не запустилось за отведённое время"_s;
    // The failure message is logged first and then emitted, in that order, and "stopped" is not
    // sent for a run that failed.
    QCOMPARE(fx.events.list, (QStringList{u"log app: Запуск xray (main)"_s, u"log app: "_s + error,
                                          u"failed: "_s + error}));
    QCOMPARE(fx.runner->state(), CoreRunnerState::Idle);
    // The core itself was still running when the time ran out, so the runner has to end it.
    QVERIFY(gotSigterm(fx.cores, startedPid(fx.cores, u"xray"_s)));
    QVERIFY(jsonFiles(fx.cores.runDir()).isEmpty());
}

// A ready port whose connection attempts hang (a full accept queue drops them silently) must not
// hold the start past its time-out.
void TestCoreRunner::timeoutWhileProbeHangs()
{
    HungListener hung;
    QVERIFY(hung.port() > 0);
    RunnerFixture fx(u"never-ready = true\n"_s, 500);
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));

    CoreProcessSpec spec = process(CoreSingBox, u"main"_s);
    // The core's own configuration keeps the port that process() picked; only the probe is sent to
    // the hanging listener. The core therefore runs on undisturbed while the probe gets no answer.
    spec.readyPort = hung.port();
    fx.runner->start({spec});
    // Tighter than kWaitMs on purpose. The time-out is 500 ms, and a runner that waited for the
    // connection attempt to end by itself would take far longer than 8 s with the usual kernel
    // settings.
    QTRY_VERIFY_WITH_TIMEOUT(fx.events.ended(), 8000);
    QCOMPARE(fx.events.list.constLast(),
             u"failed: Ядро sing-box не запустилось за отведённое время"_s);
}

void TestCoreRunner::coreExits_data()
{
    QTest::addColumn<QString>("control");
    // False runs sing-box alone as "main"; true runs xray as "main" and sing-box as "front". The
    // expected output lines belong to the main core in both cases.
    QTest::addColumn<bool>("twoProcesses");
    QTest::addColumn<QStringList>("coreLines");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("wasStarted");

    // The last line carries the known port phrase, so the user is told about the port and sees
    // neither the line nor the exit code.
    QTest::addRow("before started")
        << "output = INFO[0000] loading\n"
           "output = FATAL[0000] start service: listen tcp 127.0.0.1:2080: bind: address already "
           "in use\nfail-start = 1"
        << false
        << QStringList{u"INFO[0000] loading"_s,
                       u"FATAL[0000] start service: listen tcp 127.0.0.1:2080: bind: "
                       "address already in use"_s}
        << u"Локальный порт уже занят другой программой — измените порт в настройках"_s << false;
    QTest::addRow("after started")
        << "exit-after-ms = 400\nexit-code = 3\nexit-output = ERROR[0001] connection lost" << false
        << QStringList{u"ERROR[0001] connection lost"_s}
        << u"Ядро sing-box завершилось (код 3): ERROR[0001] connection lost"_s << true;
    // The error line is the message's detail even when an ordinary line follows it.
    QTest::addRow("an ordinary line after the error line")
        << "output = ERROR[0000] decode config: unknown field\n"
           "output = INFO[0000] sing-box shutting down\nfail-start = 2"
        << false
        << QStringList{u"ERROR[0000] decode config: unknown field"_s,
                       u"INFO[0000] sing-box shutting down"_s}
        << u"Ядро sing-box завершилось (код 2): ERROR[0000] decode config: unknown "
           "field"_s
        << false;
    // The main core is already up and the runner is waiting for the front when the main core exits
    // after 700 ms. The run must fail then, with the main core's exit code and not with the
    // front's time-out.
    QTest::addRow("main exits while the front is probed")
        << "[core=xray]\nexit-after-ms = 700\nexit-code = 2\n[core=sing-box]\nnever-ready = true"
        << true << QStringList() << u"Ядро xray завершилось (код 2)"_s << false;
}

void TestCoreRunner::coreExits()
{
    QFETCH(QString, control);
    QFETCH(bool, twoProcesses);
    QFETCH(QStringList, coreLines);
    QFETCH(QString, error);
    QFETCH(bool, wasStarted);
    RunnerFixture fx(control);
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));

    QList<CoreProcessSpec> list{process(twoProcesses ? CoreXray : CoreSingBox, u"main"_s)};
    if (twoProcesses)
        list << process(CoreSingBox, u"front"_s);
    fx.runner->start(list);
    // Waits for the failure itself: ended() is already true at "started", which comes first in one
    // of the rows. constLast() needs a list that is not empty, so start() must have logged
    // something by the time it returns.
    QTRY_VERIFY_WITH_TIMEOUT(fx.events.list.constLast().startsWith(QLatin1String("failed: ")),
                             kWaitMs);

    // The core's last lines, then the runner's line with the message, then `failed`.
    const QString source = twoProcesses ? u"xray"_s : u"sing-box"_s;
    QStringList expectedEnd;
    for (const QString &line : coreLines)
        expectedEnd << u"log %1: %2"_s.arg(source, line);
    expectedEnd << u"log app: "_s + error << u"failed: "_s + error;
    // Only the end of the list is compared, since start lines and perhaps "started" come before
    // it. A row with one output line compares three entries: that line, the logged message and the
    // failure.
    QCOMPARE(fx.events.list.mid(fx.events.list.size() - expectedEnd.size()), expectedEnd);
    QCOMPARE(fx.events.has(u"started"_s), wasStarted);
    QVERIFY(!fx.events.has(u"stopped"_s));
    QCOMPARE(fx.runner->state(), CoreRunnerState::Idle);
    // The front had not failed; it must be ended because the run it belonged to is over.
    if (twoProcesses)
        QVERIFY(gotSigterm(fx.cores, startedPid(fx.cores, u"sing-box"_s)));
    QVERIFY(jsonFiles(fx.cores.runDir()).isEmpty());
    QVERIFY(fx.cores.runningPids().isEmpty());
}

void TestCoreRunner::coreCannotStart()
{
    RunnerFixture fx;
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    // Present but not executable (even root needs an execute bit).
    QVERIFY(replaceFile(fx.cores.corePath(u"sing-box"_s), standinBytes(),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    fx.runner->start({process(CoreSingBox, u"main"_s)});
    QTRY_VERIFY_WITH_TIMEOUT(fx.events.ended(), kWaitMs);
    const QString error = u"Не удалось запустить ядро sing-box"_s;
    // Here the start line is logged first: the program file exists, so the look-up before the
    // launch finds nothing wrong and the failure comes from launching it.
    QCOMPARE(fx.events.list, (QStringList{u"log app: Запуск sing-box (main)"_s,
                                          u"log app: "_s + error, u"failed: "_s + error}));
    QCOMPARE(fx.runner->state(), CoreRunnerState::Idle);
    QVERIFY(jsonFiles(fx.cores.runDir()).isEmpty());
}

void TestCoreRunner::configurationNotWritable_data()
{
    QTest::addColumn<bool>("second");
    QTest::addColumn<bool>("sizeLimit"); // else a directory stands where the file should go
    QTest::addRow("first process") << false << false;
    QTest::addRow("second process") << true << false;
    // Cut short as on a full disk: opening works, writing fails part way.
    QTest::addRow("file size limit") << false << true;
}

void TestCoreRunner::configurationNotWritable()
{
    QFETCH(bool, second);
    QFETCH(bool, sizeLimit);
    RunnerFixture fx;
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    // With two processes the rows can tell a failure before anything runs from one that happens
    // while the first core is already up.
    const QList<CoreProcessSpec> list{process(CoreXray, u"main"_s),
                                      process(CoreSingBox, u"front"_s)};
    if (sizeLimit) {
        // Only this process's files, only during start(), which writes the first configuration
        // before it returns. Past the limit a write fails with EFBIG instead of raising SIGXFSZ.
        rlimit saved{};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
        struct sigaction ignore = {};
        struct sigaction previous = {};
        ignore.sa_handler = SIG_IGN;
        // Has to come before the limit is lowered, or the first write past it would end the test
        // program by signal.
        QVERIFY(::sigaction(SIGXFSZ, &ignore, &previous) == 0);
        rlimit small = saved;
        // Just 16 bytes, less than even the smallest configuration needs. Only the soft limit is
        // lowered: an unprivileged process could not raise the hard limit again.
        small.rlim_cur = 16;
        // Set up before the limit takes effect, so it also runs if a check below returns early. It
        // lifts the limit before it restores the signal's action, and it runs at the end of this
        // block, before the wait that follows.
        const auto restore = qScopeGuard([&] {
            ::setrlimit(RLIMIT_FSIZE, &saved);
            ::sigaction(SIGXFSZ, &previous, nullptr);
        });
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        fx.runner->start(list);
    } else {
        // A directory where the file should go cannot be opened for writing.
        const QString blocked = second ? u"front-sing-box.json"_s : u"main-xray.json"_s;
        // mkpath() also creates the work directory, as no run has been started yet. The runner was
        // made earlier, in the fixture, so its clean-up of leftovers cannot meet this directory.
        QVERIFY(QDir().mkpath(fx.cores.runDir() + u'/' + blocked));
        fx.runner->start(list);
    }
    QTRY_VERIFY_WITH_TIMEOUT(fx.events.ended(), kWaitMs);
    const QString error = u"Не удалось записать конфигурацию ядра"_s;
    // When the second file is the blocked one, start lines precede these two entries, so only the
    // end is compared.
    QCOMPARE(fx.events.list.mid(fx.events.list.size() - 2),
             (QStringList{u"log app: "_s + error, u"failed: "_s + error}));
    // Each configuration is written just before its own core is started: with the front's file
    // blocked, the main core has already run once and must be stopped again.
    QCOMPARE(fx.cores.records(u"start"_s).size(), second ? 1 : 0);
    if (second)
        QVERIFY(gotSigterm(fx.cores, startedPid(fx.cores, u"xray"_s)));
    // jsonFiles() lists files only, so the blocking directory does not count, whereas a
    // configuration that was cut short would.
    QCOMPARE(jsonFiles(fx.cores.runDir()), QStringList());
    QVERIFY(fx.cores.runningPids().isEmpty());
}

void TestCoreRunner::outputLines_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("error");

    // Colour codes and the trailing space and carriage return go, while the two spaces inside
    // "INFO  started" stay. Lines left blank are dropped. "partial" is held until its newline
    // arrives 0.2 s later and comes out as one line. The text without a final newline is neither
    // logged nor quoted.
    QTest::addRow("colours, blank lines and a late newline")
        << QByteArray("printf '\\033[32mINFO\\033[0m  started \\r\\n'\n"
                      "printf '\\033[1;31m\\033[0m   \\n\\n'\n"
                      "printf 'partial'\n"
                      "sleep 0.2\n"
                      "printf ' continued\\n'\n"
                      "printf 'never terminated'\n"
                      "exit 3\n")
        << QStringList{u"INFO  started"_s, u"partial continued"_s}
        << u"Ядро sing-box завершилось (код 3): partial continued"_s;
    // Nothing but one space is left of the second line once its escape sequences are gone. If it
    // were kept, it would be the newest line and would replace "last real" in the message.
    QTest::addRow("a colour-only line is not kept")
        << QByteArray("printf 'last real\\n\\033[0m \\033[2K\\n'\nexit 4\n")
        << QStringList{u"last real"_s} << u"Ядро sing-box завершилось (код 4): last real"_s;
    // The script writes 70000 times "a", then "b" and a newline, 70002 bytes. The expected 65535
    // characters and the newline make exactly 65536 bytes, so the oldest 4466 bytes are given up
    // and the end of the line survives. The message quotes the first 300 characters of what is
    // left.
    QTest::addRow("over 64 KiB without a newline")
        << QByteArray("head -c 70000 /dev/zero | tr '\\000' a\nprintf 'b\\n'\nexit 5\n")
        << QStringList{QString(65534, QLatin1Char('a')) + QLatin1Char('b')}
        << u"Ядро sing-box завершилось (код 5): "_s + QString(300, QLatin1Char('a'));
    // Twelve ordinary lines push the error line out of the tail, so the newest line is quoted
    // although an error was printed earlier. The empty list means that the logged lines are not
    // compared in this row.
    QTest::addRow("tail keeps twelve lines")
        << QByteArray("echo 'error: no longer in the tail'\n"
                      "i=1; while [ $i -le 12 ]; do echo \"line $i\"; i=$((i+1)); done\nexit 6\n")
        << QStringList() << u"Ядро sing-box завершилось (код 6): line 12"_s;
}

// Cores with odd output, played by shell scripts.
void TestCoreRunner::outputLines()
{
    QFETCH(QByteArray, script);
    QFETCH(QStringList, lines);
    QFETCH(QString, error);
    RunnerFixture fx;
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));
    QVERIFY(replaceFile(fx.cores.corePath(u"sing-box"_s), "#!/bin/sh\n" + script, kExecutable));

    // The scripts never listen, so they run without a ready port. They must exit before a core of
    // that kind counts as ready, or "started" would end the wait too early.
    fx.runner->start({process(CoreSingBox, u"main"_s, false)});
    QTRY_VERIFY_WITH_TIMEOUT(fx.events.ended(), kWaitMs);

    QStringList logged;
    for (const QString &event : std::as_const(fx.events.list)) {
        // The prefix "log sing-box: " is 14 characters long; the rest is the line as the runner
        // passed it on.
        if (event.startsWith(QLatin1String("log sing-box: ")))
            logged << event.mid(14);
    }
    if (!lines.isEmpty())
        QCOMPARE(logged, lines);
    QCOMPARE(fx.events.list.constLast(), u"failed: "_s + error);
}

void TestCoreRunner::restartReplacesRun()
{
    RunnerFixture fx;
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));

    fx.runner->start({process(CoreSingBox, u"main"_s)});
    QTRY_VERIFY_WITH_TIMEOUT(fx.events.ended(), kWaitMs);
    // The records go on growing, so the process ID is kept now to tell the first core from its
    // successor.
    const qint64 first = startedPid(fx.cores, u"sing-box"_s);

    fx.events.list.clear();
    fx.runner->start({process(CoreXray, u"main"_s)});
    // The old run ended before the new one began, and silently.
    QVERIFY(gotSigterm(fx.cores, first));
    // The new run writes main-xray.json, a different name, so the old file would not be
    // overwritten and has to be removed.
    QVERIFY(!QFile::exists(fx.cores.runDir() + u"/main-sing-box.json"_s));
    QTRY_VERIFY_WITH_TIMEOUT(fx.events.ended(), kWaitMs);
    // An exact comparison: a "stopped" for the replaced run would show up here and would look to a
    // listener like the end of the new one.
    QCOMPARE(fx.events.list, (QStringList{u"log app: Запуск xray (main)"_s, u"started"_s}));
    QCOMPARE(jsonFiles(fx.cores.runDir()), QStringList{u"main-xray.json"_s});
}

void TestCoreRunner::stopAndDestroy()
{
    // Only the role "front" never gets ready. The second half uses the role "main" and can
    // therefore reach "started" with the same control text.
    RunnerFixture fx(u"[role=front]\nnever-ready = true\n"_s);
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));

    // Stopped while still starting.
    fx.runner->start({process(CoreSingBox, u"front"_s)});
    // Waits until the core itself has reported its start, so that stop() meets a live process and
    // not one still being launched.
    QVERIFY(fx.cores.waitForRecord(u"start"_s, kWaitMs));
    fx.runner->stop();
    QCOMPARE(fx.events.list, (QStringList{u"log app: Запуск sing-box (front)"_s, u"stopped"_s}));
    QVERIFY(jsonFiles(fx.cores.runDir()).isEmpty());
    QVERIFY(fx.cores.runningPids().isEmpty());

    // Destroyed while running: stopped like by stop().
    fx.events.list.clear();
    fx.runner->start({process(CoreXray, u"main"_s)});
    QTRY_VERIFY_WITH_TIMEOUT(fx.events.ended(), kWaitMs);
    // The destructor emits "stopped" as well. The recorder still receives it because RunnerFixture
    // declares `events` before `runner`, and members are destroyed in reverse order.
    fx.runner.reset();
    QCOMPARE(fx.events.list,
             (QStringList{u"log app: Запуск xray (main)"_s, u"started"_s, u"stopped"_s}));
    QVERIFY(jsonFiles(fx.cores.runDir()).isEmpty());
    QVERIFY(fx.cores.runningPids().isEmpty());
}

void TestCoreRunner::killsCoreThatIgnoresSigterm()
{
    RunnerFixture fx(u"ignore-sigterm = true\n"_s);
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));

    fx.runner->start({process(CoreSingBox, u"main"_s)});
    QTRY_VERIFY_WITH_TIMEOUT(fx.events.ended(), kWaitMs);
    const qint64 pid = startedPid(fx.cores, u"sing-box"_s);
    // The core ignores the polite request, so stop() has to go on to SIGKILL and return only when
    // the process is gone.
    fx.runner->stop();
    QCOMPARE(fx.events.list.constLast(), u"stopped"_s);
    const QList<QJsonObject> signals = fx.cores.records(u"signal"_s);
    QCOMPARE(signals.size(), 1);
    QVERIFY(signals.first().value(u"ignored"_s).toBool());
    QCOMPARE(fx.cores.records(u"exit"_s).size(), 0);     // it never exited by itself
    QVERIFY(!QFile::exists(u"/proc/%1/exe"_s.arg(pid))); // killed and reaped
    QVERIFY(fx.cores.runningPids().isEmpty());
}

// A probe of a stopped run that would connect later must not advance the next run.
void TestCoreRunner::staleProbeDoesNotAdvanceNewRun()
{
    RunnerFixture fx(u"never-ready = true\n"_s);
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));

    HungListener hung;
    QVERIFY(hung.port() > 0);
    CoreProcessSpec spec = process(CoreSingBox, u"main"_s);
    spec.readyPort = hung.port();
    fx.runner->start({spec});
    QTest::qWait(400); // the first probe is pending by now

    // The new run's first core never becomes ready.
    fx.runner->start({process(CoreXray, u"main"_s), process(CoreSingBox, u"front"_s)});
    hung.release(); // the old attempt's next retransmission (after 1 s) would connect
    // Long enough for the retransmission one second after the first attempt, yet well below the
    // fixture's time-out of 10000 ms, so the run must still be starting.
    QTest::qWait(2000);
    QCOMPARE(fx.runner->state(), CoreRunnerState::Starting);
    // The list was not cleared, so it covers both runs: one start line each, no "stopped" for the
    // replaced run and no line for the front.
    QCOMPARE(fx.events.list,
             (QStringList{u"log app: Запуск sing-box (main)"_s, u"log app: Запуск xray (main)"_s}));
}

// The readiness time-out is measured on a monotonic clock: stepping the system clock forward
// does not fail a starting core at once, stepping it back does not let a hung one wait on.
void TestCoreRunner::wallClockStepsDoNotMatter()
{
    // Proves that the shift works before relying on it; otherwise the rest could pass without the
    // clock ever moving. The shift is 24 hours, 86400000 ms, and the comparison leaves 400 s of
    // slack.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    g_wallClockShiftMs = 86400000;
    QVERIFY2(QDateTime::currentMSecsSinceEpoch() - before > 86000000,
             "the clock shim does not reach Qt's wall clock");
    g_wallClockShiftMs = 0;

    // sing-box is ready after 400 ms, well inside the 1200 ms allowed, and xray never is. One
    // fixture thus serves both directions of the step.
    RunnerFixture fx(u"ready-delay-ms = 400\n[core=xray]\nnever-ready = true\n"_s, 1200);
    QVERIFY2(fx.isValid(), qPrintable(fx.error()));

    fx.runner->start({process(CoreSingBox, u"main"_s)});
    // Stepped only after start() has returned, so the run began before the jump. A deadline on the
    // wall clock would now seem long past, and the core would fail before its 400 ms were over.
    g_wallClockShiftMs = 86400000; // a day forward
    QTRY_VERIFY_WITH_TIMEOUT(fx.events.ended(), kWaitMs);
    QCOMPARE(fx.events.list.constLast(), u"started"_s);
    fx.runner->stop();

    // The second run must begin at the true time as well, so that the step back falls within it.
    g_wallClockShiftMs = 0;
    fx.events.list.clear();
    fx.runner->start({process(CoreXray, u"main"_s)});
    // With a wall-clock deadline the time-out would now be a day away and the wait below would
    // give up first.
    g_wallClockShiftMs = -86400000; // a day back
    QTRY_VERIFY_WITH_TIMEOUT(fx.events.ended(), kWaitMs);
    QCOMPARE(fx.events.list.constLast(), u"failed: Ядро xray не запустилось за отведённое время"_s);
}

// A core must not outlive the program that started it, even one killed with SIGKILL; the
// configuration file it leaves behind goes when the next runner for that directory is made.
void TestCoreRunner::coresDieWithTheirRunner()
{
    // No runner is made in this process at first: the one under test lives in the host program,
    // which inherits the exported environment and hands it on to the core.
    CoreDirFixture cores;
    QVERIFY2(cores.isValid(), qPrintable(cores.error()));
    cores.exportEnvironment();

    QProcess host;
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.start(QStringLiteral(ZORTA_RUNNER_HOST),
               {cores.coreDir(), cores.runDir(), QString::number(freePort())});
    QByteArray said;
    // The output may arrive in pieces, so each retry appends what is new until a line is complete.
    // A "failed" line ends the wait too, and the next comparison then shows its text.
    QTRY_VERIFY_WITH_TIMEOUT((said += host.readAllStandardOutput()).contains('\n'), kWaitMs);
    QCOMPARE(said, QByteArray("started\n"));
    const qint64 pid = startedPid(cores, u"sing-box"_s);
    QVERIFY(pid > 0);

    // On Unix this sends SIGKILL, so no destructor runs in the host and its runner cannot stop the
    // core or delete the file.
    host.kill();
    QVERIFY(host.waitForFinished(5000));
    QVERIFY(cores.waitForRecord(u"exit"_s, kWaitMs));
    // Told by the kernel (SIGTERM), not left to notice it was orphaned.
    QVERIFY(gotSigterm(cores, pid));
    QCOMPARE(cores.records(u"exit"_s).first().value(u"reason"_s).toString(), u"signal"_s);
    // The "exit" record is written by the core while it is still alive, so its disappearance has
    // to be waited for separately.
    QTRY_VERIFY_WITH_TIMEOUT(cores.runningPids().isEmpty(), kWaitMs);

    // Leftovers: only "*.json" files directly inside the work directory go.
    const QString run = cores.runDir();
    // The file has to be there now, or its absence later would say nothing about the clean-up.
    QVERIFY(QFile::exists(run + u"/main-sing-box.json"_s));
    // These four must survive: a hidden name, another ending, the ending in capitals, and a
    // directory whose name matches, together with the file inside it.
    QVERIFY(replaceFile(run + u"/.hidden.json"_s, "{}", QFileDevice::ReadOwner));
    QVERIFY(replaceFile(run + u"/notes.txt"_s, "x", QFileDevice::ReadOwner));
    QVERIFY(replaceFile(run + u"/NOTES.JSON"_s, "{}", QFileDevice::ReadOwner));
    QVERIFY(QDir().mkpath(run + u"/sub.json"_s));
    QVERIFY(replaceFile(run + u"/sub.json/inner.json"_s, "{}", QFileDevice::ReadOwner));
    // The constructor alone does the clean-up; start() is never called on this runner.
    CoreRunner next(runnerConfig(cores));
    QCOMPARE(QDir(run).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{u".hidden.json"_s, u"NOTES.JSON"_s, u"notes.txt"_s, u"sub.json"_s}));
    QVERIFY(QFile::exists(run + u"/sub.json/inner.json"_s));
}

// The clean-up deletes what it finds in the work directory itself, never what a link leads to:
// neither a work directory that is a link nor a link inside it is followed.
void TestCoreRunner::leftoversBehindALinkStay()
{
    CoreDirFixture cores;
    QVERIFY2(cores.isValid(), qPrintable(cores.error()));
    const QString elsewhere = cores.root() + u"/elsewhere"_s;
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(replaceFile(elsewhere + u"/precious.json"_s, "{}", QFileDevice::ReadOwner));

    // Making the link fails if the path exists, so the work directory must not have been created
    // before this point.
    QVERIFY(QFile::link(elsewhere, cores.runDir()));
    CoreRunner throughLink(runnerConfig(cores));
    QVERIFY(QFile::exists(elsewhere + u"/precious.json"_s));

    // Removes the link itself and not the directory it leads to; a real work directory then takes
    // its place.
    QVERIFY(QFile::remove(cores.runDir()));
    QVERIFY(QDir().mkpath(cores.runDir()));
    QVERIFY(QFile::link(elsewhere + u"/precious.json"_s, cores.runDir() + u"/linked.json"_s));
    // An ordinary leftover beside the link. That it is gone at the end proves the clean-up did
    // run, so the survival of the linked file means something.
    QVERIFY(replaceFile(cores.runDir() + u"/main-xray.json"_s, "{}", QFileDevice::ReadOwner));
    CoreRunner inside(runnerConfig(cores));
    QVERIFY(QFile::exists(elsewhere + u"/precious.json"_s));
    QVERIFY(!QFile::exists(cores.runDir() + u"/main-xray.json"_s));
}

// Provides a main() with a QCoreApplication, whose event loop the runner's processes and probes
// need. The include below brings in the meta-object code, as the test class is declared in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestCoreRunner)
#include "tst_corerunner.moc"
