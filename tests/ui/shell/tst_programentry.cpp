// ctest-label: process

// The desktop program's entry, run as the real program: version and usage output, links and
// options on the command line, the "--restore-proxy" command, and the single-instance guard with
// real second instances and raw local-socket clients.

#include "platform/desktoptestenv.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

using namespace Qt::StringLiterals;

namespace {

// Compared byte for byte with standard output, final line end included, so a change in the
// program's version text must be made here and in the first line of kUsage too.
constexpr char kVersion[] = "Zorta VPN 0.5.8\n";
constexpr char kUsage[] =
    "Zorta VPN 0.5.8\n"
    "Usage: zorta-vpn [--minimized] [zortavpn://add/<subscription URL> | <server key>]\n"
    "       zorta-vpn --quit       close the running instance (restores the system proxy)\n"
    "       zorta-vpn --version\n";

QString link(const char *name)
{
    return u"trojan://pw@%1.example:443#%1"_s.arg(QLatin1String(name));
}

// What a finished child process left behind. A process that had to be killed keeps the defaults:
// code -1 and both outputs empty.
struct Finished
{
    int code = -1; // -1: crashed or still running
    QByteArray out;
    QByteArray err;
};

// Waits for the process to end (killing it after 20 s) and collects what it left. A process
// whose end was already handled while a test waited in the event loop is not waited for again:
// waitForFinished would report that as a failure.
Finished finish(QProcess &process)
{
    Finished result;
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
        return result;
    }
    // After a crash exitCode() means nothing, so the code stays -1 and no check for 0 can pass by
    // accident.
    if (process.exitStatus() == QProcess::NormalExit)
        result.code = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

} // namespace

// Each test function, and each data row, runs between its own init() and cleanup(), so lock, pipe
// and store files never carry over. Short-lived processes go through run(); the long-lived first
// instance is held in m_owner, started by startOwner() and collected by waitForOwner().
class TestProgramEntry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void versionAndUsage_data();
    void versionAndUsage();
    void handOverToRunningInstance_data();
    void handOverToRunningInstance();
    void quitWithoutInstance();
    void restoreProxy();

    void instanceLifecycle();
    void rawClients_data();
    void rawClients();
    void terminationSignalEndsInOrder();

private:
    QProcessEnvironment environment() const;
    Finished run(const QStringList &args, const QProcessEnvironment &env);
    Finished run(const QStringList &args) { return run(args, environment()); }
    // Starts the first instance and waits until it accepts connections.
    bool startOwner();
    // Needs an earlier startOwner(), since it uses m_owner unchecked. It doesn't ask the instance
    // to end: the test must have done that, or finish() kills it after its time limit and the code
    // is -1.
    Finished waitForOwner();
    // The server name the running instance wrote to "instance.pipe".
    QString ownerServerName() const;
    // Valid only between init() and cleanup(), while m_dir is set.
    QString dataPath(const QString &name) const { return m_dir->filePath(u"data/"_s + name); }

    // Declared before m_owner, so it is destroyed after it: the directory outlives the process
    // that works in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_owner;
};

void TestProgramEntry::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QDir dir(m_dir->path());
    QVERIFY(dir.mkpath(u"data"_s) && dir.mkpath(u"home"_s) && dir.mkpath(u"runtime"_s));
    // The runtime directory must be private to its owner; Qt complains about one with wider
    // permissions, which would add noise to the error output.
    QFile::setPermissions(m_dir->filePath(u"runtime"_s),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestProgramEntry::cleanup()
{
    // Reached with a live instance when a check failed midway. It has to be gone before its
    // directory is removed below, or it could still write there.
    if (m_owner && m_owner->state() != QProcess::NotRunning) {
        m_owner->kill();
        m_owner->waitForFinished(5000);
    }
    m_owner.reset();
    m_dir.reset();
}

// Starts from the real environment, so libraries and tools are still found, then points the data,
// home and XDG directories into the temporary one so that the user's own files stay out of the
// test. The service path names a file init() doesn't create, and the offscreen platform needs no
// display.
QProcessEnvironment TestProgramEntry::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"ZORTA_DATA_DIR"_s, m_dir->filePath(u"data"_s));
    env.insert(u"ZORTA_SERVICE_PIPE"_s, m_dir->filePath(u"no-service.sock"_s));
    env.insert(u"ZORTA_NO_SYSTEM_PROXY"_s, u"1"_s);
    env.insert(u"HOME"_s, m_dir->filePath(u"home"_s));
    env.insert(u"XDG_CONFIG_HOME"_s, m_dir->filePath(u"home/.config"_s));
    env.insert(u"XDG_DATA_HOME"_s, m_dir->filePath(u"home/.local/share"_s));
    env.insert(u"XDG_RUNTIME_DIR"_s, m_dir->filePath(u"runtime"_s));
    return env;
}

