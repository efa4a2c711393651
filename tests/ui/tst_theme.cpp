// Palette, application stylesheet, glow background and fonts.

#include "ui/fonts.h"
#include "ui/icons.h"
#include "ui/stylesheet.h"
#include "ui/theme.h"
#include "ui/uisettings.h"
#include "ui/windowbackground.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPixmapCache>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace zorta::ui;

// Checks the look of the application from the bottom up: fonts, palette slots, the stylesheet and
// QPalette built from them, then the scaled-down glow pixmap and the pixmap caches. The loaded
// font, the current palette and the caches are process-wide, so a test can see what an earlier one
// left behind. Qt Test runs the slots in declaration order, and the tests of the untouched font
// and palette must stay ahead of the first loadAppFont() and selectPalette() calls. Tests whose
// result depends on the theme pick one first, either directly or through the preferences keys that
// applyTheme() reads.
class TestTheme : public QObject
{
    Q_OBJECT

    QTemporaryDir dataDir;

    // An invalid QVariant leaves its key out, which is how a row asks for the built-in default.
    void writeAppearance(const QVariant &theme, const QVariant &liquid)
    {
        QSettings *s = uiSettings();
        // Removes the whole group, so a key written for the previous row cannot leak into a row
        // that leaves it out.
        s->remove("appearance");
        if (theme.isValid())
            s->setValue("appearance/theme", theme);
        if (liquid.isValid())
            s->setValue("appearance/liquid", liquid);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dataDir.isValid());
        // Has to come before the first uiSettings() call, so the appearance keys land in the
        // temporary directory and not in the preferences of whoever runs the tests.
        qputenv("ZORTA_DATA_DIR", dataDir.path().toUtf8());
    }

    // Before anything is loaded the UI font asks for the fallbacks.
    void fontsBeforeLoading()
    {
        // Holds only until loadAppFont() has run. QFont::family() returns the first of these
        // names, the place where the next test expects Onest.
        const QFont ui = uiFont(13, 600);
        QCOMPARE(ui.families(), QStringList({"Segoe UI", "Segoe UI", "Noto Sans", "sans-serif"}));
        QCOMPARE(ui.pixelSize(), 13);
        QCOMPARE(ui.weight(), QFont::DemiBold);
        QCOMPARE(ui.hintingPreference(), QFont::PreferNoHinting);
        QVERIFY(!ui.italic());
        const QFont mono = monoFont(12);
        QCOMPARE(mono.families(),
                 QStringList({"Cascadia Mono", "Consolas", "DejaVu Sans Mono", "monospace"}));
        QCOMPARE(mono.pixelSize(), 12);
        QCOMPARE(mono.hintingPreference(), QFont::PreferDefaultHinting);
    }

    // Every static weight is registered, so a semi-bold label is a real semi-bold face.
    void loadedFontHasEveryWeight()
    {
        loadAppFont();
        // The font is a compiled-in resource that a build may lack. Without it the family checks
        // below could not pass, so the test is skipped, not failed.
        if (!QFile::exists(":/fonts/Onest.ttf"))
            QSKIP("the UI font was not fetched at setup");
        QCOMPARE(uiFont(13, 400).family(), QString("Onest"));
        const QStringList styles = QFontDatabase::styles("Onest");
        for (const char *style : {"Regular", "Medium", "SemiBold", "Bold"})
            QVERIFY2(styles.contains(style), qPrintable(styles.join(',')));
        // QFontInfo describes the font that was really matched, while QFont only repeats the
        // request. A missing weight therefore shows up here as a different number.
        for (int weight : {400, 500, 600, 700}) {
            const QFontInfo info(uiFont(20, weight));
            QCOMPARE(info.family(), QString("Onest"));
            QCOMPARE(info.weight(), weight);
        }
    }

    void defaultsBeforeApplyTheme()
    {
        // State before any palette is selected: green and solid. Glass is off at this point,
        // although applyTheme() turns it on when its key is missing.
        QCOMPARE(isBlackTheme(), 0);
        QVERIFY(!isLiquidGlass());
        QCOMPARE(WINDOW, QColor(0x070e0b));
        QCOMPARE(SURFACE.alpha(), 255);
        QCOMPARE(LINE, QColor(0xb7, 0xed, 0xcc, 24));
    }

    void paletteSlots_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<bool>("liquid");
        // A slot that a row leaves out is not checked for that row.
        QTest::addColumn<QStringList>("expected"); // slot=#aarrggbb
        QTest::addRow("green") << 0 << false
                               << QStringList{"WINDOW=#ff070e0b",      "SURFACE=#ff0c1711",
                                              "RAISED=#ff122119",      "TEXT=#ffeef5f0",
                                              "MUTED=#ff8fa598",       "FAINT=#ff80978a",
                                              "GREEN=#ff43ee98",       "INK=#ff07120c",
                                              "ACCENTHOVER=#ff6fffb1", "LOGTEXT=#ffb9cdbf",
                                              "TINT=#ffb7edcc",        "LINE=#18b7edcc",
                                              "LINE2=#30b7edcc",       "BLUE=#ff5cc8ff",
                                              "GLOSS=#ffd6ffe8"};
        // Glass keeps the RGB part and changes alpha: SURFACE drops from 0xff to 0x78 (120) and
        // RAISED to 0xa0 (160), while LINE rises from 0x18 (24) to 0x22 (34) and LINE2 from 0x30
        // (48) to 0x3e (62). The stylesheet rows below show some of these as decimals.
        QTest::addRow("green glass")
            << 0 << true << QStringList{"WINDOW=#ff070e0b", "SURFACE=#780c1711", "RAISED=#a0122119",
                                        "TEXT=#ffeef5f0",   "GREEN=#ff43ee98",   "LINE=#22b7edcc",
                                        "LINE2=#3eb7edcc",  "GLOSS=#ffd6ffe8"};
        QTest::addRow("black") << 1 << false
                               << QStringList{"WINDOW=#ff040404",      "SURFACE=#ff101010",
                                              "RAISED=#ff1b1b1b",      "TEXT=#fff4f4f4",
                                              "MUTED=#ff9d9d9d",       "FAINT=#ff8c8c8c",
                                              "GREEN=#ffffffff",       "INK=#ff0a0a0a",
                                              "ACCENTHOVER=#ffdcdcdc", "LOGTEXT=#ffc8c8c8",
                                              "TINT=#ffffffff",        "LINE=#18ffffff",
                                              "LINE2=#30ffffff",       "BLUE=#ff8fb8ff",
                                              "GLOSS=#ffffffff"};
        // The black panels are a little more transparent than the green ones: 0x6e (110) against
        // 120 for SURFACE, and 0x96 (150) against 160 for RAISED. The line alphas are the same in
        // both themes.
        QTest::addRow("black glass")
            << 1 << true << QStringList{"WINDOW=#ff040404", "SURFACE=#6e101010", "RAISED=#961b1b1b",
                                        "GREEN=#ffffffff",  "LINE=#22ffffff",    "LINE2=#3effffff"};
    }

    void paletteSlots()
    {
        QFETCH(int, theme);
        QFETCH(bool, liquid);
        QFETCH(QStringList, expected);
        selectPalette(theme, liquid);
        QCOMPARE(isBlackTheme(), theme);
        QCOMPARE(isLiquidGlass(), liquid);
        // Built after selectPalette(), because the hash copies the colours and would not follow a
        // later change of theme.
        const QHash<QString, QColor> current = {
            {"WINDOW", WINDOW},   {"SURFACE", SURFACE}, {"RAISED", RAISED},
            {"TEXT", TEXT},       {"MUTED", MUTED},     {"FAINT", FAINT},
            {"GREEN", GREEN},     {"INK", INK},         {"ACCENTHOVER", ACCENTHOVER},
            {"LOGTEXT", LOGTEXT}, {"TINT", TINT},       {"LINE", LINE},
            {"LINE2", LINE2},     {"BLUE", BLUE},       {"GLOSS", glossColor()}};
        for (const QString &entry : expected) {
            // Only the name before the equals sign is looked up. It is put back in front of the
            // actual colour, so a failed comparison names the slot. A misspelt name yields a
            // default QColor instead of being skipped.
            const QString slot = entry.section('=', 0, 0);
            QCOMPARE(slot + '=' + current.value(slot).name(QColor::HexArgb), entry);
        }
        // These never change with the theme.
        QCOMPARE(AMBER, QColor(0xffc857));
        QCOMPARE(DANGER, QColor(0xff6b6b));
        // The same value as GREEN in the green theme, but it stays green when GREEN turns white in
        // the black theme.
        QCOMPARE(OKGREEN, QColor(0x43ee98));
    }

    void rgbaTexts()
    {
        // Alpha is written as an integer from 0 to 255, not as a fraction: 0x43, 0xee, 0x98 and 60
        // become 67, 238, 152 and 60.
        QCOMPARE(rgbaString(QColor(0x43, 0xee, 0x98, 60)), QString("rgba(67,238,152,60)"));
        selectPalette(1, false);
        QCOMPARE(accentRgba(10), QString("rgba(255,255,255,10)"));
        selectPalette(0, true);
        // In the green theme the accent text uses the TINT colour b7edcc, which is 183, 237, 204,
        // and not GREEN.
        QCOMPARE(accentRgba(12), QString("rgba(183,237,204,12)"));
        // A text colour sheet names the colour without its alpha, which would make it #aarrggbb.
        QCOMPARE(textColourSheet(QColor(0x43, 0xee, 0x98, 60)), QString("color: #43ee98;"));
    }

    void applyThemeReadsTheKeys_data()
    {
        QTest::addColumn<QVariant>("theme");
        QTest::addColumn<QVariant>("liquid");
        QTest::addColumn<int>("expectedTheme");
        QTest::addColumn<bool>("expectedLiquid");
        // With neither key present the result is the green theme with glass on.
        QTest::addRow("no keys") << QVariant() << QVariant() << 0 << true;
        QTest::addRow("black") << QVariant("black") << QVariant(false) << 1 << false;
        // The theme name is compared exactly. Another case, or the blanks in the next row, falls
        // back to green.
        QTest::addRow("capital B") << QVariant("Black") << QVariant(true) << 0 << true;
        QTest::addRow("blanks around") << QVariant(" black ") << QVariant() << 0 << true;
        // The text "false" has to switch glass off as the boolean does, since an INI file stores
        // its values as text.
        QTest::addRow("green, glass off") << QVariant("green") << QVariant("false") << 0 << false;
    }

    void applyThemeReadsTheKeys()
    {
        QFETCH(QVariant, theme);
        QFETCH(QVariant, liquid);
        QFETCH(int, expectedTheme);
        QFETCH(bool, expectedLiquid);
        // The keys must be in place before applyTheme(), which reads them when called.
        writeAppearance(theme, liquid);
        auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
        applyTheme(app);
        QCOMPARE(isBlackTheme(), expectedTheme);
        QCOMPARE(isLiquidGlass(), expectedLiquid);
        const QPalette palette = QApplication::palette();
        QCOMPARE(palette.color(QPalette::Window), WINDOW);
        QCOMPARE(palette.color(QPalette::Base), SURFACE);
        QCOMPARE(palette.color(QPalette::Highlight), GREEN);
        QCOMPARE(palette.color(QPalette::HighlightedText), INK);
        QCOMPARE(palette.color(QPalette::PlaceholderText), FAINT);
        QCOMPARE(palette.color(QPalette::Active, QPalette::Text), TEXT);
        // Disabled text takes the FAINT colour, so both roles are checked in the Disabled group
        // and not just in the active one.
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::Text), FAINT);
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::WindowText), FAINT);
        // buildStyleSheet() works from the current palette, so equality shows that the sheet was
        // set for the theme just chosen and not for the previous row's.
        QCOMPARE(app->styleSheet(), buildStyleSheet());
    }

    void styleSheet_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<bool>("liquid");
        // Each entry is one complete line of the sheet. A rule that spans several lines is matched
        // by its first line, which is why some entries have no closing brace.
        QTest::addColumn<QStringList>("lines");
        QTest::addRow("green")
            << 0 << false
            << QStringList{"QMainWindow, #root { background: rgba(7,14,11,255); }",
                           "QDialog { background: #070e0b; }",
                           "QToolTip { background: #122119; color: #eef5f0; border: 1px solid "
                           "rgba(183,237,204,48); padding: 5px 8px; border-radius: 6px; }",
                           "QLabel#hint { color: #80978a; font-size: 12px; }",
                           "QPushButton#pill { background: rgba(67,238,152,36); border: 1px solid "
                           "rgba(67,238,152,150); color: #43ee98; border-radius: 12px; padding: "
                           "6px 12px; font-size: 12px; font-weight: 600; }",
                           "QPushButton#pill:hover { background: rgba(67,238,152,60); }",
                           "QCheckBox::indicator, QListWidget::indicator { width: 18px; height: "
                           "18px; border-radius: 5px; border: 1px solid rgba(183,237,204,48); "
                           "background: rgba(7,14,11,255); }",
                           "QPlainTextEdit#logs { background: rgba(12,23,17,255); border-radius: "
                           "14px; padding: 10px; color: #b9cdbf; }"};
        // Glass does not make everything translucent. The tooltip keeps the opaque #122119
        // although RAISED has alpha 160, and hint text moves from FAINT (#80978a) to the lighter
        // MUTED (#8fa598).
        QTest::addRow("green glass")
            << 0 << true
            << QStringList{"QToolTip { background: #122119; color: #eef5f0; border: 1px solid "
                           "rgba(183,237,204,62); padding: 5px 8px; border-radius: 6px; }",
                           "#card { background: rgba(12,23,17,120); border: 1px solid "
                           "rgba(183,237,204,34); border-radius: 16px; }",
                           "QLabel#hint { color: #8fa598; font-size: 12px; }",
                           "QCheckBox::indicator, QListWidget::indicator { width: 18px; height: "
                           "18px; border-radius: 5px; border: 1px solid rgba(183,237,204,62); "
                           "background: rgba(7,14,11,120); }",
                           "QPushButton#primary { background: qlineargradient(x1:0, y1:0, x2:0, "
                           "y2:1, stop:0 #8ef5c1, stop:1 #43ee98);",
                           "QPushButton#primary:hover { background: #6fffb1; }",
                           "/* ---- Liquid Glass ---- */"};
        QTest::addRow("black")
            << 1 << false
            << QStringList{"QPushButton#pill { background: rgba(255,255,255,30); border: 1px solid "
                           "rgba(255,255,255,150); color: #ffffff; border-radius: 12px; padding: "
                           "6px 12px; font-size: 12px; font-weight: 600; }",
                           "QPushButton#primary { background: #ffffff; color: #0a0a0a; border: "
                           "none; font-weight: 600; }",
                           "QPushButton#danger { color: #ff6b6b; }"};
        // The gradient is still written in the black theme, but both of its stops are white.
        QTest::addRow("black glass")
            << 1 << true
            << QStringList{"QToolTip { background: #1b1b1b; color: #f4f4f4; border: 1px solid "
                           "rgba(255,255,255,62); padding: 5px 8px; border-radius: 6px; }",
                           "QPushButton#primary { background: qlineargradient(x1:0, y1:0, x2:0, "
                           "y2:1, stop:0 #ffffff, stop:1 #ffffff);"};
    }

    void styleSheet()
    {
        QFETCH(int, theme);
        QFETCH(bool, liquid);
        QFETCH(QStringList, lines);
        selectPalette(theme, liquid);
        const QString sheet = buildStyleSheet();
        const QStringList sheetLines = sheet.split('\n');
        for (const QString &line : lines)
            QVERIFY2(sheetLines.contains(line), qPrintable(line));
        // Catches a placeholder such as %LINE2% that was left in the sheet without a value.
        QVERIFY2(!sheet.contains(QRegularExpression("%[A-Z0-9]+%")), qPrintable(sheet));
        QVERIFY(sheet.startsWith("\n* { outline: none; }\n"));
        QVERIFY(sheet.contains("image: url(:/check.svg)"));
        QVERIFY(sheet.contains(QString::fromUtf8("/* combobox-popup: 0 — список открывается")));
        QCOMPARE(sheet.contains("qlineargradient"), liquid);
        QCOMPARE(sheet.contains("Liquid Glass"), liquid);
        // The lighter gradient stop belongs to the green glass button alone, so both conditions
        // must hold.
        QCOMPARE(sheet.contains("#8ef5c1"), liquid && theme == 0);
        // The solid sheet ends with the log view rule. With glass on, the sheet ends with a
        // different rule.
        QVERIFY(sheet.endsWith(liquid
                                   ? QString("border-radius: 18px; }\n")
                                   : QString("padding: 10px; color: " + LOGTEXT.name() + "; }\n")));
    }

    void backgroundSize_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QSize>("pixmap");
        // Each side is an eighth of the window, rounded up, and at least 8: 1 gives 8, 65 / 8 =
        // 8.125 gives 9, and 647 / 8 = 80.875 gives 81.
        QTest::addRow("tiny") << QSize(1, 1) << QSize(8, 8);
        QTest::addRow("64") << QSize(64, 64) << QSize(8, 8);
        QTest::addRow("65 wide") << QSize(65, 64) << QSize(9, 8);
        QTest::addRow("window") << QSize(960, 640) << QSize(120, 80);
        QTest::addRow("odd") << QSize(961, 647) << QSize(121, 81);
    }

    void backgroundSize()
    {
        QFETCH(QSize, window);
        QFETCH(QSize, pixmap);
        selectPalette(0, true);
        QCOMPARE(paintWindowBackground(window).size(), pixmap);
        // The key holds the reduced size and the theme, so a 960x640 window in green gives
        // "120x80|0".
        QCOMPARE(backgroundCache().key,
                 QString("%1x%2|0").arg(pixmap.width()).arg(pixmap.height()));
    }

    // A resize within the same eighth reuses the pixmap; another size or theme builds a new one.
    void backgroundCacheSteps()
    {
        selectPalette(0, true);
        const QPixmap first = paintWindowBackground(QSize(953, 640));
        // 953 and 960 both round up to 120, and 634 and 640 to 80, so the cached pixmap must come
        // back. Copies of one QPixmap share a cacheKey(), and 961 gives 121 and a new one.
        QCOMPARE(paintWindowBackground(QSize(960, 634)).cacheKey(), first.cacheKey());
        const QPixmap wider = paintWindowBackground(QSize(961, 640));
        QVERIFY(wider.cacheKey() != first.cacheKey());
        selectPalette(1, true);
        const QPixmap black = paintWindowBackground(QSize(961, 640));
        QVERIFY(black.cacheKey() != wider.cacheKey());
        QCOMPARE(backgroundCache().key, QString("121x80|1"));
        // The glow of the first spot: green in the green theme, neutral in the black one.
        const QColor greenSpot = wider.toImage().pixelColor(15, 14);
        // The plain window colour has green only 7 above red (14 against 7), so a gap over 40 must
        // come from the glow.
        QVERIFY2(greenSpot.green() > greenSpot.red() + 40, qPrintable(greenSpot.name()));
        // The black palette is selected by now, so WINDOW.green() is 4 and the limit is 44.
        QVERIFY(greenSpot.green() > WINDOW.green() + 40);
        const QColor blackSpot = black.toImage().pixelColor(17, 13);
        // A neutral glow keeps red and green within 5 of each other, and red above 20 sets it
        // apart from the background value of 4.
        QVERIFY2(qAbs(blackSpot.red() - blackSpot.green()) < 6 && blackSpot.red() > 20,
                 qPrintable(blackSpot.name()));
    }

    void resetEmptiesEveryThemeCache()
    {
        // Each cache gets an entry first, since the checks after the reset would prove nothing on
        // caches that were empty anyway.
        paintWindowBackground(QSize(300, 200));
        iconPixmap("plus", 16, Qt::white, 1.0);
        flagPixmap("zz", 16, 12, 1.0);
        svgPixmap(":/check.svg", 16, false, 1.0);
        // This entry goes into Qt's own process-wide pixmap cache, which the reset has to reach as
        // well.
        QPixmapCache::insert("glass|probe", QPixmap(4, 4));
        resetThemeCaches();
        QVERIFY(backgroundCache().key.isEmpty() && backgroundCache().pixmap.isNull());
        QVERIFY(iconCache().isEmpty() && flagCache().isEmpty() && svgCache().isEmpty());
        QPixmap probe;
        QVERIFY(!QPixmapCache::find("glass|probe", &probe));
    }
};

// Supplies the QApplication that applyTheme() is given and that QPixmap needs before it can be
// used.
QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
