#include "servicefixture.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace zorta::test {

namespace {

// Gives -1 for an unknown name. The wider signed type keeps that apart from real ids, since uid_t
// is unsigned on Linux.
qint64 lookUpUid(const QString &name)
{
    const struct passwd *entry = ::getpwnam(name.toLocal8Bit().constData());
    return entry ? qint64(entry->pw_uid) : -1;
}

// useradd and userdel give up when another test holds the lock of /etc/passwd: try again.
bool runUserTool(const QString &program, const QStringList &args)
{
    // The pauses alone add up to 40 times 250 ms, about 10 s. Every kind of failure is retried, so
    // a lasting one, such as a missing program, costs that time before false is returned.
    for (int attempt = 0; attempt < 40; ++attempt) {
        QProcess process;
        process.start(program, args);
        if (process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
            process.exitCode() == 0)
            return true;
        QThread::msleep(250);
    }
    return false;
}

} // namespace

QJsonObject singBoxConfig(int port)
{
    return QJsonObject{{u"inbounds"_s, QJsonArray{QJsonObject{{u"type"_s, u"mixed"_s},
                                                              {u"listen"_s, u"127.0.0.1"_s},
                                                              {u"listen_port"_s, port}}}},
                       {u"outbounds"_s, QJsonArray{QJsonObject{{u"type"_s, u"direct"_s},
                                                               {u"tag"_s, u"direct"_s}}}}};
}

// Creating accounts and switching a client to another uid both need root.
bool canSwitchUsers()
{
    return ::geteuid() == 0;
}

// Several build trees may run their suites on one machine at once: each tree gets its own user
// names (a short hash of the test program's folder), and a tree's later run reuses and removes
// what an interrupted run of the same tree left behind.
static QString treeUserName(const QString &name)
{
    // The folder alone decides the hash, so the name is the same on each run of a tree. It adds a
    // dash and six hex digits; with useradd's limit of 32 characters, that leaves 25 for the base
    // name.
    const QByteArray hash = QCryptographicHash::hash(
        QCoreApplication::applicationDirPath().toUtf8(), QCryptographicHash::Sha1);
    return name + u'-' + QString::fromLatin1(hash.toHex().left(6));
}

TestUser::TestUser(const QString &baseName)
    : m_name(treeUserName(baseName))
{
    const QString &name = m_name;
    m_uid = lookUpUid(name);
    if (m_uid < 0) {
        // An interrupted earlier run can leave the user's own group behind without the user;
        // useradd then refuses the name. That group was ours as well.
        if (::getgrnam(name.toLocal8Bit().constData()))
            runUserTool(u"groupdel"_s, {name});
        // The result is not checked here because the lookup that follows decides: if the user
        // still does not exist, the uid stays -1 and the destructor removes nothing.
        runUserTool(u"useradd"_s, {u"-M"_s, u"-r"_s, u"-s"_s, u"/usr/sbin/nologin"_s, name});
        m_uid = lookUpUid(name);
    }
    // A user left by an interrupted earlier run is ours as well: remove it at the end.
    m_created = m_uid >= 0;
}

// userdel refuses while a process of the user is running, so clients started for this user must be
// gone before the object is destroyed.
TestUser::~TestUser()
{
    if (m_created)
        runUserTool(u"userdel"_s, {m_name});
}

// Each failing step stores its reason in m_error and returns at once. The program is set only in
// the last line, so after a failure there is nothing for start to run.
ServiceProcess::ServiceProcess()
{
    if (!m_cores.isValid()) {
        m_error = m_cores.error();
        return;
    }
    if (!m_socketDir.isValid() || !m_systemd.isValid()) {
        m_error = u"no temporary directory"_s;
        return;
    }
    // QTemporaryDir creates its directory for the owner alone. Clients of other users need to pass
    // through it to reach the socket.
    QFile::setPermissions(m_socketDir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                  QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                                  QFileDevice::ExeGroup);
    // The service finds its cores next to its executable.
    if (!QFile::copy(QStringLiteral(ZORTA_SERVICE_TEST_PROGRAM), programPath()) ||
        !QFile::setPermissions(programPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner)) {
        m_error = u"cannot copy the service program"_s;
        return;
    }
    m_process.setProgram(programPath());
}

// The wait comes before the members are destroyed, so the process has normally ended by the time
// its temporary directories are deleted.
ServiceProcess::~ServiceProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

QString ServiceProcess::programPath() const
{
    return QDir(m_cores.root()).filePath(u"zorta-vpn-service"_s);
}

