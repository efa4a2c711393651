#pragma once

#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QColor;

namespace zorta::ui {

// Name to SVG body markup of the line icons, drawn on a 24 x 24 grid with strokes only: the
// colour, opacity, width and caps come from the template around it.
const QHash<QString, QString> &iconPaths();

// The named icon, px logical pixels square, stroked in colour (its alpha is the stroke opacity),
// for the device pixel ratio dpr. An unknown name gives a transparent pixmap.
QPixmap iconPixmap(const QString &name, int px, const QColor &colour, qreal dpr);
// The flag of a two-letter country code (any case) in a w x h rectangle with rounded corners,
// cropped to cover it; null when there is no such flag.
QPixmap flagPixmap(const QString &code, int w, int h, qreal dpr);
// An SVG file rendered into a px square, optionally in gray.
QPixmap svgPixmap(const QString &path, int px, bool gray, qreal dpr);
QPixmap logoPixmap(int px, bool gray, qreal dpr);
QIcon appIcon();
QIcon trayIcon(bool gray);

// Registers the resource bundle (pictures, font, flags) once; every reader calls it first.
void ensureUiResources();

// The pixmap caches by their keys (see the functions above); each is dropped whole when a miss
// finds it full, and emptied on a theme change.
QHash<QString, QPixmap> &iconCache();
QHash<QString, QPixmap> &flagCache();
QHash<QString, QPixmap> &svgCache();

} // namespace zorta::ui
