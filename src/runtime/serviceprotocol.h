#pragma once

// The line protocol between the desktop program (client) and the root service (server) on the
// service's Unix socket: one compact JSON object per line, commands "hello", "start" and "stop"
// from the client, events "hello", "started", "stopped", "failed" and "log" from the server.
//
// Both ends use these helpers so that framing, limits and field rules exist once:
//   - ServiceLineBuffer collects received bytes and hands out complete lines; a receiver aborts
//     the connection when append() reports more than kServiceMaxInputBytes unprocessed.
//   - serviceLine() frames a message for writing; parseServiceLine() reads one line (anything
//     but a JSON object gives an empty object, which the receiver drops).
//   - Builders (helloCommand(), startCommand(), helloEvent(), failedEvent(), ...) write messages;
//     readers (serviceCommandType(), readStartCommand(), readProcessSpec(), readServiceEvent())
//     read them with the protocol's defaults for missing or mistyped fields.
// Nothing here touches a socket; identity checks (peer credentials) stay with each end.

#include "runtime/corerunner.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace zorta {

// Unprocessed input either side keeps per connection; one byte more aborts the connection.
inline constexpr qsizetype kServiceMaxInputBytes = 8 * 1024 * 1024;
// Bytes of one connection still waiting to be sent beyond which the server aborts it instead of
// writing more.
inline constexpr qint64 kServiceMaxPendingOutputBytes = 1024 * 1024;
// The compact JSON of a start command's "tag" may take at most this many bytes.
inline constexpr qsizetype kServiceMaxTagBytes = 4096;
// Connections the server keeps at once, in all and per user name. The owner of the running
// connection and root are let in past the total (never past the limit per user name).
inline constexpr int kServiceMaxConnections = 24;
inline constexpr int kServiceMaxConnectionsPerUser = 3;
// From acceptance to the first recognised command.
inline constexpr int kServiceHandshakeTimeoutMs = 5000;
// Processes one start command may name.
inline constexpr int kServiceMaxProcesses = 2;

// The socket path of both programs: ZORTA_SERVICE_PIPE when set and not empty, otherwise
// "/run/zorta-vpn/service.sock". Reads the environment at every call.
QString defaultPipePath();

// The version text the service reports in its hello event and usage text.
QString serviceVersion();

// Receive buffer of one connection. Lines are handed out from the front without moving the rest
// of the buffer each time, so a full buffer of tiny lines costs linear time.
class ServiceLineBuffer
{
public:
    // Appends received bytes. Returns false when more than kServiceMaxInputBytes are now
    // unprocessed (exactly that many pass): the caller aborts the connection.
    bool append(const QByteArray &data);
    // Moves the next complete line, without its line feed, into `line`; false when no complete
    // line is buffered (bytes after the last line feed wait for more data).
    bool takeLine(QByteArray *line);
    // Unprocessed bytes.
    qsizetype size() const { return m_data.size() - m_start; }
    bool isEmpty() const { return size() == 0; }
    void clear();

private:
    QByteArray m_data;
    qsizetype m_start = 0;   // first unprocessed byte
    qsizetype m_scanned = 0; // bytes from m_start already known to hold no line feed
};

// One message framed for the socket: compact JSON and a line feed.
QByteArray serviceLine(const QJsonObject &message);
// One received line as an object; a line that is not a JSON object gives an empty object.
QJsonObject parseServiceLine(const QByteArray &line);

// ---- Commands (client to server) ---------------------------------------------------------------

enum class ServiceCommandType { Unknown, Hello, Start, Stop };

QJsonObject helloCommand();
QJsonObject stopCommand();
// {"cmd":"start","processes":[...],"tag":tag}, one object per process in list order.
QJsonObject startCommand(const QList<CoreProcessSpec> &processes, const QJsonObject &tag);
// {"core","role","config","readyPort"} of one process.
QJsonObject processSpecToJson(const CoreProcessSpec &spec);

// The command named by "cmd" (anything not a string, or unknown, is Unknown).
ServiceCommandType serviceCommandType(const QJsonObject &message);

// A start command as the server reads it, before any check.
struct ServiceStartRequest
{
    QJsonArray processes; // "processes" when it is an array, else empty
    QJsonObject tag;      // "tag" when it is an object, else empty
};
ServiceStartRequest readStartCommand(const QJsonObject &message);

// True when the tag's compact JSON takes at most kServiceMaxTagBytes.
bool serviceTagWithinLimit(const QJsonObject &tag);

// One element of "processes": nullopt when its "core" is not exactly "sing-box" or "xray".
// Otherwise the process with role "front" only for exactly "front" (else "main"), "config" as an
// object (else empty, and not yet sanitized) and "readyPort" kept only from 1 to 65535 (else 0).
std::optional<CoreProcessSpec> readProcessSpec(const QJsonValue &element);

// ---- Events (server to client) -----------------------------------------------------------------

enum class ServiceEventType { Unknown, Hello, Started, Stopped, Failed, Log };

// The fields of a hello event.
struct ServiceHello
{
    QString version;
    bool running = false; // the asker owns the connection and the runner is not idle
    bool ready = false;   // the asker owns the connection and every process is ready
    bool busy = false;    // someone else's connection runs
    QJsonObject cores;    // core name -> version text, for the cores whose version is known
    std::optional<QJsonObject> tag; // only for the owner's connections
};

QJsonObject helloEvent(const ServiceHello &hello);
QJsonObject startedEvent();
QJsonObject stoppedEvent();
QJsonObject failedEvent(const QString &error);
QJsonObject logEvent(const QString &source, const QString &text);

// An event as the client reads it: missing or mistyped fields read as empty or false.
struct ServiceEvent
{
    ServiceEventType type = ServiceEventType::Unknown;
    ServiceHello hello; // Hello; a missing or non-object "tag" reads as an empty object
    QString error;      // Failed
    QString source;     // Log
    QString text;       // Log
};
ServiceEvent readServiceEvent(const QJsonObject &message);

} // namespace zorta
