#include "runtime/peercredentials.h"

#include <QLocalSocket>

#include <sys/socket.h>

namespace zorta {

std::optional<qint64> peerUid(const QLocalSocket *socket)
{
    if (!socket)
        return std::nullopt;
    const qintptr fd = socket->socketDescriptor();
    if (fd < 0)
        return std::nullopt;
    struct ucred cred = {};
    socklen_t length = sizeof(cred);
    if (::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 ||
        length != sizeof(cred))
        return std::nullopt;
    return qint64(cred.uid);
}

} // namespace zorta
