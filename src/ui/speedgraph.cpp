#include "ui/speedgraph.h"

#include "ui/fonts.h"
#include "ui/theme.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace zorta::ui {

namespace {

// Keeps the scale from zooming into noise on an idle connection.
constexpr qint64 kMinPeak = 65536;
constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * kKiB;
constexpr qint64 kGiB = 1024 * kMiB;

} // namespace

SpeedGraph::SpeedGraph(QWidget *parent)
    : QWidget(parent)
{
    setMinimumHeight(72);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize SpeedGraph::sizeHint() const
{
    return {240, 96};
}

void SpeedGraph::addSample(qint64 up, qint64 down)
{
    m_upload.append(up);
    m_download.append(down);
    while (m_upload.size() > kMaxSamples) {
        m_upload.removeFirst();
        m_download.removeFirst();
    }
    if (isVisible())
        update();
}

void SpeedGraph::clear()
{
    if (m_upload.isEmpty())
        return;
    m_upload.clear();
    m_download.clear();
    update();
}

qint64 SpeedGraph::scaleFor(qint64 peak)
{
    const qint64 m = std::max(peak, kMinPeak);
    qint64 a = 1;
    while (a * 10 <= m)
        a *= 10;
    for (qint64 step : {a, 2 * a, 5 * a})
        if (step >= m)
            return step;
    return 10 * a;
}

QString SpeedGraph::scaleLabel(qint64 scale)
{
    if (scale >= kGiB)
        return u"%1 ГБ/с"_s.arg(QString::number(double(scale) / kGiB, 'f', 1));
    if (scale >= kMiB) {
        const int decimals = scale < 10 * kMiB ? 1 : 0;
        return u"%1 МБ/с"_s.arg(QString::number(double(scale) / kMiB, 'f', decimals));
    }
    if (scale >= kKiB)
        return u"%1 КБ/с"_s.arg(QString::number(double(scale) / kKiB, 'f', 0));
    return u"%1 Б/с"_s.arg(scale);
}

void SpeedGraph::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF plot(0, 6, width(), height() - 7);
    const qreal bottom = plot.y() + plot.height();
    const qreal span = plot.height() - 2;

    qint64 peak = 0;
    for (qsizetype i = 0; i < m_upload.size(); ++i)
        peak = std::max({peak, m_upload[i], m_download[i]});
    const qint64 scale = scaleFor(peak);
    const auto yOf = [&](qint64 v) { return bottom - double(v) / scale * span; };

    p.setPen(QPen(LINE, 1));
    p.drawLine(QPointF(0, bottom), QPointF(width(), bottom));
    QPen grid(withAlpha(MUTED, 34), 1);
    grid.setDashPattern({3, 5});
    p.setPen(grid);
    for (qreal y : {bottom - span * 0.5, bottom - span})
        p.drawLine(QPointF(0, y), QPointF(width(), y));

    const qsizetype n = m_download.size();
    if (n < 2) {
        p.setPen(FAINT);
        p.setFont(uiFont(12, 400));
        p.drawText(plot, Qt::AlignCenter, u"График скорости появится после подключения"_s);
        return;
    }

    const qreal dx = width() / 119.0;
    const auto xOf = [&](qsizetype i) { return (kMaxSamples - n + i) * dx; };
    // Cubic segments with both control points at the segment's middle: smooth, never overshooting.
    const auto curve = [&](const QList<qint64> &values) {
        QPainterPath path(QPointF(xOf(0), yOf(values[0])));
        for (qsizetype i = 1; i < n; ++i) {
            const qreal x0 = xOf(i - 1), x1 = xOf(i), mid = (x0 + x1) / 2;
            path.cubicTo(QPointF(mid, yOf(values[i - 1])), QPointF(mid, yOf(values[i])),
                         QPointF(x1, yOf(values[i])));
        }
        return path;
    };

    const QPainterPath down = curve(m_download);
    QPainterPath area = down;
    area.lineTo(xOf(n - 1), bottom);
    area.lineTo(xOf(0), bottom);
    area.closeSubpath();
    QLinearGradient fill(QPointF(0, plot.top()), QPointF(0, bottom));
    fill.setColorAt(0, withAlpha(GREEN, 72));
    fill.setColorAt(1, withAlpha(GREEN, 0));
    p.fillPath(area, fill);
    p.strokePath(down, QPen(GREEN, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.strokePath(curve(m_upload),
                 QPen(withAlpha(BLUE, 210), 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));

    const QPointF newest(xOf(n - 1), yOf(m_download.last()));
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(GREEN, 60));
    p.drawEllipse(newest, 5, 5);
    p.setBrush(GREEN);
    p.drawEllipse(newest, 2.4, 2.4);

    const QFont font = uiFont(10, 500);
    const QString label = scaleLabel(scale);
    const QRectF box(0, 1, QFontMetricsF(font).horizontalAdvance(label) + 10, 15);
    p.setBrush(withAlpha(SURFACE, 215));
    p.drawRoundedRect(box, 4, 4);
    p.setFont(font);
    p.setPen(MUTED);
    p.drawText(box, Qt::AlignCenter, label);
}

} // namespace zorta::ui
