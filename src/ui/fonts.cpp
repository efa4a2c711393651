#include "ui/fonts.h"

#include "ui/icons.h"

#include <QFontDatabase>
#include <QStringList>

namespace zorta::ui {

namespace {

QString &appFontFamily()
{
    static QString family = QStringLiteral("Segoe UI");
    return family;
}

} // namespace

void loadAppFont()
{
    ensureUiResources();
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/Onest.ttf"));
    if (id < 0)
        return;
    // A variable font gives only one real weight here, so every static face is registered.
    for (const char *face : {"Medium", "SemiBold", "Bold"})
        QFontDatabase::addApplicationFont(
            QStringLiteral(":/fonts/Onest-%1.ttf").arg(QLatin1String(face)));
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (!families.isEmpty())
        appFontFamily() = families.first();
}

QFont uiFont(int px, int weight)
{
    QFont font(appFontFamily(), -1, -1, false);
    font.setFamilies({appFontFamily(), QStringLiteral("Segoe UI"), QStringLiteral("Noto Sans"),
                      QStringLiteral("sans-serif")});
    font.setPixelSize(px);
    font.setWeight(QFont::Weight(weight));
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QFont monoFont(int px)
{
    QFont font(QStringLiteral("Cascadia Mono"), -1, -1, false);
    font.setFamilies({QStringLiteral("Cascadia Mono"), QStringLiteral("Consolas"),
                      QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    font.setPixelSize(px);
    return font;
}

} // namespace zorta::ui
