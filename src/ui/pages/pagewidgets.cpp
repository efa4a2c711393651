#include "ui/pages/pagewidgets.h"

#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/updateui.h"

#include <QIcon>
#include <QScrollArea>
#include <QToolButton>

namespace zorta::ui {

QLabel *makeLabel(const QString &text, int px, int weight, const QColor &colour, QWidget *parent)
{
    return makeUpdateLabel(text, px, weight, colour, parent);
}

QScrollArea *makeVerticalScroll(QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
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
        return QStringLiteral("Через VPN только выбранные: %1").arg(count);
    if (count > 0 && appMode == QLatin1String("exclude"))
        return QStringLiteral("Мимо VPN: %1").arg(count);
    return QStringLiteral("Все приложения через VPN");
}

} // namespace zorta::ui
