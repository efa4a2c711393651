#include "ui/shell/shell.h"

#include "app/appcontroller.h"
#include "ui/logging.h"
#include "ui/shell/instanceguard.h"
#include "ui/shell/mainwindow.h"
#include "ui/shell/trayhost.h"
#include "ui/theme.h"
#include "ui/uisettings.h"
#include "update/updateinstaller.h"
#include "update/updater.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPixmapCache>
#include <QProcess>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>

#include <malloc.h>

using namespace Qt::StringLiterals;

namespace zorta::ui {

namespace {

constexpr int kIdleReleaseMs = 60000;
// The controller's start-up work (an automatic connection) begins 1.5 s after it is made.
constexpr int kTrayAtLatestMs = 1000;

// Waits for the old process to end (at most 30 s), then starts the program again. $0 is the
// program's path and $1 the old process id, passed as arguments so that nothing is interpolated.
constexpr char kRestartScript[] = "i=0; while kill -0 \"$1\" 2>/dev/null && [ $i -lt 100 ]; do "
                                  "sleep 0.3; i=$((i+1)); done; exec \"$0\"";

void dropThemeCaches()
{
    QPixmapCache::clear();
    resetThemeCaches();
}

} // namespace

Shell::Shell(QApplication *app, QObject *parent)
    : QObject(parent)
    , app(app)
{}

Shell::~Shell()
{
    // Nothing may reach the controller once it is gone: the window goes first, together with
    // windows an earlier rebuild or release left for deferred deletion.
    delete window;
    window = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    idleTimer.reset();
    tray.reset();
    controller.reset();
    if (server) {
        // Connections still open must not act while the shell goes away.
        for (QLocalSocket *socket : server->findChildren<QLocalSocket *>())
            socket->disconnect(this);
        server.reset();
    }
    lock.reset();
}

bool Shell::lockInstance(const QString &dataDirectory)
{
    InstanceLockTry attempt(dataDirectory);
    return lockInstance(dataDirectory, attempt);
}

bool Shell::lockInstance(const QString &dataDirectory, InstanceLockTry &attempt)
{
    if (attempt.dataDirectory() != dataDirectory) {
        attempt.take().reset();
        return lockInstance(dataDirectory);
    }
    dataDir = dataDirectory;
    pipePath = QDir(dataDir).filePath(u"instance.pipe"_s);
    const bool locked = attempt.locked();
    lock = attempt.take();
    return locked;
}

void Shell::releaseInstanceLock()
{
    lock.reset();
}

void Shell::listenForInstances()
{
    serverName = newInstanceServerName();
    writeInstancePipe(pipePath, serverName);
    server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    server->listen(serverName);
}

void Shell::createParts()
{
    AppControllerTuning tuning;
    tuning.storeRead = storeRead;
    controller = std::make_unique<AppController>(tuning);
    storeRead = nullptr;
    idleTimer = std::make_unique<QTimer>();
    idleTimer->setSingleShot(true);
    idleTimer->setInterval(kIdleReleaseMs);
}

void Shell::wire()
{
    // The controller connected its own handler first, so its resume marker is written before
    // the restart.
    connect(controller->updateInstaller, &UpdateInstaller::quitRequested, this,
            &Shell::restartAfterUpdate);
    QSettings *ui = uiSettings();
    controller->updater->seedLastCheck(
        QDateTime::fromString(ui->value(u"update/lastCheck"_s).toString(), Qt::ISODate),
        ui->value(u"update/lastStatus"_s).toString());
    connect(controller->updater, &Updater::finished, this, &Shell::saveUpdateCheck);
    controller->updater->start();
    connect(idleTimer.get(), &QTimer::timeout, this, &Shell::releaseHiddenWindow);
    connect(controller.get(), &AppController::serviceRequired, this, &Shell::onServiceRequired);
    connect(controller.get(), &AppController::notice, this, &Shell::onNotice);
    if (server)
        connect(server.get(), &QLocalServer::newConnection, this, &Shell::acceptInstanceClients);
    connect(app, &QCoreApplication::aboutToQuit, controller.get(), &AppController::shutdown);
}

void Shell::showAtStart(const QStringList &args, const QString &link)
{
    const bool minimized = args.contains(u"--minimized"_s) ||
                           (args.contains(u"--autostart"_s) && controller->settings.startMinimized);
    // A start in the tray asks for the tray at once; a shown window gets it after its first frame.
    if (minimized && link.isEmpty() && trayAvailable())
        return;
    ensureWindow()->show();
    if (!link.isEmpty())
        ensureWindow()->handleLink(link);
    // Also when the window is not painted by then: before the controller's start-up work.
    QTimer::singleShot(kTrayAtLatestMs, this, &Shell::ensureTray);
}

TrayHost *Shell::ensureTray()
{
    if (tray)
        return tray.get();
    tray = std::make_unique<TrayHost>(controller.get());
    tray->windowVisible = [this] { return windowShown(); };
    connect(tray.get(), &TrayHost::showRequested, this, &Shell::onShowRequested);
    connect(tray.get(), &TrayHost::hideRequested, this, &Shell::onTrayHideRequested);
    connect(tray.get(), &TrayHost::quitRequested, this, &Shell::quit);
    connect(tray.get(), &TrayHost::updateRequested, this, &Shell::onUpdateRequested);
    if (window)
        window->trayAvailable = tray->tray != nullptr;
    return tray.get();
}

MainWindow *Shell::ensureWindow()
{
    if (window)
        return window;
    qCDebug(lcUi) << "building the main window";
    window = new MainWindow(controller.get(), tray && tray->tray, nullptr);
    wireWindow(window);
    window->setPage(rememberedPage);
    return window;
}

void Shell::wireWindow(MainWindow *w)
{
    w->trayCheck = [this] { return trayAvailable(); };
    w->afterFirstFrame = [this] { ensureTray(); };
    connect(w, &MainWindow::closedToTray, this, [this] { ensureTray()->showTrayHint(); });
    // Every hide to the tray starts a fresh count towards the release.
    connect(w, &MainWindow::hiddenToTray, idleTimer.get(), qOverload<>(&QTimer::start));
    connect(w, &MainWindow::appearanceChanged, this, &Shell::rebuildWindow);
}

bool Shell::windowShown() const
{
    return window && window->isVisible() && !window->isMinimized();
}

bool Shell::trayAvailable()
{
    return ensureTray()->tray != nullptr;
}

void Shell::releaseHiddenWindow()
{
    if (!window || window->isVisible())
        return;
    if (window->hasOpenDialog() || QApplication::activeModalWidget() ||
        QApplication::activePopupWidget()) {
        idleTimer->start();
        return;
    }
    rememberedPage = window->currentPage();
    qCDebug(lcUi) << "releasing the hidden main window";
    window->deleteLater();
    window = nullptr;
    dropThemeCaches();
    // The window and its caches were most of the heap; give it back while in the tray.
    malloc_trim(0);
}

void Shell::rebuildWindow()
{
    if (!window)
        return;
    MainWindow *old = window;
    const QByteArray geometry = old->saveGeometry();
    const bool visible = old->isVisible();
    const int page = old->currentPage();

    applyTheme(app);
    dropThemeCaches();

    window = new MainWindow(controller.get(), tray && tray->tray, nullptr);
    wireWindow(window);
    window->restoreGeometry(geometry);
    window->setPage(page);
    if (visible)
        window->show();
    old->hide();
    old->deleteLater();
}

void Shell::onShowRequested()
{
    idleTimer->stop();
    ensureWindow()->presentWindow();
}

void Shell::onTrayHideRequested()
{
    if (window)
        window->hideToTray();
}

void Shell::onUpdateRequested()
{
    idleTimer->stop();
    MainWindow *w = ensureWindow();
    w->presentWindow();
    w->setPage(0);
}

void Shell::onServiceRequired()
{
    idleTimer->stop();
    ensureWindow()->showServiceDialog(true);
}

void Shell::onNotice(const QString &text, bool isError)
{
    // A visible window shows every notice in its own toast.
    if (isError && (!window || !window->isVisible()))
        ensureTray()->notifyError(text);
}

void Shell::saveUpdateCheck()
{
    QSettings *ui = uiSettings();
    ui->setValue(u"update/lastCheck"_s, controller->updater->lastCheck().toString(Qt::ISODate));
    ui->setValue(u"update/lastStatus"_s, controller->updater->statusText());
}

QStringList restartArguments(const QString &program, qint64 pid)
{
    return {u"-c"_s, QString::fromLatin1(kRestartScript), program, QString::number(pid)};
}

void Shell::restartAfterUpdate(bool restart)
{
    if (restart) {
        QProcess::startDetached(u"/bin/sh"_s,
                                restartArguments(QCoreApplication::applicationFilePath(),
                                                 QCoreApplication::applicationPid()));
    }
    QTimer::singleShot(0, this, &Shell::quit);
}

void Shell::quit()
{
    if (window)
        window->quitting = true;
    QCoreApplication::quit();
}

void Shell::acceptInstanceClients()
{
    while (server->hasPendingConnections()) {
        QLocalSocket *socket = server->nextPendingConnection();
        auto client = std::make_shared<InstanceClient>();
        client->socket = socket;
        connect(socket, &QLocalSocket::readyRead, this,
                [this, client] { readInstanceMessage(client); });
        connect(socket, &QLocalSocket::disconnected, this, [this, client] {
            processInstanceMessage(client);
            client->socket->deleteLater();
        });
        QTimer::singleShot(kInstanceClientTimeoutMs, socket, [this, client] {
            processInstanceMessage(client);
            client->socket->abort();
        });
    }
}

void Shell::readInstanceMessage(const std::shared_ptr<InstanceClient> &client)
{
    QByteArray &buffer = client->buffer;
    if (buffer.size() < kMaxInstanceMessage)
        buffer += client->socket->read(kMaxInstanceMessage - buffer.size());
    const bool complete = buffer.size() >= kMaxInstanceMessage || buffer.startsWith("quit\n") ||
                          buffer.contains('\n');
    if (complete) {
        QTimer::singleShot(kInstanceSettleMs, client->socket,
                           [this, client] { processInstanceMessage(client); });
    }
}

void Shell::processInstanceMessage(const std::shared_ptr<InstanceClient> &client)
{
    if (client->handled)
        return;
    client->handled = true;

    QLocalSocket *socket = client->socket;
    QByteArray &buffer = client->buffer;
    if (buffer.size() < kMaxInstanceMessage && socket->bytesAvailable() > 0)
        buffer += socket->read(kMaxInstanceMessage - buffer.size());
    if (buffer.isEmpty()) {
        socket->disconnectFromServer();
        return;
    }
    const InstanceMessage message = parseInstanceMessage(buffer);
    socket->disconnectFromServer();
    // The command only: a link may carry a server's credentials.
    qCInfo(lcUi) << "another instance asks to"
                 << (message.command == u"quit" ? "quit" : "show the window or import a link");
    if (message.command == u"quit")
        QTimer::singleShot(0, this, &Shell::quit);
    else
        QTimer::singleShot(0, this, [this, link = message.link] { showOrImportLink(link); });
}

void Shell::showOrImportLink(const QString &link)
{
    idleTimer->stop();
    if (!link.isEmpty())
        ensureWindow()->handleLink(link);
    else
        ensureWindow()->presentWindow();
}

} // namespace zorta::ui
