#include "app/servicebackend.h"

#include "app/logging.h"
#include "runtime/peercredentials.h"

#include <QDeadlineTimer>
#include <QLocalSocket>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

constexpr int kReconnectIntervalMs = 2500;
constexpr int kFlushTimeoutMs = 1000;

const QString kAppSource = u"app"_s;

} // namespace

ServiceBackend::ServiceBackend(QObject *parent)
    : Backend(parent)
    , m_socket(new QLocalSocket(this))
{
    connect(m_socket, &QLocalSocket::connected, this, &ServiceBackend::onConnected);
    connect(m_socket, &QLocalSocket::readyRead, this, &ServiceBackend::onReadyRead);
    connect(m_socket, &QLocalSocket::disconnected, this, &ServiceBackend::onDisconnected);
    m_reconnectTimer.setInterval(kReconnectIntervalMs);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &ServiceBackend::tryConnect);
    m_reconnectTimer.start();
    QTimer::singleShot(0, this, &ServiceBackend::tryConnect);
}

void ServiceBackend::start(const QList<CoreProcessSpec> &processes, const QJsonObject &tag)
{
    if (!m_available) {
        Q_EMIT failed(u"Служба Zorta VPN недоступна"_s);
        return;
    }
    sendLine(startCommand(processes, tag));
}

void ServiceBackend::stop()
{
    if (!m_available) {
        Q_EMIT stopped();
        return;
    }
    sendLine(stopCommand());
}

void ServiceBackend::flush()
{
    const QDeadlineTimer deadline(kFlushTimeoutMs);
    while (m_socket->state() == QLocalSocket::ConnectedState && m_socket->bytesToWrite() > 0 &&
           !deadline.hasExpired()) {
        if (!m_socket->waitForBytesWritten(int(deadline.remainingTime())))
            break;
    }
}

void ServiceBackend::tryConnect()
{
    if (m_socket->state() != QLocalSocket::UnconnectedState)
        return;
    m_socket->connectToServer(defaultPipePath(), QIODevice::ReadWrite);
}

void ServiceBackend::onConnected()
{
    // Anyone may create a socket at the path before the service does: only root's counts.
    const std::optional<qint64> uid = peerUid(m_socket);
    if (!uid || *uid != 0) {
        if (!m_foreignWarned) {
            qCInfo(lcApp) << "service socket not owned by root, connection refused";
            m_foreignWarned = true;
            Q_EMIT logLine(kAppSource, u"Канал службы Zorta VPN открыт посторонней программой — "
                                       "подключение к нему отклонено, служба считается "
                                       "недоступной"_s);
        }
        m_socket->abort();
        return;
    }
    m_foreignWarned = false;
    m_inbuf.clear();
    sendLine(helloCommand());
}

void ServiceBackend::onReadyRead()
{
    if (!m_inbuf.append(m_socket->readAll())) {
        m_socket->abort();
        return;
    }
    QByteArray line;
    // A handler may end the connection; what it left unread belongs to a connection that is gone.
    while (m_socket->state() == QLocalSocket::ConnectedState && m_inbuf.takeLine(&line))
        handleEvent(parseServiceLine(line));
}

void ServiceBackend::handleEvent(const QJsonObject &message)
{
    const ServiceEvent event = readServiceEvent(message);
    switch (event.type) {
    case ServiceEventType::Hello:
        m_hello = message;
        if (!m_available) {
            qCInfo(lcApp) << "connected to the service";
            m_available = true;
            Q_EMIT availabilityChanged();
        }
        if (event.hello.ready)
            Q_EMIT adopted(event.hello.tag.value_or(QJsonObject()));
        else if (event.hello.running)
            sendLine(stopCommand()); // a start that never finished: nobody is waiting for it
        break;
    case ServiceEventType::Started:
        Q_EMIT started();
        break;
    case ServiceEventType::Failed:
        Q_EMIT failed(event.error);
        break;
    case ServiceEventType::Stopped:
        Q_EMIT stopped();
        break;
    case ServiceEventType::Log:
        Q_EMIT logLine(event.source, event.text);
        break;
    case ServiceEventType::Unknown:
        break;
    }
}

void ServiceBackend::onDisconnected()
{
    if (!m_available)
        return;
    qCInfo(lcApp) << "service connection lost";
    m_available = false;
    m_hello = QJsonObject();
    Q_EMIT availabilityChanged();
}

void ServiceBackend::sendLine(const QJsonObject &message)
{
    if (m_socket->state() == QLocalSocket::ConnectedState)
        m_socket->write(serviceLine(message));
}

} // namespace zorta
