// ctest-label: process

#include "platform/serviceunit.h"

#include "fakecommands.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;

using namespace zorta::platform;
using zorta::test::FakeCommands;

namespace {

// Joined straight onto directory names, which therefore have to end in a slash.
const QString kUnit = u"zorta-vpn.service"_s;

// Replaces a file that already exists, which lets a test swap the fake pkexec for a script of its
// own. The owner's execute permission is needed for the script to be started.
bool writeScript(const QString &path, const QByteArray &text)
{
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() &&
           file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A prepared machine: unit directories, the systemd run directory, the enablement marker and a
// system tool directory holding the fake pkexec and systemctl.
struct Machine
{
    QTemporaryDir dir;
    FakeCommands tools;
    ServiceUnitPaths paths;

    Machine()
    {
        // Three directories to search, all inside the temporary one, each with the trailing slash
        // that joining with kUnit needs.
        paths.unitDirs = {dir.filePath(u"etc/"_s), dir.filePath(u"usr/"_s),
                          dir.filePath(u"lib/"_s)};
        paths.systemdRunDir = dir.filePath(u"run/systemd/system"_s);
        paths.enabledMarker = dir.filePath(u"etc/multi-user.target.wants/"_s) + kUnit;
        // Holds just the fake tools, so a real pkexec cannot be picked up from here and ask for a
        // password.
        paths.toolDirs = {tools.binDir()};
        QDir().mkpath(paths.systemdRunDir);
        for (const QString &unitDir : paths.unitDirs)
            QDir().mkpath(unitDir);
        // The unit lies in the last directory only, so a search that stops at the first one fails
        // to find it.
        writeScript(paths.unitDirs.last() + kUnit, "[Unit]\n");
        tools.add(u"pkexec"_s);
        tools.add(u"systemctl"_s);
    }
    // Makes the link in the wants directory by which systemd marks a unit as enabled. A new
    // Machine has no such link and counts as disabled.
    void enable()
    {
        QDir().mkpath(paths.enabledMarker.section(u'/', 0, -2));
        QFile::link(paths.unitDirs.last() + kUnit, paths.enabledMarker);
    }
    // Runs serviceControl to its outcome (nullopt when it did not start).
    std::optional<int> control(bool enable, QString *error = nullptr)
    {
        std::optional<int> code;
        bool called = false;
        // Declared after the variables the callback writes to, so it is destroyed first and takes
        // its children with it while those variables still exist.
        QObject parent;
        if (!serviceControl(
                enable, error, &parent,
                [&](int c) {
                    code = c;
                    called = true;
                },
                paths))
            return std::nullopt;
        // Waiting runs the event loop, which the callback depends on. The value -999 stands for a
        // callback that never came and matches no expected code.
        if (!QTest::qWaitFor([&] { return called; }, 20000))
            return -999;
        return code;
    }
};

} // namespace

// Drives serviceControl() with a Machine whose pkexec is a fake script. The tests look at two
// things: the arguments the fake recorded, and the code that reaches the callback after the
// script's end has been translated.
class TestServiceUnit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void refusals_data();
    void refusals();
    void commandArguments_data();
    void commandArguments();
    void outcomeCodes_data();
    void outcomeCodes();
    void hangingCommandIsKilled();
    void systemToolsBeforeUserPath();
    void emptyCallbackIsAllowed();
};

void TestServiceUnit::initTestCase()
{
    // This variable makes isServiceEnabled() answer false, so a value inherited from the caller's
    // environment would change the expected commands.
    qunsetenv("ZORTA_SERVICE_PIPE");
}

void TestServiceUnit::refusals_data()
{
    QTest::addColumn<QString>("missing");
    QTest::addColumn<bool>("enable");
    QTest::addColumn<QString>("message");
    QTest::addRow("no unit file") << "unit" << true
                                  << "Служба ставится вместе с программой: установите пакет .deb "
                                     "или выполните «sudo ./install.sh» из архива. Без неё "
                                     "доступен режим «Только браузер».";
    QTest::addRow("no systemd") << "systemd" << true
                                << "Система работает без systemd — запустите службу сами: sudo "
                                   "/opt/zorta-vpn/zorta-vpn-service --console";
    QTest::addRow("no pkexec, enabling")
        << "pkexec" << true
        << "Нет pkexec — выполните в терминале: sudo systemctl enable --now zorta-vpn.service";
    // A missing systemctl is reported in the same words as a missing pkexec; only the verb follows
    // the enable flag.
    QTest::addRow("no systemctl, disabling")
        << "systemctl" << false
        << "Нет pkexec — выполните в терминале: sudo systemctl disable --now zorta-vpn.service";
    QTest::addRow("pkexec does not start")
        << "start" << false
        << "Не удалось запустить pkexec — выполните в терминале: sudo systemctl disable --now "
           "zorta-vpn.service";
}

void TestServiceUnit::refusals()
{
    QFETCH(QString, missing);
    QFETCH(bool, enable);
    QFETCH(QString, message);
    Machine machine;
    // Only the machine's own directories count: nothing of this kind on the search path.
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    // Restores the path even when a failing QVERIFY returns early, so that later tests still find
    // their programs.
    const auto restorePath = qScopeGuard([&] { qputenv("PATH", savedPath); });
    // "start" keeps pkexec in place but gives it an interpreter that does not exist, so it is
    // found and then fails to start. Names not handled here are tools to delete.
    if (missing == u"unit")
        QVERIFY(QFile::remove(machine.paths.unitDirs.last() + kUnit));
    else if (missing == u"systemd")
        QVERIFY(QDir(machine.paths.systemdRunDir).removeRecursively());
    else if (missing == u"start")
        QVERIFY(writeScript(machine.tools.binDir() + u"/pkexec", "#!/nonexistent/interpreter\n"));
    else
        QVERIFY(QFile::remove(machine.tools.binDir() + u'/' + missing));

    QString error;
    QObject parent;
    bool called = false;
    QVERIFY(!serviceControl(
        enable, &error, &parent, [&](int) { called = true; }, machine.paths));
    QCOMPARE(error, message);
    QVERIFY(parent.children().isEmpty()); // no process object is left behind
    // A refusal must also cope with a null error pointer and an empty callback.
    QVERIFY(!serviceControl(enable, nullptr, &parent, {}, machine.paths));
    // Lets the event loop run, so that a callback queued by mistake would arrive before the check.
    QTest::qWait(50);
    QVERIFY(!called);
}

