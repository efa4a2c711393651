#include "ui/switch.h"

#include "ui/painting.h"
#include "ui/theme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QVariantAnimation>

namespace zorta::ui {

Switch::Switch(QWidget *parent)
    : QAbstractButton(parent)
    , m_animation(new QVariantAnimation(this))
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(44, 26);
    m_animation->setDuration(140);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_position = value.toReal();
        update();
    });
}

QSize Switch::sizeHint() const
{
    return {44, 26};
}

void Switch::checkStateSet()
{
    QAbstractButton::checkStateSet();
    moveKnob();
}

void Switch::nextCheckState()
{
    QAbstractButton::nextCheckState();
    moveKnob();
}

// A hidden switch has nothing to animate: it shows the new state at once when it appears.
void Switch::moveKnob()
{
    m_animation->stop();
    const qreal target = isChecked() ? 1 : 0;
    if (isVisible()) {
        m_animation->setStartValue(m_position);
        m_animation->setEndValue(target);
        m_animation->start();
    } else {
        m_position = target;
        update();
    }
}

void Switch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(1, 2, width() - 2, height() - 4);
    const qreal pos = m_position;
    const qreal centreY = track.y() + 0.5 * track.height();
    const qreal trackRadius = 0.5 * track.height();

    if (isLiquidGlass()) {
        const QColor on = isBlackTheme() == 1 ? QColor(255, 255, 255, 96) : withAlpha(GREEN, 200);
        p.setPen(Qt::NoPen);
        p.setBrush(mixColors(QColor(255, 255, 255, 24), on, pos));
        p.drawRoundedRect(track, trackRadius, trackRadius);
        if (hasFocus()) {
            p.setPen(QPen(GREEN, 1.6));
        } else {
            QLinearGradient edge(track.topLeft(), track.bottomLeft());
            edge.setColorAt(0, QColor(0, 0, 0, 80));
            edge.setColorAt(1, withAlpha(glossColor(), 80));
            p.setPen(QPen(QBrush(edge), 1));
        }
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(track, trackRadius, trackRadius);

        const qreal k = trackRadius - 2.5;
        const qreal x = track.x() + 2.5 + k + (track.width() - 2 * (k + 2.5)) * pos;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 60));
        p.drawEllipse(QPointF(x, centreY + 1.2), k + 0.6, k + 0.6);
        if (isEnabled()) {
            QRadialGradient knob(QPointF(x - 0.3 * k, centreY - 0.45 * k), 1.7 * k);
            knob.setColorAt(0, Qt::white);
            knob.setColorAt(1, QColor(206, 212, 216));
            p.setBrush(knob);
        } else {
            p.setBrush(FAINT);
        }
        p.drawEllipse(QPointF(x, centreY), k, k);
        return;
    }

    p.setPen(hasFocus() ? QPen(GREEN, 1.6) : QPen(mixColors(LINE2, GREEN, pos), 1));
    p.setBrush(mixColors(RAISED, withAlpha(GREEN, 60), pos));
    p.drawRoundedRect(track, trackRadius, trackRadius);
    const qreal k = trackRadius - 3.5;
    const qreal x = track.x() + 3.5 + k + (track.width() - 2 * (k + 3.5)) * pos;
    p.setPen(Qt::NoPen);
    p.setBrush(isEnabled() ? mixColors(MUTED, GREEN, pos) : FAINT);
    p.drawEllipse(QPointF(x, centreY), k, k);
}

} // namespace zorta::ui
