#pragma once

// The program's one top-level window. This is the small first form the shell needs to run: the
// header, a page stack and the tray behaviour; links handed to it are listed on the servers page
// until the add dialog and the import exist. The pages, navigation, toast, geometry memory and
// link dialogs come with the full window.

#include <QWidget>

class QLabel;
class QStackedWidget;

namespace zorta {
class AppController;
}

namespace zorta::ui {

class MainWindow : public QWidget
{
    Q_OBJECT

public:
    MainWindow(AppController *controller, bool trayAvailable, QWidget *parent = nullptr);

    // Immediate page change; ignored unless 0 <= index < page count.
    void setPage(int index);
    int currentPage() const;
    // A dialog of the window is open, so the window must not be released.
    bool hasOpenDialog() const;
    // Restores from minimised, shows, raises and activates.
    void presentWindow();
    void hideToTray();
    // A link or text from the command line or another instance: the window comes up on the
    // servers page, which lists it.
    void handleLink(const QString &text);
    // The offer of the privileged service; this form only brings the window up.
    void showServiceDialog(bool connectAfter);

    AppController *controller = nullptr;
    QStackedWidget *pages = nullptr;
    bool trayAvailable = false;
    // The links handed to this window, in order of arrival.
    QStringList links;

Q_SIGNALS:
    void appearanceChanged();
    void closedToTray();
    void hiddenToTray();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QLabel *m_linksLabel = nullptr;
};

} // namespace zorta::ui
