#pragma once

// The root service's socket server and the keeper of its one connection. Every local user may
// connect; each connection is named by the kernel's peer credentials ("uid:<n>"), never by what
// it says. At most one connection of cores runs for the whole machine, owned by the user whose
// start made it; the runner's events go to that user's connections only. Start and stop rules:
// handleStart() and handleStop().
//
// Everything runs on the main thread but the reading of long lines: a line of more than 64 KiB
// is parsed, and a start in it checked by the gate, on a worker thread (one line at a time), so
// that a start of the largest size keeps no other connection waiting. The connection's later
// lines wait for it, so each connection's commands keep their order, and what the command does
// is decided on the main thread when the line is back, as for a short line.

#include "runtime/corerunner.h"
#include "runtime/serviceprotocol.h"
#include "service/startcheck.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;
class QThread;

namespace zorta {

// What the server keeps per accepted connection.
struct ServiceClient
{
    ServiceLineBuffer inbuf;  // bytes received and not yet processed
    QString user;             // "uid:<n>", empty when the peer credentials cannot be read
    qint64 uid = -1;          // -1 until the first data arrives (and when unreadable then)
    bool identified = false;  // the credentials were read again at the first data
    bool commandSeen = false; // a recognised command arrived
    // Bytes of the line being read away from the event loop (0: none); the connection's later
    // lines wait for it, and it counts as unprocessed input.
    qsizetype preparing = 0;
    // The handshake time ran out while that line was read: decided once it is handled.
    bool handshakeDue = false;
};

class ServiceServer : public QObject
{
    Q_OBJECT

public:
    // Chooses the core directory ("cores" next to the executable), creates the runner with the
    // work directory the caller chose (serviceWorkDir()) and starts the core version probe. Does
    // not listen yet.
    explicit ServiceServer(const QString &workDir, QObject *parent = nullptr);
    // Cancels and joins the version probe and the line reader, then stops a running connection
    // (its cores and configuration files) before the children go.
    ~ServiceServer() override;

    // Listens on `path`, open to every local user; creates the missing directory and removes a
    // socket left there by an earlier run. On failure returns false with the reason in `error`.
    bool listen(const QString &path, QString *error = nullptr);

    QString coreDir() const { return m_coreDir; }
    QString workDir() const { return m_workDir; }

private:
    void onNewConnection();
    void onHandshakeTimeout(QLocalSocket *socket);
    void onClientDisconnected(QLocalSocket *socket);
    void onReadyRead(QLocalSocket *socket);
    void processLines(QLocalSocket *socket);
    void prepareLine(QLocalSocket *socket, const QByteArray &line);
    void onLinePrepared(const QPointer<QLocalSocket> &socket, ServiceCommandType type,
                        std::optional<StartCheck> start);
    void handleCommand(QLocalSocket *socket, ServiceCommandType type,
                       const std::function<StartCheck()> &checkStart);
    void handleStart(QLocalSocket *socket, const std::function<StartCheck()> &checkStart);
    void handleStop(QLocalSocket *socket);
    QJsonObject helloReply(const ServiceClient &client) const;
    void sendLine(QLocalSocket *socket, const QJsonObject &message);
    void refuse(QLocalSocket *socket, const QString &user, const QString &reason,
                const QString &error);
    void broadcast(const QJsonObject &message);
    void clearOwner();
    void onRunnerStarted();
    void onRunnerStopped();
    void onRunnerFailed(const QString &error);
    void onRunnerLog(const QString &source, const QString &text);
    void applyCoreVersions(const QString &singBoxVersion, const QString &xrayVersion);

    QLocalServer *m_server = nullptr;
    CoreRunner *m_runner = nullptr;
    QHash<QLocalSocket *, ServiceClient> m_clients;
    QString m_coreDir;
    QString m_workDir;
    QString m_ownerUser;
    qint64 m_ownerUid = -1;
    QJsonObject m_tag;
    QJsonObject m_cores;
    QThread *m_versionThread = nullptr;
    // Reads and checks long lines, one at a time, away from the event loop.
    QThreadPool m_lineReader;
    std::shared_ptr<std::atomic_bool> m_cancel;
};

} // namespace zorta
