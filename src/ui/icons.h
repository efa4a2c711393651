#pragma once

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <thread>

namespace zorta::ui {

// Name to SVG body markup of the line icons, drawn on a 24 x 24 grid with strokes only: the
// colour, opacity, width and caps come from the template around it.
const QHash<QString, QString> &iconPaths();

// The named icon, px logical pixels square, stroked in colour (its alpha is the stroke opacity),
// for the device pixel ratio dpr. An unknown name gives a transparent pixmap.
QPixmap iconPixmap(const QString &name, int px, const QColor &colour, qreal dpr);
// One picture of a named icon as iconPixmap makes it.
struct IconPicture
{
    QString name;
    int px = 0;
    QColor colour;
    qreal dpr = 1.0;
};
// The picture rendered into an image, without the cache; unlike a pixmap, safe on any thread.
QImage iconImage(const IconPicture &picture);
// Icon pictures rendered on a thread of their own, as SvgPrerender does for SVG files: iconPixmap
// asked for one of them before install waits for the thread and takes it.
class IconPrerender
{
public:
    explicit IconPrerender(QList<IconPicture> pictures);
    ~IconPrerender();
    IconPrerender(const IconPrerender &) = delete;
    IconPrerender &operator=(const IconPrerender &) = delete;

    bool holds(const QString &key) const;
    void install();

private:
    const QList<IconPicture> m_pictures;
    QStringList m_keys;     // iconPixmap's cache keys of m_pictures, in their order
    QList<QImage> m_images; // written by the thread only until it is joined
    std::thread m_thread;
    bool m_installed = false;
};

// The flag of a two-letter country code (any case) in a w x h rectangle with rounded corners,
// cropped to cover it; null when there is no such flag.
QPixmap flagPixmap(const QString &code, int w, int h, qreal dpr);
// An SVG file rendered into a px square, optionally in gray.
QPixmap svgPixmap(const QString &path, int px, bool gray, qreal dpr);
QPixmap logoPixmap(int px, bool gray, qreal dpr);
QIcon appIcon();

// One picture of an SVG file as svgPixmap makes it.
struct SvgPicture
{
    QString path;
    int px = 0;
    bool gray = false;
    qreal dpr = 1.0;
};
// The picture rendered into an image, without the cache; unlike a pixmap, safe on any thread.
QImage svgImage(const SvgPicture &picture);
// The picture as svgPixmap makes it (and keeps it).
QPixmap svgPixmap(const SvgPicture &picture);
// The pictures appIcon is made of.
QList<SvgPicture> appIconPictures();
// The logo of the main window's header at the device pixel ratio dpr.
SvgPicture headerLogoPicture(qreal dpr);

// SVG pictures rendered on a thread of their own, begun when constructed, while the GUI thread goes
// on with start-up. install (on the GUI thread) waits for them and puts those svgPixmap has not
// made yet into its cache, so their first use there costs nothing. Until then, svgPixmap asked
// for one of them installs the prerender itself instead of rendering the picture again, so the
// GUI thread waits for the thread only when, and if, it needs a picture.
class SvgPrerender
{
public:
    explicit SvgPrerender(QList<SvgPicture> pictures);
    ~SvgPrerender();
    SvgPrerender(const SvgPrerender &) = delete;
    SvgPrerender &operator=(const SvgPrerender &) = delete;

    // Whether one of the pictures has the cache key given.
    bool holds(const QString &key) const;
    void install();

private:
    const QList<SvgPicture> m_pictures;
    QStringList m_keys;     // of m_pictures, in their order
    QList<QImage> m_images; // written by the thread only until it is joined
    std::thread m_thread;
    bool m_installed = false;
};
QIcon trayIcon(bool gray);

// Registers the resource bundle (pictures, font, flags) once; every reader calls it first.
void ensureUiResources();

// The pixmap caches by their keys (see the functions above); each is dropped whole when a miss
// finds it full, and emptied on a theme change.
QHash<QString, QPixmap> &iconCache();
QHash<QString, QPixmap> &flagCache();
QHash<QString, QPixmap> &svgCache();

} // namespace zorta::ui