QString ServiceProcess::socketPath() const
{
    return QDir(m_socketDir.path()).filePath(u"run/service.sock"_s);
}

QString ServiceProcess::systemdRunDir() const
{
    return m_systemd.path();
}

// Creates or removes the "system" folder, the sign by which a running systemd is recognised under
// its run directory. Asking for the state that already holds succeeds as well.
bool ServiceProcess::setSystemd(bool running)
{
    QDir dir(m_systemd.path());
    return running ? dir.mkpath(u"system"_s) : QDir(dir.filePath(u"system"_s)).removeRecursively();
}

// The marker is a file named after the uid, empty when created here, in the "users" folder.
// Logging out a user who has no marker counts as success.
bool ServiceProcess::setLoggedIn(qint64 uid, bool loggedIn)
{
    QDir dir(m_systemd.path());
    if (!dir.mkpath(u"users"_s))
        return false;
    QFile marker(dir.filePath(u"users/%1"_s.arg(uid)));
    if (!loggedIn)
        return !marker.exists() || marker.remove();
    return marker.open(QIODevice::WriteOnly);
}

bool ServiceProcess::start(const QStringList &args, const QProcessEnvironment &extraEnv)
{
    QProcessEnvironment env = m_cores.environment();
    // Drops a value inherited from the surrounding environment. The caller's extra variables are
    // applied last, so a test can set this one again or replace those set below.
    env.remove(u"ZORTA_SERVICE_PIPE"_s);
    env.insert(u"RUNTIME_DIRECTORY"_s, QDir(m_cores.root()).filePath(u"runtime"_s));
    env.insert(u"ZORTA_TEST_SYSTEMD_RUN_DIR"_s, m_systemd.path());
    for (const QString &key : extraEnv.keys())
        env.insert(key, extraEnv.value(key));
    m_process.setProcessEnvironment(env);
    m_process.setStandardErrorFile(QDir(m_cores.root()).filePath(u"service.log"_s),
                                   QIODevice::Append);
    // Without arguments the service listens on socketPath(). A caller that passes its own list
    // replaces all of these, including the socket path.
    m_process.setArguments(args.isEmpty() ? QStringList{u"--console"_s, u"--pipe"_s, socketPath()}
                                          : args);
    // The log is appended to across starts. Searching from its present size keeps the "listening
    // on" of an earlier run from being taken for this one: with 500 bytes already there, the
    // search begins at offset 500.
    const qsizetype logStart = log().size();
    m_process.start();
    if (!m_process.waitForStarted(10000))
        return false;
    // The service says so on its log once the socket listens.
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (log().indexOf("listening on", logStart) >= 0)
            return true;
        if (m_process.state() == QProcess::NotRunning)
            return false;
        QThread::msleep(20);
    }
    return false;
}

// Returns the exit code, or -1 if the service was not running, did not end in time or crashed.
// After a timeout the process is still running and is left to the destructor.
int ServiceProcess::terminate(int timeoutMs)
{
    if (m_process.state() == QProcess::NotRunning)
        return -1;
    ::kill(pid_t(m_process.processId()), SIGTERM);
    if (!m_process.waitForFinished(timeoutMs) || m_process.exitStatus() != QProcess::NormalExit)
        return -1;
    return m_process.exitCode();
}

