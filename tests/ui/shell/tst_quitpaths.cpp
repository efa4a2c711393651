// ctest-label: process

// Every way of ending the desktop program on a desktop with a system tray, where closing the
// window only hides it. The real program runs on a private X server with a tray host, a private
// GNOME desktop and stand-in cores, connected in proxy mode; with its window shown or hidden in
// the tray, the tray's "Выход", "--quit" from a second start and each termination signal a
// session manager sends end it within 3 s with code 0, no core left running, the desktop proxy as
// the user had it and "instance.lock" gone. The quit an installed update asks for cannot be
// brought about from outside (it needs a signed release), so it is driven on the shell in this
// process, on the same tray, next to a close by hand, which must still only hide the window.

#include "app/appcontroller.h"
#include "platform/desktoptestenv.h"
#include "records/records.h"
#include "ui/shell/mainwindow.h"
#include "ui/shell/shell.h"
#include "ui/shell/trayhost.h"
#include "update/updateinstaller.h"

#include "freeport.h"
#include "testprofiles.h"
#include "xdisplay.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>

using namespace Qt::StringLiterals;
using zorta::test::DesktopSnapshot;
using zorta::test::DesktopTestEnv;

namespace {

// How long a quit may take, the core stopped and the desktop proxy restored.
constexpr int kQuitWithinMs = 3000;
// Connecting starts 1.5 s after the start and runs a core; a loaded machine needs more.
constexpr int kConnectWithinMs = 45000;

enum class Way { TrayExit, QuitOption, Terminate, Interrupt, HangUp };

// The process ids of running programs whose path lies in dir (the copied cores).
QList<qint64> processesIn(const QString &dir)
{
    QList<qint64> pids;
    const QString prefix = dir + u'/';
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile cmdline(u"/proc/%1/cmdline"_s.arg(entry));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray program = cmdline.readAll().split('\0').value(0);
        if (QString::fromLocal8Bit(program).startsWith(prefix))
            pids.append(pid);
    }
    return pids;
}

} // namespace

Q_DECLARE_METATYPE(Way)

