#pragma once

// Who is at the other end of a local socket, from the kernel's peer credentials (SO_PEERCRED):
// the service names its clients by it, the desktop program accepts only a service run by root.
// Never from the socket file's owner or permissions, which a third party may control.

#include <optional>

#include <QtGlobal>

class QLocalSocket;

namespace zorta {

// The peer process's user id, or nothing when the socket has no descriptor or the credentials
// cannot be read.
std::optional<qint64> peerUid(const QLocalSocket *socket);

} // namespace zorta