// Blocks until the process ends without running the test's event loop. A test that has to serve
// the child itself, like handOverToRunningInstance(), can't use it.
Finished TestProgramEntry::run(const QStringList &args, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(ZORTA_PROGRAM), args);
    return finish(process);
}

// Returns true only when a connection succeeded and the process is still running. On false,
// m_owner stays set and cleanup() deals with whatever is left.
bool TestProgramEntry::startOwner()
{
    m_owner = std::make_unique<QProcess>();
    m_owner->setProcessEnvironment(environment());
    m_owner->start(QStringLiteral(ZORTA_PROGRAM), {});
    if (!m_owner->waitForStarted(10000))
        return false;
    // A client that sends nothing is harmless to the instance, so it can probe readiness.
    return QTest::qWaitFor(
               [&] {
                   // Ends the wait at once if the program died, rather than using up the 20 s; the
                   // state check after the wait then turns this into false.
                   if (m_owner->state() == QProcess::NotRunning)
                       return true;
                   const QString name = ownerServerName();
                   if (name.isEmpty())
                       return false;
                   QLocalSocket probe;
                   probe.connectToServer(name);
                   return probe.waitForConnected(500);
               },
               20000) &&
           m_owner->state() == QProcess::Running;
}

Finished TestProgramEntry::waitForOwner()
{
    return finish(*m_owner);
}

QString TestProgramEntry::ownerServerName() const
{
    // A file not there yet gives an empty name, which startOwner() takes as "not ready, try
    // again". The content is returned untrimmed.
    QFile pipe(dataPath(u"instance.pipe"_s));
    return pipe.open(QIODevice::ReadOnly) ? QString::fromLatin1(pipe.readAll()) : QString();
}

void TestProgramEntry::versionAndUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("output");
    QTest::addRow("--version") << QStringList{u"--version"_s} << QByteArray(kVersion);
    QTest::addRow("-v") << QStringList{u"-v"_s} << QByteArray(kVersion);
    QTest::addRow("--help") << QStringList{u"--help"_s} << QByteArray(kUsage);
    QTest::addRow("-h after other options")
        << QStringList{u"--minimized"_s, u"-h"_s} << QByteArray(kUsage);
    QTest::addRow("version wins over help")
        << QStringList{u"--help"_s, u"--version"_s} << QByteArray(kVersion);
    QTest::addRow("version wins over restore")
        << QStringList{u"--restore-proxy"_s, u"-v"_s} << QByteArray(kVersion);
    // Had this been taken as a link, it would have won over -v, as the "application link in
    // capitals" row of the hand-over test shows. The version output proves it wasn't.
    QTest::addRow("an argument that starts with -- is not a link")
        << QStringList{u"--trojan://pw@h.example:443"_s, u"-v"_s} << QByteArray(kVersion);
}

void TestProgramEntry::versionAndUsage()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, output);
    // Guards the expected text itself against an accidental edit: its four lines have 16 + 82 + 85
    // + 27 = 210 bytes, line ends included.
    QCOMPARE(QByteArray(kUsage).size(), 210);
    const Finished result = run(args);
    QCOMPARE(result.code, 0);
    QCOMPARE(result.out, output);
    // Answered before anything starts: not even the data directory is touched.
    QVERIFY(QDir(m_dir->filePath(u"data"_s)).isEmpty());
}

void TestProgramEntry::handOverToRunningInstance_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("message");
    // The message is a command line, optionally followed by the link. The link is sent without a
    // line end after it.
    QTest::addRow("no arguments") << QStringList{} << QByteArray("show\n");
    QTest::addRow("unusable argument") << QStringList{u"nonsense"_s} << QByteArray("show\n");
    QTest::addRow("quit") << QStringList{u"--quit"_s} << QByteArray("quit\n");
    QTest::addRow("share link, trimmed")
        << QStringList{u"--minimized"_s, u"  "_s + link("alpha") + u" \t"_s}
        << ("show\n" + link("alpha").toUtf8());
    // The scheme is matched without regard to case, yet the link is passed on as typed.
    QTest::addRow("application link in capitals beats --version")
        << QStringList{u"ZORTA://add/https://sub.example/x"_s, u"--version"_s}
        << QByteArray("show\nZORTA://add/https://sub.example/x");
    QTest::addRow("a link cancels --quit") << QStringList{u"--quit"_s, u"rirevizo://import/x"_s}
                                           << QByteArray("show\nrirevizo://import/x");
}