class TestQuitPaths : public QObject
{
    Q_OBJECT

public:
    explicit TestQuitPaths(const QString &displayError)
        : m_displayError(displayError)
    {}

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void programEnds_data();
    void programEnds();
    void updateQuitEndsShell_data();
    void updateQuitEndsShell();
    void closeByHandHidesThenQuitEnds();
    void actBeforeTheTrayIsMade_data();
    void actBeforeTheTrayIsMade();

private:
    QByteArray xdotool(const QStringList &args);
    // The centre of the program's icon in the tray host's window.
    QPoint trayIconCentre();
    bool chooseTrayExit();
    bool windowShown()
    {
        return !xdotool({u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Zorta VPN$"_s})
                    .trimmed()
                    .isEmpty();
    }
    // A shell as the program's entry builds it, on this process's tray, with its own data
    // directory.
    std::unique_ptr<zorta::ui::Shell> makeShell(bool shown);

    QString m_displayError;
    QString m_xdotool;
    QTemporaryDir m_app;
    std::unique_ptr<QTemporaryDir> m_shellDir;
    std::unique_ptr<QProcess> m_program;
};

void TestQuitPaths::initTestCase()
{
    if (!m_displayError.isEmpty())
        QSKIP(qPrintable(u"no X server with a tray: "_s + m_displayError));
    if (!zorta::test::waitForSystemTray())
        QSKIP("the tray host started but no system tray appeared");
    m_xdotool = QStandardPaths::findExecutable(u"xdotool"_s);
    if (m_xdotool.isEmpty())
        QSKIP("xdotool is not installed");
    if (QStandardPaths::findExecutable(u"gsettings"_s).isEmpty())
        QSKIP("gsettings is not installed");

    // The program as installed: the executable with its cores folder beside it.
    QVERIFY(m_app.isValid());
    QVERIFY(QDir(m_app.path()).mkpath(u"cores"_s));
    QVERIFY(QFile::copy(QStringLiteral(ZORTA_PROGRAM), m_app.filePath(u"zorta-vpn"_s)));
    for (const char *core : {"sing-box", "xray"})
        QVERIFY(QFile::copy(QStringLiteral(ZORTA_STANDIN_CORE),
                            m_app.filePath(u"cores/"_s + QLatin1String(core))));
}

void TestQuitPaths::cleanup()
{
    if (m_program && m_program->state() != QProcess::NotRunning) {
        m_program->kill();
        m_program->waitForFinished(5000);
    }
    m_program.reset();
    // A stand-in core outlives a killed program by its parent-death signal only.
    for (const qint64 pid : processesIn(m_app.filePath(u"cores"_s)))
        ::kill(pid_t(pid), SIGKILL);
    m_shellDir.reset();
}

QByteArray TestQuitPaths::xdotool(const QStringList &args)
{
    QProcess process;
    process.start(m_xdotool, args);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    return process.readAllStandardOutput();
}

QPoint TestQuitPaths::trayIconCentre()
{
    // The tray host's panel (24 px high; it has a small helper window too) holds only the
    // program's icon, so the icon fills it once it is there.
    const QByteArray windows = xdotool({u"search"_s, u"--class"_s, u"trayer"_s});
    for (const QByteArray &window : windows.split('\n')) {
        if (window.trimmed().isEmpty())
            continue;
        QMap<QByteArray, int> g;
        const QByteArray shell =
            xdotool({u"getwindowgeometry"_s, u"--shell"_s, QString::fromLatin1(window)});
        for (const QByteArray &line : shell.split('\n')) {
            const qsizetype eq = line.indexOf('=');
            if (eq > 0)
                g.insert(line.left(eq), line.mid(eq + 1).toInt());
        }
        if (g.value("HEIGHT") == 24 && g.value("WIDTH") >= 16)
            return {g.value("X") + g.value("WIDTH") / 2, g.value("Y") + g.value("HEIGHT") / 2};
    }
    return {};
}

bool TestQuitPaths::chooseTrayExit()
{
    QPoint icon;
    if (!QTest::qWaitFor([&] { return !(icon = trayIconCentre()).isNull(); }, 10000))
        return false;
    // The program's windows (the main window, the tray icon, a balloon); the context menu is a
    // new one.
    const auto programWindows = [this] {
        const QList<QByteArray> ids =
            xdotool({u"search"_s, u"--onlyvisible"_s, u"--classname"_s, u"zorta-vpn"_s})
                .split('\n');
        return QSet<QByteArray>(ids.cbegin(), ids.cend());
    };
    const QSet<QByteArray> before = programWindows();
    xdotool(
        {u"mousemove"_s, QString::number(icon.x()), QString::number(icon.y()), u"click"_s, u"3"_s});
    if (!QTest::qWaitFor([&] { return !programWindows().subtract(before).isEmpty(); }, 10000))
        return false;
    // The menu has the keyboard: its last item is "Выход".
    xdotool({u"key"_s, u"Up"_s, u"Return"_s});
    return true;
}

void TestQuitPaths::programEnds_data()
{
    QTest::addColumn<Way>("way");
    QTest::addColumn<bool>("shown");
    const QList<std::pair<const char *, Way>> ways = {{"tray exit", Way::TrayExit},
                                                      {"--quit", Way::QuitOption},
                                                      {"SIGTERM", Way::Terminate},
                                                      {"SIGINT", Way::Interrupt},
                                                      {"SIGHUP", Way::HangUp}};
    for (const auto &[name, way] : ways) {
        QTest::addRow("%s, window shown", name) << way << true;
        QTest::addRow("%s, window in the tray", name) << way << false;
    }
}

void TestQuitPaths::programEnds()
{
    QFETCH(Way, way);
    QFETCH(bool, shown);

    DesktopTestEnv desktop;
    QVERIFY(desktop.isValid());
    desktop.set(u"XDG_CURRENT_DESKTOP"_s, u"GNOME"_s);
    desktop.set(u"ZORTA_SERVICE_PIPE"_s, desktop.path("no-service.sock"));
    // The X and font libraries keep caches until exit; leaks are the unit tests' concern.
    desktop.set(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
    // The program's own account of its steps, with times, for a failure to show.
    desktop.set(u"QT_LOGGING_RULES"_s, u"zorta.*=true"_s);
    desktop.set(u"QT_MESSAGE_PATTERN"_s, u"%{time process} %{category} %{message}"_s);
    const QString log = desktop.path("program.log");
    QVERIFY(zorta::test::setUserSettings(desktop));
    const DesktopSnapshot before = DesktopSnapshot::take(desktop);

    // Proxy mode on a free port, connecting at start to the one server.
    const int port = zorta::test::freeLocalPort();
    QVERIFY(port > 0);
    const zorta::Profile server = zorta::test::listedProfile(u"p1"_s, u"Quit"_s);
    const QJsonObject store{
        {u"version"_s, 1},
        {u"settings"_s,
         QJsonObject{{u"mode"_s, u"proxy"_s}, {u"mixedPort"_s, port}, {u"autoConnect"_s, true}}},
        {u"localAuthInit"_s, true},
        {u"localAuthAuto"_s, false},
        {u"subscriptions"_s, QJsonArray()},
        {u"profiles"_s, QJsonArray{zorta::profileToJson(server)}},
        {u"selectedId"_s, server.id}};
    QFile storeFile(desktop.path("state") + u"/store.dat"_s);
    QVERIFY(storeFile.open(QIODevice::WriteOnly));
    storeFile.write("PLAIN1" + QJsonDocument(store).toJson(QJsonDocument::Compact));
    storeFile.close();

    m_program = std::make_unique<QProcess>();
    m_program->setProcessEnvironment(desktop.environment());
    m_program->setProcessChannelMode(QProcess::MergedChannels);
    m_program->setStandardOutputFile(log);
    m_program->start(m_app.filePath(u"zorta-vpn"_s),
                     shown ? QStringList() : QStringList{u"--minimized"_s});
    QVERIFY(m_program->waitForStarted(10000));

    // Connected: the desktop proxy points at the program's port and the core runs.
    const QString coresDir = m_app.filePath(u"cores"_s);
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return m_program->state() == QProcess::NotRunning ||
                            (desktop.gnomeGet(u"org.gnome.system.proxy"_s, u"mode"_s) ==
                                 u"'manual'" &&
                             desktop.gnomeGet(u"org.gnome.system.proxy.http"_s, u"port"_s) ==
                                 QString::number(port) &&
                             !processesIn(coresDir).isEmpty());
                 },
                 kConnectWithinMs),
             "the program did not connect");
    QCOMPARE(m_program->state(), QProcess::Running);
    // The window maps on its own time; a hidden one was decided at the start.
    if (shown)
        QVERIFY(QTest::qWaitFor([&] { return windowShown(); }, 15000));
    else
        QVERIFY(!windowShown());
    const QString lock = desktop.path("state") + u"/instance.lock"_s;
    QVERIFY(QFile::exists(lock));

