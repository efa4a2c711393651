#pragma once

// Traffic of the running connection, once a second: bytes sent and received in the last interval
// and the totals since the start. Reads the running core's local statistics interface on
// 127.0.0.1:
// - sing-box: the Clash-compatible "/traffic" resource, a response that never ends and carries
//   one JSON object of current rates per line, behind the per-connection bearer secret; reopened
//   on the next tick whenever it ends;
// - Xray: the metrics resource "/debug/vars", polled every tick, with cumulative byte counters
//   of the local mixed inbound.
// Network errors, HTTP errors and bodies that are not JSON are never reported: they produce no
// sample.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QNetworkAccessManager;
class QNetworkReply;

namespace zorta {

class TrafficMonitor : public QObject
{
    Q_OBJECT

public:
    explicit TrafficMonitor(QObject *parent = nullptr);

    // Each start first stops whatever ran before, totals included.
    void startSingbox(qint32 port, const QString &secret);
    // The first poll happens at the first tick, one interval later.
    void startXray(qint32 port);
    // Drops every request in flight and resets the totals. Emits nothing.
    void stop();

    // The tick; only tests shorten it.
    void setIntervalMs(int ms) { m_timer.setInterval(ms); }

Q_SIGNALS:
    void sample(qint64 up, qint64 down, qint64 totalUp, qint64 totalDown);

private:
    enum Mode : qint32 { Off = 0, SingboxStream = 1, XrayPoll = 2 };

    void openStream();
    void readStream(QNetworkReply *reply);
    void tick();
    void poll();
    void pollFinished(QNetworkReply *reply);

    QNetworkAccessManager *m_nam;
    QNetworkReply *m_stream = nullptr;
    QPointer<QNetworkReply> m_pollReply;
    QTimer m_timer;
    QByteArray m_buffer; // stream data not yet split into lines
    QString m_secret;
    qint32 m_port = 0;
    qint32 m_mode = Off;
    qint64 m_totalUp = 0;
    qint64 m_totalDown = 0;
    qint64 m_lastUp = -1; // Xray counters of the previous successful poll; -1: none yet
    qint64 m_lastDown = -1;
};

} // namespace zorta
