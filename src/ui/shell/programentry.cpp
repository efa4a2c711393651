#include "ui/shell/programentry.h"

#include "app/datadirectory.h"
#include "app/storeread.h"
#include "platform/desktopentries.h"
#include "platform/desktopproxy.h"
#include "records/records.h"
#include "runtime/quitsignal.h"
#include "ui/fonts.h"
#include "ui/icons.h"
#include "ui/shell/commandline.h"
#include "ui/shell/instanceguard.h"
#include "ui/shell/mainwindow.h"
#include "ui/shell/shell.h"
#include "ui/theme.h"
#include "version.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QPixmapCache>
#include <QScreen>
#include <QStyleFactory>
#include <QThread>

#include <cstdio>
#include <thread>

#include <fontconfig/fontconfig.h>

using namespace Qt::StringLiterals;

namespace zorta::ui {

namespace {

constexpr int kPixmapCacheKb = 49152;

void writeStdout(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// "--restore-proxy [directory]" at login: puts back a desktop proxy that an earlier run left
// pointing at itself, unless that run (or another instance) still holds the data directory.
int runRestoreProxy(char *argv[], const QStringList &arguments)
{
    static int coreArgc = 1;
    QCoreApplication core(coreArgc, argv);
    QCoreApplication::setApplicationName(ProductName);

    const qsizetype at = arguments.indexOf(u"--restore-proxy"_s);
    const QString dir = arguments.value(at + 1);
    // A network path could stall the login on an unreachable host.
    if (dir.startsWith(u"\\\\") || dir.startsWith(u"//"))
        return 0;
    QLockFile lock(QDir(dir.isEmpty() ? dataDirectory() : dir).filePath(u"instance.lock"_s));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0))
        return 0;
    return platform::restoreProxyCommand(dir);
}

void setUpLookAndFeel(QApplication &app)
{
    QApplication::setStyle(QStyleFactory::create(u"Fusion"_s));
    QPixmapCache::setCacheLimit(kPixmapCacheKb);
    loadAppFont();
    QApplication::setFont(uiFont(13, 400));
    applyTheme(&app);
}

} // namespace

int runDesktopProgram(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    // A link (from a desktop's URL handler or a file manager) wins over every option, and Qt
    // must not read options out of it either.
    const QString link = findLinkArgument(arguments);
    static int qtArgc = argc;
    if (!link.isEmpty())
        qtArgc = 1;

    if (link.isEmpty()) {
        if (arguments.contains(u"--version") || arguments.contains(u"-v")) {
            writeStdout(versionOutput());
            return 0;
        }
        if (arguments.contains(u"--help") || arguments.contains(u"-h")) {
            writeStdout(usageOutput());
            return 0;
        }
    }

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");

    if (link.isEmpty() && arguments.contains(u"--restore-proxy"))
        return runRestoreProxy(argv, arguments);

    // Fontconfig reads its configuration (a few dozen files) the first time anything asks for a
    // font, which a window with text always does, and the store may be megabytes of servers.
    // Both are read on threads of their own while the application object is built (platform
    // plugins, the display connection); the store also while the look is set up. The controller
    // takes the store read only if the file is unchanged by then: the instance lock is not held
    // yet.
    // Qt takes the first thread that uses it for the main thread, and the store's reading thread
    // uses it at once: this thread asks first, else now and then the application object was made
    // on what Qt held to be another thread, and the program crashed on its way out.
    QThread::currentThread();
    std::jthread fontconfig([] { FcInit(); });
    QCoreApplication::setApplicationName(ProductName); // the data directory is named after it
    StoreRead storeRead(storeFilePath(dataDirectory()));
    // The instance lock too: creating its file waits for the disk.
    InstanceLockTry instanceLock(dataDirectory());

    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(qtArgc, argv);
    // Before any way out: the application object, once gone, would not free what is read after.
    fontconfig.join();
    QCoreApplication::setApplicationName(ProductName);
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kAppVersion));
    QGuiApplication::setApplicationDisplayName(u"Zorta VPN"_s);
    QGuiApplication::setDesktopFileName(u"zorta-vpn"_s);
    QGuiApplication::setQuitOnLastWindowClosed(false);

    const QStringList args =
        link.isEmpty() ? QCoreApplication::arguments() : QStringList{arguments.value(0)};
    const bool quit = args.contains(u"--quit");

    Shell shell(&app);
    if (!shell.lockInstance(dataDirectory(), instanceLock)) {
        sendToRunningInstance(shell.pipePath, instanceMessage(quit, link));
        return 0;
    }
    if (quit) {
        shell.releaseInstanceLock();
        return 0;
    }
    shell.listenForInstances();

    // The window's icon (eight sizes, all handed to the window system when the window is made)
    // and its header's logo are rendered on threads of their own while the look and the
    // controller are set up and the window is built: each is taken where it is first needed,
    // the logo as the header is built, the icon once the rest of the window is. Not before the
    // application object: painting reads the application's font, which is set up while it is
    // built.
    const QScreen *screen = QGuiApplication::primaryScreen();
    SvgPrerender logo({headerLogoPicture(screen ? screen->devicePixelRatio() : 1.0)});
    SvgPrerender icon(appIconPictures());

    shell.storeRead = &storeRead;

    platform::installTerminateHandler();
    // The end of the desktop session is a quit the program asked for, even with the window shown.
    installQuitSignalHandlers(&app, [&shell] { shell.quit(); });
    setUpLookAndFeel(app);
    // The icons of the window's first frame, in the theme's colours, rendered on a thread while
    // the controller is made and the window built; each is taken where it is first needed.
    IconPrerender firstFrameIcons(
        MainWindow::firstFrameIcons(screen ? screen->devicePixelRatio() : 1.0));
    // Tests and portable runs (own data directory or service socket) leave the user's desktop
    // entries alone.
    if (!qEnvironmentVariableIsSet("ZORTA_DATA_DIR") &&
        !qEnvironmentVariableIsSet("ZORTA_SERVICE_PIPE"))
        platform::registerUrlScheme();

    shell.createParts();
    shell.wire();
    shell.showAtStart(args, link);
    // The shown window has the same icon of its own.
    QApplication::setWindowIcon(appIcon());
    logo.install();
    firstFrameIcons.install();
    return app.exec();
}

} // namespace zorta::ui
