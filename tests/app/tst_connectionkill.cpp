// ctest-label: process

// A desktop program killed while its proxy-mode connection is up leaves the desktop pointed at the
// dead port; the "--restore-proxy" work of a fresh process (what the restore entry runs at the
// next login) puts the user's own desktop proxy back exactly.

#include "platform/desktopproxy.h"

#include "../platform/desktoptestenv.h"
#include "coredir.h"
#include "freeport.h"

#include <QProcess>
#include <QTest>

#include <signal.h>

using namespace Qt::StringLiterals;

using namespace zorta;
using namespace zorta::test;

// Runs one helper program twice with the same environment: first with "connect", killed once the
// desktop shows its proxy values, then with "restore-proxy" on the desktop's state directory.
// Snapshots of the desktop on both sides of the kill decide the result.
class TestConnectionKill : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedWhileConnectedThenRestored();
};

void TestConnectionKill::killedWhileConnectedThenRestored()
{
    // Declared before the processes, so it outlives them: when a check returns early, the QProcess
    // destructor kills a running helper first.
    DesktopTestEnv desktop;
    QVERIFY(desktop.isValid());
    QVERIFY(setUserSettings(desktop));
    // Must follow the user's settings and precede the first helper, since the last check compares
    // against it.
    const DesktopSnapshot before = DesktopSnapshot::take(desktop);
    CoreDirFixture cores;
    QVERIFY2(cores.isValid(), qPrintable(cores.error()));

    QProcessEnvironment env = desktop.environment();
    env.insert(u"ZORTA_STANDIN_CONTROL"_s, cores.controlPath());
    env.insert(u"ZORTA_STANDIN_RECORD"_s, cores.recordPath());
    env.insert(u"ZORTA_SERVICE_PIPE"_s, desktop.path("runtime") + "/no-service.sock");
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    const int port = freeLocalPort();

    QProcess holder;
    holder.setProcessEnvironment(env);
    holder.setStandardErrorFile(QProcess::nullDevice());
    holder.start(QStringLiteral(ZORTA_CONNECTION_HOLDER),
                 {u"connect"_s, cores.coreDir(), QString::number(port)});
    QVERIFY(holder.waitForStarted());
    QByteArray out;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Output is accumulated because the word may arrive split, as "conn" then "ected". An
            // early exit also ends the wait, so the state check below tells the two apart.
            out += holder.readAllStandardOutput();
            return out.contains("connected") || holder.state() == QProcess::NotRunning;
        },
        20000));
    QCOMPARE(holder.state(), QProcess::Running);
    const QList<platform::ProxyEntry> applied = platform::gnomeProxyEntries(port);
    for (const platform::ProxyEntry &entry : applied)
        QCOMPARE(desktop.gnomeGet(entry.schema, entry.key), entry.value);

    ::kill(static_cast<pid_t>(holder.processId()), SIGKILL);
    QVERIFY(holder.waitForFinished(10000));
    // SIGKILL cannot be handled, so the helper ran no cleanup of its own.
    QCOMPARE(holder.exitStatus(), QProcess::CrashExit);
    // Nothing restored the desktop: it still points at the dead connection.
    for (const platform::ProxyEntry &entry : applied)
        QCOMPARE(desktop.gnomeGet(entry.schema, entry.key), entry.value);
    // Without this, the final comparison could pass with nothing restored.
    QVERIFY(!(DesktopSnapshot::take(desktop) == before));
    QVERIFY(QTest::qWaitFor([&] { return cores.runningPids().isEmpty(); }, 10000));

    QProcess restore;
    restore.setProcessEnvironment(env);
    restore.setProcessChannelMode(QProcess::ForwardedChannels);
    restore.start(QStringLiteral(ZORTA_CONNECTION_HOLDER),
                  {u"restore-proxy"_s, desktop.path("state")});
    QVERIFY(restore.waitForFinished(30000));
    // The exit code is meaningful only after a normal exit.
    QCOMPARE(restore.exitStatus(), QProcess::NormalExit);
    QCOMPARE(restore.exitCode(), 0);
    QVERIFY(DesktopSnapshot::take(desktop) == before);
}

QTEST_GUILESS_MAIN(TestConnectionKill)
#include "tst_connectionkill.moc"
