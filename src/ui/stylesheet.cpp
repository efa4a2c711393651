#include "ui/stylesheet.h"

#include "ui/theme.h"

#include <QColor>

#include <utility>

namespace zorta::ui {

namespace {

// clang-format off
const char kTemplate[] = R"qss(
* { outline: none; }
QWidget { color: %TEXT%; background: transparent; }
QMainWindow, #root { background: %WINDOW%; }
QDialog { background: %BG%; }
QToolTip { background: %POPUP%; color: %TEXT%; border: 1px solid %LINE2%; padding: 5px 8px; border-radius: 6px; }

#card { background: %SURFACE%; border: 1px solid %LINE%; border-radius: 16px; }
#card[clickable="true"]:hover { border-color: %LINE2%; background: %RAISED%; }

QLabel#title { font-size: 20px; font-weight: 600; }
QLabel#section { color: %MUTED%; font-size: 11px; font-weight: 600; letter-spacing: 1px; }
QLabel#muted { color: %MUTED%; }
QLabel#hint { color: %HINT%; font-size: 12px; }

QPushButton { background: %RAISED%; border: 1px solid %LINE%; border-radius: 10px; padding: 8px 14px; font-weight: 500; }
QPushButton:hover { border-color: %LINE2%; }
QPushButton:pressed { background: %SURFACE%; }
QPushButton:focus { border-color: %GREENLINE%; }
QPushButton:disabled { color: %FAINT%; }
QPushButton#primary { background: %GREEN%; color: %INK%; border: none; font-weight: 600; }
QPushButton#primary:hover { background: %ACCENTHOVER%; }
QPushButton#primary:disabled { background: %RAISED%; color: %FAINT%; }
QPushButton#danger { color: %DANGER%; }
QPushButton#ghost { background: transparent; border: 1px solid %LINE2%; color: %MUTED%; padding: 6px 12px; font-size: 12px; }
QPushButton#ghost:hover { color: %TEXT%; border-color: %GREENLINE%; }
QPushButton#pill { background: %GREENDIM%; border: 1px solid %GREENLINE%; color: %GREEN%; border-radius: 12px; padding: 6px 12px; font-size: 12px; font-weight: 600; }
QPushButton#pill:hover { background: %GREENMID%; }
QLineEdit#search { background: %SURFACE%; border-radius: 12px; padding: 8px 12px; }
#banner { background: rgba(255,200,87,18); border: 1px solid rgba(255,200,87,70); border-radius: 14px; }
#appRow { background: %SURFACE%; border: 1px solid %LINE%; border-radius: 12px; }
#appRow:hover { border-color: %LINE2%; }
QListWidget { background: %SURFACE%; border: 1px solid %LINE%; border-radius: 12px; padding: 4px; }
QListWidget::item { padding: 6px 8px; border-radius: 8px; }
QListWidget::item:hover { background: %RAISED%; }
QListWidget::item:selected { background: %GREENDIM%; color: %TEXT%; }
QCheckBox::indicator, QListWidget::indicator { width: 18px; height: 18px; border-radius: 5px; border: 1px solid %LINE2%; background: %INPUT%; }
QCheckBox::indicator:checked, QListWidget::indicator:checked { background: %GREEN%; border-color: %GREEN%; image: url(:/check.svg); }

QToolButton { background: transparent; border: 1px solid transparent; border-radius: 10px; padding: 6px; }
QToolButton:hover { background: %RAISED%; border-color: %LINE%; }
QToolButton:pressed { background: %SURFACE%; }
QToolButton:focus { border-color: %GREENLINE%; }
QListView:focus { border: 1px solid %GREENLINE%; border-radius: 12px; }

QLineEdit, QPlainTextEdit, QSpinBox, QComboBox {
    background: %INPUT%; border: 1px solid %LINE%; border-radius: 10px; padding: 7px 10px;
    selection-background-color: %GREEN%; selection-color: %INK%;
}
QLineEdit:focus, QPlainTextEdit:focus, QSpinBox:focus, QComboBox:focus { border-color: %GREENLINE%; }
QSpinBox::up-button, QSpinBox::down-button { width: 0; height: 0; border: none; }
/* combobox-popup: 0 — список открывается обычным окном под полем. В «меню» (по умолчанию у Fusion)
   окно списка рисует себе прямоугольную подложку с рамкой (PE_PanelMenu), и она торчала квадратом
   из-за скруглённых углов списка; стилями её не убрать. */
QComboBox { padding-right: 26px; combobox-popup: 0; }
QComboBox::drop-down { border: none; width: 26px; }
QComboBox::down-arrow { image: url(:/chevron-down.svg); width: 14px; height: 14px; margin-right: 8px; }
QComboBox QAbstractItemView {
    background: %POPUP%; border: 1px solid %LINE2%; border-radius: 10px; padding: 4px; outline: 0;
    selection-background-color: %GREENDIM%; selection-color: %TEXT%;
}
QComboBox QAbstractItemView::item { min-height: 30px; padding: 0 10px; border-radius: 7px; color: %TEXT%; }
QComboBox QAbstractItemView::item:hover, QComboBox QAbstractItemView::item:selected { background: %GREENDIM%; color: %TEXT%; }

QMenu { background: %POPUP%; border: 1px solid %LINE2%; border-radius: 10px; padding: 6px; }
QMenu::item { padding: 7px 18px 7px 12px; border-radius: 6px; }
QMenu::item:selected { background: %GREENDIM%; }
QMenu::item:disabled { color: %FAINT%; }
QMenu::separator { height: 1px; background: %LINE%; margin: 5px 8px; }

QScrollArea, QListView { border: none; background: transparent; }
QScrollBar:vertical { width: 8px; background: transparent; margin: 2px; }
QScrollBar::handle:vertical { background: %LINE2%; border-radius: 3px; min-height: 36px; }
QScrollBar::handle:vertical:hover { background: %FAINT%; }
QScrollBar::add-line, QScrollBar::sub-line, QScrollBar::add-page, QScrollBar::sub-page { height: 0; background: none; }
QScrollBar:horizontal { height: 0; }

QPlainTextEdit#logs { background: %SURFACE%; border-radius: 14px; padding: 10px; color: %LOGTEXT%; }
)qss";

// Appended only with Liquid Glass: transparent cards, translucent buttons and fields with light top
// edges.
const char kLiquidGlassBlock[] = R"qss(
/* ---- Liquid Glass ---- */
#card { background: transparent; border: none; }
#card[clickable="true"]:hover { background: transparent; border: none; }
QPushButton { background: rgba(255,255,255,16); border: 1px solid rgba(255,255,255,36);
    border-top-color: rgba(255,255,255,72); border-radius: 14px; }
QPushButton:hover { background: rgba(255,255,255,28); border-color: rgba(255,255,255,62); border-top-color: rgba(255,255,255,110); }
QPushButton:pressed { background: rgba(255,255,255,10); }
QPushButton#primary { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %ACCENTHI%, stop:1 %GREEN%);
    color: %INK%; border: 1px solid rgba(255,255,255,150); border-bottom-color: rgba(0,0,0,70); }