// The test plays the running instance: it holds the lock and listens under the name in
// "instance.pipe", so it sees exactly what a second instance sends.
void TestProgramEntry::handOverToRunningInstance()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, message);

    QLockFile lock(dataPath(u"instance.lock"_s));
    // Must be held before the second process starts, and stays held until the function returns;
    // otherwise that process could become the first instance itself.
    QVERIFY(lock.tryLock(0));
    // The process id keeps test programs that run at the same time from listening under one name.
    const QString name = u"RirevIZO.Gui.test%1"_s.arg(QCoreApplication::applicationPid());
    QLocalServer server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    QVERIFY2(server.listen(name), qPrintable(server.errorString()));
    QFile pipe(dataPath(u"instance.pipe"_s));
    QVERIFY(pipe.open(QIODevice::WriteOnly));
    pipe.write(name.toLatin1() + "\n"); // the reader trims
    pipe.close();

    QByteArray received;
    connect(&server, &QLocalServer::newConnection, this, [&] {
        QLocalSocket *socket = server.nextPendingConnection();
        // Appends, because a message may arrive in several pieces.
        connect(socket, &QLocalSocket::readyRead, this,
                [&, socket] { received += socket->readAll(); });
    });
    QProcess second;
    second.setProcessEnvironment(environment());
    second.start(QStringLiteral(ZORTA_PROGRAM), args);
    // Waits in the event loop, not with waitForFinished(), so that the server's signals are
    // delivered while the second process runs.
    QVERIFY(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(second.readAllStandardOutput(), QByteArray());
    // Retried, since the last bytes may still be on their way after the sender has exited.
    QTRY_COMPARE(received, message);
}

// With nothing to close, --quit still succeeds and leaves neither file behind, so it doesn't turn
// into a first instance.
void TestProgramEntry::quitWithoutInstance()
{
    const Finished result = run({u"--quit"_s});
    QCOMPARE(result.code, 0);
    QVERIFY(!QFileInfo::exists(dataPath(u"instance.lock"_s)));
    QVERIFY(!QFileInfo::exists(dataPath(u"instance.pipe"_s)));
}

void TestProgramEntry::restoreProxy()
{
    zorta::test::DesktopTestEnv desktop;
    QVERIFY(desktop.isValid());
    // The user's settings before the proxy is applied; every later snapshot is compared with this
    // one.
    const zorta::test::DesktopSnapshot user = zorta::test::DesktopSnapshot::take(desktop);
    QProcess host;
    host.setProcessEnvironment(desktop.environment());
    host.start(QStringLiteral(ZORTA_PROXYHOST), {u"apply"_s, u"20808"_s});
    QVERIFY(host.waitForFinished(20000));
    QCOMPARE(host.readAllStandardOutput(), QByteArray("1\n"));
    // Without a visible change here, the final comparison would pass even if nothing had been
    // restored.
    QVERIFY(!(zorta::test::DesktopSnapshot::take(desktop) == user));

    QProcessEnvironment env = desktop.environment();
    // Leaves the command-line argument as the way to name the data directory in these runs.
    env.remove(u"ZORTA_DATA_DIR"_s);
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    const QString stateDir = desktop.path("state");

    // A network path, or a data directory another instance holds, is left alone.
    for (const QString &skipped : {u"//server/share"_s, u"\\\\server\\share"_s})
        QCOMPARE(run({u"--restore-proxy"_s, skipped}, env).code, 0);
    {
        // The inner block matters: its end releases the lock, so that the last --restore-proxy run
        // can take the directory.
        QLockFile held(stateDir + u"/instance.lock"_s);
        QVERIFY(held.tryLock(0));
        QCOMPARE(run({u"--restore-proxy"_s, stateDir}, env).code, 0);
    }
    // Skipped runs also exit with 0, so only the snapshot shows that they left the proxy applied.
    QVERIFY(!(zorta::test::DesktopSnapshot::take(desktop) == user));

    QCOMPARE(run({u"--restore-proxy"_s, stateDir}, env).code, 0);
    QVERIFY(zorta::test::DesktopSnapshot::take(desktop) == user);
    QVERIFY(!QFileInfo::exists(stateDir + u"/instance.lock"_s));
}

