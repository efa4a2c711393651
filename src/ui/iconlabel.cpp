#include "ui/iconlabel.h"

#include "ui/icons.h"

namespace zorta::ui {

IconLabel::IconLabel(const QString &name, int px, const QColor &colour, QWidget *parent)
    : QLabel(parent)
    , m_px(px)
{
    setFixedSize(px, px);
    setIcon(name, colour);
}

void IconLabel::setIcon(const QString &name, const QColor &colour)
{
    setPixmap(iconPixmap(name, m_px, colour, devicePixelRatioF()));
}

} // namespace zorta::ui
