#pragma once

// Page 2 of the main window. This first form has the signals the window listens to; the
// settings controls come with the full page.

#include <QWidget>

namespace zorta {
class AppController;
}

namespace zorta::ui {

class SettingsPage : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsPage(AppController *controller, QWidget *parent = nullptr);

    AppController *controller = nullptr;

Q_SIGNALS:
    // The theme or the Liquid Glass look was changed in "ui.ini".
    void appearanceChanged();
    void openApps();
};

} // namespace zorta::ui
