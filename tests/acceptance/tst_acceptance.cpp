// ctest-label: process

// The whole program as a user meets it: started on an X display (Xvfb) with a system tray
// (trayer), a private GNOME desktop and stand-in cores beside it, it takes a share link handed
// over by a second start,
// connects in proxy mode when its connect button is clicked, carries a request through its local
// port to a local server, and on "--quit" stops the core and puts the desktop proxy back as it
// was. A picture of the connected home page is left in the build tree (acceptance-home.png).

#include "freeport.h"
#include "httptestserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

const QString kLink =
    u"vless://b831381d-6324-4d53-ad4f-8cda48b30811@plain.example:8080?type=ws&path=%2Fws"
    "&host=plain.example#Acceptance"_s;

// Where the connect button's centre lies below the window's top edge; it sits centred
// horizontally at the top of the home page.
constexpr int kConnectButtonY = 180;
// Where the add dialog's "Добавить" button lies from the dialog's bottom-right corner.
constexpr int kAddButtonFromRight = 50;
constexpr int kAddButtonFromBottom = 25;

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(100);
    }
    return true;
}

} // namespace

class TestAcceptance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void shareLinkToConnectionAndBack();

private:
    QString path(const QString &sub) const { return m_dir.filePath(sub); }
    // Runs a helper to its end in the program's environment; its standard output, or a null
    // array when it failed.
    QByteArray run(const QString &program, const QStringList &args, int timeoutMs = 15000);
    QByteArray proxySettings()
    {
        return run(u"gsettings"_s, {u"list-recursively"_s, u"org.gnome.system.proxy"_s});
    }
    bool startProgram();
    // The window's rectangle on the screen (xdotool), null when unknown.
    QRect windowGeometry(const QByteArray &window);
    bool click(int x, int y);

    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    QProcess m_xvfb;
    QProcess m_trayHost;
    QProcess m_program;
    QString m_xdotool;
    int m_mixedPort = 0;
};

QByteArray TestAcceptance::run(const QString &program, const QStringList &args, int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(m_env);
    process.start(program, args);
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning() << program << args << "failed:" << process.readAllStandardError();
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    const QByteArray out = process.readAllStandardOutput();
    return out.isNull() ? QByteArray("") : out;
}

