#include "ui/connectbutton.h"

#include "app/appcontroller.h"
#include "ui/painting.h"
#include "ui/theme.h"

#include <QConicalGradient>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QRadialGradient>
#include <QTimer>
#include <QVariantAnimation>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>

using namespace Qt::StringLiterals;

namespace zorta::ui {

namespace {

constexpr int kSide = 232;
constexpr qreal kHitRadius = 92;
constexpr int kBusyIntervalMs = 16;
constexpr int kRippleIntervalMs = 66;
constexpr qreal kRipplePeriodMs = 2800;
constexpr qreal kFailedLevel = 0.35;

// An alpha computed from a level, truncated and kept to 0..255.
int alphaOf(qreal value)
{
    return std::clamp(static_cast<int>(value), 0, 255);
}

QRectF circle(const QPointF &c, qreal r)
{
    return {c.x() - r, c.y() - r, 2 * r, 2 * r};
}

// The orb of look with its centre at c.
void paintOrb(QPainter *p, const QPointF &c, const OrbLook &look)
{
    const bool failed = look.state == Failed;
    const QColor &colour = failed ? look.danger : look.green;
    const qreal t = look.level;
    p->save();

    if (t > 0.01) {
        QRadialGradient glow(c, 116);
        glow.setColorAt(0.6, withAlpha(colour, alphaOf(70 * t)));
        glow.setColorAt(0.82, withAlpha(colour, alphaOf(22 * t)));
        glow.setColorAt(1, withAlpha(colour, 0));
        p->setPen(Qt::NoPen);
        p->setBrush(glow);
        p->drawEllipse(circle(c, 116));
    }

    p->setBrush(Qt::NoBrush);
    p->setPen(QPen(mixColors(look.line2, withAlpha(colour, 120), t), 1.5));
    p->drawEllipse(circle(c, kHitRadius));

    qreal r = look.hovered ? 79.5 : 78;
    if (look.pressed)
        r -= 2;

    const bool black = look.black;
    const QColor a0 = black ? QColor(36, 36, 36) : QColor(23, 43, 33);
    const QColor b0 = black ? QColor(86, 86, 86) : QColor(20, 86, 57);
    const QColor a1 = black ? QColor(16, 16, 16) : QColor(12, 25, 18);
    const QColor b1 = black ? QColor(34, 34, 34) : QColor(6, 44, 28);
    QRadialGradient body(QPointF(c.x(), c.y() - 26), 1.5 * r);
    body.setColorAt(0, mixColors(a0, b0, t));
    body.setColorAt(1, mixColors(a1, b1, t));

    const QRectF disc = circle(c, r);
    if (!look.glass) {
        p->setBrush(body);
        p->setPen(QPen(mixColors(look.line2, colour, t), 2));
        p->drawEllipse(disc);
    } else {
        const QColor &gloss = look.gloss;
        QPainterPath discPath;
        discPath.addEllipse(disc);
        p->setPen(Qt::NoPen);
        for (int i = 1; i <= 4; ++i) {
            QPainterPath ring;
            ring.addEllipse(circle(QPointF(c.x(), c.y() + 6), r + 2 * i));
            p->fillPath(ring.subtracted(discPath), QColor(0, 0, 0, 14));
        }
        p->fillPath(discPath, withAlpha(look.window, 110));

        QRadialGradient tint(QPointF(c.x(), c.y() + 0.45 * r), 1.15 * r);
        tint.setColorAt(0, withAlpha(colour, alphaOf(28 + 120 * t)));
        tint.setColorAt(1, withAlpha(colour, alphaOf(6 + 34 * t)));
        p->fillPath(discPath, tint);

        QLinearGradient sheen(QPointF(c.x(), c.y() - r), QPointF(c.x(), c.y() + r));
        sheen.setColorAt(0, withAlpha(gloss, look.hovered ? 50 : 36));
        sheen.setColorAt(0.5, withAlpha(gloss, 10));
        sheen.setColorAt(1, withAlpha(gloss, 20));
        p->fillPath(discPath, sheen);

        const QRectF specular(c.x() - 0.56 * r, c.y() - 0.9 * r, 1.12 * r, 0.56 * r);
        QLinearGradient spec(specular.topLeft(), specular.bottomLeft());
        spec.setColorAt(0, withAlpha(gloss, 78));
        spec.setColorAt(0.65, withAlpha(gloss, 8));
        spec.setColorAt(1, withAlpha(gloss, 0));
        p->setBrush(spec);
        p->drawEllipse(specular);

        QLinearGradient rim(c - QPointF(r, r), c + QPointF(r, r));
        rim.setColorAt(0, withAlpha(gloss, 210));
        rim.setColorAt(0.4, withAlpha(gloss, 40));
        rim.setColorAt(0.7, withAlpha(gloss, 22));
        rim.setColorAt(1, withAlpha(gloss, 130));
        p->setBrush(Qt::NoBrush);
        p->setPen(QPen(QBrush(rim), 1.6));
        p->drawEllipse(disc);

        QLinearGradient inner(QPointF(c.x(), c.y() - r), QPointF(c.x(), c.y() + r));
        inner.setColorAt(0, withAlpha(gloss, 50));
        inner.setColorAt(0.5, withAlpha(gloss, 0));
        inner.setColorAt(1, QColor(0, 0, 0, 64));
        p->setPen(QPen(QBrush(inner), 1.2));
        p->drawEllipse(circle(c, r - 2));
    }

    const QColor glyph =
        failed ? look.danger : mixColors(look.muted, look.green, std::min(1.0, 1.6 * t));
    QPen glyphPen(glyph, 4.35, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p->setPen(glyphPen);
    p->setBrush(Qt::NoBrush);
    p->drawLine(QPointF(c.x(), c.y() - 21.75), c);
    p->drawArc(circle(c, 58.0 / 3), 135 * 16, 270 * 16);

    if (look.focusRing) {
        QPen ring(withAlpha(look.green, 160), 1.5, Qt::DashLine);
        p->setPen(ring);
        p->drawEllipse(circle(c, 100));
    }

    p->restore();
}

} // namespace

QImage orbImage(const OrbLook &look)
{
    QImage image(static_cast<int>(std::ceil(look.size.width() * look.dpr)),
                 static_cast<int>(std::ceil(look.size.height() * look.dpr)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(look.dpr);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    paintOrb(&painter, QPointF(look.size.width() / 2.0, look.size.height() / 2.0), look);
    painter.end();
    return image;
}

ConnectButton::ConnectButton(QWidget *parent)
    : QAbstractButton(parent)
    , m_ticker(new QTimer(this))
    , m_levelAnimation(new QVariantAnimation(this))
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(u"Подключить или отключить VPN"_s);
    setFixedSize(kSide, kSide);
    m_ticker->setInterval(kRippleIntervalMs);
    connect(m_ticker, &QTimer::timeout, this, &ConnectButton::onTick);
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (app) {
        connect(app, &QGuiApplication::focusWindowChanged, this, &ConnectButton::updateTicker);
        connect(app, &QGuiApplication::applicationStateChanged, this, &ConnectButton::updateTicker);
    }
    m_levelAnimation->setDuration(420);
    m_levelAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_levelAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) {
                m_level = value.toReal();
                update();
            });
}

QSize ConnectButton::sizeHint() const
{
    return {kSide, kSide};
}

void ConnectButton::setState(int state)
{
    if (state == m_state)
        return;
    m_state = state;
    if (state == Connected) {
        m_connectedClock.start();
        m_ripplePhase = 0;
    }
    const qreal target = state == Connected ? 1.0 : state == Connecting ? 0.45 : 0.0;
    m_levelAnimation->stop();
    m_levelAnimation->setStartValue(m_level);
    m_levelAnimation->setEndValue(target);
    m_levelAnimation->start();
    updateTicker();
    update();
}

bool ConnectButton::isBusy() const
{
    return m_state == Connecting || m_state == Disconnecting;
}

qreal ConnectButton::orbLevel() const
{
    return m_state == Failed ? kFailedLevel : m_level;
}

bool ConnectButton::hitButton(const QPoint &pos) const
{
    const qreal dx = pos.x() - width() / 2.0;
    const qreal dy = pos.y() - height() / 2.0;
    return dx * dx + dy * dy <= kHitRadius * kHitRadius;
}

void ConnectButton::focusInEvent(QFocusEvent *event)
{
    m_keyboardFocus =
        event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void ConnectButton::focusOutEvent(QFocusEvent *event)
{
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
}

void ConnectButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ConnectButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ConnectButton::showEvent(QShowEvent *event)
{
    QAbstractButton::showEvent(event);
    updateTicker();
}

void ConnectButton::hideEvent(QHideEvent *event)
{
    QAbstractButton::hideEvent(event);
    updateTicker();
}

void ConnectButton::changeEvent(QEvent *event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        updateTicker();
}

void ConnectButton::onTick()
{
    if (m_state != Connected) {
        m_spinAngle = std::fmod(m_spinAngle + 4, 360.0);
    } else if (m_connectedClock.isValid() && m_connectedClock.elapsed() <= rippleWindowMs) {
        m_ripplePhase = std::fmod(m_ripplePhase + m_ticker->interval() / kRipplePeriodMs, 1.0);
    } else {
        m_ripplePhase = 0;
        updateTicker();
    }
    update();
}

void ConnectButton::updateTicker()
{
    const bool busy = isBusy();
    const QWidget *top = window();
    // A minimised window sends its children a spontaneous hide event but leaves them visible.
    const bool shown = isVisible() && top && !top->isMinimized();
    const bool attended = shown && top->isActiveWindow() &&
                          QGuiApplication::applicationState() == Qt::ApplicationActive;

    auto stop = [this, busy] {
        m_ticker->stop();
        m_ticker->setInterval(busy ? kBusyIntervalMs : kRippleIntervalMs);
    };
    auto stopRipple = [this] {
        if (m_state == Connected && m_ripplePhase != 0) {
            m_ripplePhase = 0;
            update();
        }
    };

    if (!shown) {
        stopRipple();
        stop();
    } else if (busy) {
        m_ticker->setInterval(kBusyIntervalMs);
        if (!m_ticker->isActive())
            m_ticker->start();
    } else if (m_state == Connected && attended && m_connectedClock.isValid() &&
               m_connectedClock.elapsed() <= rippleWindowMs) {
        m_ticker->setInterval(kRippleIntervalMs);
        if (!m_ticker->isActive())
            m_ticker->start();
    } else {
        stopRipple();
        stop();
    }
}

OrbLook ConnectButton::orbLook() const
{
    OrbLook look;
    look.state = m_state;
    look.level = orbLevel();
    look.hovered = m_hovered;
    look.pressed = isDown();
    look.focusRing = hasFocus() && m_keyboardFocus;
    look.black = isBlackTheme() == 1;
    look.glass = isLiquidGlass();
    look.size = size();
    look.dpr = devicePixelRatioF();
    look.green = GREEN;
    look.danger = DANGER;
    look.line2 = LINE2;
    look.muted = MUTED;
    look.window = WINDOW;
    look.gloss = glossColor();
    return look;
}

void ConnectButton::paintAhead()
{
    // Moving levels are never cached, and a cached picture needs no painting.
    const QString key = orbCacheKey();
    QPixmap cached;
    if (m_levelAnimation->state() == QAbstractAnimation::Running || m_ahead.valid() ||
        QPixmapCache::find(key, &cached))
        return;
    m_aheadKey = key;
    // The look is read here; the thread gets a copy and touches nothing of the button's.
    m_ahead = std::async(std::launch::async, [look = orbLook()] { return orbImage(look); });
}

QString ConnectButton::orbCacheKey() const
{
    const int level = qRound(orbLevel() * 200);
    return u"orb|%1|%2|%3|%4|%5|%6|%7|%8"_s.arg(m_state)
        .arg(level)
        .arg(m_hovered ? 1 : 0)
        .arg(isDown() ? 1 : 0)
        .arg(m_keyboardFocus && hasFocus() ? 1 : 0)
        .arg(QString::number(devicePixelRatioF(), 'f', 3))
        .arg(isBlackTheme())
        .arg(isLiquidGlass() ? 1 : 0);
}

void ConnectButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(width() / 2.0, height() / 2.0);
    const bool failed = m_state == Failed;
    const QColor colour = failed ? DANGER : GREEN;

    // Intermediate levels of the animation are painted directly, so they never fill the cache.
    if (m_levelAnimation->state() == QAbstractAnimation::Running) {
        paintOrb(&p, c, orbLook());
    } else {
        const QString key = orbCacheKey();
        QPixmap orb;
        if (!QPixmapCache::find(key, &orb)) {
            const qreal dpr = devicePixelRatioF();
            if (m_ahead.valid() && m_aheadKey == key) {
                orb = QPixmap::fromImage(m_ahead.get());
            } else {
                orb = QPixmap(static_cast<int>(std::ceil(width() * dpr)),
                              static_cast<int>(std::ceil(height() * dpr)));
                orb.setDevicePixelRatio(dpr);
                orb.fill(Qt::transparent);
                QPainter op(&orb);
                op.setRenderHint(QPainter::Antialiasing);
                paintOrb(&op, c, orbLook());
            }
            QPixmapCache::insert(key, orb);
        }
        p.drawPixmap(0, 0, orb);
    }
    // A picture painted ahead for a look the button no longer has is let go once it is done.
    if (m_ahead.valid() && m_ahead.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        m_ahead = {};

    if (m_state == Connected && m_ripplePhase > 0) {
        const qreal m = kHitRadius + 22 * m_ripplePhase;
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(withAlpha(GREEN, alphaOf((1 - m_ripplePhase) * 110)), 1.6));
        p.drawEllipse(circle(c, m));
    }

    if (isBusy()) {
        QConicalGradient comet(c, -m_spinAngle);
        comet.setColorAt(0, colour);
        comet.setColorAt(0.35, withAlpha(colour, 0));
        comet.setColorAt(1, withAlpha(colour, 0));
        QPen pen(QBrush(comet), 3);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(circle(c, kHitRadius));
    }
}

} // namespace zorta::ui
