// Answers the route and interface questions from inside whatever network namespace it runs in
// (the system-queries test starts it with `ip netns exec`, which also mounts that namespace's
// /sys). Prints "default=<interface>", "physical=<interface>" and "tun:<name>=<0|1>" per argument.

#include "platform/systemqueries.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    out << "default=" << zorta::platform::defaultRouteInterface() << '\n';
    out << "physical=" << zorta::platform::physicalInterfaceIfTunDefault() << '\n';
    const QStringList names = app.arguments().mid(1);
    for (const QString &name : names)
        out << "tun:" << name << '=' << int(zorta::platform::isTunLikeInterface(name)) << '\n';
    return 0;
}
