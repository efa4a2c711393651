#pragma once

// The program's presence in the system tray. This is the small first form the shell needs: the
// icon with "open" and "exit", clicks that show or hide the window, error balloons and the
// one-time hint; the connection items, server menu, tooltip and the other balloons come with the
// full tray. Without a system tray it creates nothing and every operation does nothing.

#include <QObject>

#include <functional>

class QMenu;
class QSystemTrayIcon;

namespace zorta {
class AppController;
}

namespace zorta::ui {

class TrayHost : public QObject
{
    Q_OBJECT

public:
    explicit TrayHost(AppController *controller, QObject *parent = nullptr);
    ~TrayHost() override;

    // Once per run, the note that closing the window keeps the program in the tray.
    void showTrayHint();
    void notifyError(const QString &text);

    AppController *controller = nullptr;
    QSystemTrayIcon *tray = nullptr; // null when the desktop offers no tray
    QMenu *menu = nullptr;
    // True while the main window is shown; set by the shell.
    std::function<bool()> windowVisible;
    bool hintShown = false;

Q_SIGNALS:
    void showRequested();
    void hideRequested();
    void quitRequested();
    void updateRequested();
};

} // namespace zorta::ui
