#pragma once

#include "mixedproxy.h"

#include <QList>
#include <QPair>
#include <QStringList>
#include <QTcpServer>

namespace zorta::test {

struct StatsOptions
{
    enum class Kind { ClashApi, Metrics };
    Kind kind = Kind::ClashApi;
    QString secret;           // Clash API bearer token; empty: no check
    QStringList trafficLines; // scripted "/traffic" lines, sent first
    bool trafficRaw = false;  // the lines are chunks: "\n" escapes, no line feed added
    int trafficIntervalMs = 1000;
    int trafficCloseAfter = -1;           // < 0: never ends
    QList<QPair<qint64, qint64>> metrics; // scripted "/debug/vars" counters
    bool inboundUplink = false;           // Xray counts uplink of "mixed-in"
    bool inboundDownlink = false;
    int delayMs = 0;
};

// The cores' local statistics interfaces: the Clash API's "/traffic" stream (sing-box) or the
// metrics listener's "/debug/vars" (Xray).
class StatsServer : public QTcpServer
{
    Q_OBJECT
public:
    StatsServer(const StatsOptions &options, const TrafficCounters *counters,
                QObject *parent = nullptr);

private:
    void onNewConnection();
    void handleRequest(QTcpSocket *socket, const QByteArray &head);
    void startTraffic(QTcpSocket *socket);
    QByteArray debugVars();

    StatsOptions m_options;
    const TrafficCounters *m_counters;
    int m_metricsRequests = 0;
};

} // namespace zorta::test
