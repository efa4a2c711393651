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

using namespace zorta;
using zorta::test::ControllerRig;
using zorta::test::FakeCommands;

namespace {

const QString kUnit = QStringLiteral("zorta-vpn.service");

// A prepared machine for the unit commands: unit directory, systemd run directory, enablement
// marker and a tool directory with the fake pkexec and systemctl.
struct Machine
{
    QTemporaryDir dir;
    FakeCommands tools;
    platform::ServiceUnitPaths paths;

    Machine()
    {
        paths.unitDirs = {dir.filePath(QStringLiteral("lib/"))};
        paths.systemdRunDir = dir.filePath(QStringLiteral("run/systemd/system"));
        paths.enabledMarker = dir.filePath(QStringLiteral("wants/")) + kUnit;
        paths.toolDirs = {tools.binDir()};
        QDir().mkpath(paths.systemdRunDir);
        QDir().mkpath(paths.unitDirs.first());
        QFile unit(paths.unitDirs.first() + kUnit);
        if (unit.open(QIODevice::WriteOnly))
            unit.write("[Unit]\n");
        tools.add(QStringLiteral("pkexec"));
        tools.add(QStringLiteral("systemctl"));
    }

    // pkexec that is still running when the time limit ends.
    bool hangingPkexec()
    {
        QFile script(tools.binDir() + QStringLiteral("/pkexec"));
        return script.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               script.write("#!/bin/sh\nexec sleep 30\n") > 0;
    }
};

// The rig's controller on the prepared machine, once its core versions have been read.
AppController *makeController(ControllerRig &rig, const Machine &machine)
{
    AppControllerTuning tuning = rig.tuning();
    tuning.serviceUnit = machine.paths;
    tuning.serviceUnit.killAfterMs = 500;
    rig.controller = std::make_unique<AppController>(tuning);
    AppController *c = rig.controller.get();
    QSignalSpy versions(c, &AppController::serviceChanged);
    rig.notices = std::make_unique<QSignalSpy>(c, &AppController::notice);
    if (!QTest::qWaitFor([&] { return !versions.isEmpty(); }, 20000))
        qWarning("no core versions");
    return c;
}

} // namespace