    const auto signal = [&](int number) {
        return ::kill(pid_t(m_program->processId()), number) == 0;
    };
    QElapsedTimer sinceAsked;
    switch (way) {
    case Way::TrayExit:
        QVERIFY(chooseTrayExit());
        sinceAsked.start();
        break;
    case Way::QuitOption: {
        QProcess second;
        second.setProcessEnvironment(desktop.environment());
        second.start(m_app.filePath(u"zorta-vpn"_s), {u"--quit"_s});
        QVERIFY(second.waitForFinished(10000));
        sinceAsked.start();
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        break;
    }
    case Way::Terminate:
        sinceAsked.start();
        QVERIFY(signal(SIGTERM));
        break;
    case Way::Interrupt:
        sinceAsked.start();
        QVERIFY(signal(SIGINT));
        break;
    case Way::HangUp:
        sinceAsked.start();
        QVERIFY(signal(SIGHUP));
        break;
    }

    // The program may already be gone (and its end handled) by now; only a running one is waited
    // for.
    const bool ended =
        m_program->state() == QProcess::NotRunning ||
        m_program->waitForFinished(int(std::max<qint64>(0, kQuitWithinMs - sinceAsked.elapsed())));
    if (!ended) {
        // Late or not at all: the difference tells a slow shutdown from an ignored request.
        const bool late = m_program->waitForFinished(10000);
        QFile account(log);
        account.open(QIODevice::ReadOnly);
        QFAIL(qPrintable((late ? u"the program ended only after %1 ms"_s.arg(sinceAsked.elapsed())
                               : u"the program ignored the request to quit"_s) +
                         u"; its log:\n"_s +
                         QString::fromLocal8Bit(account.readAll().right(3000))));
    }
    QVERIFY(sinceAsked.elapsed() <= kQuitWithinMs + 100);
    if (m_program->exitStatus() != QProcess::NormalExit) {
        QFile account(log);
        account.open(QIODevice::ReadOnly);
        QFAIL(
            qPrintable(u"the program ended by signal %1; its log:\n"_s.arg(m_program->exitCode()) +
                       QString::fromLocal8Bit(account.readAll().right(3000))));
    }
    QCOMPARE(m_program->exitCode(), 0);
    {
        // Made on a thread Qt does not hold for the main one, the application crashes on its way
        // out only now and then; the warning shows it every time.
        QFile account(log);
        QVERIFY(account.open(QIODevice::ReadOnly));
        QVERIFY2(!account.readAll().contains("not created in the main() thread"),
                 "the application object was made on a thread Qt does not hold for the main one");
    }
    QCOMPARE(processesIn(coresDir), QList<qint64>());
    QVERIFY(DesktopSnapshot::take(desktop) == before);
    QVERIFY(!QFile::exists(lock));
}

