#pragma once

// Small builders that every page shares: labels, margin-free layouts, page titles, cards that lead
// on, square icon buttons, the page's vertical scroll area and the one-line summary of the
// per-application routing.

#include <QColor>
#include <QString>

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace zorta::ui {

class Card;

// A plain-text label owned by parent, in the UI font and the colour given.
QLabel *makeLabel(const QString &text, int px, int weight, const QColor &colour, QWidget *parent);
// The same, wrapping its text at word boundaries.
QLabel *makeWrappedLabel(const QString &text, int px, int weight, const QColor &colour,
                         QWidget *parent);

// A layout of host without margins of its own, for a plain widget that only groups others.
template<typename Box> Box *makeFlushLayout(QWidget *host, int spacing)
{
    auto *layout = new Box(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A page's heading, styled by the style sheet's "title" rule.
QLabel *makePageTitle(const QString &text, QWidget *parent);

// A clickable card that leads on: a 20 px green line icon, a title over a muted hint line and a
// chevron at the end. The hint starts empty, for the page to fill.
struct LinkCard
{
    Card *card = nullptr;
    QLabel *hint = nullptr;
};
LinkCard makeLinkCard(const QString &icon, const QString &accessibleName, const QString &title,
                      QWidget *parent);

// A 36 x 36 tool button with a 20 px line icon; the tool tip is also its accessible name.
QToolButton *makeIconButton(const QString &icon, const QString &toolTip, QWidget *parent);

// A frameless scroll area whose content follows its width and scrolls only up and down.
QScrollArea *makeVerticalScroll(QWidget *parent);
// The column of a page that keeps its header in place: the page's margins and spacing.
QVBoxLayout *makePageColumn(QWidget *page);
// A vertical scroll area that fills the page edge to edge, for pages that scroll as a whole.
QScrollArea *makePageScroll(QWidget *page);

// "Все приложения через VPN" unless an include or exclude list is in force.
QString appRoutingSummary(const QString &appMode, int count);

} // namespace zorta::ui
