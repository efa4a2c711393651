#include "runtime/quitsignal.h"

#include "runtime/logging.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zorta {

namespace {

// [0] is written by the handler, [1] read by the notifier; -1 until the pair exists.
int quitSocket[2] = {-1, -1};
QPointer<QSocketNotifier> quitNotifier;

void quitSignalHandler(int)
{
    // The write end is non-blocking: after the first signal nobody reads, and a burst of signals
    // must not block the process once the socket buffer is full. errno is restored so that the
    // interrupted code sees its own error, not ours.
    const int savedErrno = errno;
    const char byte = 0x01;
    [[maybe_unused]] const ssize_t written = ::write(quitSocket[0], &byte, 1);
    errno = savedErrno;
}

void onQuitSignal()
{
    char byte = 0;
    [[maybe_unused]] const ssize_t got = ::read(quitSocket[1], &byte, 1);
    if (quitNotifier)
        quitNotifier->setEnabled(false);
    qCInfo(lcRuntime) << "quit signal received";
    QCoreApplication::quit();
}

} // namespace

void installQuitSignalHandlers(QObject *parent)
{
    std::signal(SIGPIPE, SIG_IGN);
    if (quitSocket[0] >= 0)
        return;

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return;
    ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    quitSocket[0] = pair[0];
    quitSocket[1] = pair[1];

    quitNotifier = new QSocketNotifier(quitSocket[1], QSocketNotifier::Read, parent);
    QObject::connect(quitNotifier, &QSocketNotifier::activated, parent, [] { onQuitSignal(); });

    struct sigaction action = {};
    action.sa_handler = quitSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

} // namespace zorta
