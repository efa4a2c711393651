// The baseline of the start-up figures: a bare Qt window of the main window's default size,
// started and shown the plainest way.

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(430, 800);
    window.show();
    return app.exec();
}
