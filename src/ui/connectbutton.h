#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QElapsedTimer>
#include <QImage>

#include <future>

class QTimer;
class QVariantAnimation;

namespace zorta::ui {

// Everything the orb's picture depends on: the button's state and size, and the palette's colours.
struct OrbLook
{
    int state = 0;
    qreal level = 0; // the orb's level (0.35 when failed)
    bool hovered = false;
    bool pressed = false;
    bool focusRing = false;
    bool black = false;
    bool glass = false;
    QSize size;
    qreal dpr = 1.0;
    QColor green, danger, line2, muted, window, gloss;
};

// The orb of look painted into an image of the button's size in device pixels; any thread.
QImage orbImage(const OrbLook &look);

// The large round connect/disconnect button of the home page: a glowing orb with a power glyph
// whose brightness follows the connection state, a turning comet arc while a connection is set
// up or torn down, and a ripple in the first seconds after it comes up. The orb is cached as a
// pixmap per look; only the ripple and the arc are painted on every frame, and the frame timer
// runs only while something moves in a window the user can see.
class ConnectButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit ConnectButton(QWidget *parent = nullptr);

    // A connection state of the controller (0 disconnected ... 4 failed); the same state again
    // changes nothing.
    void setState(int state);

    int state() const { return m_state; }
    qreal level() const { return m_level; }
    qreal spinAngle() const { return m_spinAngle; }
    qreal ripplePhase() const { return m_ripplePhase; }
    bool keyboardFocus() const { return m_keyboardFocus; }
    const QTimer *ticker() const { return m_ticker; }
    const QVariantAnimation *levelAnimation() const { return m_levelAnimation; }
    // The pixmap-cache key of the orb as it looks now.
    QString orbCacheKey() const;
    // The orb's look now (GUI thread).
    OrbLook orbLook() const;
    // Begins painting the orb as it looks now on a thread of its own, so that the first paint of
    // a window being built finds it ready; taken by the first paint that needs that picture.
    void paintAhead();
    // A picture painted ahead is waiting to be taken.
    bool hasPictureAhead() const { return m_ahead.valid(); }

    QSize sizeHint() const override;

    // How long the ripple repeats after a connection comes up; tests shorten it.
    int rippleWindowMs = 10000;

protected:
    bool hitButton(const QPoint &pos) const override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void onTick();
    void updateTicker();
    bool isBusy() const;
    qreal orbLevel() const;

    int m_state = 0;
    QElapsedTimer m_connectedClock;
    QTimer *m_ticker = nullptr;
    QVariantAnimation *m_levelAnimation = nullptr;
    qreal m_spinAngle = 0;
    qreal m_ripplePhase = 0;
    qreal m_level = 0;
    bool m_hovered = false;
    bool m_keyboardFocus = false;
    std::future<QImage> m_ahead;
    QString m_aheadKey;
};

} // namespace zorta::ui