void TestServiceUnit::commandArguments_data()
{
    QTest::addColumn<bool>("enable");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("servicePipe");
    QTest::addColumn<QStringList>("args");
    QTest::addRow("disable") << false << true << false
                             << QStringList{"disable", "--now", "zorta-vpn.service"};
    QTest::addRow("enable") << true << false << false
                            << QStringList{"enable", "--now", "zorta-vpn.service"};
    // A unit that is already enabled gets a restart. With the service pipe set, the next row, the
    // marker is disregarded and the command is enable again.
    QTest::addRow("enable when enabled")
        << true << true << false << QStringList{"restart", "zorta-vpn.service"};
    QTest::addRow("enable with a service pipe")
        << true << true << true << QStringList{"enable", "--now", "zorta-vpn.service"};
}

void TestServiceUnit::commandArguments()
{
    QFETCH(bool, enable);
    QFETCH(bool, enabled);
    QFETCH(bool, servicePipe);
    QFETCH(QStringList, args);
    Machine machine;
    if (enabled)
        machine.enable();
    if (servicePipe)
        qputenv("ZORTA_SERVICE_PIPE", "/tmp/elsewhere");
    // The variable belongs to the whole process and would otherwise leak into the next row or
    // test.
    const auto unsetPipe = qScopeGuard([] { qunsetenv("ZORTA_SERVICE_PIPE"); });
    QCOMPARE(isServiceEnabled(machine.paths), enabled && !servicePipe);
    QCOMPARE(machine.control(enable), std::optional<int>(0));
    const QList<QStringList> calls = machine.tools.calls(u"pkexec"_s);
    QCOMPARE(calls.size(), 1);
    // The fake pkexec receives the full path of systemctl first, then the arguments, for example
    // "disable", "--now" and the unit name.
    QCOMPARE(calls[0], QStringList{machine.tools.binDir() + u"/systemctl"} + args);
}

void TestServiceUnit::outcomeCodes_data()
{
    QTest::addColumn<QByteArray>("pkexec");
    QTest::addColumn<int>("code");
    QTest::addRow("success") << QByteArray("exit 0") << 0;
    QTest::addRow("dialog dismissed") << QByteArray("exit 126") << 1223;
    // Exit codes 126 and 127 are translated, while others such as 3 pass through unchanged.
    QTest::addRow("not authorised") << QByteArray("exit 127") << 5;
    QTest::addRow("systemctl's own code") << QByteArray("exit 3") << 3;
    // The script kills its own shell with a signal, so there is no exit code to pass on and 1 is
    // reported.
    QTest::addRow("pkexec crashed") << QByteArray("kill -SEGV $$") << 1;
}

void TestServiceUnit::outcomeCodes()
{
    QFETCH(QByteArray, pkexec);
    QFETCH(int, code);
    Machine machine;
    QVERIFY(writeScript(machine.tools.binDir() + u"/pkexec", "#!/bin/sh\n" + pkexec + "\n"));
    QCOMPARE(machine.control(true), std::optional<int>(code));
}

void TestServiceUnit::hangingCommandIsKilled()
{
    Machine machine;
    // The script sleeps 30 seconds and control() waits 20 at most, so a result can only come from
    // the kill after 300 ms.
    machine.paths.killAfterMs = 300;
    // It would even exit 0 if it ever ended.
    QVERIFY(writeScript(machine.tools.binDir() + u"/pkexec", "#!/bin/sh\nsleep 30\nexit 0\n"));
    QCOMPARE(machine.control(false), std::optional<int>(1460));
}

void TestServiceUnit::systemToolsBeforeUserPath()
{
    Machine machine;
    FakeCommands user; // what a user's own PATH could put first
    QVERIFY(user.add(u"pkexec"_s));
    QVERIFY(user.add(u"systemctl"_s));
    user.prependToPath();
    QCOMPARE(machine.control(true), std::optional<int>(0));
    // The user's copy comes first on the search path, yet it must not have been run at all.
    QCOMPARE(user.calls(u"pkexec"_s).size(), 0);
    const QList<QStringList> calls = machine.tools.calls(u"pkexec"_s);
    QCOMPARE(calls.size(), 1);
    // The systemctl handed to pkexec must come from the system directory too, since it is the
    // program that runs with raised rights.
    QCOMPARE(calls[0].value(0), machine.tools.binDir() + u"/systemctl");
}

void TestServiceUnit::emptyCallbackIsAllowed()
{
    Machine machine;
    QObject parent;
    // Returns once the command is started; with no callback to wait for, the end is seen by the
    // parent losing its children.
    QVERIFY(serviceControl(false, nullptr, &parent, {}, machine.paths));
    // The process object goes away once the command has ended.
    QTRY_VERIFY_WITH_TIMEOUT(parent.findChildren<QObject *>().isEmpty(), 20000);
    // Shows that the command really ran, as a parent without children alone would not prove it.
    QCOMPARE(machine.tools.calls(u"pkexec"_s).size(), 1);
}

QTEST_GUILESS_MAIN(TestServiceUnit)
#include "tst_serviceunit.moc"
