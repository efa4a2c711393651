#pragma once

// Turns SIGTERM, SIGINT and SIGHUP into an orderly quit of the event loop, so that each program's
// normal shutdown runs (the service stops its cores and deletes their configuration files, the
// desktop program restores the desktop proxy). The handler only writes one byte to a socket pair;
// a notifier on the other end quits the application from the event loop.

class QObject;

namespace zorta {

// Call once the application object exists, passing it. Ignores SIGPIPE on every call; the rest
// is set up once per process. When the socket pair cannot be made the three signals keep their
// default action. After the first signal further ones are ignored while the program shuts down.
void installQuitSignalHandlers(QObject *parent);

} // namespace zorta
