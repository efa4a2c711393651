#pragma once

#include <QLabel>

class QTimer;

namespace zorta::ui {

// The transient message floated near the bottom of its parent: 3 s for a notice, 5.2 s for an
// error. It never takes focus or mouse input.
class Toast : public QLabel
{
    Q_OBJECT

public:
    explicit Toast(QWidget *parent = nullptr);

    // Replaces what is shown and restarts the hide timer.
    void showMessage(const QString &text, bool isError);

    bool isError() const { return m_isError; }
    QTimer *hideTimer() const { return m_hideTimer; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void place();

    QTimer *m_hideTimer;
    bool m_isError = false;
};

} // namespace zorta::ui
