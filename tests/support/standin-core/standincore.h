#pragma once

#include "mixedproxy.h"
#include "standincontrol.h"
#include "statsserver.h"

#include <QJsonObject>
#include <QObject>
#include <QStringList>

class QSocketNotifier;

namespace zorta::test {

// One "run" of the stand-in: reads the configuration, behaves as the control file says and serves
// the inbound and statistics listeners that the configuration asks for.
class StandinCore : public QObject
{
    Q_OBJECT
public:
    StandinCore(const QString &core, const QStringList &argv, const QString &configPath,
                QObject *parent = nullptr);

    // Returns -1 when the core keeps running (the event loop takes over), else the exit code.
    int start();

private:
    void openListeners();
    bool listen(QTcpServer *server, int port, const QString &what);
    void onSignal();
    void finish(int code, const QString &reason);
    void exitHoldingConnections();
    void printLines(const QStringList &lines);

    QString m_core;
    QStringList m_argv;
    QString m_configPath;
    QJsonObject m_config;
    StandinControl m_control;
    TrafficCounters m_counters;
    QSocketNotifier *m_signalNotifier = nullptr;
    qint64 m_parentPid = 0;
    bool m_finished = false;
};

// The whole program; returns its exit code.
int runStandin(int argc, char **argv);

} // namespace zorta::test
