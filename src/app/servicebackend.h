#pragma once

// Runs a connection inside the privileged service: the client end of the service's Unix socket.
// It keeps trying to connect, accepts only a server that runs as root, learns from the hello
// event whether the service is available and whether it already runs a connection of this user,
// forwards start and stop, and turns the service's events into the backend signals.

#include "app/backend.h"
#include "runtime/serviceprotocol.h"

#include <QJsonObject>
#include <QTimer>

class QLocalSocket;

namespace zorta {

class ServiceBackend : public Backend
{
    Q_OBJECT

public:
    // The first connection attempt happens as soon as the event loop runs; then one every
    // reconnect interval while there is no connection, for the object's whole life.
    explicit ServiceBackend(QObject *parent = nullptr);

    // Fails at once with a Russian message while the service is not available; otherwise the
    // outcome comes from the service's events.
    void start(const QList<CoreProcessSpec> &processes, const QJsonObject &tag) override;
    // Reports `stopped` at once while the service is not available; otherwise when the service
    // says so.
    void stop() override;
    // Blocks for at most 1 s until the bytes written so far have gone out (used on quit).
    void flush();

    // A hello event arrived on the open connection.
    bool available() const { return m_available; }
    // That hello event: the service's "version", its "cores" versions, "running", "ready",
    // "busy"; empty while the service is not available.
    QJsonObject hello() const { return m_hello; }

    // Only tests shorten it.
    void setReconnectIntervalMs(int ms) { m_reconnectTimer.setInterval(ms); }

Q_SIGNALS:
    // `available` changed: a first hello arrived, or an available connection was lost.
    void availabilityChanged();
    // The service runs a connection of this user with every process ready: `tag` is what was
    // sent with its start.
    void adopted(const QJsonObject &tag);

private:
    void tryConnect();
    void onConnected();
    void onReadyRead();
    void onDisconnected();
    void handleEvent(const QJsonObject &message);
    void sendLine(const QJsonObject &message);

    QLocalSocket *m_socket;
    QTimer m_reconnectTimer;
    ServiceLineBuffer m_inbuf;
    QJsonObject m_hello;
    bool m_available = false;
    bool m_foreignWarned = false;
};

} // namespace zorta
