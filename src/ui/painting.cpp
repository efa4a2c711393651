/*
 * Paints the interface's translucent panels, latency marks, badges and flags with plain functions
 * that take the caller's QPainter. A glass panel request looks for a finished picture in
 * QPixmapCache, then for one begun on a thread, and otherwise paints it on the spot. An ahead pass
 * runs widgets' paint code against a device that discards drawing, so that the panel requests
 * start those threads. Both modes share one static state, whose collecting flag decides whether a
 * request draws or only prepares. The flag helpers turn regional indicators in a name into a
 * two-letter code, with letters or a globe as fallback.
 */
#include "ui/painting.h"

#include "ui/fonts.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <future>
#include <map>

using namespace Qt::StringLiterals;

namespace zorta::ui {

namespace {

// Compared with width times height in logical units, not device pixels: 1600 x 1250 is still
// cached, 1920 x 1080 is painted directly each time.
constexpr qreal kGlassCacheMaxArea = 2000000;
constexpr int kGlassAheadKeptMs = 3000;

// Glass panels painted ahead (GUI thread only): while collecting, paintGlassPanel begins the
// panels it is asked for on threads, for a device of the given pixel ratio.
struct GlassAhead
{
    // While this is set, paintGlassPanel draws nothing at all, so it has to be cleared before real
    // painting resumes.
    bool collecting = false;
    qreal dpr = 1.0;
    // Keyed by the same string as QPixmapCache. The futures come from std::async, so destroying
    // one waits until its thread has finished.
    std::map<QString, std::future<QImage>> pending;
};

GlassAhead &glassAhead()
{
    static GlassAhead ahead;
    return ahead;
}

// Takes every drawing and keeps none of it. Painting ahead runs a widget's paint only for the
// panels it asks for: a recording device would also store every picture drawn (a picture
// recording encodes pixmaps as PNG, loading the image plugins) on the way to the first frame.
class DiscardingEngine final : public QPaintEngine
{
public:
    // Claiming all features keeps QPainter from emulating gradients, transforms or blending itself
    // before handing the drawing to the empty overrides below.
    DiscardingEngine()
        : QPaintEngine(QPaintEngine::AllFeatures)
    {}
    // Must report success, or QPainter would stay inactive and the widget's paint code would run
    // against a dead painter.
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &) override {}
    void drawRects(const QRect *, int) override {}
    void drawRects(const QRectF *, int) override {}
    void drawLines(const QLine *, int) override {}
    void drawLines(const QLineF *, int) override {}
    void drawEllipse(const QRectF &) override {}
    void drawEllipse(const QRect &) override {}
    void drawPath(const QPainterPath &) override {}
    void drawPoints(const QPointF *, int) override {}
    void drawPoints(const QPoint *, int) override {}
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint *, int, PolygonDrawMode) override {}
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    void drawTextItem(const QPointF &, const QTextItem &) override {}
    void drawTiledPixmap(const QRectF &, const QPixmap &, const QPointF &) override {}
    void drawImage(const QRectF &, const QImage &, const QRectF &,
                   Qt::ImageConversionFlags) override
    {}
    Type type() const override { return QPaintEngine::User; }
};

// A device of the widget's size, resolution and pixel ratio that draws nothing.
class DiscardingDevice final : public QPaintDevice
{
public:
    explicit DiscardingDevice(const QWidget *widget)
        : m_widget(widget)
    {}
    QPaintEngine *paintEngine() const override { return &m_engine; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_widget->width();
        case PdmHeight:
            return m_widget->height();
        case PdmWidthMM:
            return m_widget->widthMM();
        case PdmHeightMM:
            return m_widget->heightMM();
        case PdmNumColors:
            return m_widget->colorCount();
        case PdmDepth:
            return m_widget->depth();
        case PdmDpiX:
            return m_widget->logicalDpiX();
        case PdmDpiY:
            return m_widget->logicalDpiY();
        case PdmPhysicalDpiX:
            return m_widget->physicalDpiX();
        case PdmPhysicalDpiY:
            return m_widget->physicalDpiY();
        case PdmDevicePixelRatio:
            // The whole-number ratio loses its fraction, 1.5 becoming 1; the scaled metric below
            // carries it. paintGlassPanel takes its ratio from GlassAhead during an ahead pass and
            // does not depend on either.
            return int(m_widget->devicePixelRatio());
        case PdmDevicePixelRatioScaled:
            return int(m_widget->devicePixelRatio() * devicePixelRatioFScale());
        }
        return 0;
    }

