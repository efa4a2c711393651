// A bare client of the service socket for tests that need clients of other users (run through
// setpriv): it copies its standard input to the socket and the socket's data to its standard
// output, byte for byte, and adds its own marker lines:
//
//   zorta-service-client <socket path>
//
//   "#connected"        the connection is established (or "#connect-failed" and exit 1)
//   "#closed"           the service closed the connection; the program then exits 0
//
// End of standard input closes the connection and exits.

#include <QCoreApplication>
#include <QLocalSocket>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

void out(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() != 2)
        return 2;

    QLocalSocket socket;
    socket.connectToServer(app.arguments().at(1));
    if (!socket.waitForConnected(10000)) {
        out("#connect-failed\n");
        return 1;
    }
    out("#connected\n");

    QObject::connect(&socket, &QLocalSocket::readyRead, [&socket] { out(socket.readAll()); });
    QObject::connect(&socket, &QLocalSocket::disconnected, [&socket] {
        out(socket.readAll());
        out("#closed\n");
        QCoreApplication::exit(0);
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&socket, &input] {
        char buffer[65536];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (got <= 0) {
            input.setEnabled(false);
            socket.disconnectFromServer();
            QCoreApplication::exit(0);
            return;
        }
        socket.write(buffer, got);
    });
    // Data that arrived before the signals were connected.
    if (socket.bytesAvailable() > 0)
        out(socket.readAll());
    if (socket.state() != QLocalSocket::ConnectedState) {
        out("#closed\n");
        return 0;
    }
    return app.exec();
}