void TestAcceptance::initTestCase()
{
    if (QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty())
        QSKIP("Xvfb is not installed");
    m_xdotool = QStandardPaths::findExecutable(u"xdotool"_s);
    if (m_xdotool.isEmpty())
        QSKIP("xdotool is not installed");
    if (QStandardPaths::findExecutable(u"gsettings"_s).isEmpty())
        QSKIP("gsettings is not installed");
    if (QStandardPaths::findExecutable(u"trayer"_s).isEmpty())
        QSKIP("trayer is not installed (scripts/setup-deps.sh --tests)");
    QVERIFY(m_dir.isValid());

    // The program as installed: the executable with its cores folder beside it.
    QDir dir(m_dir.path());
    for (const char *sub : {"app/cores", "home", "config", "share", "runtime", "data"})
        QVERIFY(dir.mkpath(QLatin1String(sub)));
    QFile::setPermissions(path(u"runtime"_s),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(QFile::copy(QStringLiteral(ZORTA_PROGRAM), path(u"app/zorta-vpn"_s)));
    for (const char *core : {"sing-box", "xray"})
        QVERIFY(QFile::copy(QStringLiteral(ZORTA_STANDIN_CORE),
                            path(u"app/cores/"_s) + QLatin1String(core)));

    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert(u"HOME"_s, path(u"home"_s));
    m_env.insert(u"XDG_CONFIG_HOME"_s, path(u"config"_s));
    m_env.insert(u"XDG_DATA_HOME"_s, path(u"share"_s));
    m_env.insert(u"XDG_RUNTIME_DIR"_s, path(u"runtime"_s));
    m_env.insert(u"XDG_CURRENT_DESKTOP"_s, u"GNOME"_s);
    m_env.insert(u"GSETTINGS_BACKEND"_s, u"keyfile"_s);
    m_env.insert(u"ZORTA_DATA_DIR"_s, path(u"data"_s));
    // No service here: the program runs the cores itself.
    m_env.insert(u"ZORTA_SERVICE_PIPE"_s, path(u"no-service.sock"_s));
    m_env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    // The X and font libraries keep caches until exit; the leak checks are the unit tests' job.
    m_env.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
    for (const char *name :
         {"ZORTA_NO_SYSTEM_PROXY", "DBUS_SESSION_BUS_ADDRESS", "KDE_FULL_SESSION"})
        m_env.remove(QLatin1String(name));

    // An X server of its own; it names its display on standard output.
    m_xvfb.start(u"Xvfb"_s, {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1280x800x24"_s,
                             u"-nolisten"_s, u"tcp"_s});
    QVERIFY(m_xvfb.waitForStarted(5000));
    QVERIFY(waitFor(
        [&] {
            return m_xvfb.canReadLine() || (m_xvfb.waitForReadyRead(100) && m_xvfb.canReadLine());
        },
        15000));
    const QByteArray display = m_xvfb.readLine().trimmed();
    QVERIFY(!display.isEmpty());
    m_env.insert(u"DISPLAY"_s, QLatin1Char(':') + QString::fromLatin1(display));

    // A system tray, as on most desktops: closing the window then only hides it, and every quit
    // must still end the program.
    m_trayHost.setProcessEnvironment(m_env);
    m_trayHost.setStandardOutputFile(QProcess::nullDevice());
    m_trayHost.start(u"trayer"_s, {u"--edge"_s, u"top"_s, u"--align"_s, u"right"_s,
                                   u"--widthtype"_s, u"request"_s, u"--height"_s, u"24"_s});
    QVERIFY(m_trayHost.waitForStarted(5000));
    QVERIFY(waitFor(
        [&] {
            return !run(m_xdotool, {u"search"_s, u"--class"_s, u"trayer"_s}).trimmed().isEmpty();
        },
        15000));

    // The user's own proxy setting, which must come back after the program is gone.
    QVERIFY(!run(u"gsettings"_s, {u"set"_s, u"org.gnome.system.proxy"_s, u"mode"_s, u"auto"_s})
                 .isNull());
    QVERIFY(!run(u"gsettings"_s, {u"set"_s, u"org.gnome.system.proxy"_s, u"autoconfig-url"_s,
                                  u"http://pac.example/proxy.pac"_s})
                 .isNull());

    // Proxy mode on a free port, without a generated login, so the request below needs none.
    m_mixedPort = zorta::test::freeLocalPort();
    QVERIFY(m_mixedPort > 0);
    QFile store(path(u"data/store.dat"_s));
    QVERIFY(store.open(QIODevice::WriteOnly));
    store.write(u"PLAIN1{\"version\":1,\"settings\":{\"mode\":\"proxy\",\"mixedPort\":%1},"
                "\"localAuthInit\":true,\"localAuthAuto\":false,"
                "\"subscriptions\":[],\"profiles\":[],\"selectedId\":\"\"}"_s.arg(m_mixedPort)
                    .toUtf8());
    store.close();
}

void TestAcceptance::cleanupTestCase()
{
    for (QProcess *process : {&m_program, &m_trayHost, &m_xvfb}) {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(2000);
            }
        }
    }
}

bool TestAcceptance::startProgram()
{
    m_program.setProcessEnvironment(m_env);
    m_program.setProcessChannelMode(QProcess::ForwardedChannels);
    m_program.start(path(u"app/zorta-vpn"_s), {});
    return m_program.waitForStarted(10000);
}

QRect TestAcceptance::windowGeometry(const QByteArray &window)
{
    const QByteArray text =
        run(m_xdotool, {u"getwindowgeometry"_s, u"--shell"_s, QString::fromLatin1(window)});
    QMap<QByteArray, int> g;
    for (const QByteArray &line : text.split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            g.insert(line.left(eq), line.mid(eq + 1).toInt());
    }
    return QRect(g.value("X"), g.value("Y"), g.value("WIDTH"), g.value("HEIGHT"));
}

bool TestAcceptance::click(int x, int y)
{
    return !run(m_xdotool,
                {u"mousemove"_s, QString::number(x), QString::number(y), u"click"_s, u"1"_s})
                .isNull();
}

