// Saves the whole X screen named by DISPLAY as a PNG: the acceptance test's picture of what a
// user sees.
//
//   zorta-screenshot <output.png>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTextStream>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    QScreen *screen = QGuiApplication::primaryScreen();
    if (args.size() != 2 || !screen) {
        QTextStream(stderr) << "usage: zorta-screenshot <output.png> (with DISPLAY set)\n";
        return 2;
    }
    return screen->grabWindow(0).save(args.at(1), "PNG") ? 0 : 1;
}
