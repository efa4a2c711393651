// Renders the application icon (an SVG) into the square PNG that the packages install in the
// hicolor icon theme, where desktops look for the 512 px size first.
//
//   zorta-render-icon <input.svg> <output.png> <size>

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

int main(int argc, char *argv[])
{
    // Paths, gradients and a raster image only: no display and no fonts are needed.
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream err(stderr);
    bool sizeOk = false;
    const int size = args.size() == 4 ? args.at(3).toInt(&sizeOk) : 0;
    if (!sizeOk || size < 16 || size > 4096) {
        err << "usage: zorta-render-icon <input.svg> <output.png> <size>\n";
        return 2;
    }
    QSvgRenderer svg(args.at(1));
    if (!svg.isValid()) {
        err << "zorta-render-icon: cannot read " << args.at(1) << '\n';
        return 1;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    if (!image.save(args.at(2), "PNG")) {
        err << "zorta-render-icon: cannot write " << args.at(2) << '\n';
        return 1;
    }
    return 0;
}
