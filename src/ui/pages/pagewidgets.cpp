#include "ui/pages/pagewidgets.h"

#include "ui/card.h"
#include "ui/iconlabel.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/updateui.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace zorta::ui {

QLabel *makeLabel(const QString &text, int px, int weight, const QColor &colour, QWidget *parent)
{
    return makeUpdateLabel(text, px, weight, colour, parent);
}

QLabel *makeWrappedLabel(const QString &text, int px, int weight, const QColor &colour,
                         QWidget *parent)
{
    QLabel *label = makeLabel(text, px, weight, colour, parent);
    label->setWordWrap(true);
    return label;
}

QLabel *makePageTitle(const QString &text, QWidget *parent)
{
    auto *title = new QLabel(text, parent);
    title->setObjectName(u"title"_s);
    return title;
}

LinkCard makeLinkCard(const QString &icon, const QString &accessibleName, const QString &title,
                      QWidget *parent)
{
    LinkCard link;
    link.card = new Card(parent, true);
    link.card->setAccessibleName(accessibleName);
    auto *row = new QHBoxLayout(link.card);
    row->setContentsMargins(14, 11, 10, 11);
    row->setSpacing(12);
    row->addWidget(new IconLabel(icon, 20, GREEN, link.card));
    auto *text = new QVBoxLayout;
    text->setSpacing(1);
    text->addWidget(makeLabel(title, 13, 600, TEXT, link.card));
    link.hint = makeLabel(QString(), 12, 400, MUTED, link.card);
    text->addWidget(link.hint);
    row->addLayout(text, 1);
    row->addWidget(new IconLabel(u"chevron"_s, 18, MUTED, link.card));
    return link;
}

QScrollArea *makeVerticalScroll(QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return scroll;
}

QVBoxLayout *makePageColumn(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 4, 16, 14);
    layout->setSpacing(10);
    return layout;
}

QScrollArea *makePageScroll(QWidget *page)
{
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    QScrollArea *scroll = makeVerticalScroll(page);
    pageLayout->addWidget(scroll);
    return scroll;
}

QToolButton *makeIconButton(const QString &icon, const QString &toolTip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(QIcon(iconPixmap(icon, 20, TEXT, 2.0)));
    button->setIconSize(QSize(20, 20));
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(36, 36);
    return button;
}

QString appRoutingSummary(const QString &appMode, int count)
{
    if (count > 0 && appMode == QLatin1String("include"))
        return u"Через VPN только выбранные: %1"_s.arg(count);
    if (count > 0 && appMode == QLatin1String("exclude"))
        return u"Мимо VPN: %1"_s.arg(count);
    return u"Все приложения через VPN"_s;
}

} // namespace zorta::ui
