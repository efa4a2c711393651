#pragma once

// Runs the core processes of one connection (or of one latency probe): one or two cores started
// strictly in order, each only once the previous one is ready, their output passed on as log
// lines, every failure noticed, and everything torn down again with the configuration files
// deleted.

#include "records/records.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

class QProcess;
class QTcpSocket;

namespace zorta {

struct CoreRunnerConfig
{
    QString coreDir; // holds the "sing-box" and "xray" executables and their data files
    QString workDir; // configuration files; the working directory of every core
    qint32 startTimeoutMs = 45000; // per process, from its own start until it is ready
    bool verifyDigests = false;    // check the core files against the built-in digests
    // Start the cores with a fixed environment instead of this process's own (coreEnvironment()).
    bool fixedEnvironment = false;
};

struct CoreProcessSpec
{
    CoreKind core = CoreSingBox;
    QString role;         // "main" or "front"; names the configuration file
    QJsonObject config;   // the complete core configuration, already sanitized
    qint32 readyPort = 0; // 127.0.0.1 port accepting connections once ready; <= 0: none
};

enum class CoreRunnerState : qint32 {
    Idle = 0,
    Starting = 1, // processes are being started one by one
    Running = 2,  // every process of the list was ready
};

// Signals are emitted synchronously on the runner's thread. After `failed` the runner is Idle,
// every process it started is gone and every configuration file it wrote is deleted; a handler
// may call start() again at once. A handler of any signal may call start() or stop(): the runner
// then ends where that call leaves it, and no later signal of the run it ended or replaced
// follows. Never throws.
//
// A process counts as ready when a TCP connection to its ready port on 127.0.0.1 succeeds, or,
// without a ready port, once it has been running for more than 999 ms. The time-out is measured
// on a monotonic clock, so setting the system clock neither fails nor prolongs a start.
class CoreRunner : public QObject
{
    Q_OBJECT

public:
    explicit CoreRunner(const CoreRunnerConfig &config, QObject *parent = nullptr);
    // Stops a running list first (and so emits `stopped`).
    ~CoreRunner() override;

    // Starts the list in order. A run already in progress is ended first without `stopped`.
    void start(const QList<CoreProcessSpec> &processes);
    // Ends the run, last process first (SIGTERM, then SIGKILL after 3 s; blocks up to 6 s per
    // process), deletes the configuration files and emits `stopped`. Does nothing when Idle.
    void stop();

    CoreRunnerState state() const { return m_state; }

Q_SIGNALS:
    void started();
    void failed(const QString &error);
    void stopped();
    // `source` is "app" for the runner's own lines and the core's name for the core's output.
    void logLine(const QString &source, const QString &text);

private:
    // What start() was given for the process, plus its run-time state.
    struct CoreProcess : CoreProcessSpec
    {
        QProcess *process = nullptr; // owned through the Qt parent; null until started
        QString configPath;          // empty until written
        QByteArray outBuf;           // output not yet split into lines
        QStringList tail;            // newest non-empty output lines, oldest first
    };

    void startNext();
    void pollReadiness();
    void onProbeDone(QTcpSocket *socket, int index, quint64 generation, bool connected);
    void readOutput(int index);
    void onProcessFinished(int index, int exitCode);
    void onProcessError(int index, int error);
    void fail(const QString &message);
    void stopAll();

    CoreRunnerConfig m_config;
    CoreRunnerState m_state = CoreRunnerState::Idle;
    QList<CoreProcess> m_processes;
    int m_current = -1;
    QTimer m_poll;
    QElapsedTimer m_stepClock; // started when the current process was launched
    bool m_probeInFlight = false;
    QPointer<QTcpSocket> m_probe;
    // Raised by every start and every stopAll; stale probes and signals of a run that a handler
    // has ended or replaced compare against it.
    quint64 m_generation = 0;
};

} // namespace zorta