std::unique_ptr<zorta::ui::Shell> TestQuitPaths::makeShell(bool shown)
{
    m_shellDir = std::make_unique<QTemporaryDir>();
    if (!m_shellDir->isValid())
        return nullptr;
    qputenv("ZORTA_DATA_DIR", m_shellDir->path().toUtf8());
    qputenv("ZORTA_SERVICE_PIPE", m_shellDir->filePath(u"no-service.sock"_s).toUtf8());
    qputenv("ZORTA_NO_SYSTEM_PROXY", "1");
    auto shell = std::make_unique<zorta::ui::Shell>(qApp);
    if (!shell->lockInstance(m_shellDir->path()))
        return nullptr;
    shell->listenForInstances();
    shell->createParts();
    shell->wire();
    shell->showAtStart(shown ? QStringList{u"zorta-vpn"_s}
                             : QStringList{u"zorta-vpn"_s, u"--minimized"_s},
                       QString());
    return shell;
}

void TestQuitPaths::updateQuitEndsShell_data()
{
    QTest::addColumn<bool>("shown");
    QTest::addRow("window shown") << true;
    QTest::addRow("window in the tray") << false;
}

// The installer asks to quit once the new version is in place; without a restart nothing starts.
void TestQuitPaths::updateQuitEndsShell()
{
    QFETCH(bool, shown);
    auto shell = makeShell(shown);
    QVERIFY(shell);
    QVERIFY(shell->trayAvailable());
    QCOMPARE(shell->windowShown(), shown);

    QSignalSpy aboutToQuit(qApp, &QCoreApplication::aboutToQuit);
    QTimer::singleShot(0, shell->controller.get(),
                       [&] { Q_EMIT shell->controller->updateInstaller->quitRequested(false); });
    // A loop that was not ended in time ends with a code of its own.
    QTimer::singleShot(kQuitWithinMs, qApp, [] { QCoreApplication::exit(7); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QCOMPARE(aboutToQuit.size(), 1);
    QVERIFY(!shell->windowShown());
}

void TestQuitPaths::closeByHandHidesThenQuitEnds()
{
    auto shell = makeShell(true);
    QVERIFY(shell);
    QVERIFY(shell->trayAvailable());
    zorta::ui::MainWindow *window = shell->window;
    QVERIFY(window && window->isVisible());

    // A close by hand only hides the window: the program stays in the tray.
    QVERIFY(!window->close());
    QVERIFY(!window->isVisible());
    QCOMPARE(shell->window, window);
    window->presentWindow();
    QVERIFY(window->isVisible());

    QTimer::singleShot(0, shell.get(), [&] { Q_EMIT shell->tray->quitRequested(); });
    QTimer::singleShot(kQuitWithinMs, qApp, [] { QCoreApplication::exit(7); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!window->isVisible());
}

void TestQuitPaths::actBeforeTheTrayIsMade_data()
{
    QTest::addColumn<QString>("act");
    QTest::addRow("nothing") << u"nothing"_s;
    QTest::addRow("close by hand") << u"close"_s;
    QTest::addRow("quit") << u"quit"_s;
}

// A window shown at start is painted before the tray is made. Whatever comes first finds the tray
// as it would have been: a close by hand still only hides the window, a quit still ends the
// program (without making a tray on its way out), and with nothing asked the tray comes anyway.
void TestQuitPaths::actBeforeTheTrayIsMade()
{
    QFETCH(QString, act);
    auto shell = makeShell(true);
    QVERIFY(shell);
    zorta::ui::MainWindow *window = shell->window;
    QVERIFY(window && window->isVisible());
    QVERIFY(!shell->tray);

    if (act == u"close") {
        QVERIFY(!window->close());
        QVERIFY(!window->isVisible());
        QVERIFY(shell->tray && shell->tray->tray);
        QCOMPARE(shell->window, window);
    } else if (act == u"quit") {
        QTimer::singleShot(0, shell.get(), [&] { shell->quit(); });
        QTimer::singleShot(kQuitWithinMs, qApp, [] { QCoreApplication::exit(7); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!window->isVisible());
        QVERIFY(!shell->tray);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(shell->tray && shell->tray->tray, 20000);
        QVERIFY(window->trayAvailable);
        QVERIFY(window->isVisible());
    }
}

int main(int argc, char **argv)
{
    zorta::test::XDisplay display;
    const bool started = display.start(true);
    QApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    TestQuitPaths test(started ? QString() : display.error());
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quitpaths.moc"
