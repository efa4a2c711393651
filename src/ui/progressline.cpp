#include "ui/progressline.h"

#include "ui/theme.h"

#include <QPainter>

namespace zorta::ui {

void ProgressLine::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const qreal w = width();
    const qreal h = height();
    painter.setBrush(withAlpha(TEXT, 28));
    painter.drawRoundedRect(QRectF(0, 0, w, h), 2, 2);
    // Without an announced size a fixed quarter bar says that something is arriving.
    const qreal bar = value >= 0 ? value * w / 100 : w * 0.25;
    painter.setBrush(GREEN);
    painter.drawRoundedRect(QRectF(0, 0, bar, h), 2, 2);
}

} // namespace zorta::ui
