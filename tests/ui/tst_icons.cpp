// Line icons, flags, the logo and their caches.

#include "ui/icons.h"
#include "ui/theme.h"

#include <QColor>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace zorta::ui;

namespace {

// Gives 0 both for a fully transparent image and for an empty one, whose loops do not run.
int maxAlpha(const QImage &image)
{
    int best = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            best = std::max(best, qAlpha(image.pixel(x, y)));
    return best;
}

// Spells a colour the way the icon cache keys do: its 32-bit ARGB value in decimal, so opaque
// white is 4294967295. Alpha is part of the value, which keeps translucent and opaque versions of
// one colour apart.
QString colourKey(const QColor &c)
{
    return QString::number(quint32(c.rgba()));
}

} // namespace

// Works through the public look-ups and reads the caches behind them directly: an unchanged size
// means a hit, one more entry a miss, and a fall to 1 means that a full cache was dropped.
class TestIcons : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before every test function and every data row. The caches outlive a test,
    // so without it the exact sizes checked below would depend on what ran before.
    void init()
    {
        iconCache().clear();
        flagCache().clear();
        svgCache().clear();
    }

    void tableHoldsEveryIcon()
    {
        const QStringList expected = {"power", "servers", "settings", "logs",    "plus",  "refresh",
                                      "bolt",  "copy",    "trash",    "chevron", "check", "down",
                                      "up",    "more",    "edit",     "link",    "close", "shield",
                                      "globe", "paste",   "back",     "apps",    "sort",  "search",
                                      "info",  "headset", "user"};
        // Both lists are sorted, so the order of the table does not matter, while a missing or an
        // extra icon still fails. Adding an icon means adding its name above.
        QStringList names = iconPaths().keys();
        names.sort();
        QStringList sorted = expected;
        sorted.sort();
        QCOMPARE(names, sorted);
        QCOMPARE(iconPaths().value("plus"), QString("<path d='M12 5v14M5 12h14'/>"));
        QCOMPARE(iconPaths().value("power"),
                 QString("<path d='M12 3v9'/><path d='M6.3 6.8a8 8 0 1 0 11.4 0'/>"));
        // The colour is an argument of iconPixmap. In SVG an element's own fill or stroke wins
        // over an inherited one, so markup that set either could ignore the colour asked for.
        for (const QString &markup : iconPaths()) {
            QVERIFY2(!markup.contains("fill="), qPrintable(markup));
            QVERIFY2(!markup.contains("stroke"), qPrintable(markup));
        }
    }

    // Every icon draws something, and nothing of it is cut off by the edge of the grid.
    void everyIconFitsTheGrid()
    {
        for (auto it = iconPaths().cbegin(); it != iconPaths().cend(); ++it) {
            // At ratio 1 the image is 24 device pixels square, so indices 0 and 23 below are its
            // outermost rows and columns.
            const QImage image = iconPixmap(it.key(), 24, Qt::white, 1.0).toImage();
            // The limit is below 255 because antialiased thin lines need not cover any pixel
            // completely.
            QVERIFY2(maxAlpha(image) > 200, qPrintable(it.key()));
            for (int i = 0; i < 24; ++i) {
                const bool edgeClear =
                    qAlpha(image.pixel(i, 0)) == 0 && qAlpha(image.pixel(i, 23)) == 0 &&
                    qAlpha(image.pixel(0, i)) == 0 && qAlpha(image.pixel(23, i)) == 0;
                QVERIFY2(edgeClear, qPrintable(it.key()));
            }
        }
    }

    // The device size is px * dpr with halves rounded up: 15 * 1.5 = 22.5 gives 23, and 22 * 1.25
    // = 27.5 gives 28. dprText is the ratio as the key writes it, without a trailing ".0".
    void iconSizeAndKey_data()
    {
        QTest::addColumn<int>("px");
        QTest::addColumn<qreal>("dpr");
        QTest::addColumn<int>("devicePx");
        QTest::addColumn<QString>("dprText");
        QTest::addRow("20 at 1") << 20 << 1.0 << 20 << "1";
        QTest::addRow("20 at 1.5") << 20 << 1.5 << 30 << "1.5";
        QTest::addRow("20 at 2") << 20 << 2.0 << 40 << "2";
        QTest::addRow("15 at 1.5 rounds half up") << 15 << 1.5 << 23 << "1.5";
        QTest::addRow("22 at 1.25") << 22 << 1.25 << 28 << "1.25";
    }

    void iconSizeAndKey()
    {
        QFETCH(int, px);
        QFETCH(qreal, dpr);
        QFETCH(int, devicePx);
        QFETCH(QString, dprText);
        const QColor colour(0x43ee98);
        const QPixmap pixmap = iconPixmap("plus", px, colour, dpr);
        QCOMPARE(pixmap.size(), QSize(devicePx, devicePx));
        QCOMPARE(pixmap.devicePixelRatio(), dpr);
        const QString key = QString("plus|%1|%2|%3").arg(px).arg(colourKey(colour), dprText);
        QVERIFY2(iconCache().contains(key), qPrintable(iconCache().keys().join(' ')));
        // One request leaves exactly one entry, so the key checked above is the only one made.
        QCOMPARE(iconCache().size(), 1);
        // A second request is the cached pixmap itself.
        QCOMPARE(iconPixmap("plus", px, colour, dpr).cacheKey(), pixmap.cacheKey());
    }

    void strokeOpacityFollowsAlpha_data()
    {
        // The quarter row combines a low alpha with a fractional ratio, where 24 px become 36
        // device pixels.
        QTest::addColumn<int>("alpha");
        QTest::addColumn<qreal>("dpr");
        QTest::addRow("opaque at 1") << 255 << 1.0;
        QTest::addRow("half at 1") << 128 << 1.0;
        QTest::addRow("half at 2") << 128 << 2.0;
        QTest::addRow("quarter at 1.5") << 64 << 1.5;
    }

    void strokeOpacityFollowsAlpha()
    {
        QFETCH(int, alpha);
        QFETCH(qreal, dpr);
        const QImage image = iconPixmap("plus", 24, QColor(255, 0, 0, alpha), dpr).toImage();
        // One step of difference is allowed for the rounding of 8-bit alpha.
        QVERIFY(qAbs(maxAlpha(image) - alpha) <= 1);
        // The middle of the cross is the pure colour at that opacity.
        const QColor centre = QColor::fromRgba(image.convertToFormat(QImage::Format_ARGB32)
                                                   .pixel(image.width() / 2, image.height() / 2));
        // The pixel is read with its colour not multiplied by alpha, so red stays 255 in the row
        // with alpha 64 too, where a premultiplied value would be about 64.
        QCOMPARE(centre.red(), 255);
        QCOMPARE(centre.green(), 0);
    }

    // An unknown name still gives a pixmap of the full device size, 18 * 2 = 36, with nothing
    // painted on it, rather than a null one.
    void unknownIconIsTransparent()
    {
        const QPixmap pixmap = iconPixmap("no-such-icon", 18, Qt::white, 2.0);
        QCOMPARE(pixmap.size(), QSize(36, 36));
        QCOMPARE(maxAlpha(pixmap.toImage()), 0);
    }

    // A full cache is dropped whole at the next miss: 256 icons stay, the 257th starts anew.
    void iconCacheDropsWholeWhenFull()
    {
        // Only red changes, from 0 to 255, which is enough for 256 different keys. The first of
        // them, red 0, is the one asked for again below.
        for (int i = 1; i <= 256; ++i)
            iconPixmap("plus", 8, QColor(i - 1, 0, 0), 1.0);
        QCOMPARE(iconCache().size(), 256);
        iconPixmap("plus", 8, QColor(0, 0, 0), 1.0); // a hit changes nothing
        QCOMPARE(iconCache().size(), 256);
        iconPixmap("close", 8, Qt::white, 1.0);
        QCOMPARE(iconCache().size(), 1);
        QVERIFY(iconCache().contains(QString("close|8|%1|1").arg(colourKey(Qt::white))));
    }

    // The widths 1 to 256 make the keys differ. There is no flag for "zz", so these entries are
    // remembered misses, and they count towards the limit like pictures do.
    void flagCacheDropsWholeWhenFull()
    {
        for (int i = 0; i < 256; ++i)
            flagPixmap("zz", i + 1, 10, 1.0);
        QCOMPARE(flagCache().size(), 256);
        // Width 1000 was not used by the loop, so this is a miss on a full cache: all 256 entries
        // go and the new one stays alone.
        flagPixmap("zz", 1000, 10, 1.0);
        QCOMPARE(flagCache().size(), 1);
    }

    // This cache holds 128 entries, half as many as the other two. The loop makes 127, size 200
    // the 128th, and size 201 finds the cache full and empties it first.
    void svgCacheDropsWholeWhenFull()
    {
        for (int i = 0; i < 127; ++i)
            svgPixmap(":/check.svg", i + 1, false, 1.0);
        svgPixmap(":/check.svg", 200, false, 1.0);
        QCOMPARE(svgCache().size(), 128);
        svgPixmap(":/check.svg", 201, true, 1.0);
        QCOMPARE(svgCache().size(), 1);
        // The key is path, size and ratio, with a final "g" for a gray picture.
        QVERIFY(svgCache().contains(":/check.svg|201@1g"));
    }

    void flagLookUps_data()
    {
        QTest::addColumn<QString>("code");
        // This begins with the code of a real flag, so with the flags present it would find a
        // picture if the code were cut to two letters.
        QTest::addRow("three letters") << "gbr";
        QTest::addRow("unknown pair") << "zz";
        QTest::addRow("one letter") << "g";
        QTest::addRow("empty") << "";
        QTest::addRow("not one of the kept pictures") << "un";
    }

    void flagLookUps()
    {
        QFETCH(QString, code);
        // A miss gives a null pixmap, unlike an unknown icon, so a caller can tell that there is
        // no flag.
        QVERIFY(flagPixmap(code, 20, 15, 1.0).isNull());
        // A miss is remembered too.
        QCOMPARE(flagCache().size(), 1);
    }

    void flagCodeInAnyCaseSharesOneEntry()
    {
        if (!QFile::exists(":/flags/gb.svg"))
            QSKIP("the country flags were not fetched at setup");
        // The upper-case code goes first, so the entry it makes must already be stored under the
        // lower-case key for the next call to hit it.
        const QPixmap upper = flagPixmap("GB", 20, 15, 2.0);
        const QPixmap lower = flagPixmap("gb", 20, 15, 2.0);
        QVERIFY(!upper.isNull());
        QCOMPARE(upper.cacheKey(), lower.cacheKey());
        QCOMPARE(flagCache().keys(), QStringList{"gb|20x15@2"});
        QCOMPARE(upper.size(), QSize(40, 30));
        QCOMPARE(upper.devicePixelRatio(), 2.0);
    }

    // The French flag's thirds show where the 4:3 picture lands in a square: scaled to 26.67 x 20
    // and cropped evenly, the blue band ends at 5.6 px (a stretched flag would reach 6.7 px).
    void flagCoversASquareByCropping()
    {
        if (!QFile::exists(":/flags/fr.svg"))
            QSKIP("the country flags were not fetched at setup");
        const QImage image =
            flagPixmap("fr", 20, 20, 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(20, 20));
        const QColor left = image.pixelColor(3, 10);
        // This column tells cropping from stretching: it lies past the blue band's end at 5.6 px,
        // but would be mostly blue if the band reached 6.7 px.
        const QColor nearLeft = image.pixelColor(6, 10);
        const QColor middle = image.pixelColor(10, 10);
        const QColor right = image.pixelColor(17, 10);
        QVERIFY2(left.blue() > 100 && left.red() < 60, qPrintable(left.name()));
        QVERIFY2(nearLeft.red() > 230 && nearLeft.blue() > 230, qPrintable(nearLeft.name()));
        QVERIFY2(middle.red() > 230 && middle.green() > 230, qPrintable(middle.name()));
        QVERIFY2(right.red() > 200 && right.blue() < 100, qPrintable(right.name()));
        // Rounded corners.
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        // The middle of the top edge is opaque, so the picture fills the square and only its
        // corners are cut.
        QCOMPARE(image.pixelColor(10, 0).alpha(), 255);
    }

    void grayUsesTheWeightedFormula()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("square.svg");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'>"
                   "<rect width='10' height='10' fill='#43ee98'/></svg>");
        // QFile buffers what is written. Closing it puts the markup on disk before svgPixmap opens
        // the same path.
        file.close();
        const QImage colour = svgPixmap(path, 10, false, 1.0).toImage();
        QCOMPARE(colour.pixelColor(5, 5), QColor(0x43ee98));
        // The three channels differ so that the formula shows: a plain average of 67, 238 and 152
        // would give 152 instead.
        const QImage gray = svgPixmap(path, 10, true, 1.0).toImage();
        // (11 * 67 + 16 * 238 + 5 * 152) / 32 = 165, in whole numbers.
        QCOMPARE(gray.pixelColor(5, 5), QColor(165, 165, 165));
        QVERIFY(svgCache().contains(path + "|10@1") && svgCache().contains(path + "|10@1g"));
    }

    void logoAndIcons()
    {
        const QImage logo = logoPixmap(64, false, 1.0).toImage();
        QVERIFY(maxAlpha(logo) == 255);
        const QImage gray =
            logoPixmap(64, true, 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        // Guards the loop against passing emptily: without one opaque pixel, no channels would
        // have been compared at all.
        bool someInk = false;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const QRgb p = gray.pixel(x, y);
                if (qAlpha(p) == 255) {
                    someInk = true;
                    QVERIFY(qRed(p) == qGreen(p) && qGreen(p) == qBlue(p));
                }
            }
        QVERIFY(someInk);

        // The application icon may hold more sizes than these, whereas the tray icon must have
        // exactly six.
        const QList<QSize> appSizes = appIcon().availableSizes();
        for (int px : {16, 20, 24, 32, 48, 64, 128, 256})
            QVERIFY2(appSizes.contains(QSize(px, px)), qPrintable(QString::number(px)));
        const QList<QSize> traySizes = trayIcon(true).availableSizes();
        QCOMPARE(traySizes.size(), 6);
        QVERIFY(traySizes.contains(QSize(64, 64)));
    }

    // Pictures rendered ahead on their thread are the pixmaps svgPixmap paints here, for the icon
    // and logo start-up renders ahead, a gray picture and a device pixel ratio above one; install
    // puts them where svgPixmap finds them and keeps what svgPixmap had made already.
    void picturesRenderedAheadAreThoseRenderedHere()
    {
        // The pictures must all have different cache keys, since the test compares the cache size
        // with the length of this list.
        const QList<SvgPicture> pictures =
            appIconPictures() + QList{headerLogoPicture(1.0), headerLogoPicture(2.0),
                                      SvgPicture{u":/logo.svg"_s, 24, true, 1.5}};
        QList<QPixmap> here;
        for (const SvgPicture &picture : pictures)
            here.append(svgPixmap(picture.path, picture.px, picture.gray, picture.dpr));
        // The pixmaps in the list above share their data by reference, so they survive the
        // clearing and serve as the reference for what the prerender delivers.
        svgCache().clear();

        // Puts one picture in the cache before install runs. It must have the same key as the
        // first entry of the list, or the size checked after install would be one too high.
        const QPixmap madeBefore = svgPixmap(pictures[0].path, pictures[0].px, false, 1.0);
        SvgPrerender ahead(pictures);
        ahead.install();
        QCOMPARE(svgCache().size(), pictures.size());
        for (qsizetype i = 0; i < pictures.size(); ++i) {
            const SvgPicture &picture = pictures[i];
            const qsizetype before = svgCache().size();
            const QPixmap found = svgPixmap(picture.path, picture.px, picture.gray, picture.dpr);
            QCOMPARE(svgCache().size(), before); // found, not made again
            // Comparing QImages does not look at the device pixel ratio, so it needs a check of
            // its own.
            QCOMPARE(found.devicePixelRatio(), here[i].devicePixelRatio());
            QCOMPARE(found.size(), here[i].size());
            QVERIFY2(found.toImage() == here[i].toImage(), qPrintable(QString::number(i)));
        }
        // The cache key identifies the pixmap's data, so this shows that install kept the earlier
        // pixmap and did not replace it with an equal one.
        QCOMPARE(svgPixmap(pictures[0].path, pictures[0].px, false, 1.0).cacheKey(),
                 madeBefore.cacheKey());

        // Installed once; a prerender never installed is waited for when it goes.
        ahead.install();
        QCOMPARE(svgCache().size(), pictures.size());
        svgCache().clear();
        {
            // Destroyed at once, possibly while its thread is still rendering. Its pictures must
            // not reach the cache, which was cleared just before.
            SvgPrerender unused(pictures);
        }
        QVERIFY(svgCache().isEmpty());
    }

    // A picture asked for before its prerender is installed is taken from the prerender, which is
    // installed whole by that ask; a picture it does not hold is rendered here and leaves it be,
    // and one that is gone is not asked again.
    void pictureAskedForBeforeInstallIsTakenFromItsPrerender()
    {
        const QList<SvgPicture> pictures = appIconPictures();
        // This picture must not be among the ones rendered ahead, because it stands for a request
        // the prerender cannot answer.
        const SvgPicture other = headerLogoPicture(1.0);
        QList<QImage> here;
        for (const SvgPicture &picture : pictures)
            here.append(svgPixmap(picture).toImage());
        const QImage otherHere = svgPixmap(other).toImage();
        svgCache().clear();

        {
            // Ends before the next request, so svgPixmap has to have forgotten it by then and
            // render the picture itself.
            SvgPrerender gone(pictures);
        }
        QVERIFY(svgPixmap(pictures.first()).toImage() == here.first());
        // One entry, not the whole list: the picture was made alone and no prerender was
        // installed.
        QCOMPARE(svgCache().size(), 1);
        svgCache().clear();

        SvgPrerender ahead(pictures);
        QVERIFY(svgPixmap(other).toImage() == otherHere);
        // Still one entry, so asking for a picture the prerender does not hold did not install it.
        QCOMPARE(svgCache().size(), 1);
        QVERIFY(svgPixmap(pictures.last()).toImage() == here.last());
        // Asking for a single picture brought in the whole list; the extra entry is the other
        // picture from before.
        QCOMPARE(svgCache().size(), pictures.size() + 1);
        for (qsizetype i = 0; i < pictures.size(); ++i)
            QVERIFY2(svgPixmap(pictures[i]).toImage() == here[i], qPrintable(QString::number(i)));
        QCOMPARE(svgCache().size(), pictures.size() + 1);
        // That request has already installed everything, so an explicit install afterwards must
        // add nothing.
        ahead.install();
        QCOMPARE(svgCache().size(), pictures.size() + 1);
        svgCache().clear();
    }

    // Icons rendered ahead on their thread are the pixmaps iconPixmap paints here (a translucent
    // colour and a device pixel ratio above one among them); asked for before install, one is
    // taken from its prerender, which is installed whole by that ask.
    void iconsRenderedAheadAreThoseRenderedHere()
    {
        const QList<IconPicture> pictures = {{u"power"_s, 22, GREEN, 1.0},
                                             {u"chevron"_s, 18, withAlpha(MUTED, 90), 1.0},
                                             {u"close"_s, 20, TEXT, 2.0},
                                             {u"apps"_s, 20, AMBER, 1.5}};
        QList<QPixmap> here;
        for (const IconPicture &picture : pictures)
            here.append(iconPixmap(picture.name, picture.px, picture.colour, picture.dpr));
        iconCache().clear();

        IconPrerender ahead(pictures);
        // Asking for the last picture shows that the earlier ones arrive with it: the cache then
        // holds the whole list, not one entry.
        const IconPicture &last = pictures.last();
        const QPixmap taken = iconPixmap(last.name, last.px, last.colour, last.dpr);
        QCOMPARE(iconCache().size(), pictures.size());
        QVERIFY(taken.toImage() == here.last().toImage());
        for (qsizetype i = 0; i < pictures.size(); ++i) {
            const IconPicture &picture = pictures[i];
            const QPixmap found = iconPixmap(picture.name, picture.px, picture.colour, picture.dpr);
            QCOMPARE(found.devicePixelRatio(), here[i].devicePixelRatio());
            QVERIFY2(found.toImage() == here[i].toImage(), qPrintable(picture.name));
        }
        // The size has not moved during the loop, so each look-up above was a hit and not an icon
        // painted again.
        QCOMPARE(iconCache().size(), pictures.size());
        ahead.install();
        QCOMPARE(iconCache().size(), pictures.size());
        iconCache().clear();
    }
};

// QPixmap needs a GUI application object, which this macro creates before the tests run.
QTEST_MAIN(TestIcons)
#include "tst_icons.moc"
