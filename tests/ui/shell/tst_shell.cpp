// ctest-label: process

// The shell object in this process: the show decision at start, the window's life (creation on
// demand, release when idle, rebuild on a theme change) and the receiver of other instances'
// messages, driven through its own handlers with a real controller and raw local-socket
// clients.

#include "app/appcontroller.h"
#include "ui/pages/adddialog.h"
#include "ui/shell/instanceguard.h"
#include "ui/shell/mainwindow.h"
#include "ui/shell/shell.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using zorta::ui::InstanceLockTry;
using zorta::ui::MainWindow;
using zorta::ui::Shell;

class TestShell : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void instanceLockTriedAheadIsTheShellsLock();
    void minimizedWithoutTrayStillShows_data();
    void minimizedWithoutTrayStillShows();
    void windowIsReleasedWhenIdleAndComesBackOnItsPage();
    void rebuildKeepsPageAndVisibility();
    void hiddenWindowWithDialogStays();
    void updateRequestOpensHome();
    void restartScript();
    void messageIsActedOnOnce_data();
    void messageIsActedOnOnce();
    void twoClientsAtOnce();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Shell> m_shell;
    // Every add dialog a link opens is recorded and cancelled, after m_holdMs.
    QTimer m_dialogAnswerer;
    QStringList m_dialogTexts;
    int m_holdMs = 0;
    QPointer<QWidget> m_heldDialog;
    QElapsedTimer m_heldFor;
};

void TestShell::initTestCase()
{
    qputenv("ZORTA_NO_SYSTEM_PROXY", "1");
    m_dialogAnswerer.setInterval(10);
    connect(&m_dialogAnswerer, &QTimer::timeout, this, [this] {
        auto *dialog = qobject_cast<zorta::ui::AddDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (m_heldDialog != dialog) {
            m_heldDialog = dialog;
            m_heldFor.start();
        }
        if (m_heldFor.elapsed() < m_holdMs)
            return;
        m_dialogTexts.append(dialog->text());
        dialog->reject();
    });
    m_dialogAnswerer.start();
}

void TestShell::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    qputenv("ZORTA_DATA_DIR", m_dir->path().toUtf8());
    qputenv("ZORTA_SERVICE_PIPE", m_dir->filePath(u"no-service.sock"_s).toUtf8());
    m_shell = std::make_unique<Shell>(qApp);
    QVERIFY(m_shell->lockInstance(m_dir->path()));
    m_shell->listenForInstances();
    m_shell->createParts();
    m_shell->wire();
}

void TestShell::cleanup()
{
    m_dialogTexts.clear();
    m_holdMs = 0;
    m_shell.reset();
    m_dir.reset();
}

// The lock the program's entry tries on a thread before the application object is built: while
// the shell holds it another try fails; a try for a directory other than the shell's is let go
// and the shell's own directory locked instead, by this process.
void TestShell::instanceLockTriedAheadIsTheShellsLock()
{
    {
        InstanceLockTry again(m_dir->path());
        QVERIFY(!again.locked());
    }
    QTemporaryDir other;
    QTemporaryDir mine;
    QVERIFY(other.isValid() && mine.isValid());
    InstanceLockTry elsewhere(other.path());
    Shell shell(qApp);
    QVERIFY(shell.lockInstance(mine.path(), elsewhere));
    QVERIFY(!QFile::exists(other.filePath(u"instance.lock"_s)));
    QVERIFY(QFile::exists(mine.filePath(u"instance.lock"_s)));
    qint64 pid = 0;
    QVERIFY(shell.lock->getLockInfo(&pid, nullptr, nullptr));
    QCOMPARE(pid, QCoreApplication::applicationPid());
    InstanceLockTry second(mine.path());
    QVERIFY(!second.locked());
    // Taken over, the lock outlives the try.
    InstanceLockTry ahead(other.path());
    std::unique_ptr<QLockFile> held = ahead.take();
    QVERIFY(held->isLocked());
    QVERIFY(!InstanceLockTry(other.path()).locked());
}

void TestShell::minimizedWithoutTrayStillShows_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("startMinimized");
    QTest::addRow("--minimized") << QStringList{u"zorta-vpn"_s, u"--minimized"_s} << false;
    QTest::addRow("--autostart, start minimised")
        << QStringList{u"zorta-vpn"_s, u"--autostart"_s} << true;
    QTest::addRow("--autostart, start shown")
        << QStringList{u"zorta-vpn"_s, u"--autostart"_s} << false;
}

