#pragma once

// One desktop program per user and data directory. The first instance holds "instance.lock" and
// listens on a private local socket whose random name it writes to "instance.pipe"; a later start
// reads the name, sends one message ("quit\n", or "show\n" followed by an optional link) and
// exits. The receiving side lives in the shell, next to the window it shows.

#include <QByteArray>
#include <QString>

#include <memory>
#include <thread>

class QLockFile;

namespace zorta::ui {

// A message is read up to this many bytes; the rest is neither read nor acted on.
inline constexpr qsizetype kMaxInstanceMessage = 65536;
// How long the second instance waits for the connection and again for its bytes to leave.
inline constexpr int kInstanceClientWaitMs = 500;
// How long the receiver waits after a complete message before acting on it, so that the rest of
// a message written in pieces still arrives.
inline constexpr int kInstanceSettleMs = 30;
// A client that neither completes its message nor disconnects is acted on after this time.
inline constexpr int kInstanceClientTimeoutMs = 1000;

// "RirevIZO.Gui." and 32 random lower-case hexadecimal digits; a new name each run.
QString newInstanceServerName();

// Replaces the file with the name (Latin-1, no line end), readable by the owner only. False when
// the file cannot be opened or written; the instance then runs unreachable.
bool writeInstancePipe(const QString &pipePath, const QString &serverName);

// "quit\n", or "show\n" followed by the link in UTF-8.
QByteArray instanceMessage(bool quit, const QString &link);

// The second instance's side: reads the server name from pipePath, connects and sends the
// message. Every failure (no file, empty name, no answer, bytes not written in time) is silent:
// the request is lost and the caller exits as if it had been delivered.
bool sendToRunningInstance(const QString &pipePath, const QByteArray &message);

// A received message split into its first line (the command) and second line (the link), each
// trimmed; further lines are ignored.
struct InstanceMessage
{
    QString command;
    QString link;
};
InstanceMessage parseInstanceMessage(const QByteArray &bytes);

// The first instance's side: "instance.lock" in the data directory, tried without waiting (never
// stale by age: an instance may run for weeks) on a thread of its own, begun when constructed.
// Creating the lock file waits for it to reach the disk, which the rest of start-up need not
// wait for. locked() waits for the try; take() hands over the lock, held or not.
class InstanceLockTry
{
public:
    explicit InstanceLockTry(const QString &dataDirectory);
    ~InstanceLockTry();
    InstanceLockTry(const InstanceLockTry &) = delete;
    InstanceLockTry &operator=(const InstanceLockTry &) = delete;

    const QString &dataDirectory() const { return m_dataDirectory; }
    bool locked();
    std::unique_ptr<QLockFile> take();

private:
    const QString m_dataDirectory;
    std::unique_ptr<QLockFile> m_lock;
    bool m_locked = false; // written by the thread only until it is joined
    std::thread m_thread;
};

} // namespace zorta::ui
