#include "ui/card.h"

#include "ui/painting.h"
#include "ui/theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace zorta::ui {

Card::Card(QWidget *parent, bool clickable)
    : QFrame(parent)
    , m_clickable(clickable)
{
    setObjectName(u"card"_s);
    setAttribute(Qt::WA_StyledBackground);
    if (clickable) {
        setProperty("clickable", true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setAccessibleDescription(u"Нажмите Пробел или Enter, чтобы открыть"_s);
    }
}

void Card::enterEvent(QEnterEvent *event)
{
    QFrame::enterEvent(event);
    if (m_clickable) {
        m_hovered = true;
        update();
    }
}

void Card::leaveEvent(QEvent *event)
{
    QFrame::leaveEvent(event);
    if (m_hovered) {
        m_hovered = false;
        update();
    }
}

void Card::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (m_clickable && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        event->accept();
        Q_EMIT clicked();
        return;
    }
    QFrame::keyPressEvent(event);
}

void Card::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_clickable && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint())) {
        Q_EMIT clicked();
    }
    QFrame::mouseReleaseEvent(event);
}

void Card::focusInEvent(QFocusEvent *event)
{
    QFrame::focusInEvent(event);
    update();
}

void Card::focusOutEvent(QFocusEvent *event)
{
    QFrame::focusOutEvent(event);
    update();
}

void Card::paintEvent(QPaintEvent *event)
{
    const bool liquid = isLiquidGlass();
    if (!liquid) {
        // The frame comes from the application stylesheet.
        QFrame::paintEvent(event);
    }
    QPainter p(this);
    if (liquid) {
        paintGlassPanel(&p, QRectF(2, 1, width() - 4, height() - 6), QColor(), true, 20,
                        m_clickable && m_hovered ? 1 : 0);
    }
    if (m_clickable && hasFocus()) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(withAlpha(GREEN, 170), 1.5, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(2.5, 2.5, width() - 5, height() - (liquid ? 9 : 5)), 15, 15);
    }
}

} // namespace zorta::ui
