#include "ui/windowbackground.h"

#include "ui/theme.h"

#include <QPainter>
#include <QRadialGradient>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace zorta::ui {

namespace {

struct GlowSpot
{
    qreal fx, fy, r;
    int red, green, blue, alpha;
};

constexpr GlowSpot kGreenSpots[] = {
    {0.12, 0.18, 0.56, 25, 195, 125, 112},
    {0.94, 0.10, 0.46, 15, 183, 164, 88},
    {0.78, 0.98, 0.58, 10, 122, 76, 128},
    {0.34, 0.80, 0.34, 67, 238, 152, 44},
};

constexpr GlowSpot kBlackSpots[] = {
    {0.14, 0.16, 0.55, 255, 255, 255, 30},
    {0.92, 0.22, 0.48, 79, 107, 255, 58},
    {0.70, 0.98, 0.58, 139, 143, 153, 40},
    {0.22, 0.88, 0.36, 176, 124, 255, 26},
};

} // namespace

BackgroundCache &backgroundCache()
{
    static BackgroundCache cache;
    return cache;
}

QPixmap paintWindowBackground(const QSize &size)
{
    const int w = size.width() > 64 ? (size.width() + 7) / 8 : 8;
    const int h = size.height() > 64 ? (size.height() + 7) / 8 : 8;
    const QString key = u"%1x%2|%3"_s.arg(w).arg(h).arg(isBlackTheme());
    BackgroundCache &cache = backgroundCache();
    if (cache.key == key && !cache.pixmap.isNull())
        return cache.pixmap;

    QPixmap pixmap(w, h);
    pixmap.fill(WINDOW);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal m = std::max(w, h);
    const QRectF all(0, 0, w, h);
    for (const GlowSpot &spot : isBlackTheme() == 1 ? kBlackSpots : kGreenSpots) {
        QRadialGradient glow(QPointF(spot.fx * w, spot.fy * h), spot.r * m);
        glow.setColorAt(0, QColor(spot.red, spot.green, spot.blue, spot.alpha));
        glow.setColorAt(0.45, QColor(spot.red, spot.green, spot.blue, int(spot.alpha * 0.42)));
        glow.setColorAt(1, QColor(spot.red, spot.green, spot.blue, 0));
        painter.fillRect(all, glow);
    }
    QRadialGradient vignette(QPointF(w / 2.0, h / 2.0), m * 0.8);
    vignette.setColorAt(0, QColor(0, 0, 0, 0));
    vignette.setColorAt(1, QColor(0, 0, 0, 90));
    painter.fillRect(all, vignette);
    painter.end();

    cache = {key, pixmap};
    return pixmap;
}

} // namespace zorta::ui
