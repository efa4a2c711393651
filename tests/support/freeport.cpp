/*
 * Draws random ports below the ephemeral range and tests each by briefly listening on it, which
 * lets processes running in parallel mostly pick different ones.
 */
#include "freeport.h"

#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>

using namespace Qt::StringLiterals;

namespace zorta::test {

namespace {

// The lowest port of the kernel's ephemeral range (32768 when it cannot be read).
int ephemeralLow()
{
    QFile file(u"/proc/sys/net/ipv4/ip_local_port_range"_s);
    if (file.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const int low =
            QString::fromLatin1(file.readAll()).simplified().section(u' ', 0, 0).toInt(&ok);
        // A larger value keeps `high` above the floor of 1024, so the range is not empty.
        if (ok && low > 2048)
            return low;
    }
    return 32768;
}

bool canListen(int port)
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, quint16(port));
}

} // namespace

int freeLocalPort()
{
    static const int high = ephemeralLow() - 1;
    // With 32768 as the ephemeral start, ports 20767 to 32767 are drawn; bounded() excludes its
    // upper end, hence high + 1.
    const int low = qMax(1024, high - 12000);
    for (int attempt = 0; attempt < 500; ++attempt) {
        const int port = QRandomGenerator::global()->bounded(low, high + 1);
        if (canListen(port))
            return port;
    }
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

} // namespace zorta::test