void TestProgramEntry::instanceLifecycle()
{
    QVERIFY(startOwner());

    // On Unix Qt reports the owner's rights a second time as the current user's, so a file with
    // mode 0600 shows all four flags. Any group or other right would break the equality.
    QCOMPARE(QFile::permissions(dataPath(u"instance.pipe"_s)),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                 QFileDevice::WriteUser);
    const QString name = ownerServerName();
    QVERIFY2(QRegularExpression(u"^RirevIZO\\.Gui\\.[0-9a-f]{32}$"_s).match(name).hasMatch(),
             qPrintable(name));

    // The second process hands its link over and exits with 0, while the first must survive the
    // delivery.
    const Finished second = run({u"  "_s + link("alpha") + u" "_s});
    QCOMPARE(second.code, 0);
    QVERIFY(m_owner->state() == QProcess::Running);

    const Finished quit = run({u"--quit"_s});
    QCOMPARE(quit.code, 0);
    const Finished owner = waitForOwner();
    QVERIFY2(owner.code == 0, owner.err.constData());
    QVERIFY(!QFileInfo::exists(dataPath(u"instance.lock"_s)));
    // Only the lock file goes away at a normal end. The pipe file stays, so its presence doesn't
    // mean that an instance is running.
    QVERIFY(QFileInfo::exists(dataPath(u"instance.pipe"_s)));
}

void TestProgramEntry::rawClients_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("quits");
    QTest::addRow("quit") << QByteArray("quit\n") << true;
    // The instance can't know that the line is complete, so it acts only after a wait of its own;
    // the 10 s limit in rawClients() has to cover that.
    QTest::addRow("quit without a line end, acted on after the wait") << QByteArray("quit") << true;
    QTest::addRow("QUIT in capitals is not quit") << QByteArray("QUIT\n") << false;
    QTest::addRow("more text after quit is not quit") << QByteArray("quit now\n") << false;
    // Only the first line decides: here it is "show", and the "quit" below it has no effect.
    QTest::addRow("quit on the second line is not quit") << QByteArray("show\nquit\n") << false;
}

// Raw clients that stay connected: the instance closes the connection once it has acted.
void TestProgramEntry::rawClients()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, quits);

    QVERIFY(startOwner());
    QLocalSocket client;
    client.connectToServer(ownerServerName());
    QVERIFY(client.waitForConnected(5000));
    client.write(message);
    QTRY_VERIFY(client.bytesToWrite() == 0);
    // The client never disconnects by itself, so reaching this state means that the instance has
    // dealt with the message and closed the connection.
    QTRY_VERIFY_WITH_TIMEOUT(client.state() == QLocalSocket::UnconnectedState, 10000);

    if (!quits) {
        // Still running; an instance that ended tells why in its own output.
        const bool ended =
            QTest::qWaitFor([&] { return m_owner->state() == QProcess::NotRunning; }, 1000);
        QVERIFY2(!ended, m_owner->readAllStandardError().right(2000).constData());
        // Ends the surviving instance the regular way, so the checks below hold for both kinds of
        // row.
        QCOMPARE(run({u"--quit"_s}).code, 0);
    }
    const Finished owner = waitForOwner();
    QVERIFY2(owner.code == 0, owner.err.constData());
    QVERIFY(!QFileInfo::exists(dataPath(u"instance.lock"_s)));
}

void TestProgramEntry::terminationSignalEndsInOrder()
{
    QVERIFY(startOwner());
    // The controller's first save comes after the signal bridge is in place.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(dataPath(u"store.dat"_s)), 20000);
    ::kill(pid_t(m_owner->processId()), SIGTERM);
    // A process that SIGTERM ends directly counts as crashed and gives -1. Code 0 therefore shows
    // that the signal was turned into an ordinary exit, which also removes the lock file.
    const Finished owner = waitForOwner();
    // A normal end: the sanitizer build would abort on a leak or a use after free at teardown.
    QVERIFY2(owner.code == 0, owner.err.constData());
    QVERIFY(!owner.err.contains("Sanitizer"));
    QVERIFY(!QFileInfo::exists(dataPath(u"instance.lock"_s)));
}

// Creates the application object before the tests run; the waits and local sockets above depend on
// its event handling. The included moc output is needed because the Q_OBJECT class is declared in
// a source file.
QTEST_MAIN(TestProgramEntry)
#include "tst_programentry.moc"
