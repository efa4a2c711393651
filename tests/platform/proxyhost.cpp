// A desktop program stand-in for the desktop-proxy tests that need a process of its own: one that
// can be killed in the middle of an application, end through the terminate handler, or run the
// "--restore-proxy" work at a fresh start.
//
//   proxyhost apply <port>           prints 1 or 0 (the result) and exits 0
//   proxyhost terminate <port>       applies, marks it applied, then ends by an uncaught exception
//   proxyhost restore-command [dir]  the "--restore-proxy [dir]" work; exits with its code

#include "platform/desktopproxy.h"

#include <QCoreApplication>
#include <QTextStream>

#include <stdexcept>

using namespace zorta::platform;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    if (mode == u"apply") {
        QTextStream(stdout) << (applySystemProxy(args.value(2).toInt()) ? "1\n" : "0\n");
        return 0;
    }
    if (mode == u"terminate") {
        installTerminateHandler();
        applySystemProxy(args.value(2).toInt());
        setSystemProxyApplied(true);
        throw std::runtime_error("an error nobody catches");
    }
    if (mode == u"restore-command")
        return restoreProxyCommand(args.value(2));
    return 2;
}
