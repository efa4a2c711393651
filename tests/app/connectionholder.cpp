// A desktop program stand-in for the connection tests that need a process of their own: the real
// controller connects a sing-box profile in proxy mode and then holds the connection until it is
// killed; or the "--restore-proxy" work of the program's next start.
//
//   zorta-connection-holder connect <cores dir> <mixed port>   prints "connected" once connected
//                                                              (its log goes to standard error)
//   zorta-connection-holder restore-proxy <data dir>          exits with the command's code

#include "app/appcontroller.h"
#include "model/sharelink.h"
#include "platform/desktopproxy.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

using namespace Qt::StringLiterals;

using namespace zorta;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    if (mode == u"restore-proxy")
        return platform::restoreProxyCommand(args.value(2));
    if (mode != u"connect")
        return 2;

    AppController controller(nullptr, args.value(2));
    const auto profile =
        parseLink(u"vless://b831381d-6324-4d53-ad4f-8cda48b30811@plain.example:8080"
                  "?type=ws&path=%2Fws&host=plain.example#Plain"_s,
                  u"manual"_s);
    if (!profile)
        return 3;
    controller.profiles.append(*profile);
    controller.profileIndexValid = false;
    controller.selectedId = profile->id;
    controller.settings.mode = ConnectionMode::Proxy;
    controller.settings.mixedPort = args.value(3).toInt();
    QObject::connect(&controller, &AppController::connectionChanged, &app, [&controller] {
        if (controller.state == Connected)
            QTextStream(stdout) << "connected" << Qt::endl;
        else if (controller.state == Failed)
            QCoreApplication::exit(4);
    });
    QObject::connect(&controller, &AppController::logAdded, &app,
                     [](const QString &line) { QTextStream(stderr) << line << Qt::endl; });
    QTimer::singleShot(0, &controller, [&controller] { controller.connectSelected(); });
    return app.exec();
}