// This platform has no system tray, so nothing may stay hidden: the window is the only way in.
void TestShell::minimizedWithoutTrayStillShows()
{
    QFETCH(QStringList, args);
    QFETCH(bool, startMinimized);
    QVERIFY(!m_shell->trayAvailable());
    m_shell->controller->settings.startMinimized = startMinimized;
    m_shell->showAtStart(args, QString());
    QVERIFY(m_shell->window);
    QVERIFY(m_shell->window->isVisible());
    QVERIFY(m_shell->windowShown());
}

void TestShell::windowIsReleasedWhenIdleAndComesBackOnItsPage()
{
    MainWindow *first = m_shell->ensureWindow();
    QCOMPARE(m_shell->ensureWindow(), first);
    first->presentWindow();
    first->setPage(3);

    // Shown: the idle timer changes nothing.
    m_shell->releaseHiddenWindow();
    QCOMPARE(m_shell->window, first);

    QPointer<MainWindow> watch(first);
    first->hideToTray();
    QVERIFY(m_shell->idleTimer->isActive());
    m_shell->onShowRequested(); // reopened in time: same window, count stopped
    QCOMPARE(m_shell->window, first);
    QVERIFY(!m_shell->idleTimer->isActive());

    first->hideToTray();
    m_shell->releaseHiddenWindow();
    QVERIFY(!m_shell->window);
    QCOMPARE(m_shell->rememberedPage, 3);
    QTRY_VERIFY(watch.isNull());

    MainWindow *second = m_shell->ensureWindow();
    QCOMPARE(second->currentPage(), 3);
}

void TestShell::rebuildKeepsPageAndVisibility()
{
    MainWindow *old = m_shell->ensureWindow();
    old->presentWindow();
    old->setPage(2);
    old->setGeometry(40, 50, 500, 700);
    const QRect geometry = old->geometry();
    QPointer<MainWindow> watch(old);

    Q_EMIT old->appearanceChanged();
    MainWindow *rebuilt = m_shell->window;
    QVERIFY(rebuilt && rebuilt != old);
    QCOMPARE(rebuilt->currentPage(), 2);
    QVERIFY(rebuilt->isVisible());
    QCOMPARE(rebuilt->geometry(), geometry);
    QTRY_VERIFY(watch.isNull());

    // The new window is wired like the first: hiding it starts the idle count.
    rebuilt->hideToTray();
    QVERIFY(m_shell->idleTimer->isActive());
}

// A hidden window whose service dialog is still open is kept and checked again later.
void TestShell::hiddenWindowWithDialogStays()
{
    MainWindow *w = m_shell->ensureWindow();
    bool keptWithDialog = false;
    bool countRestarted = false;
    QTimer::singleShot(0, this, [&] {
        w->hideToTray();
        m_shell->idleTimer->stop();
        m_shell->releaseHiddenWindow();
        keptWithDialog = m_shell->window == w;
        countRestarted = m_shell->idleTimer->isActive();
        auto *box = QApplication::activeModalWidget();
        if (box)
            box->close();
    });
    m_shell->onServiceRequired();
    QVERIFY(keptWithDialog);
    QVERIFY(countRestarted);
    QVERIFY(!w->hasOpenDialog());

    // The dialog is gone: the next check releases it.
    QPointer<MainWindow> watch(w);
    w->hideToTray();
    m_shell->releaseHiddenWindow();
    QVERIFY(!m_shell->window);
    QTRY_VERIFY(watch.isNull());
}

void TestShell::updateRequestOpensHome()
{
    MainWindow *w = m_shell->ensureWindow();
    w->setPage(2);
    w->hideToTray();
    m_shell->releaseHiddenWindow();
    QVERIFY(!m_shell->window);
    m_shell->onUpdateRequested();
    QVERIFY(m_shell->window);
    QVERIFY(m_shell->window->isVisible());
    QCOMPARE(m_shell->window->currentPage(), 0);
    QVERIFY(!m_shell->idleTimer->isActive());
}

// The restart script waits for the old process, then runs the program without arguments.
void TestShell::restartScript()
{
    const QStringList args = zorta::ui::restartArguments(u"/opt/z/zorta-vpn"_s, 4321);
    QCOMPARE(args, (QStringList{u"-c"_s,
                                u"i=0; while kill -0 \"$1\" 2>/dev/null && [ $i -lt 100 ]; do "
                                u"sleep 0.3; i=$((i+1)); done; exec \"$0\""_s,
                                u"/opt/z/zorta-vpn"_s, u"4321"_s}));

    const QString marker = m_dir->filePath(u"started"_s);
    const QString program = m_dir->filePath(u"program"_s);
    QFile script(program);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho \"$#\" > '" + QFile::encodeName(marker) + "'\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcess old;
    old.start(u"/bin/sleep"_s, {u"60"_s});
    QVERIFY(old.waitForStarted());
    QProcess restart;
    restart.start(u"/bin/sh"_s, zorta::ui::restartArguments(program, old.processId()));
    QVERIFY(restart.waitForStarted());
    QTest::qWait(300);
    QVERIFY(!QFile::exists(marker)); // still waiting for the old process
    old.kill();
    QVERIFY(old.waitForFinished(5000));
    QVERIFY(restart.waitForFinished(5000));
    QFile started(marker);
    QVERIFY(started.open(QIODevice::ReadOnly));
    QCOMPARE(started.readAll(), QByteArray("0\n")); // no arguments
}

