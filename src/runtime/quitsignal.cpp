#include "runtime/quitsignal.h"

#include "runtime/logging.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace zorta {

namespace {

// [0] is written by the handler, [1] read by the notifier; -1 until the pair exists.
int quitSocket[2] = {-1, -1};
QPointer<QSocketNotifier> quitNotifier;
std::function<void()> quitRequest;

void quitSignalHandler(int)
{
    // The write end is non-blocking: once the shutdown runs nobody reads, and a burst of signals
    // must not block the process when the socket buffer is full. errno is restored so that the
    // interrupted code sees its own error, not ours.
    const int savedErrno = errno;
    const char byte = 0x01;
    [[maybe_unused]] const ssize_t written = ::write(quitSocket[0], &byte, 1);
    errno = savedErrno;
}

void onQuitSignal()
{
    // Every byte waiting now belongs to this one request; the read end does not block.
    char bytes[64];
    ssize_t got = 0;
    ssize_t total = 0;
    while ((got = ::read(quitSocket[1], bytes, sizeof bytes)) > 0)
        total += got;
    if (total == 0)
        return;
    qCInfo(lcRuntime) << "quit signal received";
    if (quitRequest)
        quitRequest();
    else
        QCoreApplication::quit();
}

} // namespace

void installQuitSignalHandlers(QObject *parent, std::function<void()> quit)
{
    std::signal(SIGPIPE, SIG_IGN);
    if (quitSocket[0] >= 0)
        return;

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
        return;
    quitSocket[0] = pair[0];
    quitSocket[1] = pair[1];
    quitRequest = std::move(quit);

    quitNotifier = new QSocketNotifier(quitSocket[1], QSocketNotifier::Read, parent);
    QObject::connect(quitNotifier, &QSocketNotifier::activated, parent, [] { onQuitSignal(); });
    // From here on the shutdown runs; later signals only write bytes that nobody reads.
    if (const QCoreApplication *app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, quitNotifier,
                         [] { quitNotifier->setEnabled(false); });

    struct sigaction action = {};
    action.sa_handler = quitSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

} // namespace zorta