private:
    const QWidget *m_widget;
    // Mutable because paintEngine() is const but has to hand out a non-const pointer.
    mutable DiscardingEngine m_engine;
};

// Truncated toward zero, then limited to 0-255.
int clampedAlpha(qreal value)
{
    // The conversion comes first, so 40.9 gives 40; a large strength saturates at 255 instead of
    // giving an invalid alpha.
    return std::clamp(int(value), 0, 255);
}

QPainterPath roundedPath(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

bool isTranslationOnly(const QTransform &t)
{
    // Exact comparison is intended: under any scale, rotation or shear a ready-made pixmap would
    // be resampled, so such painters get the panel drawn directly.
    return t.m11() == 1 && t.m22() == 1 && t.m12() == 0 && t.m21() == 0 && t.m13() == 0 &&
           t.m23() == 0 && t.m33() == 1;
}

QString fixed(qreal value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

constexpr char32_t kRegionalA = 0x1F1E6;
constexpr char32_t kRegionalZ = 0x1F1FF;

// The code point at index i and the number of UTF-16 units it takes.
char32_t codePointAt(const QString &s, qsizetype i, int *units)
{
    // Requires i to be inside the string. An unpaired surrogate comes back as its own value with
    // one unit, so a caller stepping by units always moves forward.
    const QChar c = s.at(i);
    if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(c, s.at(i + 1));
    }
    *units = 1;
    return c.unicode();
}

} // namespace

QColor mixColors(const QColor &a, const QColor &b, qreal t)
{
    // Works per channel, alpha included: t = 0 gives a, t = 1 gives b, and alpha 0 to 1 at t =
    // 0.25 gives 0.25. t itself is not limited here.
    const auto mix = [t](float x, float y) { return x + (y - x) * t; };
    QColor result;
    result.setRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                   mix(a.alphaF(), b.alphaF()));
    return result;
}

namespace {

// The panel with the palette's colours given: a thread paints with copies read on the GUI thread.
void paintGlassWith(QPainter *painter, const QRectF &rect, const QColor &tint, bool shadow,
                    qreal radius, qreal strength, const QColor &window, const QColor &gloss)
{
    // Layers go from back to front: shadow, window colour, gloss, tint, sheen, rim, inner line.
    // Each is translucent, so changing the order changes the result. Runs on worker threads too,
    // so colours must arrive as arguments and not be read from the theme here.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Half a unit inwards puts the rim's centre line inside the rectangle, where a line about one
    // unit wide stays sharp.
    const QRectF r = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    // Limits the radius to half the shorter side: a 101 x 31 rectangle becomes 100 x 30 here, so a
    // radius of 20 is cut to 15.
    const qreal rr = std::min(radius, std::min(r.width(), r.height()) / 2);
    const QPainterPath panel = roundedPath(r, rr);

    if (shadow) {
        // Four rings, each one unit larger and all moved down by 4, overlap so that the shadow is
        // darkest next to the panel. The largest reaches 4 units out at the sides and 8 below,
        // which the 12-unit margin in paintGlassPanel must cover. The panel is cut out because it
        // is translucent and the shadow would show through.
        for (int i = 1; i <= 4; ++i) {
            const QRectF ring(r.x() - i, r.y() - i + 4, r.width() + 2 * i, r.height() + 2 * i);
            painter->fillPath(roundedPath(ring, rr + i).subtracted(panel), QColor(0, 0, 0, 12));
        }
    }

    painter->fillPath(panel, withAlpha(window, 92));

    QLinearGradient body(r.topLeft(), r.bottomLeft());
    // With strength 1 the three stops get alpha 40, 20 and 13.
    body.setColorAt(0, withAlpha(gloss, clampedAlpha(16 * strength + 24)));
    body.setColorAt(0.45, withAlpha(gloss, clampedAlpha(9 * strength + 11)));
    body.setColorAt(1, withAlpha(gloss, clampedAlpha(6 * strength + 7)));
    painter->fillPath(panel, body);

    if (tint.isValid()) {
        QLinearGradient tinted(r.topLeft(), r.bottomRight());
        tinted.setColorAt(0, withAlpha(tint, 58));
        tinted.setColorAt(1, withAlpha(tint, 18));
        painter->fillPath(panel, tinted);
    }

    // The highlight fades out after 45% of the height, but at most 26 units: 18 for a height of
    // 40, 26 for a height of 100. Below that the gradient continues with alpha 0.
    QLinearGradient sheen(r.topLeft(),
                          QPointF(r.left(), r.top() + std::min(0.45 * r.height(), 26.0)));
    sheen.setColorAt(0, withAlpha(gloss, 34));
    sheen.setColorAt(1, withAlpha(gloss, 0));
    painter->fillPath(panel, sheen);

    QLinearGradient rim(r.topLeft(), r.bottomRight());
    rim.setColorAt(0, withAlpha(tint.isValid() ? tint.lighter(150) : gloss,
                                clampedAlpha(40 * strength + 150)));
    rim.setColorAt(0.3, withAlpha(gloss, 42));
    rim.setColorAt(0.65, withAlpha(gloss, 16));
    rim.setColorAt(1, withAlpha(gloss, 72));
    // The 1.1-wide pen reaches slightly past the original rectangle, one reason why even a panel
    // without shadow needs a margin in its picture.
    painter->strokePath(panel, QPen(QBrush(rim), 1.1));

    // Tiny panels skip the inner line, as insetting it by 1.6 on each side would leave hardly any
    // room.
    if (r.width() > 8 && r.height() > 8) {
        QLinearGradient inner(r.topLeft(), r.bottomLeft());
        inner.setColorAt(0, withAlpha(gloss, 44));
        inner.setColorAt(0.4, withAlpha(gloss, 0));
        inner.setColorAt(1, QColor(0, 0, 0, 44));
        painter->strokePath(roundedPath(r.adjusted(1.6, 1.6, -1.6, -1.6), std::max(rr - 1.6, 0.0)),
                            QPen(QBrush(inner), 1));
    }
    painter->restore();
}

} // namespace

