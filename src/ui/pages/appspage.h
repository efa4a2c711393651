#pragma once

// Page 4 of the main window: which programs use the connection. It shows and changes the app
// routing mode ("all", "include", "exclude") and the list of executable names, only through the
// controller, and redraws from the controller's settings. Programs come from a file dialog or
// from a picker of the user's running programs; the full path chosen for each is remembered in
// "ui.ini" under "apps/<lower-case name>" and gives its row an icon and a second line.

#include <QHash>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace zorta {
class AppController;
}

namespace zorta::ui {

class Segmented;

// The remembered full path of a program name; empty when none was chosen.
QString appPath(const QString &name);

// Row icons of every apps page of the process, kept across window rebuilds: "<lower-case
// path>|28" to the pixmap. A miss that finds more than 200 entries empties it first.
QHash<QString, QPixmap> &appIconCache();

class AppsPage : public QWidget
{
    Q_OBJECT

public:
    explicit AppsPage(AppController *controller, QWidget *parent = nullptr);
    ~AppsPage() override;

    // Redraws from the controller's settings, unless what they show is unchanged.
    void rebuildApps();
    // Both write the list even when nothing changed.
    void addApps(const QStringList &names);
    void removeApp(const QString &name);
    void chooseProgramFiles();
    void pickRunningApps();

    AppController *controller = nullptr;
    Segmented *modeSelector = nullptr;
    QLabel *modeHint = nullptr;
    QLabel *proxyNote = nullptr;
    QWidget *listHost = nullptr;
    QVBoxLayout *listLayout = nullptr;
    QLabel *emptyLabel = nullptr;
    QWidget *addRow = nullptr;
    QString shownKey;

Q_SIGNALS:
    void back();

private:
    void onModeChanged(int index);
    QWidget *makeRow(const QString &name, bool active);
};

} // namespace zorta::ui
