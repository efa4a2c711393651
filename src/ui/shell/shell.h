#pragma once

// What the desktop program keeps for its whole run, and the handlers that act on it: the
// single-instance lock and local server, the controller, the tray, the lazily created main
// window with its idle release and rebuild, and the reactions to the tray, the controller, the
// update classes and other instances. The program's entry point owns one Shell next to the
// application object; tests drive the same object.

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QApplication;
class QLocalServer;
class QLocalSocket;
class QLockFile;
class QTimer;

namespace zorta {
class AppController;
class StoreRead;
} // namespace zorta

namespace zorta::ui {

class InstanceLockTry;
class MainWindow;
class TrayHost;

// The arguments of "/bin/sh" that start program once the process pid has ended (30 s at most).
QStringList restartArguments(const QString &program, qint64 pid);

class Shell : public QObject
{
    Q_OBJECT

public:
    explicit Shell(QApplication *app, QObject *parent = nullptr);
    // Tears down in a fixed order: the window, the idle timer, the tray, the controller, the
    // local server, then the lock (which removes "instance.lock").
    ~Shell() override;

    // Single instance, owner side. lockInstance takes "instance.lock" in dataDir without
    // waiting; false when another instance holds it (or it cannot be created at all). The
    // second form takes the outcome of a try begun earlier for the same directory.
    bool lockInstance(const QString &dataDirectory);
    bool lockInstance(const QString &dataDirectory, InstanceLockTry &attempt);
    // Lets go of the lock at once (a "--quit" that found no instance).
    void releaseInstanceLock();
    // Makes the server name, writes "instance.pipe" and listens for later instances.
    void listenForInstances();

    // Start-up after the look and feel is set: the controller and the idle timer; then the
    // wiring and the decision whether the window shows at start.
    void createParts();
    void wire();
    // A read of the store begun by the entry point, for the controller to take; outlives
    // createParts.
    StoreRead *storeRead = nullptr;
    void showAtStart(const QStringList &args, const QString &link);

    // Window lifecycle.
    MainWindow *ensureWindow();
    void wireWindow(MainWindow *w);
    bool windowShown() const;
    // The tray: asking whether the desktop has one takes round trips to the session bus and the
    // window system, and a tray sets up its icons and menu. A window shown at start is painted
    // first; the tray is made after its first frame, or at once by whatever needs it sooner (a
    // start in the tray, a close, a notice).
    TrayHost *ensureTray();
    bool trayAvailable();
    void releaseHiddenWindow();
    void rebuildWindow();

    // Reactions to the tray, the controller and the update classes.
    void onShowRequested();
    void onTrayHideRequested();
    void onUpdateRequested();
    void onServiceRequired();
    void onNotice(const QString &text, bool isError);
    void saveUpdateCheck();
    void restartAfterUpdate(bool restart);
    // A quit the program asks for (the tray's exit, another instance, a termination signal, an
    // installed update): the window lets itself be closed instead of hiding to the tray, so the
    // event loop ends and the shutdown runs.
    void quit();

    // Messages from later instances. Each accepted connection is acted on exactly once, by
    // whichever comes first: the short wait after a complete message, the client's disconnect,
    // or the time-out of a client that does neither.
    struct InstanceClient
    {
        QLocalSocket *socket = nullptr;
        QByteArray buffer; // at most kMaxInstanceMessage bytes
        bool handled = false;
    };
    void acceptInstanceClients();
    void readInstanceMessage(const std::shared_ptr<InstanceClient> &client);
    void processInstanceMessage(const std::shared_ptr<InstanceClient> &client);
    void showOrImportLink(const QString &link);

    QApplication *app = nullptr;
    QString dataDir;
    QString pipePath;
    std::unique_ptr<QLockFile> lock;
    QString serverName;
    std::unique_ptr<QLocalServer> server;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<TrayHost> tray;
    std::unique_ptr<QTimer> idleTimer;
    MainWindow *window = nullptr;
    int rememberedPage = 0;
};

} // namespace zorta::ui
