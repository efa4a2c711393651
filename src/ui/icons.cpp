#include "ui/icons.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

// The resource bundles live in this static library; nothing references their objects, so they are
// registered by hand before the first look-up.
static void initUiResources()
{
    Q_INIT_RESOURCE(zorta);
    Q_INIT_RESOURCE(zorta_fetched);
}

namespace zorta::ui {

namespace {

constexpr int kIconCacheLimit = 256;
constexpr int kFlagCacheLimit = 256;
constexpr int kSvgCacheLimit = 128;

// Every picture is drawn on the 24 x 24 grid with strokes only; dots are tiny circles whose
// stroke fills them.
const char *const kIcons[][2] = {
    {"power", "<path d='M12 3v9'/><path d='M6.3 6.8a8 8 0 1 0 11.4 0'/>"},
    {"servers", "<rect x='3.5' y='3.5' width='17' height='6.5' rx='2'/>"
                "<rect x='3.5' y='14' width='17' height='6.5' rx='2'/>"
                "<circle cx='7.5' cy='6.75' r='.5'/><circle cx='7.5' cy='17.25' r='.5'/>"},
    {"settings", "<path d='M4 8h4.2M13.8 8H20M4 16h9.2M18.8 16H20'/>"
                 "<circle cx='11' cy='8' r='2.4'/><circle cx='16' cy='16' r='2.4'/>"},
    {"logs",
     "<rect x='3' y='4' width='18' height='16' rx='3'/><path d='M7 9.5l3 2.5-3 2.5M12.5 15H17'/>"},
    {"plus", "<path d='M12 5v14M5 12h14'/>"},
    {"refresh", "<path d='M19.5 10.5A7.7 7.7 0 0 0 6 7.2L4.5 9'/><path d='M4.5 4.5V9H9'/>"
                "<path d='M4.5 13.5A7.7 7.7 0 0 0 18 16.8l1.5-1.8'/><path d='M19.5 19.5V15H15'/>"},
    {"bolt", "<path d='M13.5 2.8L5 13.5h6.5l-1 7.7 8.5-10.7h-6.5z'/>"},
    {"copy", "<rect x='8.5' y='8.5' width='12' height='12' rx='2.5'/>"
             "<path d='M15.5 8.5V6A2.5 2.5 0 0 0 13 3.5H6A2.5 2.5 0 0 0 3.5 6v7A2.5 2.5 0 0 0 6 "
             "15.5h2.5'/>"},
    {"trash", "<path d='M3.5 6.5h17'/><path d='M9.5 6.5v-2a1 1 0 0 1 1-1h3a1 1 0 0 1 1 1v2'/>"
              "<path d='M5.5 6.5l.8 12.7A2 2 0 0 0 8.3 21h7.4a2 2 0 0 0 2-1.8l.8-12.7'/>"
              "<path d='M10 10.5v6M14 10.5v6'/>"},
    {"chevron", "<path d='M9.5 6l6 6-6 6'/>"},
    {"check", "<path d='M5 12.5l4.5 4.5L19 7.5'/>"},
    {"down", "<path d='M12 4.5v15M6 13.5l6 6 6-6'/>"},
    {"up", "<path d='M12 19.5v-15M6 10.5l6-6 6 6'/>"},
    {"more", "<circle cx='5.5' cy='12' r='1'/><circle cx='12' cy='12' r='1'/><circle cx='18.5' "
             "cy='12' r='1'/>"},
    {"edit", "<path d='M4 20l1-4.6L15.6 4.8a2 2 0 0 1 2.8 0l.8.8a2 2 0 0 1 0 2.8L8.6 19z'/>"
             "<path d='M13.5 7l3.5 3.5'/>"},
    {"link", "<path d='M10 13.5a4 4 0 0 0 5.7.4l3-3a4 4 0 0 0-5.7-5.7l-1.6 1.6'/>"
             "<path d='M14 10.5a4 4 0 0 0-5.7-.4l-3 3a4 4 0 0 0 5.7 5.7l1.6-1.6'/>"},
    {"close", "<path d='M6.5 6.5l11 11M17.5 6.5l-11 11'/>"},
    {"shield", "<path d='M12 3l7 2.8v5.5c0 4.3-2.9 8-7 9.7-4.1-1.7-7-5.4-7-9.7V5.8z'/>"},
    {"globe", "<circle cx='12' cy='12' r='8.5'/><path d='M3.5 12h17'/>"
              "<path d='M12 3.5c-2.1 2.4-3.1 5.2-3.1 8.5s1 6.1 3.1 8.5'/>"
              "<path d='M12 3.5c2.1 2.4 3.1 5.2 3.1 8.5s-1 6.1-3.1 8.5'/>"},
    {"paste",
     "<path d='M9 4.5H7A2.5 2.5 0 0 0 4.5 7v11.5A2.5 2.5 0 0 0 7 21h10a2.5 2.5 0 0 0 2.5-2.5V7A2.5 "
     "2.5 0 0 0 17 4.5h-2'/>"
     "<rect x='9' y='3' width='6' height='3.5' rx='1.2'/><path d='M8.5 11.5h7M8.5 16h4.5'/>"},
    {"back", "<path d='M14.5 6l-6 6 6 6'/>"},
    {"apps", "<rect x='4' y='4' width='6' height='6' rx='1.6'/><rect x='14' y='4' width='6' "
             "height='6' rx='1.6'/>"
             "<rect x='4' y='14' width='6' height='6' rx='1.6'/><rect x='14' y='14' width='6' "
             "height='6' rx='1.6'/>"},
    {"sort", "<path d='M4 7h16M4 12h11M4 17h6'/>"},
    {"search", "<circle cx='10.5' cy='10.5' r='6'/><path d='M15 15l5 5'/>"},
    {"info",
     "<circle cx='12' cy='12' r='8.5'/><path d='M12 11.3v5.2'/><circle cx='12' cy='7.6' r='.3'/>"},
    {"headset", "<path d='M4.5 15v-3a7.5 7.5 0 0 1 15 0v3'/>"
                "<rect x='3.5' y='13' width='4' height='6.5' rx='1.6'/><rect x='16.5' y='13' "
                "width='4' height='6.5' rx='1.6'/>"},
    {"user",
     "<circle cx='12' cy='8' r='4'/><path d='M4.5 20.5c.8-3.8 3.8-6 7.5-6s6.7 2.2 7.5 6'/>"},
};

const char kIconSvgTemplate[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='%1' "
    "stroke-opacity='%2' stroke-width='1.8' stroke-linecap='round' "
    "stroke-linejoin='round'>%3</svg>";

QString ratioText(qreal dpr)
{
    return QString::number(dpr, 'g', QLocale::FloatingPointShortest);
}

int devicePixels(qreal logical, qreal dpr)
{
    return int(std::lround(logical * dpr));
}

// A cache full at a miss is dropped whole rather than trimmed.
void makeRoom(QHash<QString, QPixmap> &cache, int limit)
{
    if (cache.size() >= limit)
        cache.clear();
}

QString svgKey(const SvgPicture &picture)
{
    return u"%1|%2@%3%4"_s.arg(picture.path)
        .arg(picture.px)
        .arg(ratioText(picture.dpr), picture.gray ? u"g"_s : QString());
}

// The rendered picture as the pixmap svgPixmap keeps.
QPixmap svgPixmapOf(QImage image, qreal dpr)
{
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

// The prerenders not installed yet, on the GUI thread: svgPixmap takes a picture one of them
// holds from it rather than rendering it again.
QList<SvgPrerender *> &pendingPrerenders()
{
    static QList<SvgPrerender *> pending;
    return pending;
}

QList<IconPrerender *> &pendingIconPrerenders()
{
    static QList<IconPrerender *> pending;
    return pending;
}

QString iconKey(const QString &name, int px, const QColor &colour, qreal dpr)
{
    return u"%1|%2|%3|%4"_s.arg(name).arg(px).arg(quint32(colour.rgba())).arg(ratioText(dpr));
}

QString iconSvg(const QString &name, const QColor &colour)
{
    return QString::fromLatin1(kIconSvgTemplate)
        .arg(colour.name(), QString::number(colour.alphaF(), 'f', 3), iconPaths().value(name));
}

} // namespace

void ensureUiResources()
{
    static const bool done = (initUiResources(), true);
    Q_UNUSED(done);
}

const QHash<QString, QString> &iconPaths()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        for (const auto &icon : kIcons)
            t.insert(QString::fromLatin1(icon[0]), QString::fromLatin1(icon[1]));
        return t;
    }();
    return table;
}

QHash<QString, QPixmap> &iconCache()
{
    static QHash<QString, QPixmap> cache;
    return cache;
}

QHash<QString, QPixmap> &flagCache()
{
    static QHash<QString, QPixmap> cache;
    return cache;
}

QHash<QString, QPixmap> &svgCache()
{
    static QHash<QString, QPixmap> cache;
    return cache;
}

QPixmap iconPixmap(const QString &name, int px, const QColor &colour, qreal dpr)
{
    const QString key = iconKey(name, px, colour, dpr);
    QHash<QString, QPixmap> &cache = iconCache();
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    for (IconPrerender *prerender : pendingIconPrerenders()) {
        if (prerender->holds(key)) {
            prerender->install();
            if (const auto it = cache.constFind(key); it != cache.constEnd())
                return *it;
            break;
        }
    }
    makeRoom(cache, kIconCacheLimit);

    const QString svg = iconSvg(name, colour);
    const int size = devicePixels(px, dpr);
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    {
        QSvgRenderer renderer(svg.toUtf8());
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, size, size));
    }
    pixmap.setDevicePixelRatio(dpr);
    cache.insert(key, pixmap);
    return pixmap;
}

