#include "ui/theme.h"

#include "ui/icons.h"
#include "ui/stylesheet.h"
#include "ui/uisettings.h"
#include "ui/windowbackground.h"

#include <QApplication>
#include <QPalette>
#include <QPixmapCache>
#include <QSettings>

using namespace Qt::StringLiterals;

namespace zorta::ui {

namespace {

struct Slots
{
    QColor window, surface, raised, text, muted, faint, green, ink, accentHover, logText, tint,
        line, line2, blue, amber, danger, okGreen;
};

struct ThemeState
{
    int theme = 0;
    bool liquid = false;
};

void fillSlots(Slots &s, int theme, bool liquid);

// The slots hold the green theme without Liquid Glass until the first applyTheme.
Slots &slots()
{
    static Slots s = [] {
        Slots initial;
        fillSlots(initial, 0, false);
        return initial;
    }();
    return s;
}

ThemeState &state()
{
    static ThemeState s;
    return s;
}

void fillSlots(Slots &s, int theme, bool liquid)
{
    const bool black = theme == 1;
    s.window = QColor(black ? 0x040404 : 0x070e0b);
    s.surface = QColor(black ? 0x101010 : 0x0c1711);
    s.raised = QColor(black ? 0x1b1b1b : 0x122119);
    s.text = QColor(black ? 0xf4f4f4 : 0xeef5f0);
    s.muted = QColor(black ? 0x9d9d9d : 0x8fa598);
    s.faint = QColor(black ? 0x8c8c8c : 0x80978a);
    s.green = QColor(black ? 0xffffff : 0x43ee98);
    s.ink = QColor(black ? 0x0a0a0a : 0x07120c);
    s.accentHover = QColor(black ? 0xdcdcdc : 0x6fffb1);
    s.logText = QColor(black ? 0xc8c8c8 : 0xb9cdbf);
    s.tint = QColor(black ? 0xffffff : 0xb7edcc);
    s.blue = QColor(black ? 0x8fb8ff : 0x5cc8ff);
    s.amber = QColor(0xffc857);
    s.danger = QColor(0xff6b6b);
    s.okGreen = QColor(0x43ee98);
    s.line = withAlpha(s.tint, liquid ? 34 : 24);
    s.line2 = withAlpha(s.tint, liquid ? 62 : 48);
    if (liquid) {
        s.surface.setAlpha(black ? 110 : 120);
        s.raised.setAlpha(black ? 150 : 160);
    }
}

} // namespace

const QColor &WINDOW = slots().window;
const QColor &SURFACE = slots().surface;
const QColor &RAISED = slots().raised;
const QColor &TEXT = slots().text;
const QColor &MUTED = slots().muted;
const QColor &FAINT = slots().faint;
const QColor &GREEN = slots().green;
const QColor &INK = slots().ink;
const QColor &ACCENTHOVER = slots().accentHover;
const QColor &LOGTEXT = slots().logText;
const QColor &TINT = slots().tint;
const QColor &LINE = slots().line;
const QColor &LINE2 = slots().line2;
const QColor &BLUE = slots().blue;
const QColor &AMBER = slots().amber;
const QColor &DANGER = slots().danger;
const QColor &OKGREEN = slots().okGreen;

void selectPalette(int theme, bool liquid)
{
    state().theme = theme;
    state().liquid = liquid;
    fillSlots(slots(), theme, liquid);
}

int isBlackTheme()
{
    return state().theme;
}

bool isLiquidGlass()
{
    return state().liquid;
}

QColor glossColor()
{
    return QColor(state().theme == 1 ? 0xffffff : 0xd6ffe8);
}

void applyTheme(QApplication *app)
{
    ensureUiResources();
    QSettings *settings = uiSettings();
    const int theme =
        settings->value(u"appearance/theme"_s).toString() == QLatin1String("black") ? 1 : 0;
    const bool liquid = settings->value(u"appearance/liquid"_s, true).toBool();
    selectPalette(theme, liquid);

    QPalette palette;
    palette.setColor(QPalette::Window, WINDOW);
    palette.setColor(QPalette::WindowText, TEXT);
    palette.setColor(QPalette::Base, SURFACE);
    palette.setColor(QPalette::AlternateBase, RAISED);
    palette.setColor(QPalette::Text, TEXT);
    palette.setColor(QPalette::PlaceholderText, FAINT);
    palette.setColor(QPalette::Button, RAISED);
    palette.setColor(QPalette::ButtonText, TEXT);
    palette.setColor(QPalette::ToolTipBase, RAISED);
    palette.setColor(QPalette::ToolTipText, TEXT);
    palette.setColor(QPalette::Highlight, GREEN);
    palette.setColor(QPalette::HighlightedText, INK);
    palette.setColor(QPalette::Link, GREEN);
    palette.setColor(QPalette::Disabled, QPalette::Text, FAINT);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, FAINT);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, FAINT);
    QApplication::setPalette(palette);

    app->setStyleSheet(buildStyleSheet());
}

QColor withAlpha(QColor colour, int alpha)
{
    colour.setAlpha(alpha);
    return colour;
}

QString rgbaString(const QColor &colour)
{
    return u"rgba(%1,%2,%3,%4)"_s.arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

QString accentRgba(int alpha)
{
    return rgbaString(withAlpha(TINT, alpha));
}

QString textColourSheet(const QColor &colour)
{
    return u"color: %1;"_s.arg(colour.name());
}

void resetThemeCaches()
{
    backgroundCache() = {};
    iconCache().clear();
    flagCache().clear();
    svgCache().clear();
    QPixmapCache::clear();
}

} // namespace zorta::ui
