#include "ui/navbar.h"

#include "ui/fonts.h"
#include "ui/icons.h"
#include "ui/painting.h"
#include "ui/theme.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace zorta::ui {

NavBar::NavBar(const QList<QPair<QString, QString>> &items, QWidget *parent)
    : QWidget(parent)
    , m_items(items)
    , m_liquid(isLiquidGlass()) // the window is rebuilt when the look changes
{
    setFixedHeight(m_liquid ? 80 : 62);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
}

QSize NavBar::sizeHint() const
{
    return {360, 62};
}

void NavBar::setCurrent(int index)
{
    if (index == m_current || index < 0 || index >= m_items.size())
        return;
    m_current = index;
    update();
}

QRectF NavBar::barRect() const
{
    const qreal n = m_items.size();
    if (m_liquid) {
        const qreal b = std::min(width() - 24.0, 112 * n);
        return {(width() - b) / 2, 9, b, height() - 20.0};
    }
    const qreal b = std::min(qreal(width()), 132 * n);
    return {(width() - b) / 2, 0, b, qreal(height())};
}

QRectF NavBar::itemRect(int index) const
{
    const QRectF bar = barRect();
    const qreal w = bar.width() / m_items.size();
    return {bar.x() + index * w, bar.y(), w, bar.height()};
}

int NavBar::itemAt(const QPointF &point) const
{
    for (int i = 0; i < m_items.size(); ++i) {
        if (itemRect(i).contains(point))
            return i;
    }
    return -1;
}

void NavBar::mouseMoveEvent(QMouseEvent *event)
{
    const int index = itemAt(event->position());
    if (index != m_hovered) {
        m_hovered = index;
        setCursor(index < 0 ? Qt::ArrowCursor : Qt::PointingHandCursor);
        update();
    }
}

void NavBar::leaveEvent(QEvent *)
{
    m_hovered = -1;
    update();
}

void NavBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int index = itemAt(event->position());
    if (index < 0)
        return;
    m_current = index;
    update();
    Q_EMIT changed(index);
}

void NavBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal dpr = devicePixelRatioF();
    if (m_liquid) {
        const QRectF bar = barRect();
        paintGlassPanel(&p, bar, QColor(), true, bar.height() / 2, 0);
    } else {
        p.fillRect(rect(), WINDOW);
        p.setPen(QPen(LINE, 1));
        p.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
    }

    for (int i = 0; i < m_items.size(); ++i) {
        const QRectF item = itemRect(i);
        const bool current = i == m_current;
        const QColor colour = current ? GREEN : i == m_hovered ? TEXT : MUTED;
        const QPixmap icon = iconPixmap(m_items[i].first, 22, colour, dpr);
        QRectF label;
        if (m_liquid) {
            if (current) {
                const QRectF inner = item.adjusted(5, 5, -5, -5);
                paintGlassPanel(&p, inner, GREEN, false, inner.height() / 2, 1);
            }
            p.drawPixmap(QPointF(item.x() + item.width() / 2 - 11, item.y() + 9), icon);
            label = QRectF(item.x(), item.y() + 33, item.width(), 16);
        } else {
            const qreal centre = item.center().x();
            if (current) {
                p.setPen(Qt::NoPen);
                p.setBrush(GREEN);
                p.drawRoundedRect(QRectF(centre - 14, 0, 28, 2.5), 1.25, 1.25);
            }
            p.drawPixmap(QPointF(centre - 11, 10), icon);
            label = QRectF(item.x(), 36, item.width(), 18);
        }
        p.setFont(uiFont(11, current ? 600 : 500));
        p.setPen(colour);
        p.drawText(label, Qt::AlignCenter, m_items[i].second);
    }
}

} // namespace zorta::ui