void TestAcceptance::shareLinkToConnectionAndBack()
{
    const QByteArray proxyBefore = proxySettings();
    QVERIFY(proxyBefore.contains("mode 'auto'"));

    zorta::test::HttpTestServer server;
    QVERIFY(server.start());
    server.setResponse("/acceptance", {200, {}, "reached through the proxy", 0});

    // The first start: a window on the display and the single-instance socket.
    QVERIFY(startProgram());
    QVERIFY(waitFor([&] { return QFile::exists(path(u"data/instance.pipe"_s)); }, 30000));
    QByteArray window;
    QVERIFY(waitFor(
        [&] {
            window =
                run(m_xdotool, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Zorta VPN$"_s})
                    .trimmed();
            return !window.isEmpty();
        },
        30000));
    window = window.split('\n').first();

    // A second start hands the share link over and ends; the first one offers it in its add
    // dialog, where the user confirms it.
    QProcess second;
    second.setProcessEnvironment(m_env);
    second.start(path(u"app/zorta-vpn"_s), {kLink});
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitCode(), 0);
    QByteArray dialog;
    QVERIFY(waitFor(
        [&] {
            dialog = run(m_xdotool, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Добавить$"_s})
                         .trimmed();
            return !dialog.isEmpty();
        },
        15000));
    const QRect dialogRect = windowGeometry(dialog.split('\n').first());
    QVERIFY(click(dialogRect.right() - kAddButtonFromRight,
                  dialogRect.bottom() - kAddButtonFromBottom));
    QVERIFY(waitFor(
        [&] {
            QFile store(path(u"data/store.dat"_s));
            return store.open(QIODevice::ReadOnly) && store.readAll().contains("Acceptance");
        },
        15000));

    // Back to the home page (Ctrl+1) and a click on the connect button, as a user would.
    const QRect main = windowGeometry(window);
    QVERIFY(!run(m_xdotool, {u"windowfocus"_s, u"--sync"_s, QString::fromLatin1(window)}).isNull());
    QVERIFY(!run(m_xdotool, {u"key"_s, u"ctrl+1"_s}).isNull());
    QTest::qWait(800); // the page fade
    QVERIFY(click(main.center().x(), main.top() + kConnectButtonY));

    // Connected: the desktop proxy points at the program's local port.
    const QByteArray portLine =
        "org.gnome.system.proxy.http port " + QByteArray::number(m_mixedPort);
    QByteArray proxyNow;
    QVERIFY2(waitFor(
                 [&] {
                     proxyNow = proxySettings();
                     return proxyNow.contains("org.gnome.system.proxy mode 'manual'") &&
                            proxyNow.contains(portLine);
                 },
                 45000),
             proxyNow.constData());

    // A request through the local port reaches the local server.
    QTcpSocket socket;
    socket.connectToHost(u"127.0.0.1"_s, quint16(m_mixedPort));
    QVERIFY(socket.waitForConnected(5000));
    const QByteArray target = "127.0.0.1:" + QByteArray::number(server.port());
    socket.write("GET http://" + target + "/acceptance HTTP/1.1\r\nHost: " + target +
                 "\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    QVERIFY(waitFor(
        [&] {
            socket.waitForReadyRead(100);
            answer += socket.readAll();
            return answer.contains("reached through the proxy") ||
                   socket.state() == QAbstractSocket::UnconnectedState;
        },
        15000));
    QVERIFY2(answer.startsWith("HTTP/1.1 200") && answer.contains("reached through the proxy"),
             answer.constData());
    QCOMPARE(server.requests().size(), 1);

    // The connected home page, for a person to look at.
    QTest::qWait(1500);
    QFile::remove(QStringLiteral(ZORTA_SCREENSHOT_OUT));
    QVERIFY(!run(QStringLiteral(ZORTA_SCREENSHOT_TOOL), {QStringLiteral(ZORTA_SCREENSHOT_OUT)})
                 .isNull());
    QCOMPARE(QImage(QStringLiteral(ZORTA_SCREENSHOT_OUT)).size(), QSize(1280, 800));

    // "--quit" from a second start ends the first one, which stops the core and puts the
    // desktop proxy back as it was.
    QVERIFY(!run(path(u"app/zorta-vpn"_s), {u"--quit"_s}).isNull());
    QVERIFY(m_program.waitForFinished(20000));
    QCOMPARE(m_program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_program.exitCode(), 0);
    QCOMPARE(proxySettings(), proxyBefore);
    QTcpSocket after;
    after.connectToHost(u"127.0.0.1"_s, quint16(m_mixedPort));
    QVERIFY(!after.waitForConnected(2000));
}

QTEST_GUILESS_MAIN(TestAcceptance)
#include "tst_acceptance.moc"
