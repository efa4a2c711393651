#pragma once

// The program's one top-level window: the header, the five pages with a navigation bar and a
// toast for notices. It switches pages with a short fade, remembers its geometry, hides to the
// tray instead of closing when a tray exists, takes dropped links and files, turns application
// links into the add dialog or a direct import, and offers the privileged service when the
// all-traffic mode needs it. The shell creates, releases and rebuilds it.

#include <QWidget>

#include <functional>

class QStackedWidget;

namespace zorta {
class AppController;
}

namespace zorta::ui {

struct IconPicture;
class NavBar;
class ServersPage;
class Toast;

class MainWindow : public QWidget
{
    Q_OBJECT

public:
    MainWindow(AppController *controller, bool trayAvailable, QWidget *parent = nullptr);

    // The icons a window built now draws by its first frame on the home page, in the theme's
    // colours, for a screen of the device pixel ratio dpr, in the order it first needs them.
    static QList<IconPicture> firstFrameIcons(qreal dpr);

    // Page change with a short fade; nothing when the page is already shown.
    void switchPage(int index);
    // Immediate page change; ignored unless 0 <= index < page count.
    void setPage(int index);
    int currentPage() const;
    // The add dialog of a link or the service dialog is open, so the window must stay.
    bool hasOpenDialog() const;
    // Restores from minimised, shows, raises and activates.
    void presentWindow();
    void hideToTray();
    // A link or text from the command line or another instance.
    void handleLink(const QString &text);
    // The offer of the privileged service; connectAfter when a connection waits for it.
    void showServiceDialog(bool connectAfter);
    // Offers the service once per preferences file, when it is needed and missing.
    void offerServiceOnce();

    AppController *controller = nullptr;
    QStackedWidget *pages = nullptr;
    NavBar *navBar = nullptr;
    // Null until the servers page is first shown.
    ServersPage *serversPage = nullptr;
    Toast *toast = nullptr;
    bool trayAvailable = false;
    // When set, asked at a close by hand in place of trayAvailable: the tray may not be made yet.
    std::function<bool()> trayCheck;
    // When set, called once the window's first frame is painted.
    std::function<void()> afterFirstFrame;
    int returnPage = 0;
    bool importBusy = false;
    bool serviceDialogOpen = false;
    bool firstShown = false;
    // The program is quitting: a close ends the window instead of hiding it to the tray, which
    // would cancel the quit.
    bool quitting = false;

Q_SIGNALS:
    void appearanceChanged();
    void closedToTray();
    void hiddenToTray();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Builds the page at the index unless it exists: every page but home is built the first
    // time it is shown.
    void ensurePage(int index);
    void openApps();
    // Begins painting the glass panels of the window's first frame on threads (paintGlassAhead).
    void paintGlassAhead();

    quint8 m_builtPages = 0; // bit i: page i is built
    bool m_painted = false;
};

} // namespace zorta::ui
