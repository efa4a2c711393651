#pragma once

// Turns SIGTERM, SIGINT and SIGHUP into an orderly quit of the event loop, so that each program's
// normal shutdown runs (the service stops its cores and deletes their configuration files, the
// desktop program restores the desktop proxy). The handler only writes one byte to a socket pair;
// a notifier on the other end asks the application to quit from the event loop.

#include <functional>

class QObject;

namespace zorta {

// Call once the application object exists, passing it. Ignores SIGPIPE on every call; the rest
// is set up once per process. When the socket pair cannot be made the three signals keep their
// default action.
//
// quit is what a signal asks for; QCoreApplication::quit when empty. Signals that arrive together
// make one request. A signal while the program still runs asks again, so a quit that was refused
// (or never reached the loop) can be repeated; once the application is about to quit, further
// signals are ignored while the program shuts down.
void installQuitSignalHandlers(QObject *parent, std::function<void()> quit = {});

} // namespace zorta
