// The connect button: its click circle, the state it keeps, when its frame timer runs, and what
// its orb looks like (cache keys and pixels).

#include "app/appcontroller.h"
#include "ui/connectbutton.h"
#include "ui/painting.h"
#include "ui/theme.h"

#include <QApplication>
#include <QPixmapCache>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;
using namespace zorta;
using namespace zorta::ui;

namespace {

constexpr int kCentre = 116;

// A window holding the button, shown and active.
struct Rig
{
    QWidget window;
    ConnectButton *button;

    Rig()
        : button(new ConnectButton(&window))
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(button);
        window.show();
        QApplication::setActiveWindow(&window);
    }

    bool active() { return QTest::qWaitForWindowActive(&window); }
};

void settle(ConnectButton *button)
{
    QTRY_COMPARE(button->levelAnimation()->state(), QAbstractAnimation::Stopped);
}

bool near(const QColor &a, const QColor &b, int tolerance = 2)
{
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance &&
           std::abs(a.alpha() - b.alpha()) <= tolerance;
}

QString describe(const QColor &c)
{
    return u"%1,%2,%3,%4"_s.arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

} // namespace

class TestConnectButton : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        selectPalette(0, false);
        QPixmapCache::clear();
    }

    void construction()
    {
        ConnectButton button;
        QCOMPARE(button.size(), QSize(232, 232));
        QCOMPARE(button.sizeHint(), QSize(232, 232));
        QCOMPARE(button.focusPolicy(), Qt::TabFocus);
        QCOMPARE(button.cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(button.accessibleName(), u"Подключить или отключить VPN"_s);
        QCOMPARE(button.state(), 0);
        QCOMPARE(button.level(), 0.0);
        QVERIFY(!button.ticker()->isActive());
    }

    void clickCircle_data()
    {
        QTest::addColumn<QPoint>("offset");
        QTest::addColumn<bool>("counts");
        QTest::addRow("centre") << QPoint(0, 0) << true;
        QTest::addRow("92 px right") << QPoint(92, 0) << true;
        QTest::addRow("93 px right") << QPoint(93, 0) << false;
        QTest::addRow("92 px up") << QPoint(0, -92) << true;
        QTest::addRow("93 px up") << QPoint(0, -93) << false;
        QTest::addRow("92 px left") << QPoint(-92, 0) << true;
        QTest::addRow("93 px down") << QPoint(0, 93) << false;
        // 65² + 65² = 8450 ≤ 92² = 8464 < 66² + 65² = 8581.
        QTest::addRow("diagonal inside") << QPoint(65, 65) << true;
        QTest::addRow("diagonal outside") << QPoint(66, -65) << false;
        QTest::addRow("corner") << QPoint(-115, -115) << false;
    }

    void clickCircle()
    {
        QFETCH(QPoint, offset);
        QFETCH(bool, counts);
        ConnectButton button;
        QSignalSpy spy(&button, &QAbstractButton::clicked);
        QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(kCentre, kCentre) + offset);
        QCOMPARE(spy.count(), counts ? 1 : 0);
        QTest::mouseClick(&button, Qt::RightButton, {}, QPoint(kCentre, kCentre) + offset);
        QCOMPARE(spy.count(), counts ? 1 : 0);
    }

    void spaceClicks()
    {
        Rig rig;
        QVERIFY(rig.active());
        rig.button->setFocus(Qt::TabFocusReason);
        QSignalSpy spy(rig.button, &QAbstractButton::clicked);
        QTest::keyClick(rig.button, Qt::Key_Space);
        QCOMPARE(spy.count(), 1);
    }

    void levelFollowsState_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<qreal>("level");
        QTest::addRow("connecting") << 1 << 0.45;
        QTest::addRow("connected") << 2 << 1.0;
        QTest::addRow("disconnecting") << 3 << 0.0;
        QTest::addRow("failed") << 4 << 0.0;
    }

    void levelFollowsState()
    {
        QFETCH(int, state);
        QFETCH(qreal, level);
        ConnectButton button;
        button.setState(Connected);
        settle(&button);
        button.setState(state);
        QCOMPARE(button.state(), state);
        settle(&button);
        QVERIFY2(qFuzzyCompare(1 + button.level(), 1 + level),
                 qPrintable(QString::number(button.level())));
    }

    // The same state again neither restarts the level animation nor the connection clock (which
    // would put the ripple back to its start).
    void sameStateChangesNothing()
    {
        ConnectButton button;
        button.setState(Connecting);
        settle(&button);
        const qreal level = button.level();
        button.setState(Connecting);
        QCOMPARE(button.levelAnimation()->state(), QAbstractAnimation::Stopped);
        QCOMPARE(button.level(), level);

        Rig rig;
        QVERIFY(rig.active());
        rig.button->setState(Connected);
        QTRY_VERIFY(rig.button->ripplePhase() > 0);
        settle(rig.button);
        const qreal phase = rig.button->ripplePhase();
        rig.button->setState(Connected);
        QCOMPARE(rig.button->levelAnimation()->state(), QAbstractAnimation::Stopped);
        QCOMPARE(rig.button->ripplePhase(), phase);
    }

    void busyTurnsTheComet_data()
    {
        QTest::addColumn<int>("state");
        QTest::addRow("connecting") << 1;
        QTest::addRow("disconnecting") << 3;
    }

    // While busy the arc turns in any shown window, attended or not; minimising stops it and
    // restoring starts it again; hiding stops it.
    void busyTurnsTheComet()
    {
        QFETCH(int, state);
        Rig rig;
        QWidget other;
        other.show();
        QApplication::setActiveWindow(&other);
        QVERIFY(QTest::qWaitForWindowActive(&other));
        ConnectButton *button = rig.button;
        button->setState(state);
        QVERIFY(button->ticker()->isActive());
        QCOMPARE(button->ticker()->interval(), 16);
        const qreal start = button->spinAngle();
        QTRY_VERIFY(button->spinAngle() != start);

        rig.window.showMinimized();
        QTRY_VERIFY(!button->ticker()->isActive());
        QCOMPARE(button->ticker()->interval(), 16);
        const qreal stopped = button->spinAngle();
        QTest::qWait(50);
        QCOMPARE(button->spinAngle(), stopped);

        rig.window.showNormal();
        QTRY_VERIFY(button->ticker()->isActive());

        rig.window.hide();
        QVERIFY(!button->ticker()->isActive());
        rig.window.show();
        QVERIFY(button->ticker()->isActive());
    }

    // 4° a frame, kept within [0, 360) across the full turn.
    void spinWraps()
    {
        Rig rig;
        QList<qreal> angles;
        connect(rig.button->ticker(), &QTimer::timeout, this,
                [&] { angles.append(rig.button->spinAngle()); });
        rig.button->setState(Connecting);
        QTRY_VERIFY_WITH_TIMEOUT(angles.size() > 95, 20000);
        bool wrapped = false;
        for (qsizetype i = 1; i < angles.size(); ++i) {
            QVERIFY(angles[i] >= 0 && angles[i] < 360);
            QCOMPARE(std::fmod(angles[i] - angles[i - 1] + 360, 360.0), 4.0);
            wrapped = wrapped || angles[i] < angles[i - 1];
        }
        QVERIFY(wrapped);
    }

    // The ripple runs only in the first seconds of a connection and only in the active window.
    void rippleWhileAttended()
    {
        Rig rig;
        QVERIFY(rig.active());
        ConnectButton *button = rig.button;
        button->rippleWindowMs = 400;
        button->setState(Connected);
        QVERIFY(button->ticker()->isActive());
        QCOMPARE(button->ticker()->interval(), 66);
        QTRY_VERIFY(button->ripplePhase() > 0);
        QTRY_VERIFY(!button->ticker()->isActive());
        QCOMPARE(button->ripplePhase(), 0.0);
        QCOMPARE(button->ticker()->interval(), 66);

        // A new connection starts the ripple again; another window taking over stops it at once.
        button->rippleWindowMs = 60000;
        button->setState(Disconnected);
        QVERIFY(!button->ticker()->isActive());
        button->setState(Connected);
        QVERIFY(button->ticker()->isActive());
        QTRY_VERIFY(button->ripplePhase() > 0);
        QWidget other;
        other.show();
        QApplication::setActiveWindow(&other);
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QTRY_VERIFY(!button->ticker()->isActive());
        QCOMPARE(button->ripplePhase(), 0.0);

        // Coming back within the window of the ripple starts it again.
        QApplication::setActiveWindow(&rig.window);
        QVERIFY(rig.active());
        QTRY_VERIFY(button->ticker()->isActive());
    }

    void connectedInInactiveWindowStaysStill()
    {
        Rig rig;
        QWidget other;
        other.show();
        QApplication::setActiveWindow(&other);
        QVERIFY(QTest::qWaitForWindowActive(&other));
        rig.button->setState(Connected);
        QVERIFY(!rig.button->ticker()->isActive());
        QCOMPARE(rig.button->ripplePhase(), 0.0);
    }

    void hiddenButtonNeverTicks()
    {
        ConnectButton button;
        button.setState(Connecting);
        QVERIFY(!button.ticker()->isActive());
        QCOMPARE(button.ticker()->interval(), 16);
        button.setState(Disconnected);
        QCOMPARE(button.ticker()->interval(), 66);
    }

    // A settled orb is cached under a key holding every input of its look; while the level moves
    // it is painted directly and nothing is cached.
    void orbCache()
    {
        ConnectButton button;
        button.grab();
        QCOMPARE(button.orbCacheKey(), u"orb|0|0|0|0|0|1.000|0|0"_s);
        QPixmap cached;
        QVERIFY(QPixmapCache::find(button.orbCacheKey(), &cached));
        QCOMPARE(cached.size(), QSize(232, 232));

        button.setState(Connecting);
        QCOMPARE(button.levelAnimation()->state(), QAbstractAnimation::Running);
        button.grab();
        QVERIFY(!QPixmapCache::find(button.orbCacheKey(), &cached));
        settle(&button);
        QCOMPARE(button.orbCacheKey(), u"orb|1|90|0|0|0|1.000|0|0"_s);
        button.grab();
        QVERIFY(QPixmapCache::find(button.orbCacheKey(), &cached));

        selectPalette(1, true);
        QCOMPARE(button.orbCacheKey(), u"orb|1|90|0|0|0|1.000|1|1"_s);
        QVERIFY(!QPixmapCache::find(button.orbCacheKey(), &cached));
        button.grab();
        QVERIFY(QPixmapCache::find(button.orbCacheKey(), &cached));

        QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(kCentre, kCentre));
        QCOMPARE(button.orbCacheKey(), u"orb|1|90|0|1|0|1.000|1|1"_s);
        QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(kCentre, kCentre));
    }

    // Focus from Tab draws the dashed ring; focus from a mouse click or code does not.
    void focusRingOnlyFromTab()
    {
        Rig rig;
        QVERIFY(rig.active());
        ConnectButton *button = rig.button;
        const QPoint ring(kCentre + 100, kCentre);
        button->setFocus(Qt::MouseFocusReason);
        QVERIFY(button->hasFocus());
        QVERIFY(!button->keyboardFocus());
        QCOMPARE(button->orbCacheKey(), u"orb|0|0|0|0|0|1.000|0|0"_s);
        const QColor plain = button->grab().toImage().pixelColor(ring);

        button->clearFocus();
        button->setFocus(Qt::TabFocusReason);
        QVERIFY(button->keyboardFocus());
        QCOMPARE(button->orbCacheKey(), u"orb|0|0|0|0|1|1.000|0|0"_s);
        const QColor focused = button->grab().toImage().pixelColor(ring);
        // The dash starts at 3 o'clock: GREEN at alpha 160 over what was there, three quarters
        // of the pixel covered by the 1.5 px pen, so every channel moves 35 to 70 % of the way.
        const QString seen = describe(plain) + u" -> "_s + describe(focused);
        for (auto channel : {&QColor::red, &QColor::green, &QColor::blue}) {
            const int span = (GREEN.*channel)() - (plain.*channel)();
            if (std::abs(span) < 30)
                continue;
            const qreal moved = qreal((focused.*channel)() - (plain.*channel)()) / span;
            QVERIFY2(moved > 0.35 && moved < 0.7, qPrintable(seen));
        }

        button->clearFocus();
        QVERIFY(!button->keyboardFocus());
        button->setFocus(Qt::BacktabFocusReason);
        QVERIFY(button->keyboardFocus());
        button->setFocus(Qt::OtherFocusReason); // already focused: no new focus-in
        button->clearFocus();
        button->setFocus(Qt::OtherFocusReason);
        QVERIFY(!button->keyboardFocus());
    }

    // Failed draws a dimmed red orb (level 0.35) even while the level is still on its way.
    void failedOrbIsRed()
    {
        ConnectButton button;
        button.setState(Connected);
        settle(&button);
        button.setState(Failed);
        QCOMPARE(button.levelAnimation()->state(), QAbstractAnimation::Running);
        QCOMPARE(button.orbCacheKey(), u"orb|4|70|0|0|0|1.000|0|0"_s);
        const QImage moving = button.grab().toImage();
        settle(&button);
        button.grab();
        QPixmap cached;
        QVERIFY(QPixmapCache::find(button.orbCacheKey(), &cached));
        const QImage settled = cached.toImage();

        // Green theme body at level 0.35 at the gradient's centre, 26 px above the middle.
        const QColor body = mixColors(QColor(23, 43, 33), QColor(20, 86, 57), 0.35);
        for (const QImage &image : {moving, settled}) {
            const QColor glyph = image.pixelColor(kCentre, kCentre - 10);
            QVERIFY2(near(glyph, DANGER), qPrintable(describe(glyph)));
            const QColor top = image.pixelColor(kCentre, kCentre - 26);
            QVERIFY2(near(top, body), qPrintable(describe(top)));
        }
    }

    void glyphAndBodyFollowLevel_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<int>("state");
        QTest::addColumn<QColor>("body");
        QTest::addRow("green, off") << 0 << 0 << QColor(23, 43, 33);
        QTest::addRow("green, connected") << 0 << 2 << QColor(20, 86, 57);
        QTest::addRow("black, off") << 1 << 0 << QColor(36, 36, 36);
        QTest::addRow("black, connected") << 1 << 2 << QColor(86, 86, 86);
    }

    void glyphAndBodyFollowLevel()
    {
        QFETCH(int, theme);
        QFETCH(int, state);
        QFETCH(QColor, body);
        selectPalette(theme, false);
        ConnectButton button;
        button.setState(state);
        settle(&button);
        const QImage image = button.grab().toImage();
        const QColor top = image.pixelColor(kCentre, kCentre - 26);
        QVERIFY2(near(top, body), qPrintable(describe(top)));
        const QColor glyph = image.pixelColor(kCentre, kCentre - 10);
        const QColor expected = state == Connected ? GREEN : MUTED;
        QVERIFY2(near(glyph, expected), qPrintable(describe(glyph)));
    }

    void orbPaintedAheadIsTheOrbPaintedHere_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<bool>("liquid");
        QTest::addColumn<int>("state");
        QTest::addRow("green, off") << 0 << false << 0;
        QTest::addRow("green glass, off") << 0 << true << 0;
        QTest::addRow("black glass, connected") << 1 << true << 2;
        QTest::addRow("black, failed") << 1 << false << 4;
    }

    // The orb painted on a thread while a window is built is, pixel for pixel, the one the first
    // paint would have painted, and that paint takes it instead of painting.
    void orbPaintedAheadIsTheOrbPaintedHere()
    {
        QFETCH(int, theme);
        QFETCH(bool, liquid);
        QFETCH(int, state);
        selectPalette(theme, liquid);
        ConnectButton button;
        button.setState(state);
        settle(&button);
        const QImage here = button.grab().toImage();
        QPixmap painted;
        QVERIFY(QPixmapCache::find(button.orbCacheKey(), &painted));
        QPixmapCache::clear();

        button.paintAhead();
        QVERIFY(button.hasPictureAhead());
        QCOMPARE(button.grab().toImage(), here);
        QVERIFY(!button.hasPictureAhead());
        QPixmap taken;
        QVERIFY(QPixmapCache::find(button.orbCacheKey(), &taken));
        QCOMPARE(taken.devicePixelRatio(), painted.devicePixelRatio());
        QCOMPARE(taken.toImage(), painted.toImage());

        // Cached already: nothing to paint ahead.
        button.paintAhead();
        QVERIFY(!button.hasPictureAhead());
    }

    // A picture painted ahead for a look the button has left (another palette by the first paint)
    // is not used, and let go.
    void orbPaintedAheadForAnotherLookIsLeft()
    {
        selectPalette(0, true);
        ConnectButton button;
        button.paintAhead();
        QVERIFY(button.hasPictureAhead());
        selectPalette(1, false);
        const QImage first = button.grab().toImage();
        const QColor top = first.pixelColor(kCentre, kCentre - 26);
        QVERIFY2(near(top, QColor(36, 36, 36)), qPrintable(describe(top)));
        // Let go by a paint once its thread is done.
        QTRY_VERIFY((button.grab(), !button.hasPictureAhead()));
        QPixmapCache::clear();
        QCOMPARE(button.grab().toImage(), first);
    }
};

QTEST_MAIN(TestConnectButton)
#include "tst_connectbutton.moc"
