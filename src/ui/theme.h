#pragma once

#include <QColor>
#include <QString>

class QApplication;

namespace zorta::ui {

// The process-wide palette. Painters and inline stylesheets read these slots at the moment they
// paint or build a style, so a theme change reaches the screen with the next window. Only
// selectPalette changes them.
extern const QColor &WINDOW;
extern const QColor &SURFACE;
extern const QColor &RAISED;
extern const QColor &TEXT;
extern const QColor &MUTED;
extern const QColor &FAINT;
extern const QColor &GREEN; // the accent
extern const QColor &INK;   // text on GREEN
extern const QColor &ACCENTHOVER;
extern const QColor &LOGTEXT;
extern const QColor &TINT; // base of LINE, LINE2 and accentRgba
extern const QColor &LINE;
extern const QColor &LINE2;
extern const QColor &BLUE;
extern const QColor &AMBER;
extern const QColor &DANGER;
extern const QColor &OKGREEN;

// Reads "appearance/theme" and "appearance/liquid", fills the palette, installs the application
// palette and the application stylesheet.
void applyTheme(QApplication *app);
// theme: 0 green, 1 black.
void selectPalette(int theme, bool liquid);
// 1 for the black theme, 0 for the green one (also used as a number in cache keys).
int isBlackTheme();
bool isLiquidGlass();
// The highlight of glass surfaces.
QColor glossColor();

// The colour with its alpha replaced (0-255).
QColor withAlpha(QColor colour, int alpha);

// "rgba(r,g,b,a)" with 0-255 integers, for inline stylesheets.
QString rgbaString(const QColor &colour);
// TINT with the given alpha, as rgbaString.
QString accentRgba(int alpha);
// "color: #rrggbb;", an inline stylesheet that sets a widget's text colour (alpha left out).
QString textColourSheet(const QColor &colour);

// Empties every cache of pixmaps painted in the current theme.
void resetThemeCaches();

} // namespace zorta::ui