QPixmap flagPixmap(const QString &code, int w, int h, qreal dpr)
{
    const QString c = code.toLower();
    const QString key = u"%1|%2x%3@%4"_s.arg(c).arg(w).arg(h).arg(ratioText(dpr));
    QHash<QString, QPixmap> &cache = flagCache();
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    makeRoom(cache, kFlagCacheLimit);

    ensureUiResources();
    QPixmap result;
    const QString path = u":/flags/%1.svg"_s.arg(c);
    if (c.size() == 2 && QFile::exists(path)) {
        const int width = devicePixels(w, dpr);
        const int height = devicePixels(h, dpr);
        QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath clip;
            clip.addRoundedRect(QRectF(0, 0, width, height), 5 * dpr, 5 * dpr);
            painter.setClipPath(clip);
            // Cover the rectangle: scale until both sides are filled, crop the overhang evenly.
            const qreal k = std::max(height / 480.0, width / 640.0);
            const QSizeF drawn(640 * k, 480 * k);
            QSvgRenderer renderer(path);
            renderer.render(
                &painter,
                QRectF(QPointF((width - drawn.width()) / 2, (height - drawn.height()) / 2), drawn));
        }
        result = QPixmap::fromImage(image);
        result.setDevicePixelRatio(dpr);
    }
    cache.insert(key, result);
    return result;
}

