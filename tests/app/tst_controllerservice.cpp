// ctest-label: process

// Control of the privileged service and the core versions through the real controller: unit
// commands run by a fake pkexec and systemctl, their outcomes as messages, the versions the
// controller asks the (stand-in) cores for on its worker thread, and those the real service
// program reports in its hello.

#include "app/appcontroller.h"
#include "app/servicebackend.h"
#include "runtime/versionprobe.h"

#include "controllerrig.h"
#include "fakecommands.h"
#include "servicefixture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

using namespace zorta;
using zorta::test::ControllerRig;
using zorta::test::FakeCommands;

namespace {

const QString kUnit = u"zorta-vpn.service"_s;

// A prepared machine for the unit commands: unit directory, systemd run directory, enablement
// marker and a tool directory with the fake pkexec and systemctl.
struct Machine
{
    // The unit directories, run directory and marker in paths are plain strings pointing into this
    // temporary directory, so they are usable only while the Machine lives. The tests declare the
    // Machine before the ControllerRig, so the controller is destroyed first.
    QTemporaryDir dir;
    FakeCommands tools;
    platform::ServiceUnitPaths paths;

    Machine()
    {
        // The trailing slash matters: the unit name is appended directly, here giving
        // lib/zorta-vpn.service. The marker path below is built the same way.
        paths.unitDirs = {dir.filePath(u"lib/"_s)};
        paths.systemdRunDir = dir.filePath(u"run/systemd/system"_s);
        // Only the path is set. Neither the marker nor its wants directory is created here.
        paths.enabledMarker = dir.filePath(u"wants/"_s) + kUnit;
        paths.toolDirs = {tools.binDir()};
        QDir().mkpath(paths.systemdRunDir);
        QDir().mkpath(paths.unitDirs.first());
        // The unit file has to exist for an enable command to get as far as pkexec.
        // commandThatCannotStart removes it again to get the refusal.
        QFile unit(paths.unitDirs.first() + kUnit);
        if (unit.open(QIODevice::WriteOnly))
            unit.write("[Unit]\n");
        tools.add(u"pkexec"_s);
        tools.add(u"systemctl"_s);
    }

    // pkexec that is still running when the time limit ends.
    bool hangingPkexec()
    {
        // Rewriting the existing script in place keeps its mode bits, so it stays executable. exec
        // replaces the shell with sleep, so killing the process ends the sleep itself and leaves
        // no child behind. The 30 s are far beyond the 500 ms limit set in makeController. This
        // script records no call.
        QFile script(tools.binDir() + u"/pkexec"_s);
        return script.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               script.write("#!/bin/sh\nexec sleep 30\n") > 0;
    }
};

// The rig's controller on the prepared machine, once its core versions have been read.
AppController *makeController(ControllerRig &rig, const Machine &machine)
{
    AppControllerTuning tuning = rig.tuning();
    tuning.serviceUnit = machine.paths;
    // Half a second keeps the timeout rows short. The message they expect still speaks of two
    // minutes, because its text does not follow this value.
    tuning.serviceUnit.killAfterMs = 500;
    rig.controller = std::make_unique<AppController>(tuning);
    AppController *c = rig.controller.get();
    // The change that announces the versions is used up here, so a spy that a test attaches
    // afterwards starts at zero and can check exact counts. If nothing arrives within 20 s there
    // is only a warning, and the controller is returned all the same.
    QSignalSpy versions(c, &AppController::serviceChanged);
    // The notice spy has to watch the controller just created, since rig.noticeTexts() is compared
    // with the complete list of expected notices.
    rig.notices = std::make_unique<QSignalSpy>(c, &AppController::notice);
    if (!QTest::qWaitFor([&] { return !versions.isEmpty(); }, 20000))
        qWarning("no core versions");
    return c;
}

} // namespace