void paintGlassPanel(QPainter *painter, const QRectF &rect, const QColor &tint, bool shadow,
                     qreal radius, qreal strength)
{
    GlassAhead &ahead = glassAhead();
    const bool cacheable = isTranslationOnly(painter->worldTransform()) && rect.width() >= 1 &&
                           rect.height() >= 1 && rect.width() * rect.height() <= kGlassCacheMaxArea;
    // Panels that cannot be cached are not prepared either: an ahead pass skips them, and they are
    // painted at their real paint event.
    if (!cacheable) {
        if (!ahead.collecting)
            paintGlass(painter, rect, tint, shadow, radius, strength);
        return;
    }
    const QPaintDevice *device = painter->device();
    // During an ahead pass the widget's own ratio counts. It must equal that of the later real
    // paint, since the ratio is part of the key.
    const qreal dpr = ahead.collecting ? ahead.dpr : device ? device->devicePixelRatio() : 1.0;
    const qreal m = shadow ? 12 : 2;
    // The picture starts at a whole logical position, and the fraction moves inside it. With a
    // shadow, x = 10.25 gives position -2 and ox = 12.25, which add up to 10.25 again.
    const QPointF position(std::floor(rect.x()) - m, std::floor(rect.y()) - m);
    const qreal ox = rect.x() - std::floor(rect.x()) + m;
    const qreal oy = rect.y() - std::floor(rect.y()) + m;
    // Every input of the picture is in the key, the sub-pixel offset included, so a panel is
    // never reused blurred or in the other theme.
    const QString key = u"glass|%1x%2|%3,%4|%5|%6|%7|%8|%9|%10"_s
                            .arg(fixed(rect.width(), 2), fixed(rect.height(), 2), fixed(ox, 2),
                                 fixed(oy, 2), fixed(radius, 2), fixed(strength, 2))
                            .arg(tint.isValid() ? quint32(tint.rgba()) : 0u)
                            .arg(shadow ? 1 : 0)
                            .arg(fixed(dpr, 3))
                            .arg(isBlackTheme());
    QPixmap pixmap;
    const bool cached = QPixmapCache::find(key, &pixmap);
    // Margin on both sides, rounded up so nothing is cut off: ox = 12.25, width 100 and ratio 1.5
    // give 113 + 12 = 125 units, or 188 pixels.
    const QSize pixels(int(std::ceil((std::ceil(ox + rect.width()) + m) * dpr)),
                       int(std::ceil((std::ceil(oy + rect.height()) + m) * dpr)));
    const QRectF local(ox, oy, rect.width(), rect.height());
    if (ahead.collecting) {
        // Equal panels share a key, so several widgets asking for the same picture start one
        // thread.
        if (!cached && ahead.pending.count(key) == 0) {
            // The theme colours are read here, on the GUI thread, when the lambda is created;
            // everything else is captured by copy. The thread paints a QImage because QPixmap
            // belongs to the GUI thread.
            ahead.pending[key] =
                std::async(std::launch::async, [=, window = WINDOW, gloss = glossColor()] {
                    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
                    image.setDevicePixelRatio(dpr);
                    image.fill(Qt::transparent);
                    QPainter p(&image);
                    paintGlassWith(&p, local, tint, shadow, radius, strength, window, gloss);
                    // Painting has to end before the image is handed over.
                    p.end();
                    return image;
                });
        }
        return;
    }
    if (!cached) {
        if (const auto it = ahead.pending.find(key); it != ahead.pending.end()) {
            // Waits if the thread is still painting. A future yields its result once, so the entry
            // is erased right after.
            pixmap = QPixmap::fromImage(it->second.get());
            ahead.pending.erase(it);
        } else {
            pixmap = QPixmap(pixels);
            pixmap.setDevicePixelRatio(dpr);
            pixmap.fill(Qt::transparent);
            QPainter p(&pixmap);
            paintGlass(&p, local, tint, shadow, radius, strength);
            p.end();
        }
        // The cache may drop or refuse a picture at any time; drawing uses the local pixmap, so
        // that costs only a repaint later.
        QPixmapCache::insert(key, pixmap);
    }
    painter->drawPixmap(position, pixmap);
}