QImage svgImage(const SvgPicture &picture)
{
    ensureUiResources();
    const int size = devicePixels(picture.px, picture.dpr);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QSvgRenderer renderer(picture.path);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, size, size));
    }
    if (picture.gray) {
        image = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = line[x];
                const int v = (11 * qRed(p) + 16 * qGreen(p) + 5 * qBlue(p)) / 32;
                line[x] = qRgba(v, v, v, qAlpha(p));
            }
        }
    }
    return image;
}

QPixmap svgPixmap(const QString &path, int px, bool gray, qreal dpr)
{
    return svgPixmap(SvgPicture{path, px, gray, dpr});
}

QPixmap svgPixmap(const SvgPicture &picture)
{
    const QString key = svgKey(picture);
    QHash<QString, QPixmap> &cache = svgCache();
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    for (SvgPrerender *prerender : pendingPrerenders()) {
        if (prerender->holds(key)) {
            // Waits for its thread, then finds the picture where the prerender put it.
            prerender->install();
            if (const auto it = cache.constFind(key); it != cache.constEnd())
                return *it;
            break;
        }
    }
    makeRoom(cache, kSvgCacheLimit);
    const QPixmap pixmap = svgPixmapOf(svgImage(picture), picture.dpr);
    cache.insert(key, pixmap);
    return pixmap;
}

