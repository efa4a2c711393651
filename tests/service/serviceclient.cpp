// A bare client of the service socket for tests that need clients of other users (run through
// setpriv): it copies its standard input to the socket and the socket's data to its standard
// output, byte for byte, and adds its own marker lines:
//
//   zorta-service-client [--no-read] <socket path>
//
//   "#connected"        the connection is established (or "#connect-failed" and exit 1)
//   "#closed"           the service closed the connection; the program then exits 0
//
// End of standard input closes the connection and exits. With "--no-read" nothing is read from
// the socket (so the service's output backs up) until standard input brings the line "#read".

#include <QCoreApplication>
#include <QLocalSocket>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;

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
    QStringList args = app.arguments().mid(1);
    bool reading = !args.removeOne(u"--no-read"_s);
    if (args.size() != 1)
        return 2;

    QLocalSocket socket;
    socket.connectToServer(args.first());
    if (!socket.waitForConnected(10000)) {
        out("#connect-failed\n");
        return 1;
    }
    out("#connected\n");

    // A full read buffer stops the socket from reading from the kernel.
    if (!reading)
        socket.setReadBufferSize(1);
    QObject::connect(&socket, &QLocalSocket::readyRead, [&socket, &reading] {
        if (reading)
            out(socket.readAll());
    });
    QObject::connect(&socket, &QLocalSocket::disconnected, [&socket, &reading] {
        if (reading)
            out(socket.readAll());
        out("#closed\n");
        QCoreApplication::exit(0);
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&socket, &input, &reading] {
        char buffer[65536];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (got <= 0) {
            input.setEnabled(false);
            socket.disconnectFromServer();
            QCoreApplication::exit(0);
            return;
        }
        const QByteArray data(buffer, got);
        if (!reading && data == "#read\n") {
            reading = true;
            socket.setReadBufferSize(0);
            out(socket.readAll());
            if (socket.state() != QLocalSocket::ConnectedState) {
                out("#closed\n");
                QCoreApplication::exit(0);
            }
            return;
        }
        socket.write(data);
    });
    // Data that arrived before the signals were connected.
    if (reading && socket.bytesAvailable() > 0)
        out(socket.readAll());
    if (socket.state() != QLocalSocket::ConnectedState) {
        out("#closed\n");
        return 0;
    }
    return app.exec();
}
