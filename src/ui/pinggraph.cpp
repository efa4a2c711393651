#include "ui/pinggraph.h"

#include "ui/painting.h"
#include "ui/theme.h"

#include <QPainter>

#include <algorithm>

namespace zorta::ui {

namespace {

// Bars are scaled to at least this many milliseconds, so a fast server shows short bars.
constexpr int kMinScaleMs = 120;

} // namespace

PingGraph::PingGraph(QWidget *parent)
    : QWidget(parent)
{
    setMinimumHeight(30);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize PingGraph::sizeHint() const
{
    return {240, 34};
}

void PingGraph::addSample(int ms)
{
    m_samples.append(ms);
    while (m_samples.size() > kMaxSamples)
        m_samples.removeFirst();
    if (isVisible())
        update();
}

void PingGraph::clear()
{
    if (m_samples.isEmpty())
        return;
    m_samples.clear();
    update();
}

void PingGraph::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = width(), h = height();
    p.setPen(QPen(LINE, 1));
    p.drawLine(QPointF(0, h - 1), QPointF(w, h - 1));
    if (m_samples.isEmpty())
        return;

    const int scale =
        std::max(kMinScaleMs, *std::max_element(m_samples.cbegin(), m_samples.cend()));
    const qreal slot = w / kMaxSamples;
    const qreal bar = std::clamp(slot - 2, 2.0, 7.0);
    const qsizetype n = m_samples.size();
    p.setPen(Qt::NoPen);
    for (qsizetype i = 0; i < n; ++i) {
        const int v = m_samples[i];
        const qreal x = (kMaxSamples - n + i) * slot + (slot - bar) / 2;
        if (v < 0) {
            p.setBrush(withAlpha(DANGER, 200));
            p.drawRoundedRect(QRectF(x, h - 1 - 4, bar, 4), 1, 1);
            continue;
        }
        const qreal height = std::max(3.0, double(v) / scale * (h - 5));
        p.setBrush(withAlpha(latencyColor(v), i == n - 1 ? 255 : 150));
        p.drawRoundedRect(QRectF(x, h - 1 - height, bar, height), 1.5, 1.5);
    }
}

} // namespace zorta::ui
