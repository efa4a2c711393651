#include "ui/segmented.h"

#include "ui/fonts.h"
#include "ui/painting.h"
#include "ui/theme.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace zorta::ui {

Segmented::Segmented(const QStringList &items, QWidget *parent)
    : QWidget(parent)
    , m_items(items)
{
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(40);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    setToolTip(items.join(u" \u00b7 "_s));
    setAccessibleName(items.join(u", "_s));
    updateDescription();
}

QSize Segmented::sizeHint() const
{
    return {240, 40};
}

QSize Segmented::minimumSizeHint() const
{
    return {std::max(56 * int(m_items.size()), 120), 40};
}

void Segmented::setCurrent(int index)
{
    if (index < 0 || index >= m_items.size() || index == m_current)
        return;
    m_current = index;
    updateDescription();
    update();
}

void Segmented::select(int index)
{
    if (index == m_current)
        return;
    m_current = index;
    updateDescription();
    update();
    Q_EMIT changed(index);
}

void Segmented::updateDescription()
{
    if (m_current >= 0 && m_current < m_items.size()) {
        setAccessibleDescription(
            u"Выбрано: %1. Стрелки влево и вправо меняют выбор"_s.arg(m_items[m_current]));
    }
}

void Segmented::keyPressEvent(QKeyEvent *event)
{
    // Without items there is no index to move to; an arrow must not report -1 as a choice.
    if (m_items.isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        select(std::max(m_current - 1, 0));
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        select(std::min(m_current + 1, int(m_items.size()) - 1));
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

void Segmented::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_items.isEmpty())
        return;
    const qreal segment = qreal(width()) / m_items.size();
    const int index = std::clamp(int(event->position().x() / segment), 0, int(m_items.size()) - 1);
    select(index);
}

void Segmented::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

void Segmented::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

void Segmented::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0.5, 0.5, width() - 1, height() - 1);
    const int n = int(m_items.size());
    const qreal s = r.width() / std::max(n, 1);
    const bool liquid = isLiquidGlass();

    if (liquid) {
        paintGlassPanel(&p, QRectF(0.5, 0.5, r.width(), r.height() - 1), QColor(), false,
                        0.5 * r.height(), 0);
    } else {
        p.setPen(QPen(LINE, 1));
        p.setBrush(SURFACE);
        p.drawRoundedRect(r, 12, 12);
    }

    if (m_current >= 0 && m_current < n) {
        const qreal x = r.x() + m_current * s;
        if (liquid) {
            const QRectF selected(x + 4, r.y() + 4, s - 8, r.height() - 9);
            paintGlassPanel(&p, selected, GREEN, false, selected.height() / 2, 1);
        } else {
            p.setPen(QPen(withAlpha(GREEN, 150), 1));
            p.setBrush(withAlpha(GREEN, 34));
            p.drawRoundedRect(QRectF(x, r.y(), s, r.height()).adjusted(3, 3, -3, -3), 9, 9);
        }
    }

    const qreal available = s - 14;
    for (int i = 0; i < n; ++i) {
        const bool selected = i == m_current;
        p.setPen(selected ? GREEN : MUTED);
        QFont font = uiFont(11, selected ? 600 : 500);
        for (int px : {13, 12, 11}) {
            QFont candidate = uiFont(px, selected ? 600 : 500);
            if (QFontMetricsF(candidate).horizontalAdvance(m_items[i]) <= available) {
                font = candidate;
                break;
            }
        }
        p.setFont(font);
        const QString label = QFontMetricsF(font).elidedText(m_items[i], Qt::ElideRight, available);
        p.drawText(QRectF(r.x() + i * s, r.y(), s, r.height()), Qt::AlignCenter, label);
    }

    if (hasFocus()) {
        QPen dashed(withAlpha(GREEN, 170), 1.5, Qt::DashLine);
        p.setPen(dashed);
        p.setBrush(Qt::NoBrush);
        const qreal radius = liquid ? 0.5 * r.height() - 1.5 : 11;
        p.drawRoundedRect(QRectF(2, 2, r.width() - 3, r.height() - 3), radius, radius);
    }
}

} // namespace zorta::ui
