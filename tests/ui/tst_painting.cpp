// Painting and latency helpers: thresholds, flag splitting, glass panel cache, plates.

#include "ui/card.h"
#include "ui/fonts.h"
#include "ui/icons.h"
#include "ui/navbar.h"
#include "ui/painting.h"
#include "ui/segmented.h"
#include "ui/theme.h"

#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QTest>

#include <memory>

using namespace zorta::ui;

namespace {

QImage transparentImage(int w, int h, qreal dpr = 1.0)
{
    QImage image(int(w * dpr), int(h * dpr), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    return image;
}

// A widget that paints glass panels: 0 a card with a shadow, 1 a two-way switch (its body and the
// tinted selection), 2 the navigation bar (its bar and the current item).
std::unique_ptr<QWidget> glassWidget(int kind)
{
    std::unique_ptr<QWidget> widget;
    if (kind == 0)
        widget = std::make_unique<Card>(nullptr, true);
    else if (kind == 1)
        widget = std::make_unique<Segmented>(QStringList{QStringLiteral("A"), QStringLiteral("B")});
    else
        widget = std::make_unique<NavBar>(
            QList<QPair<QString, QString>>{{QStringLiteral("power"), QStringLiteral("A")},
                                           {QStringLiteral("logs"), QStringLiteral("B")}});
    widget->resize(301, kind == 2 ? 80 : 57);
    return widget;
}

bool cached(const QString &key)
{
    QPixmap pixmap;
    return QPixmapCache::find(key, &pixmap);
}

} // namespace

class TestPainting : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        selectPalette(0, false);
        QPixmapCache::clear();
    }

    void latencyColourAndText_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("text");
        QTest::addRow("0") << 0 << "OKGREEN" << QString::fromUtf8("0 мс");
        QTest::addRow("149") << 149 << "OKGREEN" << QString::fromUtf8("149 мс");
        QTest::addRow("299") << 299 << "OKGREEN" << QString::fromUtf8("299 мс");
        QTest::addRow("300") << 300 << "AMBER" << QString::fromUtf8("300 мс");
        QTest::addRow("699") << 699 << "AMBER" << QString::fromUtf8("699 мс");
        QTest::addRow("700") << 700 << "DANGER" << QString::fromUtf8("700 мс");
        QTest::addRow("none") << -1 << "FAINT" << QString();
        QTest::addRow("measuring") << -2 << "FAINT" << QString::fromUtf8("проверка");
        QTest::addRow("failed") << -3 << "DANGER" << QString::fromUtf8("нет ответа");
        QTest::addRow("other negative") << -7 << "FAINT" << QString();
    }

    void latencyColourAndText()
    {
        QFETCH(int, ms);
        QFETCH(QString, slot);
        QFETCH(QString, text);
        const QHash<QString, QColor> slots = {
            {"OKGREEN", OKGREEN}, {"AMBER", AMBER}, {"DANGER", DANGER}, {"FAINT", FAINT}};
        QCOMPARE(latencyColor(ms), slots.value(slot));
        QCOMPARE(latencyText(ms), text);
    }

    void signalBars_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<int>("lit");
        QTest::addRow("149") << 149 << 4;
        QTest::addRow("150") << 150 << 3;
        QTest::addRow("299") << 299 << 3;
        QTest::addRow("300") << 300 << 2;
        QTest::addRow("599") << 599 << 2;
        QTest::addRow("600") << 600 << 1;
        QTest::addRow("700") << 700 << 1;
        QTest::addRow("none") << -1 << 0;
        QTest::addRow("failed") << -3 << 0;
    }

    // Each bar's middle is the lit colour or the faint unlit one; heights 4, 7, 10 and 13 px.
    void signalBars()
    {
        QFETCH(int, ms);
        QFETCH(int, lit);
        QImage image = transparentImage(24, 20);
        QPainter p(&image);
        drawSignalBars(&p, QPointF(2, 18), ms);
        p.end();
        const QColor litColour = latencyColor(ms);
        for (int i = 0; i < 4; ++i) {
            const QColor middle = QColor::fromRgba(image.pixel(2 + 5 * i + 1, 17));
            if (i < lit) {
                QCOMPARE(middle.rgb(), litColour.rgb());
                QCOMPARE(middle.alpha(), 255);
            } else {
                QVERIFY2(qAbs(middle.alpha() - 50) <= 2,
                         qPrintable(QString::number(middle.alpha())));
            }
            const int top = 18 - (4 + 3 * i);
            QVERIFY(qAlpha(image.pixel(2 + 5 * i + 1, top + 1)) > 0);
            QCOMPARE(qAlpha(image.pixel(2 + 5 * i + 1, top - 1)), 0);
        }
        // 2 px gaps between the 3 px bars.
        QCOMPARE(qAlpha(image.pixel(2 + 3 + 1, 17)), 0);
    }

    void mixColoursPerComponent()
    {
        const QColor mixed = mixColors(QColor(0, 0, 0, 0), QColor(255, 255, 255, 255), 0.25);
        QVERIFY(qAbs(mixed.redF() - 0.25) < 1e-3);
        QVERIFY(qAbs(mixed.alphaF() - 0.25) < 1e-3);
        QCOMPARE(mixColors(GREEN, RAISED, 0), GREEN);
        QCOMPARE(mixColors(GREEN, RAISED, 1).rgba(), RAISED.rgba());
    }

    void splitFlag_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("rest");
        QTest::addRow("spaces, flag, city")
            << QString::fromUtf8("  \U0001F1F3\U0001F1F1 Amsterdam ") << "NL"
            << "Amsterdam";
        QTest::addRow("plain name") << " Amsterdam "
                                    << ""
                                    << " Amsterdam ";
        QTest::addRow("one indicator and a letter")
            << QString::fromUtf8("\U0001F1F3L Amsterdam") << ""
            << QString::fromUtf8("\U0001F1F3L Amsterdam");
        QTest::addRow("one indicator alone")
            << QString::fromUtf8("\U0001F1F3") << "" << QString::fromUtf8("\U0001F1F3");
        QTest::addRow("empty") << ""
                               << ""
                               << "";
        QTest::addRow("only the flag") << QString::fromUtf8("\U0001F1E9\U0001F1EA") << "DE"
                                       << "";
        QTest::addRow("first and last letter") << QString::fromUtf8("\U0001F1E6\U0001F1FFx") << "AZ"
                                               << "x";
        QTest::addRow("other white space")
            << QString::fromUtf8("\t\u00a0\u0085\u2003\U0001F1EB\U0001F1F7\nParis") << "FR"
            << "Paris";
        QTest::addRow("two flags")
            << QString::fromUtf8("\U0001F1F3\U0001F1F1\U0001F1E9\U0001F1EA x") << "NL"
            << QString::fromUtf8("\U0001F1E9\U0001F1EA x");
        // A flag after the name is drawn like a leading one: no box stays in the text.
        QTest::addRow("flag at the end") << QString::fromUtf8("Германия \U0001F1E9\U0001F1EA")
                                         << "DE" << QString::fromUtf8("Германия");
        QTest::addRow("flag between two parts")
            << QString::fromUtf8("Франкфурт\t\U0001F1E9\U0001F1EA  #2 ") << "DE"
            << QString::fromUtf8("Франкфурт #2");
        QTest::addRow("lone indicator before a later flag")
            << QString::fromUtf8("\U0001F1F3 Берлин \U0001F1E9\U0001F1EA") << "DE"
            << QString::fromUtf8("\U0001F1F3 Берлин");
        QTest::addRow("indicators pair from the start of a run")
            << QString::fromUtf8("x\U0001F1F3\U0001F1E9\U0001F1EA") << "ND"
            << QString::fromUtf8("x \U0001F1EA");
        QTest::addRow("a lone surrogate") << QString(QChar(0xD83C)) + "x"
                                          << "" << QString(QChar(0xD83C)) + "x";
    }

    void splitFlag()
    {
        QFETCH(QString, name);
        QFETCH(QString, code);
        QFETCH(QString, rest);
        QString gotRest = "unset";
        QCOMPARE(zorta::ui::splitFlag(name, &gotRest), code);
        QCOMPARE(gotRest, rest);
        QCOMPARE(zorta::ui::splitFlag(name), code);
    }

    void badgeWidth()
    {
        QImage image = transparentImage(120, 20);
        QPainter p(&image);
        const qreal w = drawBadge(&p, QPointF(4, 1), "VLESS", GREEN);
        QCOMPARE(w, 12 + QFontMetricsF(uiFont(10, 600)).horizontalAdvance("VLESS"));
        QCOMPARE(p.font().pixelSize(), 10);
        p.end();
        // Outline at alpha 70, fill at alpha 22.
        QVERIFY(qAbs(qAlpha(image.pixel(4, 9)) - 70) <= 6);
        QVERIFY(qAbs(qAlpha(image.pixel(7, 4)) - 22) <= 3);
        QCOMPARE(qAlpha(image.pixel(4 + int(w) + 1, 9)), 0);
    }

    void glassKey_data()
    {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QColor>("tint");
        QTest::addColumn<bool>("shadow");
        QTest::addColumn<qreal>("dpr");
        QTest::addColumn<int>("theme");
        QTest::addColumn<QString>("key");
        QTest::addRow("plain") << QRectF(10, 20, 100, 40) << QColor() << false << 1.0 << 0
                               << "glass|100.00x40.00|2.00,2.00|12.00|0.00|0|0|1.000|0";
        QTest::addRow("fraction") << QRectF(10.25, 20.5, 100, 40) << QColor() << false << 1.0 << 0
                                  << "glass|100.00x40.00|2.25,2.50|12.00|0.00|0|0|1.000|0";
        QTest::addRow("shadow") << QRectF(10, 20, 100, 40) << QColor() << true << 1.0 << 0
                                << "glass|100.00x40.00|12.00,12.00|12.00|0.00|0|1|1.000|0";
        QTest::addRow("tint") << QRectF(10, 20, 100, 40) << QColor(0x43ee98) << false << 1.0 << 0
                              << "glass|100.00x40.00|2.00,2.00|12.00|0.00|4282642072|0|1.000|0";
        QTest::addRow("black") << QRectF(10, 20, 100, 40) << QColor() << false << 1.0 << 1
                               << "glass|100.00x40.00|2.00,2.00|12.00|0.00|0|0|1.000|1";
        QTest::addRow("ratio 2") << QRectF(10, 20, 100, 40) << QColor() << false << 2.0 << 0
                                 << "glass|100.00x40.00|2.00,2.00|12.00|0.00|0|0|2.000|0";
    }

    void glassKey()
    {
        QFETCH(QRectF, rect);
        QFETCH(QColor, tint);
        QFETCH(bool, shadow);
        QFETCH(qreal, dpr);
        QFETCH(int, theme);
        QFETCH(QString, key);
        selectPalette(theme, true);
        QImage image = transparentImage(200, 100, dpr);
        QPainter p(&image);
        paintGlassPanel(&p, rect, tint, shadow, 12, 0);
        p.end();
        QVERIFY(cached(key));
        QPixmap pixmap;
        QPixmapCache::find(key, &pixmap);
        const qreal m = shadow ? 12 : 2;
        const qreal ox = rect.x() - std::floor(rect.x()) + m;
        QCOMPARE(pixmap.width(), int(std::ceil((std::ceil(ox + rect.width()) + m) * dpr)));
        QCOMPARE(pixmap.devicePixelRatio(), dpr);
        // The panel itself shows on the target.
        QVERIFY(qAlpha(image.pixel(int((rect.x() + 50) * dpr), int((rect.y() + 20) * dpr))) > 0);
    }

    // A second panel with the same key is blitted from the cache: a marker put under that key
    // shows up on the target.
    void glassCacheHit()
    {
        selectPalette(0, true);
        const QString key = "glass|40.00x20.00|2.00,2.00|6.00|1.00|0|0|1.000|0";
        QPixmap marker(44, 24);
        marker.fill(Qt::red);
        QPixmapCache::insert(key, marker);
        QImage image = transparentImage(80, 40);
        QPainter p(&image);
        paintGlassPanel(&p, QRectF(5, 5, 40, 20), QColor(), false, 6, 1);
        p.end();
        QCOMPARE(image.pixel(3, 3), qRgb(255, 0, 0));
        QCOMPARE(image.pixel(20, 15), qRgb(255, 0, 0));
    }

    void glassBypassesCache_data()
    {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<qreal>("scale");
        QTest::addRow("scaled painter") << QRectF(10, 10, 60, 30) << 2.0;
        QTest::addRow("half a pixel wide") << QRectF(10, 10, 0.5, 30) << 1.0;
        QTest::addRow("too large") << QRectF(0, 0, 2000, 1001) << 1.0;
    }

    void glassBypassesCache()
    {
        QFETCH(QRectF, rect);
        QFETCH(qreal, scale);
        selectPalette(0, true);
        QImage image = transparentImage(200, 100);
        QPainter p(&image);
        p.scale(scale, scale);
        paintGlassPanel(&p, rect, QColor(), false, 8, 0);
        p.end();
        const QString key = QString("glass|%1x%2|2.00,2.00|8.00|0.00|0|0|1.000|0")
                                .arg(rect.width(), 0, 'f', 2)
                                .arg(rect.height(), 0, 'f', 2);
        QVERIFY(!cached(key));
        // Painted all the same.
        QVERIFY(qAlpha(image.pixel(int(rect.x() * scale) + 1, int((rect.y() + 10) * scale))) > 0);
    }

    // The shadow lies 4 px lower than the panel; without it nothing is painted below.
    void glassShadowBelowPanel()
    {
        selectPalette(0, true);
        for (bool shadow : {false, true}) {
            QImage image = transparentImage(120, 80);
            QPainter p(&image);
            paintGlassPanel(&p, QRectF(20, 20, 80, 30), QColor(), shadow, 10, 0);
            p.end();
            QCOMPARE(qAlpha(image.pixel(60, 53)) > 0, shadow);
            QCOMPARE(qAlpha(image.pixel(60, 18)) > 0, false);
        }
    }

    void flagOrGlobe()
    {
        selectPalette(0, false);
        const auto draw = [](const QString &name, bool highlighted) {
            QImage image = transparentImage(32, 24);
            QPainter p(&image);
            drawFlagOrGlobe(&p, QRectF(0, 0, 32, 24), name, highlighted, 1.0);
            p.end();
            return image;
        };
        const QImage letters = draw(QString::fromUtf8("\U0001F1FF\U0001F1FF Nowhere"), false);
        const QImage globe = draw("Plain", false);
        // Both are plates in the window colour ...
        QCOMPARE(QColor::fromRgba(letters.pixel(4, 4)).rgb(), WINDOW.rgb());
        QCOMPARE(QColor::fromRgba(globe.pixel(4, 4)).rgb(), WINDOW.rgb());
        // ... the globe sits where the icon is painted, the letters differ from it.
        QImage expectedGlobe = transparentImage(32, 24);
        expectedGlobe.fill(WINDOW);
        {
            QPainter p(&expectedGlobe);
            p.drawPixmap(QPointF(8, 4), iconPixmap("globe", 16, MUTED, 1.0));
        }
        QCOMPARE(globe.copy(8, 4, 16, 16), expectedGlobe.copy(8, 4, 16, 16));
        QVERIFY(letters.copy(8, 4, 16, 16) != globe.copy(8, 4, 16, 16));
        // Highlighted: the outline turns to the accent.
        const QColor edge = QColor::fromRgba(draw("Plain", true).pixel(16, 0));
        QVERIFY2(edge.green() > edge.red() + 40, qPrintable(edge.name()));

        if (!QFile::exists(":/flags/nl.svg"))
            QSKIP("the country flags were not fetched at setup");
        const QImage flag = draw(QString::fromUtf8("\U0001F1F3\U0001F1F1 Amsterdam"), false);
        const QColor top = QColor::fromRgba(flag.pixel(16, 4));
        const QColor bottom = QColor::fromRgba(flag.pixel(16, 20));
        QVERIFY2(top.red() > 150 && top.blue() < 100, qPrintable(top.name()));
        QVERIFY2(bottom.blue() > 100 && bottom.red() < 100, qPrintable(bottom.name()));
    }

    void glassPaintedAheadIsThePanelPaintedHere_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("panels");
        QTest::addColumn<int>("theme");
        QTest::addRow("card") << 0 << 1 << 0;
        QTest::addRow("switch, black") << 1 << 2 << 1;
        QTest::addRow("navigation bar") << 2 << 2 << 0;
    }

    // Panels painted on threads ahead of a window's first frame are, pixel for pixel, those that
    // frame would have painted, and its paint takes them instead of painting.
    void glassPaintedAheadIsThePanelPaintedHere()
    {
        QFETCH(int, kind);
        QFETCH(int, panels);
        QFETCH(int, theme);
        selectPalette(theme, true);
        const std::unique_ptr<QWidget> widget = glassWidget(kind);
        const QImage here = widget->grab().toImage();
        QPixmapCache::clear();

        paintGlassAhead({widget.get()});
        QCOMPARE(glassPicturesAhead(), panels);
        QCOMPARE(widget->grab().toImage(), here);
        QCOMPARE(glassPicturesAhead(), 0);
        // Cached by that paint: nothing more to paint ahead.
        paintGlassAhead({widget.get()});
        QCOMPARE(glassPicturesAhead(), 0);
    }

    // Panels painted ahead for a theme left before the paint are not used, and let go.
    void glassPaintedAheadForAnotherThemeIsLeft()
    {
        selectPalette(1, true);
        const std::unique_ptr<QWidget> card = glassWidget(0);
        const QImage black = card->grab().toImage();
        QPixmapCache::clear();
        selectPalette(0, true);
        paintGlassAhead({card.get()});
        QCOMPARE(glassPicturesAhead(), 1);
        selectPalette(1, true);
        QCOMPARE(card->grab().toImage(), black);
        QCOMPARE(glassPicturesAhead(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(glassPicturesAhead(), 0, 20000);
    }
};

QTEST_MAIN(TestPainting)
#include "tst_painting.moc"
