#pragma once

#include "app/latencyvalue.h"

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>

class QPainter;
class QWidget;

namespace zorta::ui {

// The controller's latency values, for the widgets that show them.
using zorta::LatencyFailed;
using zorta::LatencyMeasuring;
using zorta::LatencyNone;

// Each component of a + (b - a) x t, unclamped.
QColor mixColors(const QColor &a, const QColor &b, qreal t);

// One glass panel: soft shadow (optional), translucent body, optional tint, sheen and rims.
// Rendered once per distinct panel into the pixmap cache and blitted after that; painted directly
// under a scaling transform, for a rectangle thinner than a pixel or larger than 2,000,000 px².
void paintGlassPanel(QPainter *painter, const QRectF &rect, const QColor &tint, bool shadow,
                     qreal radius, qreal strength);
// The same panel painted directly, without the cache.
void paintGlass(QPainter *painter, const QRectF &rect, const QColor &tint, bool shadow,
                qreal radius, qreal strength);
// The glass panels the widgets will paint next, painted ahead on threads of their own: each
// widget's paint is run once against a recording device, where every panel it asks for that is not
// cached yet is begun on a thread instead of painted. The next paint of a panel with the same cache
// key takes its picture; those not taken within seconds are let go. GUI thread only; widgets laid
// out as they will be painted (a window being shown).
void paintGlassAhead(const QList<QWidget *> &widgets);
// Pictures painted ahead and not taken yet.
qsizetype glassPicturesAhead();

QColor latencyColor(int ms);
QString latencyText(int ms);
// Four bars of rising height, 18 px wide, standing on base (their common bottom-left point).
void drawSignalBars(QPainter *painter, const QPointF &base, int ms);
// A small outlined text badge at topLeft; returns its width. Leaves font, pen and brush set.
qreal drawBadge(QPainter *painter, const QPointF &topLeft, const QString &text,
                const QColor &colour);

// The country code of the first flag emoji in a server name ("NL" for the regional indicators N
// and L), usually at its start, or an empty string. rest receives the name without the flag,
// trimmed (the parts before and after it joined by one blank), or the whole name unchanged when
// there is no flag.
QString splitFlag(const QString &name, QString *rest = nullptr);
// The flag of the server name's flag emoji, or a plate with its two letters when there is
// no picture for it, or a plate with a globe when the name has no flag.
void drawFlagOrGlobe(QPainter *painter, const QRectF &rect, const QString &name, bool highlighted,
                     qreal dpr);

} // namespace zorta::ui
