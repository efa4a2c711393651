#pragma once

#include <QFrame>

namespace zorta::ui {

// A framed panel that groups content; a clickable card also acts as a button (mouse, Return,
// Enter and Space).
class Card : public QFrame
{
    Q_OBJECT

public:
    explicit Card(QWidget *parent = nullptr, bool clickable = false);

    bool isClickable() const { return m_clickable; }

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool m_clickable;
    bool m_hovered = false;
};

} // namespace zorta::ui
