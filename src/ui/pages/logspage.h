#pragma once

// Page 3 of the main window: the log lines the controller keeps (the program's own and the
// cores' output), with buttons to copy and to clear them.

#include <QWidget>

class QPlainTextEdit;

namespace zorta {
class AppController;
}

namespace zorta::ui {

class LogsPage : public QWidget
{
    Q_OBJECT

public:
    explicit LogsPage(AppController *controller, QWidget *parent = nullptr);

    AppController *controller = nullptr;
    QPlainTextEdit *logView = nullptr;
};

} // namespace zorta::ui
