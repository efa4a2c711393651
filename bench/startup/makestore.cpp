// Writes a data directory whose store holds `servers` varied servers over `subscriptions`
// subscriptions, saved by the controller itself, for the start-up and memory figures.
//
//     startup_makestore DIRECTORY SERVERS [SUBSCRIPTIONS]

#include "app/appcontroller.h"
#include "bench/fleet.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    bool ok = args.size() >= 3;
    const int servers = ok ? args.at(2).toInt(&ok) : 0;
    const int subscriptions = args.size() >= 4 ? args.at(3).toInt() : 20;
    if (!ok || servers < 0 || subscriptions < 0) {
        std::fprintf(stderr, "usage: startup_makestore DIRECTORY SERVERS [SUBSCRIPTIONS]\n");
        return 2;
    }
    const QString dir = QDir(args.at(1)).absolutePath();
    QDir().mkpath(dir);
    qputenv("ZORTA_DATA_DIR", dir.toUtf8());
    qputenv("ZORTA_SERVICE_PIPE", QDir(dir).filePath(u"none.sock"_s).toUtf8());
    qputenv("ZORTA_NO_SYSTEM_PROXY", "1");

    zorta::AppController controller;
    if (servers > 0) {
        zorta::bench::Fleet fleet = zorta::bench::makeFleet(servers, subscriptions);
        // Updated just now, as after a refresh: no update falls due while the figures are taken.
        for (zorta::Subscription &subscription : fleet.subscriptions)
            subscription.updatedAt = QDateTime::currentMSecsSinceEpoch();
        controller.subscriptions = fleet.subscriptions;
        controller.profiles = fleet.profiles;
        controller.selectedId = controller.profiles.constFirst().id;
    }
    controller.saveStore();
    return 0;
}