void paintGlass(QPainter *painter, const QRectF &rect, const QColor &tint, bool shadow,
                qreal radius, qreal strength)
{
    // Reads the current theme colours, so it belongs on the GUI thread; worker threads call
    // paintGlassWith with copies instead.
    paintGlassWith(painter, rect, tint, shadow, radius, strength, WINDOW, glossColor());
}

void paintGlassAhead(const QList<QWidget *> &widgets)
{
    GlassAhead &ahead = glassAhead();
    ahead.collecting = true;
    for (QWidget *widget : widgets) {
        ahead.dpr = widget->devicePixelRatioF();
        DiscardingDevice discard(widget);
        // Empty render flags leave out children and the window background: only the widget's own
        // paint code runs, so a child with panels has to be in the list itself.
        widget->render(&discard, QPoint(), QRegion(), QWidget::RenderFlags());
    }
    ahead.collecting = false;
    if (!ahead.pending.empty()) {
        // Pictures nobody has drawn by then are released. Clearing waits for unfinished threads,
        // and a panel asked for later is simply painted in place.
        QTimer::singleShot(kGlassAheadKeptMs, [] { glassAhead().pending.clear(); });
    }
}

qsizetype glassPicturesAhead()
{
    // Counts pictures begun but not yet taken by a paint, whether or not their threads are done.
    return qsizetype(glassAhead().pending.size());
}

QColor latencyColor(int ms)
{
    // Tested before the general negative case, which would otherwise show a failure in the faint
    // colour of an unmeasured server. The upper limits are exclusive: 299 is OKGREEN, 300 is
    // AMBER, 700 is DANGER.
    if (ms == LatencyFailed)
        return DANGER;
    if (ms < 0)
        return FAINT;
    if (ms < 300)
        return OKGREEN;
    if (ms < 700)
        return AMBER;
    return DANGER;
}

QString latencyText(int ms)
{
    if (ms >= 0)
        return u"%1 мс"_s.arg(ms);
    if (ms == LatencyMeasuring)
        return u"проверка"_s;
    if (ms == LatencyFailed)
        return u"нет ответа"_s;
    // Any other negative value has no text, so callers must be able to lay out an empty string.
    return QString();
}

void drawSignalBars(QPainter *painter, const QPointF &base, int ms)
{
    // These steps differ from those of latencyColor: 200 ms lights three bars in OKGREEN, 650 ms
    // one bar in AMBER. A negative value lights none, so a failure shows four muted bars.
    const int lit = ms < 0 ? 0 : ms < 150 ? 4 : ms < 300 ? 3 : ms < 600 ? 2 : 1;
    const QColor litColour = latencyColor(ms);
    const QColor unlit = withAlpha(MUTED, 50);
    painter->setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        // The bars are 4, 7, 10 and 13 high and grow upwards from base, the bottom left corner. At
        // 3 wide and 5 apart they take 18 units. The painter's pen and brush stay changed
        // afterwards.
        const qreal height = 4 + 3 * i;
        painter->setBrush(i < lit ? litColour : unlit);
        painter->drawRoundedRect(QRectF(base.x() + 5 * i, base.y() - height, 3, height), 1, 1);
    }
}