// A file that cannot be opened reads as empty, which lets start() measure the log before the first
// run has created it.
QByteArray ServiceProcess::log() const
{
    QFile file(QDir(m_cores.root()).filePath(u"service.log"_s));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TestClient::TestClient(const QString &socketPath, const TestUser *user, Mode mode)
{
    QStringList args{QStringLiteral(ZORTA_SERVICE_CLIENT)};
    if (mode == DoNotRead)
        args.append(u"--no-read"_s);
    args.append(socketPath);
    // The output goes to a file because nothing reads a pipe between calls; a pipe could fill up
    // and block the client.
    m_process.setStandardOutputFile(m_outDir.filePath(u"out"_s));
    if (user) {
        // setpriv's options go in front of the client's own command line. setpriv replaces itself
        // with the client, so m_process then stands for the client itself. The user's number
        // serves as the group number too.
        args = QStringList{u"--reuid=%1"_s.arg(user->uid()), u"--regid=%1"_s.arg(user->uid()),
                           u"--clear-groups"_s} +
               args;
        m_process.start(u"setpriv"_s, args);
    } else {
        // start takes the list by reference and so sees it after takeFirst has removed the program
        // path, leaving only the arguments.
        m_process.start(args.takeFirst(), args);
    }
    m_process.waitForStarted(10000);
}

// The end of its input makes the client disconnect and exit by itself. It is killed only if that
// takes longer than 3 s.
TestClient::~TestClient()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

// Reads what the file has gained since the last call and splits it into lines. An unfinished line
// stays in m_buffer: after {"event":"he the rest must arrive with its line end before the event is
// parsed. Marker lines set flags instead of becoming events, and a line that is not a JSON object
// is queued as an empty one.
void TestClient::readOutput()
{
    QFile out(m_outDir.filePath(u"out"_s));
    if (out.open(QIODevice::ReadOnly) && out.seek(m_outOffset)) {
        const QByteArray fresh = out.readAll();
        m_outOffset += fresh.size();
        m_buffer += fresh;
    }
    qsizetype end;
    while ((end = m_buffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        if (line == "#connected")
            m_connected = true;
        else if (line == "#closed" || line == "#connect-failed")
            m_closed = true;
        else
            m_events.append(QJsonDocument::fromJson(line).object());
    }
}

// Waits up to 15 s for the connection to be settled either way. The flag is not reset later, so
// true means that the connection was made at some time, not that it is still open.
bool TestClient::isConnected()
{
    QDeadlineTimer deadline(15000);
    while (!m_connected && !m_closed && !deadline.hasExpired()) {
        if (m_process.state() == QProcess::NotRunning)
            break;
        QThread::msleep(10);
        readOutput();
    }
    readOutput();
    return m_connected;
}

bool TestClient::send(const QJsonObject &message)
{
    // Compact JSON holds no raw line breaks, because those inside strings are escaped. The added
    // one therefore ends exactly one message.
    return sendRaw(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
}

// Also the way to send "#read" to a client started with DoNotRead. The client recognises it only
// when one read returns exactly that line, so it should not be sent together with other data. A
// true result means the bytes are in the client's pipe, not that the service has received them.
bool TestClient::sendRaw(const QByteArray &bytes)
{
    if (!isConnected())
        return false;
    if (m_process.write(bytes) != bytes.size())
        return false;
    // Nothing else runs this process's event loop: wait until all of it is in the pipe.
    while (m_process.bytesToWrite() > 0) {
        if (!m_process.waitForBytesWritten(30000))
            return false;
    }
    return true;
}

// Removes and returns the first queued event that fits; events passed over stay queued in their
// order for later calls. An empty name fits any event. The queue is searched before the timeout
// and the closed flag are looked at, so a timeout of 0 still finds what has already arrived, and
// events sent before the close are not lost.
std::optional<QJsonObject> TestClient::take(const QString &event, int timeoutMs,
                                            const std::function<bool(const QJsonObject &)> &accept)
{
    QDeadlineTimer deadline(timeoutMs);
    while (true) {
        readOutput();
        for (qsizetype i = 0; i < m_events.size(); ++i) {
            const QJsonObject &candidate = m_events.at(i);
            if ((event.isEmpty() || candidate.value(u"event"_s).toString() == event) &&
                (!accept || accept(candidate)))
                return m_events.takeAt(i);
        }
        if (deadline.hasExpired() || m_closed)
            return std::nullopt;
        QThread::msleep(10);
    }
}

// An earlier hello event that is still queued would be returned in place of the new answer.
std::optional<QJsonObject> TestClient::hello(int timeoutMs)
{
    if (!send(QJsonObject{{u"cmd"_s, u"hello"_s}}))
        return std::nullopt;
    return take(u"hello"_s, timeoutMs);
}

// Returns a copy, so the events remain available to take().
QList<QJsonObject> TestClient::pending()
{
    readOutput();
    return m_events;
}

void TestClient::clear()
{
    // Reading first moves events that are already in the file into the queue, so they are dropped
    // too instead of turning up later.
    readOutput();
    m_events.clear();
}

bool TestClient::waitClosed(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!m_closed && !deadline.hasExpired()) {
        if (m_process.state() == QProcess::NotRunning)
            break;
        QThread::msleep(10);
        readOutput();
    }
    // One last read catches a marker written after the loop's final look.
    readOutput();
    return m_closed;
}

// Looks once without waiting. A failed connection attempt counts as closed too, since readOutput
// sets the same flag for both markers.
bool TestClient::isClosed()
{
    readOutput();
    return m_closed;
}

} // namespace zorta::test
