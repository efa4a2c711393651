#include "ui/fonts.h"

#include "ui/icons.h"

#include <QFontDatabase>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace zorta::ui {

namespace {

QString &appFontFamily()
{
    static QString family = u"Segoe UI"_s;
    return family;
}

} // namespace

void loadAppFont()
{
    ensureUiResources();
    const int id = QFontDatabase::addApplicationFont(u":/fonts/Onest.ttf"_s);
    if (id < 0)
        return;
    // A variable font gives only one real weight here, so every static face is registered.
    for (const char *face : {"Medium", "SemiBold", "Bold"})
        QFontDatabase::addApplicationFont(u":/fonts/Onest-%1.ttf"_s.arg(QLatin1String(face)));
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (!families.isEmpty())
        appFontFamily() = families.first();
}

QFont uiFont(int px, int weight)
{
    QFont font(appFontFamily(), -1, -1, false);
    font.setFamilies({appFontFamily(), u"Segoe UI"_s, u"Noto Sans"_s, u"sans-serif"_s});
    font.setPixelSize(px);
    font.setWeight(QFont::Weight(weight));
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QFont monoFont(int px)
{
    QFont font(u"Cascadia Mono"_s, -1, -1, false);
    font.setFamilies({u"Cascadia Mono"_s, u"Consolas"_s, u"DejaVu Sans Mono"_s, u"monospace"_s});
    font.setPixelSize(px);
    return font;
}

} // namespace zorta::ui
