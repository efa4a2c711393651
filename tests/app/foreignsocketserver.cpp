// A socket server for the service client's tests that the test runs as another user (through
// setpriv), so that the peer credentials the client reads name that user. It listens on the path
// given, says "listening" once it does, "accepted" for every connection and "received N" for
// every N bytes a connection sends, and answers nothing.

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>

#include <cstdio>

namespace {

void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SOCKET-PATH\n", argv[0]);
        return 2;
    }
    QLocalServer server;
    server.setSocketOptions(QLocalServer::WorldAccessOption);
    const QString path = QString::fromLocal8Bit(argv[1]);
    QLocalServer::removeServer(path);
    if (!server.listen(path)) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    QObject::connect(&server, &QLocalServer::newConnection, [&server] {
        while (QLocalSocket *socket = server.nextPendingConnection()) {
            say("accepted");
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
                say("received " + QByteArray::number(socket->readAll().size()));
            });
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    say("listening");
    return app.exec();
}