QPushButton#primary:hover { background: %ACCENTHOVER%; }
QPushButton#ghost { background: rgba(255,255,255,10); border: 1px solid rgba(255,255,255,40);
    border-top-color: rgba(255,255,255,80); border-radius: 13px; }
QPushButton#danger { background: rgba(255,107,107,22); border: 1px solid rgba(255,107,107,90); }
QLineEdit, QPlainTextEdit, QSpinBox, QComboBox { background: rgba(0,0,0,72); border: 1px solid rgba(255,255,255,26);
    border-top-color: rgba(0,0,0,110); border-bottom-color: rgba(255,255,255,52); border-radius: 12px; }
QLineEdit#search { background: rgba(255,255,255,12); border: 1px solid rgba(255,255,255,34);
    border-top-color: rgba(255,255,255,70); border-radius: 18px; }
QToolButton:hover { background: rgba(255,255,255,22); border-color: rgba(255,255,255,48); }
#appRow { background: rgba(255,255,255,10); border: 1px solid rgba(255,255,255,30); border-top-color: rgba(255,255,255,64); border-radius: 14px; }
QPlainTextEdit#logs { background: rgba(0,0,0,96); border-radius: 18px; }
)qss";
// clang-format on

// GREEN moved 40 % of the way to white, for the top of the primary button's glass gradient.
QColor accentHighlight()
{
    const auto lift = [](float c) { return c + (1.0f - c) * 0.4f; };
    return QColor::fromRgbF(lift(GREEN.redF()), lift(GREEN.greenF()), lift(GREEN.blueF()), 1.0f);
}

} // namespace

QString buildStyleSheet()
{
    QString sheet = QString::fromUtf8(kTemplate);
    if (isLiquidGlass())
        sheet += QString::fromUtf8(kLiquidGlassBlock);

    const bool liquid = isLiquidGlass();
    // Longer names first where one is the start of another (LINE2 before LINE, GREENLINE and
    // GREENDIM before GREEN).
    const std::pair<const char *, QString> values[] = {
        {"%ACCENTHI%", accentHighlight().name()},
        {"%WINDOW%", rgbaString(WINDOW)},
        {"%INPUT%", rgbaString(liquid ? withAlpha(WINDOW, 120) : WINDOW)},
        {"%POPUP%", withAlpha(RAISED, 255).name()},
        {"%ACCENTHOVER%", ACCENTHOVER.name()},
        {"%GREENMID%", rgbaString(withAlpha(GREEN, 60))},
        {"%LOGTEXT%", LOGTEXT.name()},
        {"%BG%", WINDOW.name()},
        {"%SURFACE%", rgbaString(SURFACE)},
        {"%RAISED%", rgbaString(RAISED)},
        {"%LINE2%", rgbaString(LINE2)},
        {"%LINE%", rgbaString(LINE)},
        {"%TEXT%", TEXT.name()},
        {"%MUTED%", MUTED.name()},
        {"%FAINT%", FAINT.name()},
        {"%HINT%", (liquid ? MUTED : FAINT).name()},
        {"%GREENLINE%", rgbaString(withAlpha(GREEN, 150))},
        {"%GREENDIM%", rgbaString(withAlpha(GREEN, isBlackTheme() == 1 ? 30 : 36))},
        {"%GREEN%", GREEN.name()},
        {"%INK%", INK.name()},
        {"%DANGER%", DANGER.name()},
    };
    for (const auto &[placeholder, value] : values)
        sheet.replace(QLatin1String(placeholder), value);
    return sheet;
}

} // namespace zorta::ui
