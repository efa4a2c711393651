#pragma once

// Page 0 of the main window. This first form holds the title and the update banner; the
// connection controls, the server card and the subscription card come with the full page.

#include <QWidget>

namespace zorta {
class AppController;
}

namespace zorta::ui {

class UpdateBanner;

class HomePage : public QWidget
{
    Q_OBJECT

public:
    explicit HomePage(AppController *controller, QWidget *parent = nullptr);

    AppController *controller = nullptr;
    UpdateBanner *banner = nullptr;

Q_SIGNALS:
    void openServers();
    void addRequested();
    void manualAddRequested();
    void openApps();
};

} // namespace zorta::ui