namespace {

QString link(const char *name)
{
    return u"trojan://pw@%1.example:443#%1"_s.arg(QLatin1String(name));
}

// Connects to the shell's server and sends the message, in the pieces given.
bool sendRaw(QLocalSocket &client, const QString &serverName, const QByteArray &message)
{
    client.connectToServer(serverName);
    if (!client.waitForConnected(5000))
        return false;
    client.write(message);
    return client.waitForBytesWritten(5000);
}

} // namespace

void TestShell::messageIsActedOnOnce_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("disconnectAtOnce");
    QTest::addColumn<QStringList>("links");

    const QByteArray alpha = link("alpha").toUtf8();
    QTest::addRow("show and disconnect at once")
        << "show\n" + alpha << true << QStringList{link("alpha")};
    QTest::addRow("link with blanks around it, further lines ignored")
        << "show\n \t" + alpha + "  \nshow\nmore" << false << QStringList{link("alpha")};
    QTest::addRow("QUIT in capitals presents the link")
        << "QUIT\n" + alpha << false << QStringList{link("alpha")};
    QTest::addRow("show with nothing after it presents the window")
        << QByteArray("show\n") << false << QStringList{};
    // One line only: the link is the second line, so this just presents the window.
    QTest::addRow("no line end, client stays until the time-out")
        << alpha << false << QStringList{};
    // 70,000 bytes: the link, blanks up to byte 65,536, then bytes that would spoil the link if
    // they were read.
    QByteArray oversized = "show\n" + alpha;
    oversized += QByteArray(zorta::ui::kMaxInstanceMessage - oversized.size(), ' ');
    oversized += QByteArray(70000 - oversized.size(), 'z');
    QTest::addRow("70000 bytes are cut to 65536")
        << oversized << false << QStringList{link("alpha")};
}

// The settle timer, the disconnect and the time-out can all reach the processing step; only the
// first acts.
void TestShell::messageIsActedOnOnce()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, disconnectAtOnce);
    QFETCH(QStringList, links);

    QLocalSocket client;
    QVERIFY(sendRaw(client, m_shell->serverName, message));
    if (disconnectAtOnce)
        client.disconnectFromServer();
    QTRY_COMPARE(client.state(), QLocalSocket::UnconnectedState);
    // Past the longest path (the client time-out), so a second processing would show.
    QTest::qWait(zorta::ui::kInstanceClientTimeoutMs + 300);
    QVERIFY(m_shell->window && m_shell->window->isVisible());
    QCOMPARE(m_dialogTexts, links);
    QCOMPARE(m_shell->window->currentPage(), links.isEmpty() ? 0 : 1);
}

// Both messages are acted on; the link of the later one arrives while the earlier one's add dialog
// is still open and is dropped, as the window drops a second link while one is being added.
void TestShell::twoClientsAtOnce()
{
    // The first dialog stays open until both clients have been acted on.
    m_holdMs = zorta::ui::kInstanceClientTimeoutMs + 1000;
    QLocalSocket first;
    QLocalSocket second;
    // Both are connected before either finishes; the first message arrives in two pieces.
    QVERIFY(sendRaw(first, m_shell->serverName, "sh"));
    QVERIFY(sendRaw(second, m_shell->serverName, "show\n" + link("beta").toUtf8()));
    first.write("ow\n" + link("alpha").toUtf8());
    QVERIFY(first.waitForBytesWritten(5000));
    QTRY_VERIFY(first.state() == QLocalSocket::UnconnectedState &&
                second.state() == QLocalSocket::UnconnectedState);
    QTRY_VERIFY_WITH_TIMEOUT(m_shell->window && !m_shell->window->importBusy &&
                                 m_dialogTexts.size() == 1,
                             m_holdMs + 5000);
    QTest::qWait(300);
    QCOMPARE(m_dialogTexts.size(), 1);
    QVERIFY(m_dialogTexts.first() == link("alpha") || m_dialogTexts.first() == link("beta"));
}

QTEST_MAIN(TestShell)
#include "tst_shell.moc"