QPixmap logoPixmap(int px, bool gray, qreal dpr)
{
    return svgPixmap(u":/logo.svg"_s, px, gray, dpr);
}

QList<SvgPicture> appIconPictures()
{
    QList<SvgPicture> pictures;
    for (int px : {16, 20, 24, 32, 48, 64, 128, 256})
        pictures.append({u":/app-icon.svg"_s, px, false, 1.0});
    return pictures;
}

SvgPicture headerLogoPicture(qreal dpr)
{
    return {u":/logo.svg"_s, 30, false, dpr};
}

QIcon appIcon()
{
    QIcon icon;
    for (const SvgPicture &picture : appIconPictures())
        icon.addPixmap(svgPixmap(picture), QIcon::Normal, QIcon::Off);
    return icon;
}

QIcon trayIcon(bool gray)
{
    QIcon icon;
    for (int px : {16, 20, 24, 32, 48, 64})
        icon.addPixmap(logoPixmap(px, gray, 1.0));
    return icon;
}

SvgPrerender::SvgPrerender(QList<SvgPicture> pictures)
    : m_pictures(std::move(pictures))
{
    for (const SvgPicture &picture : m_pictures)
        m_keys.append(svgKey(picture));
    pendingPrerenders().append(this);
    // Registered here: the thread only reads the resources.
    ensureUiResources();
    m_thread = std::thread([this] {
        for (const SvgPicture &picture : m_pictures)
            m_images.append(svgImage(picture));
    });
}

SvgPrerender::~SvgPrerender()
{
    pendingPrerenders().removeOne(this);
    if (m_thread.joinable())
        m_thread.join();
}

bool SvgPrerender::holds(const QString &key) const
{
    return m_keys.contains(key);
}

void SvgPrerender::install()
{
    if (m_installed)
        return;
    m_installed = true;
    pendingPrerenders().removeOne(this);
    m_thread.join();
    QHash<QString, QPixmap> &cache = svgCache();
    for (qsizetype i = 0; i < m_pictures.size(); ++i) {
        const SvgPicture &picture = m_pictures.at(i);
        const QString &key = m_keys.at(i);
        if (cache.contains(key))
            continue;
        makeRoom(cache, kSvgCacheLimit);
        cache.insert(key, svgPixmapOf(std::move(m_images[i]), picture.dpr));
    }
}

QImage iconImage(const IconPicture &picture)
{
    const QString svg = iconSvg(picture.name, picture.colour);
    const int size = devicePixels(picture.px, picture.dpr);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QSvgRenderer renderer(svg.toUtf8());
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, size, size));
    }
    return image;
}

IconPrerender::IconPrerender(QList<IconPicture> pictures)
    : m_pictures(std::move(pictures))
{
    for (const IconPicture &picture : m_pictures)
        m_keys.append(iconKey(picture.name, picture.px, picture.colour, picture.dpr));
    pendingIconPrerenders().append(this);
    // The table is made here: the thread only reads it.
    iconPaths();
    m_thread = std::thread([this] {
        for (const IconPicture &picture : m_pictures)
            m_images.append(iconImage(picture));
    });
}

IconPrerender::~IconPrerender()
{
    pendingIconPrerenders().removeOne(this);
    if (m_thread.joinable())
        m_thread.join();
}

bool IconPrerender::holds(const QString &key) const
{
    return m_keys.contains(key);
}

void IconPrerender::install()
{
    if (m_installed)
        return;
    m_installed = true;
    pendingIconPrerenders().removeOne(this);
    m_thread.join();
    QHash<QString, QPixmap> &cache = iconCache();
    for (qsizetype i = 0; i < m_pictures.size(); ++i) {
        const QString &key = m_keys.at(i);
        if (cache.contains(key))
            continue;
        makeRoom(cache, kIconCacheLimit);
        QPixmap pixmap = QPixmap::fromImage(std::move(m_images[i]));
        pixmap.setDevicePixelRatio(m_pictures.at(i).dpr);
        cache.insert(key, pixmap);
    }
}

} // namespace zorta::ui
