#include "version.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zorta-vpn-service"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(zorta::kAppVersion));

    if (!QCoreApplication::arguments().contains(QStringLiteral("--console"))) {
        QTextStream(stdout) << "zorta-vpn-service " << zorta::kAppVersion << "\n"
                            << "Usage: zorta-vpn-service --console [--pipe PATH]\n";
        return 0;
    }
    return app.exec();
}
