#pragma once

// The program's presence in the system tray: the icon with its menu (open the window, connect or
// disconnect, pick one of the best servers, exit), an icon and tooltip that follow the
// connection, and balloons for connection changes, failures, expiring subscriptions, a newly
// offered release and, once per run, the hint that the program keeps running in the tray. It
// changes nothing itself except through the controller; the window is shown, hidden and the
// program quit through its signals. Without a system tray at construction it creates and
// connects nothing, and every operation does nothing.

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>

class QAction;
class QMenu;

namespace zorta {
class AppController;
struct Profile;
} // namespace zorta

namespace zorta::ui {

// A server's name as the tray shows it: without its flag, white space simplified, at most
// 60 characters; empty for no profile.
QString trayServerLabel(const Profile *profile);

class TrayHost : public QObject
{
    Q_OBJECT

public:
    explicit TrayHost(AppController *controller, QObject *parent = nullptr);
    ~TrayHost() override;

    // Once per run, the note that closing the window keeps the program in the tray; shown even
    // with notifications turned off.
    void showTrayHint();
    void notifyError(const QString &text);
    // A balloon of 5 s, only when notifications are enabled.
    void notify(const QString &title, const QString &text);
    bool notificationsEnabled() const;

    void refreshTray();
    void notifyConnectionChange();
    void checkSubscriptionExpiry();
    void notifyUpdate();
    void rebuildServerMenu();

    AppController *controller = nullptr;
    QSystemTrayIcon *tray = nullptr; // null when the desktop offers no tray
    QMenu *menu = nullptr;
    QAction *connectAction = nullptr;
    QMenu *serverMenu = nullptr;
    QIcon colourIcon; // while connected, and in every balloon
    QIcon grayIcon;
    int lastConnected = -1;
    // True while the main window is shown; set by the shell.
    std::function<bool()> windowVisible;
    bool hintShown = false;
    // The last balloon was the update notice, so a click on it opens the update.
    bool updateNoticeShown = false;
    bool lastReconnecting = false;
    int lastState = 0;
    qint64 upRate = 0;
    qint64 downRate = 0;

Q_SIGNALS:
    void showRequested();
    void hideRequested();
    void quitRequested();
    void updateRequested();

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void onMessageClicked();
    void onTraffic(qint64 up, qint64 down);
    void onServerChosen(const QString &id);
    void disconnectedNotice();
};

} // namespace zorta::ui
