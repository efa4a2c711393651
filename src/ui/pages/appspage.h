#pragma once

// Page 4 of the main window, reached from the home and settings pages. This first form has the
// signal the window listens to; the per-application routing list comes with the full page.

#include <QWidget>

namespace zorta {
class AppController;
}

namespace zorta::ui {

class AppsPage : public QWidget
{
    Q_OBJECT

public:
    explicit AppsPage(AppController *controller, QWidget *parent = nullptr);

    AppController *controller = nullptr;

Q_SIGNALS:
    void back();
};

} // namespace zorta::ui
