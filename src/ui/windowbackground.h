#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

namespace zorta::ui {

// The glow background of a window of that size, painted at one eighth of it (at least 8 x 8);
// the caller stretches it over the window with smooth scaling. The last one built is cached by
// its quantised size and the theme.
QPixmap paintWindowBackground(const QSize &size);

struct BackgroundCache
{
    QString key;
    QPixmap pixmap;
};
BackgroundCache &backgroundCache();

} // namespace zorta::ui