class TestControllerService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void commandOutcomes_data()
    {
        QTest::addColumn<bool>("install");
        QTest::addColumn<int>("pkexecExit"); // -1: still running at the time limit
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("isError");

        QTest::newRow("enabled") << true << 0
                                 << QStringLiteral(
                                        "Служба включена — режим «Весь трафик» готов к работе")
                                 << false;
        QTest::newRow("disabled") << false << 0 << QStringLiteral("Служба отключена") << false;
        QTest::newRow("dialog dismissed")
            << true << 126
            << QStringLiteral("Служба не включена: запрос прав администратора отклонён") << true;
        QTest::newRow("not authorised")
            << false << 127 << QStringLiteral("Службу не удалось отключить: недостаточно прав")
            << true;
        QTest::newRow("systemctl failed")
            << true << 4
            << QStringLiteral("Служба не включена: systemctl завершился с кодом 4 (подробности: "
                              "journalctl -u zorta-vpn)")
            << true;
        QTest::newRow("enable timed out")
            << true << -1
            << QStringLiteral("Служба не включена: установка не завершилась за две минуты") << true;
        QTest::newRow("disable timed out")
            << false << -1
            << QStringLiteral("Службу не удалось отключить: установка не завершилась за две минуты")
            << true;
    }

    void commandOutcomes()
    {
        QFETCH(bool, install);
        QFETCH(int, pkexecExit);
        QFETCH(QString, message);
        QFETCH(bool, isError);
        Machine machine;
        if (pkexecExit < 0)
            QVERIFY(machine.hangingPkexec());
        else
            QVERIFY(machine.tools.setExitCode(QStringLiteral("pkexec"), pkexecExit));
        ControllerRig rig;
        auto c = makeController(rig, machine);
        QSignalSpy changed(c, &AppController::serviceChanged);

        if (install)
            c->enableServiceAndConnect();
        else
            c->disableService();
        QCOMPARE(c->serviceBusy, install ? 1 : -1);
        QCOMPARE(c->pendingServiceConnect, install);
        QCOMPARE(changed.size(), 1);
        // A second request while the first runs changes nothing and shows nothing.
        c->enableService();
        c->disableService();
        QCOMPARE(changed.size(), 1);

        QTRY_VERIFY_WITH_TIMEOUT(c->serviceBusy == 0, 10000);
        QCOMPARE(changed.size(), 2);
        QCOMPARE(rig.noticeTexts(),
                 QStringList{message + (isError ? QStringLiteral("|error") : QStringLiteral("|"))});
        QCOMPARE(rig.logCount(isError || install ? message.section(QStringLiteral(" —"), 0, 0)
                                                 : message),
                 1);
        // A pending connect survives only a successful enabling: the connection then starts
        // when the service's hello arrives.
        QCOMPARE(c->pendingServiceConnect, install && !isError);
        if (pkexecExit >= 0) {
            const QList<QStringList> calls = machine.tools.calls(QStringLiteral("pkexec"));
            QCOMPARE(calls.size(), 1);
            QCOMPARE(
                calls.first().mid(1),
                install ? (QStringList{QStringLiteral("enable"), QStringLiteral("--now"), kUnit})
                        : (QStringList{QStringLiteral("disable"), QStringLiteral("--now"), kUnit}));
        }
    }

    void enablingKeepsAWaitingStart()
    {
        Machine machine;
        ControllerRig rig;
        auto c = makeController(rig, machine);
        c->pendingServiceConnect = true; // a TUN start waits for the service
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
        c->enableServiceAndConnect();
        const QString message = QStringLiteral(
            "Служба ставится вместе с программой: установите пакет .deb или выполните «sudo "
            "./install.sh» из архива. Без неё доступен режим «Только браузер».");
        QCOMPARE(rig.noticeTexts(), QStringList{message + QStringLiteral("|error")});
        QCOMPARE(rig.logCount(message), 1);
        QCOMPARE(c->serviceBusy, 0);
        QVERIFY(!c->pendingServiceConnect);
        QCOMPARE(changed.size(), 2);
        QVERIFY(machine.tools.calls(QStringLiteral("pkexec")).isEmpty());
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
        rig.addProfiles({QStringLiteral("a")});
        QVERIFY(rig.connect());
        rig.controller->disableService();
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
        QVERIFY(QFile::remove(rig.probes.fx.corePath(QStringLiteral("xray"))));
        AppController *c = rig.make();
        QSignalSpy changed(c, &AppController::serviceChanged);
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), 20000);
        QCOMPARE(c->coreVersion(CoreSingBox), expected);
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
        QVERIFY(rig.setControl(QStringLiteral("version-delay-ms = 1000\n")));
        rig.make();
        QVERIFY(rig.probes.fx.waitForRecord(QStringLiteral("version"), 10000));
        rig.notices.reset();
        rig.controller.reset();
        // The probe that was running has ended; none was started after the cancel.
        const QList<QJsonObject> exits = rig.probes.fx.records(QStringLiteral("exit"));
        QCOMPARE(exits.size(), 1);
        QCoreApplication::processEvents();
        QTest::qWait(1500);
        QCOMPARE(rig.probes.fx.records(QStringLiteral("version")).size(), 1);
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
        QVERIFY(QFile::remove(rig.probes.fx.corePath(QStringLiteral("xray"))));
        QVERIFY(QFile::remove(rig.probes.fx.corePath(QStringLiteral("sing-box"))));
        qputenv("ZORTA_SERVICE_PIPE", service.socketPath().toLocal8Bit());
        AppController *c = rig.make();
        QTRY_VERIFY_WITH_TIMEOUT(c->serviceState(), 20000);
        const QJsonObject cores =
            c->serviceBackend->hello().value(QStringLiteral("cores")).toObject();
        QVERIFY(!cores.value(QStringLiteral("sing-box")).toString().isEmpty());
        QCOMPARE(c->serviceVersion(), QStringLiteral("0.5.8"));
        QCOMPARE(c->coreVersion(CoreSingBox), cores.value(QStringLiteral("sing-box")).toString());
        QCOMPARE(c->coreVersion(CoreXray), cores.value(QStringLiteral("xray")).toString());
        // Kept once learned.
        QCOMPARE(c->coreVersions.value(CoreSingBox),
                 cores.value(QStringLiteral("sing-box")).toString());

        rig.notices.reset();
        rig.controller.reset();
        qputenv("ZORTA_SERVICE_PIPE", savedPipe);
        QCOMPARE(service.terminate(), 0);
    }
};

QTEST_MAIN(TestControllerService)
#include "tst_controllerservice.moc"
