#pragma once

#include <QLabel>

namespace zorta::ui {

// One named line icon, px pixels square.
class IconLabel : public QLabel
{
public:
    IconLabel(const QString &name, int px, const QColor &colour, QWidget *parent = nullptr);

    // Shows another icon or colour at the same size.
    void setIcon(const QString &name, const QColor &colour);

private:
    int m_px;
};

} // namespace zorta::ui
