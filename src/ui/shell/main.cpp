#include "version.h"

#include <QApplication>
#include <QMainWindow>
#include <QTextStream>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zorta-vpn"));
    QApplication::setApplicationVersion(QString::fromLatin1(zorta::kAppVersion));

    const QStringList args = QApplication::arguments();
    if (args.contains(QStringLiteral("--version")) || args.contains(QStringLiteral("-v"))) {
        QTextStream(stdout) << "zorta-vpn " << zorta::kAppVersion << '\n';
        return 0;
    }

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Zorta VPN"));
    window.resize(960, 640);
    window.show();
    return app.exec();
}