qreal drawBadge(QPainter *painter, const QPointF &topLeft, const QString &text,
                const QColor &colour)
{
    // Set before measuring, as the width is taken from the painter's font. The font, pen and brush
    // are not restored.
    painter->setFont(uiFont(10, 600));
    // Six units of padding on each side: a text 30 wide gives a badge of 42. The width is returned
    // so that the caller can place what follows.
    const qreal w = 12 + QFontMetricsF(painter->font()).horizontalAdvance(text);
    const QRectF badge(topLeft, QSizeF(w, 17));
    painter->setPen(QPen(withAlpha(colour, 70), 1));
    painter->setBrush(withAlpha(colour, 22));
    painter->drawRoundedRect(badge.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    painter->setPen(colour);
    painter->drawText(badge, Qt::AlignCenter, text);
    return w;
}

QString splitFlag(const QString &name, QString *rest)
{
    const auto isRegional = [](char32_t cp) { return cp >= kRegionalA && cp <= kRegionalZ; };
    // The first pair of regional indicators, wherever it stands: a flag written after the name
    // ("Германия 🇩🇪") is drawn like a leading one, since the text itself cannot show it without
    // a colour-emoji font. Indicators pair up from the start of a run, so a lone one is skipped.
    qsizetype start = -1;
    qsizetype end = 0;
    char32_t pair[2] = {0, 0};
    int units = 0;
    for (qsizetype i = 0; i < name.size();) {
        pair[0] = codePointAt(name, i, &units);
        // Kept before the second read, which overwrites units.
        const qsizetype next = i + units;
        if (isRegional(pair[0]) && next < name.size()) {
            pair[1] = codePointAt(name, next, &units);
            if (isRegional(pair[1])) {
                start = i;
                end = next + units;
                break;
            }
        }
        // Steps over one code point only, so the one after a lone indicator is still tested as the
        // start of a pair.
        i = next;
    }
    // Without a flag, rest receives the name untrimmed and the code is empty; rest may be null in
    // both outcomes.
    if (start < 0) {
        if (rest)
            *rest = name;
        return QString();
    }
    if (rest) {
        // The flag stood between two parts of the name: one blank joins them.
        const QString before = name.left(start).trimmed();
        // For "Германия 🇩🇪" start is 9 and end is 13, each indicator taking two units: before is
        // "Германия", after is empty, and no blank is added.
        const QString after = name.mid(end).trimmed();
        *rest = before.isEmpty() || after.isEmpty() ? QString(before + after)
                                                    : QString(before + u' ' + after);
    }
    QString code(2, QLatin1Char('A'));
    // The offset from the first indicator is the letter's place in the alphabet: 0x1F1E9 - 0x1F1E6
    // = 3 gives D. Whether the pair names a real country is not checked.
    code[0] = QChar(char16_t(u'A' + (pair[0] - kRegionalA)));
    code[1] = QChar(char16_t(u'A' + (pair[1] - kRegionalA)));
    return code;
}

void drawFlagOrGlobe(QPainter *painter, const QRectF &rect, const QString &name, bool highlighted,
                     qreal dpr)
{
    const QString code = splitFlag(name);
    QPixmap flag;
    if (!code.isEmpty())
        flag = flagPixmap(code, int(rect.width()), int(rect.height()), dpr);
    const QRectF inset = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    // The outline goes over the flag's edge. A null pixmap falls through to the plain tile, which
    // shows the code's letters, or the globe when the name held no flag.
    if (!flag.isNull()) {
        painter->drawPixmap(rect.topLeft(), flag);
        painter->setPen(QPen(highlighted ? withAlpha(GREEN, 170) : LINE2, 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(inset, 5, 5);
        return;
    }
    painter->setPen(QPen(highlighted ? withAlpha(GREEN, 110) : LINE2, 1));
    painter->setBrush(WINDOW);
    painter->drawRoundedRect(inset, 6, 6);
    const QColor ink = highlighted ? GREEN : MUTED;
    if (!code.isEmpty()) {
        painter->setFont(uiFont(10, 700));
        painter->setPen(ink);
        painter->drawText(rect, Qt::AlignCenter, code);
    } else {
        // Half of the 16-unit icon is taken off each way to centre it.
        painter->drawPixmap(rect.center() - QPointF(8, 8), iconPixmap(u"globe"_s, 16, ink, dpr));
    }
}

} // namespace zorta::ui
