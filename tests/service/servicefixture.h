#pragma once

// Fixtures for tests of the service program as a real child process:
//
//   TestUser        a system user made with "useradd -M -r" for the test and removed again
//   ServiceProcess  the test build of zorta-vpn-service (stand-in cores in its "cores" directory,
//                   their digests built in) run with --console --pipe <temporary socket>, with
//                   the login markers in a temporary directory of its own
//   TestClient      a client of the socket, of root or of a test user (zorta-service-client run
//                   through setpriv), that collects the events it receives

#include "coredir.h"

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <optional>

namespace zorta::test {

// A sing-box configuration that the sanitizer accepts: a mixed inbound on 127.0.0.1:port and a
// direct outbound.
QJsonObject singBoxConfig(int port);

// Test users can be made and switched to only by root.
bool canSwitchUsers();

class TestUser
{
public:
    // The user "<baseName>-<tree hash>", made when missing and removed at the end.
    explicit TestUser(const QString &baseName);
    ~TestUser();
    TestUser(const TestUser &) = delete;
    TestUser &operator=(const TestUser &) = delete;

    bool isValid() const { return m_uid >= 0; }
    QString name() const { return m_name; }
    qint64 uid() const { return m_uid; }

private:
    QString m_name;
    qint64 m_uid = -1;
    bool m_created = false;
};

class ServiceProcess
{
public:
    ServiceProcess();
    ~ServiceProcess();

    bool isValid() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    CoreDirFixture &cores() { return m_cores; }
    QString programPath() const;
    QString socketPath() const;
    QString systemdRunDir() const;

    // "<run dir>/system": present while "systemd runs the machine".
    bool setSystemd(bool running);
    // "<run dir>/users/<uid>": present while that user "is logged in".
    bool setLoggedIn(qint64 uid, bool loggedIn);

    // Starts the service with "--console --pipe <socketPath()>" (or `args` when given) and the
    // environment of the core fixture plus `extraEnv`; waits until the socket accepts.
    bool start(const QStringList &args = {}, const QProcessEnvironment &extraEnv = {});
    // SIGTERM, then waits; returns the exit code, or -1 when it did not end normally in time.
    int terminate(int timeoutMs = 20000);
    QProcess &process() { return m_process; }
    // What the service wrote to standard error so far (kept in a file, so that a busy service
    // never waits for the test to read it).
    QByteArray log() const;

private:
    CoreDirFixture m_cores;
    QTemporaryDir m_socketDir; // open to every user, unlike the core fixture's directory
    QTemporaryDir m_systemd;
    QProcess m_process;
    QString m_error;
};

class TestClient
{
public:
    enum Mode {
        Read,
        // Reads nothing from the socket until startReading(), so that the service's output
        // waits in the socket and in the service.
        DoNotRead,
    };

    // `user` null: the client runs as root.
    TestClient(const QString &socketPath, const TestUser *user = nullptr, Mode mode = Read);
    ~TestClient();

    // True once the connection is established ("#connected" seen).
    bool isConnected();
    bool send(const QJsonObject &message);
    bool sendRaw(const QByteArray &bytes);
    // A DoNotRead client starts reading.
    bool startReading() { return sendRaw("#read\n"); }
    // Waits for the next event matching `accept` (any event when empty) that has not been taken
    // yet, and takes it.
    std::optional<QJsonObject> take(const QString &event, int timeoutMs = 15000,
                                    const std::function<bool(const QJsonObject &)> &accept = {});
    // Sends hello and takes the hello event.
    std::optional<QJsonObject> hello(int timeoutMs = 15000);
    // Events received and not taken yet.
    QList<QJsonObject> pending();
    // Drops the events received so far.
    void clear();
    // Waits until the service has closed the connection.
    bool waitClosed(int timeoutMs = 15000);
    bool isClosed();

private:
    void readOutput();

    QProcess m_process;
    QTemporaryDir m_outDir; // the client's standard output goes to a file: it never blocks
    qint64 m_outOffset = 0;
    QByteArray m_buffer;
    QList<QJsonObject> m_events;
    bool m_connected = false;
    bool m_closed = false;
};

} // namespace zorta::test