// Checks service commands and version reading through the controller's public state, its signals,
// the rig's notices and log, and the calls the fake tools recorded. A command sets serviceBusy and
// emits serviceChanged, runs pkexec in the background, then clears serviceBusy, emits again and
// reports one message. Each test builds its own rig, and the command tests their own Machine, so
// no files carry over. The environment variable for the service socket is process-wide, so the
// hello test puts it back.
class TestControllerService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void commandOutcomes_data()
    {
        // True runs enableServiceAndConnect, false runs disableService.
        QTest::addColumn<bool>("install");
        QTest::addColumn<int>("pkexecExit"); // -1: still running at the time limit
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("isError");

        QTest::newRow("enabled") << true << 0
                                 << u"Служба включена — режим «Весь трафик» готов к работе"_s
                                 << false;
        QTest::newRow("disabled") << false << 0 << u"Служба отключена"_s << false;
        // 126 and 127 are pkexec's own exit codes, for a dismissed dialog and for missing
        // authorisation. Other codes come from the command it ran, as with the 4 below, which is
        // therefore quoted in the message.
        QTest::newRow("dialog dismissed")
            << true << 126 << u"Служба не включена: запрос прав администратора отклонён"_s << true;
        QTest::newRow("not authorised")
            << false << 127 << u"Службу не удалось отключить: недостаточно прав"_s << true;
        QTest::newRow("systemctl failed")
            << true << 4
            << u"Служба не включена: systemctl завершился с кодом 4 (подробности: "
               "journalctl -u zorta-vpn)"_s
            << true;
        QTest::newRow("enable timed out")
            << true << -1 << u"Служба не включена: установка не завершилась за две минуты"_s
            << true;
        QTest::newRow("disable timed out")
            << false << -1
            << u"Службу не удалось отключить: установка не завершилась за две минуты"_s << true;
    }

    void commandOutcomes()
    {
        QFETCH(bool, install);
        QFETCH(int, pkexecExit);
        QFETCH(QString, message);
        QFETCH(bool, isError);
        Machine machine;
        // The script must be in place before the request, because the controller starts it from
        // tools.binDir().
        if (pkexecExit < 0)
            QVERIFY(machine.hangingPkexec());
        else
            QVERIFY(machine.tools.setExitCode(u"pkexec"_s, pkexecExit));
        ControllerRig rig;
        auto c = makeController(rig, machine);
        QSignalSpy changed(c, &AppController::serviceChanged);

        if (install)
            c->enableServiceAndConnect();
        else
            c->disableService();
        // The sign tells the direction: 1 while enabling, -1 while disabling, 0 when idle. It is
        // checked without running the event loop, so the request must set it, and emit the first
        // serviceChanged, before returning.
        QCOMPARE(c->serviceBusy, install ? 1 : -1);
        QCOMPARE(c->pendingServiceConnect, install);
        QCOMPARE(changed.size(), 1);
        // A second request while the first runs changes nothing and shows nothing.
        c->enableService();
        c->disableService();
        QCOMPARE(changed.size(), 1);

        // Ten seconds is well above the 500 ms limit but below the 30 s sleep, so the timeout rows
        // pass only if the hanging command is given up on.
        QTRY_VERIFY_WITH_TIMEOUT(c->serviceBusy == 0, 10000);
        // One signal for the start and one for the end. The two refused requests in between must
        // add none.
        QCOMPARE(changed.size(), 2);
        // A notice reads as text, a bar, then its kind: an error ends in "|error", a success in a
        // bare "|". Comparing the whole list also rules out a second notice.
        QCOMPARE(rig.noticeTexts(), QStringList{message + (isError ? u"|error"_s : u"|"_s)});
        // The log carries the message without the part after the dash. The "enabled" row is the
        // one this shortens, to "Служба включена"; a text without " —" comes back from section()
        // whole.
        QCOMPARE(rig.logCount(isError || install ? message.section(u" —"_s, 0, 0) : message), 1);
        // A pending connect survives only a successful enabling: the connection then starts
        // when the service's hello arrives.
        QCOMPARE(c->pendingServiceConnect, install && !isError);
        // The hanging script replaced the recording one, so the timeout rows have no calls to
        // compare.
        if (pkexecExit >= 0) {
            const QList<QStringList> calls = machine.tools.calls(u"pkexec"_s);
            QCOMPARE(calls.size(), 1);
            // The first recorded element is skipped. The rest must match exactly, for example
            // enable, --now, zorta-vpn.service.
            QCOMPARE(calls.first().mid(1), install
                                               ? (QStringList{u"enable"_s, u"--now"_s, kUnit})
                                               : (QStringList{u"disable"_s, u"--now"_s, kUnit}));
        }
    }

    void enablingKeepsAWaitingStart()
    {
        Machine machine;
        ControllerRig rig;
        auto c = makeController(rig, machine);
        c->pendingServiceConnect = true; // a TUN start waits for the service
        // Unlike enableServiceAndConnect, this call does not itself ask for a connection, so the
        // flag set by hand must neither be dropped when the command starts nor when it succeeds.
        c->enableService();
        QTRY_VERIFY_WITH_TIMEOUT(c->serviceBusy == 0, 10000);
        QVERIFY(c->pendingServiceConnect);
    }

    void commandThatCannotStart()
    {
        Machine machine;
        QVERIFY(QFile::remove(machine.paths.unitDirs.first() + kUnit));
        ControllerRig rig;
        auto c = makeController(rig, machine);
        QSignalSpy changed(c, &AppController::serviceChanged);
        // With no unit file the request fails inside the call. The checks below therefore need no
        // waiting: serviceBusy is already back at 0, the pending connect is dropped and both
        // signals have been emitted.
        c->enableServiceAndConnect();
        const QString message =
            u"Служба ставится вместе с программой: установите пакет .deb или выполните «sudo "
            "./install.sh» из архива. Без неё доступен режим «Только браузер»."_s;
        QCOMPARE(rig.noticeTexts(), QStringList{message + u"|error"_s});
        QCOMPARE(rig.logCount(message), 1);
        QCOMPARE(c->serviceBusy, 0);
        QVERIFY(!c->pendingServiceConnect);
        QCOMPARE(changed.size(), 2);
        QVERIFY(machine.tools.calls(u"pkexec"_s).isEmpty());
    }

    void disablingLeavesALocalConnectionAlone()
    {
        Machine machine;
        ControllerRig rig;
        QString error;
        QVERIFY2(rig.setUp(&error), qPrintable(error));
        QVERIFY(rig.setControl());
        makeController(rig, machine);
        rig.controller->settings.mixedPort = zorta::test::freeLocalPort();
        rig.addProfiles({u"a"_s});
        QVERIFY(rig.connect());
        rig.controller->disableService();
        // Waiting for the command to end matters: checked earlier, the connection would look
        // untouched whatever the outcome handler does to it.
        QTRY_VERIFY_WITH_TIMEOUT(rig.controller->serviceBusy == 0, 10000);
        QCOMPARE(rig.controller->state, qint32(Connected));
        QCOMPARE(rig.connections(), 1);
    }

    void coreVersionsFromTheLocalCores()
    {
        ControllerRig rig;
        QString error;
        QVERIFY2(rig.setUp(&error), qPrintable(error));
        QVERIFY(rig.setControl());
        const QString expected = probeCoreVersion(rig.probes.fx.coreDir(), CoreSingBox, false);
        QVERIFY(!expected.isEmpty());
        // A core missing from the directory gives no entry.
        QVERIFY(QFile::remove(rig.probes.fx.corePath(u"xray"_s)));
        AppController *c = rig.make();
        QSignalSpy changed(c, &AppController::serviceChanged);
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), 20000);
        QCOMPARE(c->coreVersion(CoreSingBox), expected);
        // coreVersion() gives an empty string for an unknown core, so the map is checked as well
        // to show that no empty entry was stored.
        QVERIFY(!c->coreVersions.contains(CoreXray));
        QCOMPARE(c->coreVersion(CoreXray), QString());
        QVERIFY(!c->serviceState());
        QCOMPARE(c->serviceVersion(), QString());
    }

    void destroyingWaitsForTheVersionProbe()
    {
        ControllerRig rig;
        QString error;
        QVERIFY2(rig.setUp(&error), qPrintable(error));
        QVERIFY(rig.setControl(u"version-delay-ms = 1000\n"_s));
        rig.make();
        // The record shows that a probe is running, with its one-second delay still ahead, when
        // the controller is destroyed.
        QVERIFY(rig.probes.fx.waitForRecord(u"version"_s, 10000));
        rig.notices.reset();
        rig.controller.reset();
        // The probe that was running has ended; none was started after the cancel.
        const QList<QJsonObject> exits = rig.probes.fx.records(u"exit"_s);
        // Checked straight after the reset, with no waiting: the exit record is there only if the
        // destructor blocked until the probe ended.
        QCOMPARE(exits.size(), 1);
        QCoreApplication::processEvents();
        // Longer than the 1000 ms delay, so a probe for the other core started late would show up
        // as a second version record.
        QTest::qWait(1500);
        QCOMPARE(rig.probes.fx.records(u"version"_s).size(), 1);
    }

    void coreVersionsFromTheServiceHello()
    {
        if (geteuid() != 0)
            QSKIP("the service accepts only clients it can identify; run as root");
        zorta::test::ServiceProcess service;
        QVERIFY2(service.isValid(), qPrintable(service.error()));
        QVERIFY2(service.start(), service.log().constData());
        // Its hello carries the versions once it has asked its own cores.
        QTRY_VERIFY_WITH_TIMEOUT(service.log().contains("core versions: sing-box"), 20000);
        const QByteArray savedPipe = qgetenv("ZORTA_SERVICE_PIPE");

        ControllerRig rig;
        // No local cores: every version comes from the service.
        QVERIFY(QFile::remove(rig.probes.fx.corePath(u"xray"_s)));
        QVERIFY(QFile::remove(rig.probes.fx.corePath(u"sing-box"_s)));
        // Set after the rig is built and before the controller is made, so that the controller
        // finds this service's socket.
        qputenv("ZORTA_SERVICE_PIPE", service.socketPath().toLocal8Bit());
        AppController *c = rig.make();
        QTRY_VERIFY_WITH_TIMEOUT(c->serviceState(), 20000);
        const QJsonObject cores = c->serviceBackend->hello().value(u"cores"_s).toObject();
        // An empty version here would let the comparisons below succeed without proving anything.
        QVERIFY(!cores.value(u"sing-box"_s).toString().isEmpty());
        QCOMPARE(c->serviceVersion(), u"0.5.8"_s);
        QCOMPARE(c->coreVersion(CoreSingBox), cores.value(u"sing-box"_s).toString());
        QCOMPARE(c->coreVersion(CoreXray), cores.value(u"xray"_s).toString());
        // Kept once learned.
        QCOMPARE(c->coreVersions.value(CoreSingBox), cores.value(u"sing-box"_s).toString());

        rig.notices.reset();
        // The controller, the service's client, goes first; the service must then end with exit
        // code 0.
        rig.controller.reset();
        qputenv("ZORTA_SERVICE_PIPE", savedPipe);
        QCOMPARE(service.terminate(), 0);
    }
};

QTEST_MAIN(TestControllerService)
#include "tst_controllerservice.moc"
