#include "statsserver.h"

#include "recorder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace zorta::test {

using namespace Qt::StringLiterals;

StatsServer::StatsServer(const StatsOptions &options, const TrafficCounters *counters,
                         QObject *parent)
    : QTcpServer(parent)
    , m_options(options)
    , m_counters(counters)
{
    connect(this, &QTcpServer::newConnection, this, &StatsServer::onNewConnection);
}

void StatsServer::onNewConnection()
{
    while (QTcpSocket *socket = nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto *buffer = new QByteArray;
        connect(socket, &QObject::destroyed, socket, [buffer] { delete buffer; });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) {
                if (buffer->size() > 64 * 1024)
                    socket->abort();
                return;
            }
            const QByteArray head = buffer->left(end);
            buffer->clear();
            disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
            QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(m_options.delayMs, this, [this, guard, head] {
                if (guard)
                    handleRequest(guard, head);
            });
        });
    }
}

void StatsServer::handleRequest(QTcpSocket *socket, const QByteArray &head)
{
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    const QByteArray method = requestLine.value(0);
    const QByteArray target = requestLine.value(1);
    QByteArray authorization;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (line.left(colon).trimmed().toLower() == "authorization")
            authorization = line.mid(colon + 1).trimmed();
    }
    const qsizetype query = target.indexOf('?');
    const QByteArray path = query < 0 ? target : target.left(query);

    auto reply = [socket](const QByteArray &status, const QByteArray &body) {
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\n" +
                      "Content-Length: " + QByteArray::number(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    };

    if (m_options.kind == StatsOptions::Kind::ClashApi) {
        const bool authorized =
            m_options.secret.isEmpty() || authorization == "Bearer " + m_options.secret.toUtf8();
        Recorder::record(u"stats"_s,
                         {{u"path"_s, QString::fromUtf8(path)}, {u"authorized"_s, authorized}});
        if (!authorized) {
            reply("401 Unauthorized", "{\"message\":\"Unauthorized\"}\n");
            return;
        }
        if (method == "GET" && path == "/traffic") {
            startTraffic(socket);
            return;
        }
        reply("404 Not Found", "{\"message\":\"not found\"}");
        return;
    }

    Recorder::record(u"stats"_s, {{u"path"_s, QString::fromUtf8(path)}, {u"authorized"_s, true}});
    if (method == "GET" && path == "/debug/vars") {
        reply("200 OK", debugVars());
        return;
    }
    reply("404 Not Found", "404 page not found\n");
}

void StatsServer::startTraffic(QTcpSocket *socket)
{
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                  "Transfer-Encoding: chunked\r\n\r\n");
    struct Stream
    {
        int sent = 0;
        qint64 lastUp = 0;
        qint64 lastDown = 0;
    };
    auto stream = std::make_shared<Stream>();
    stream->lastUp = m_counters->up;
    stream->lastDown = m_counters->down;
    auto *timer = new QTimer(socket);
    auto sendLine = [this, socket, stream, timer] {
        QByteArray line;
        if (stream->sent < m_options.trafficLines.size()) {
            line = m_options.trafficLines.at(stream->sent).toUtf8();
            if (m_options.trafficRaw)
                line.replace("\\n", "\n");
        } else {
            const qint64 up = m_counters->up - stream->lastUp;
            const qint64 down = m_counters->down - stream->lastDown;
            line = QJsonDocument(QJsonObject{{u"up"_s, up}, {u"down"_s, down}})
                       .toJson(QJsonDocument::Compact);
        }
        stream->lastUp = m_counters->up;
        stream->lastDown = m_counters->down;
        if (!m_options.trafficRaw || stream->sent >= m_options.trafficLines.size())
            line += '\n';
        if (!line.isEmpty()) // an empty chunk would end the response
            socket->write(QByteArray::number(line.size(), 16) + "\r\n" + line + "\r\n");
        ++stream->sent;
        if (m_options.trafficCloseAfter >= 0 && stream->sent >= m_options.trafficCloseAfter) {
            timer->stop();
            socket->write("0\r\n\r\n");
            socket->disconnectFromHost();
        }
    };
    connect(timer, &QTimer::timeout, socket, sendLine);
    if (m_options.trafficCloseAfter == 0) {
        socket->write("0\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    timer->start(m_options.trafficIntervalMs);
    sendLine();
}

QByteArray StatsServer::debugVars()
{
    qint64 up = m_counters->up;
    qint64 down = m_counters->down;
    if (!m_options.metrics.isEmpty()) {
        const auto &pair =
            m_options.metrics.at(qMin(m_metricsRequests, m_options.metrics.size() - 1));
        up = pair.first;
        down = pair.second;
    }
    ++m_metricsRequests;
    QJsonObject mixed;
    if (m_options.inboundUplink)
        mixed.insert(u"uplink"_s, up);
    if (m_options.inboundDownlink)
        mixed.insert(u"downlink"_s, down);
    QJsonObject inbound;
    if (!mixed.isEmpty())
        inbound.insert(u"mixed-in"_s, mixed);
    const QJsonObject vars{
        {u"cmdline"_s, QJsonArray()},
        {u"memstats"_s, QJsonObject{{u"Alloc"_s, 1048576}}},
        {u"stats"_s, QJsonObject{{u"inbound"_s, inbound}, {u"outbound"_s, QJsonObject()}}},
    };
    return QJsonDocument(vars).toJson(QJsonDocument::Compact);
}

} // namespace zorta::test
