// Draws every line icon, the logo and the application icon at 16, 24 and 64 px on the window
// colour of both themes into one PNG, to look at them side by side:
//   zorta-ui-contactsheet out.png

#include "ui/fonts.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTextStream>

using namespace Qt::StringLiterals;

using namespace zorta::ui;

namespace {

constexpr int kCell = 76;
constexpr int kRows[] = {16, 24, 64};

void drawTheme(QPainter &p, int top, int theme, const QStringList &names)
{
    selectPalette(theme, false);
    const int width = (names.size() + 2) * kCell;
    p.fillRect(QRect(0, top, width, 250), WINDOW);
    p.setPen(MUTED);
    p.setFont(uiFont(12, 600));
    p.drawText(QRect(8, top + 4, 400, 16), Qt::AlignLeft,
               theme == 1 ? u"black theme"_s : u"green theme"_s);
    int y = top + 26;
    for (int px : kRows) {
        for (int i = 0; i < names.size() + 2; ++i) {
            const int x = i * kCell + (kCell - px) / 2;
            QPixmap picture;
            if (i < names.size()) {
                // Idle icons are MUTED, the selected ones GREEN; alternate rows show both.
                picture = iconPixmap(names[i], px, (i % 2) ? GREEN : TEXT, 1.0);
            } else if (i == names.size()) {
                picture = logoPixmap(px, false, 1.0);
            } else {
                picture = svgPixmap(u":/app-icon.svg"_s, px, false, 1.0);
            }
            p.drawPixmap(x, y, picture);
        }
        y += px + 12;
    }
    p.setPen(FAINT);
    p.setFont(uiFont(10, 500));
    QStringList labels = names;
    labels << u"logo"_s << u"app icon"_s;
    for (int i = 0; i < labels.size(); ++i)
        p.drawText(QRect(i * kCell, y, kCell, 14), Qt::AlignCenter, labels[i]);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        QTextStream(stderr) << "usage: zorta-ui-contactsheet OUT.png\n";
        return 2;
    }
    loadAppFont();
    QStringList names = iconPaths().keys();
    names.sort();
    QImage sheet((names.size() + 2) * kCell, 500, QImage::Format_ARGB32);
    sheet.fill(Qt::black);
    {
        QPainter p(&sheet);
        p.setRenderHint(QPainter::Antialiasing);
        drawTheme(p, 0, 0, names);
        drawTheme(p, 250, 1, names);
    }
    return sheet.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
