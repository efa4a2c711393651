// Installs the quit-signal bridge and reports on standard output what a test cannot see from
// outside:
//
//   zorta-quitsignal-host loop    "ready <fd count after first install> <after second install>
//                                 <SIGPIPE ignored after second install: 1/0>"; then runs the event
//                                 loop and prints "quit <code>" when it returns; then runs it again
//                                 and prints "again <code>" (7 unless a second quit request came)
//   zorta-quitsignal-host burst   after the first signal has quit the loop, raises SIGTERM 100000
//                                 times (far more than the socket buffer holds) with errno set to
//                                 EDOM and prints "burst <1 if errno stayed EDOM>"
//   zorta-quitsignal-host child   starts "ls -l /proc/self/fd" and prints its output, then exits
//   zorta-quitsignal-host refuse  as loop, but the first quit request is refused (as a window that
//                                 declines to close refuses it) and prints "refused"

#include "runtime/quitsignal.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

int openFds()
{
    return int(QDir(u"/proc/self/fd"_s).entryList(QDir::Files | QDir::System).size());
}

void say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Refuses the application's first quit request.
class RefuseFirstQuit : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != QCoreApplication::instance() || event->type() != QEvent::Quit || m_refused)
            return false;
        m_refused = true;
        say("refused");
        return true;
    }

private:
    bool m_refused = false;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString mode = app.arguments().value(1);

    zorta::installQuitSignalHandlers(&app);
    const int afterFirst = openFds();
    std::signal(SIGPIPE, SIG_DFL);
    zorta::installQuitSignalHandlers(&app);
    const int afterSecond = openFds();
    struct sigaction pipeAction = {};
    sigaction(SIGPIPE, nullptr, &pipeAction);
    const bool pipeIgnored = pipeAction.sa_handler == SIG_IGN;

    if (mode == QLatin1String("child")) {
        QProcess ls;
        ls.start(u"/bin/ls"_s, {u"-l"_s, u"/proc/self/fd"_s});
        ls.waitForFinished(10000);
        say(ls.readAllStandardOutput());
        return 0;
    }

    RefuseFirstQuit refuser;
    if (mode == QLatin1String("refuse"))
        app.installEventFilter(&refuser);

    say("ready " + QByteArray::number(afterFirst) + ' ' + QByteArray::number(afterSecond) + ' ' +
        QByteArray::number(pipeIgnored ? 1 : 0));
    const int code = app.exec();
    say("quit " + QByteArray::number(code));

    if (mode == QLatin1String("burst")) {
        bool kept = true;
        for (int i = 0; i < 100000; ++i) {
            errno = EDOM;
            std::raise(SIGTERM);
            kept = kept && errno == EDOM;
        }
        say("burst " + QByteArray::number(kept ? 1 : 0));
        return 0;
    }

    QTimer::singleShot(300, &app, [] { QCoreApplication::exit(7); });
    say("again " + QByteArray::number(app.exec()));
    return 0;
}
