#include "service/serviceserver.h"

#include "runtime/checkedprocesses.h"
#include "runtime/peercredentials.h"
#include "runtime/versionprobe.h"
#include "service/loginsession.h"
#include "service/servicelog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

constexpr qint32 kStartTimeoutMs = 45000;
// Lines longer than this are read, and a start in them checked, away from the event loop: their
// reading and the gate take time that grows with their size (a start of 8 MiB, hundreds of
// milliseconds), during which every other connection would wait. Shorter ones take well under a
// millisecond and are handled at once.
constexpr qsizetype kLongLineBytes = 64 * 1024;

QString userName(qint64 uid)
{
    return u"uid:%1"_s.arg(uid);
}

// How a connection appears in the log.
QString who(const QString &user)
{
    return user.isEmpty() ? u"an unknown user"_s : user;
}

// Removes a socket an earlier run left at `path`. Anything else there is left alone and makes
// listening fail: the socket server would otherwise put its socket in place of whatever file a
// mistyped path names.
bool removeStaleSocket(const QString &path, QString *error)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return true;
    if (S_ISSOCK(info.st_mode)) {
        QFile::remove(path);
        return true;
    }
    if (error)
        *error = u"%1 exists and is not a socket"_s.arg(path);
    return false;
}

} // namespace

ServiceServer::ServiceServer(const QString &workDir, QObject *parent)
    : QObject(parent)
    , m_workDir(workDir)
    , m_cancel(std::make_shared<std::atomic_bool>(false))
{
    m_coreDir = QDir(QCoreApplication::applicationDirPath()).filePath(u"cores"_s);

    CoreRunnerConfig config;
    config.coreDir = m_coreDir;
    config.workDir = m_workDir;
    config.startTimeoutMs = kStartTimeoutMs;
    config.verifyDigests = true;
    // Root cores get nothing of the environment this service was started with.
    config.fixedEnvironment = true;
    m_runner = new CoreRunner(config, this);
    connect(m_runner, &CoreRunner::started, this, &ServiceServer::onRunnerStarted);
    connect(m_runner, &CoreRunner::stopped, this, &ServiceServer::onRunnerStopped);
    connect(m_runner, &CoreRunner::failed, this, &ServiceServer::onRunnerFailed);
    connect(m_runner, &CoreRunner::logLine, this, &ServiceServer::onRunnerLog);

    // The probe starts processes and hashes files: never on the main thread. It shares only a
    // copy of the core directory and the cancel flag; the posted result holds its own share of
    // the flag and is dropped with this object if it has not run yet.
    m_versionThread = QThread::create([this, coreDir = m_coreDir, cancel = m_cancel] {
        if (*cancel)
            return;
        const QString singBox = probeCoreVersion(coreDir, CoreSingBox, true);
        if (*cancel)
            return;
        const QString xray = probeCoreVersion(coreDir, CoreXray, true);
        if (*cancel)
            return;
        QMetaObject::invokeMethod(
            this,
            [this, cancel, singBox, xray] {
                if (!*cancel)
                    applyCoreVersions(singBox, xray);
            },
            Qt::QueuedConnection);
    });
    m_versionThread->start(QThread::InheritPriority);
    // One at a time: a line in reading holds its whole parsed form.
    m_lineReader.setMaxThreadCount(1);
}

ServiceServer::~ServiceServer()
{
    *m_cancel = true;
    // No line reader may post to this object once it is going.
    m_lineReader.clear();
    m_lineReader.waitForDone();
    m_versionThread->wait();
    delete m_versionThread;
    m_versionThread = nullptr;
    // Relayed as "stopped" to the owner's connections; delivery is not awaited.
    m_runner->stop();
}

bool ServiceServer::listen(const QString &path, QString *error)
{
    if (!m_server) {
        m_server = new QLocalServer(this);
        // Who may do what is decided per connection from the peer credentials.
        m_server->setSocketOptions(QLocalServer::WorldAccessOption);
    }
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QDir().mkpath(QFileInfo(absolute).absolutePath());
    if (!removeStaleSocket(absolute, error))
        return false;
    if (!m_server->listen(absolute)) {
        if (error)
            *error = m_server->errorString();
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &ServiceServer::onNewConnection,
            Qt::UniqueConnection);
    qCInfo(lcService).noquote() << "listening on" << absolute;
    return true;
}

void ServiceServer::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        ServiceClient client;
        if (const auto uid = peerUid(socket))
            client.user = userName(*uid);

        qsizetype sameUser = 0;
        for (const ServiceClient &other : std::as_const(m_clients)) {
            if (other.user == client.user)
                ++sameUser;
        }
        // Other users filling every slot must not lock the owner out of the connection it owns
        // (a restarted desktop program adopts or stops it), nor root out of the service: those
        // two get in past the total, each still within the limit per user.
        const bool reserved =
            !client.user.isEmpty() && (client.user == m_ownerUser || client.user == userName(0));
        if ((m_clients.size() >= kServiceMaxConnections && !reserved) ||
            sameUser >= kServiceMaxConnectionsPerUser) {
            qCInfo(lcService).noquote()
                << "connection from" << who(client.user) << "refused: too many connections";
            socket->abort();
            socket->deleteLater();
            continue;
        }

        qCInfo(lcService).noquote() << "connection from" << who(client.user) << "accepted";
        m_clients.insert(socket, client);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, this,
                [this, socket] { onClientDisconnected(socket); });
        QTimer::singleShot(kServiceHandshakeTimeoutMs, Qt::CoarseTimer, socket,
                           [this, socket] { onHandshakeTimeout(socket); });
        // A peer that closed before we got here never emits disconnected again.
        if (socket->state() != QLocalSocket::ConnectedState)
            onClientDisconnected(socket);
    }
}

void ServiceServer::onHandshakeTimeout(QLocalSocket *socket)
{
    const auto it = m_clients.find(socket);
    if (it == m_clients.end() || it->commandSeen)
        return;
    // A line in reading may hold a command.
    if (it->preparing > 0) {
        it->handshakeDue = true;
        return;
    }
    qCInfo(lcService).noquote() << "connection from" << who(it->user)
                                << "closed: no command in time";
    socket->abort();
}

void ServiceServer::onClientDisconnected(QLocalSocket *socket)
{
    if (m_clients.remove(socket))
        socket->deleteLater();
}

void ServiceServer::onReadyRead(QLocalSocket *socket)
{
    auto it = m_clients.find(socket);
    if (it == m_clients.end())
        return;
    const bool withinLimit = it->inbuf.append(socket->readAll());
    if (!withinLimit || it->inbuf.size() + it->preparing > kServiceMaxInputBytes) {
        qCInfo(lcService).noquote()
            << "connection from" << who(it->user) << "closed: too much unprocessed input";
        socket->abort();
        return;
    }
    if (!it->identified && !it->inbuf.isEmpty()) {
        it->identified = true;
        const auto uid = peerUid(socket);
        it->user = uid ? userName(*uid) : QString();
        it->uid = uid.value_or(-1);
    }

    processLines(socket);
}

void ServiceServer::processLines(QLocalSocket *socket)
{
    QByteArray line;
    while (true) {
        const auto it = m_clients.find(socket);
        if (it == m_clients.end() || it->preparing > 0 || !it->inbuf.takeLine(&line))
            return;
        if (line.size() > kLongLineBytes) {
            prepareLine(socket, line);
            return;
        }
        const QJsonObject request = parseServiceLine(line);
        if (request.isEmpty())
            continue;
        handleCommand(socket, serviceCommandType(request),
                      [&] { return checkStartRequest(request, m_coreDir); });
    }
}

void ServiceServer::prepareLine(QLocalSocket *socket, const QByteArray &line)
{
    m_clients[socket].preparing = line.size();
    // The task shares with this object only copies and the cancel flag; the destructor waits for
    // it, and the posted result goes with this object when it has not run yet.
    m_lineReader.start([this, socket = QPointer<QLocalSocket>(socket), line, coreDir = m_coreDir,
                        cancel = m_cancel] {
        if (*cancel)
            return;
        ServiceCommandType type = ServiceCommandType::Unknown;
        std::optional<StartCheck> start;
        {
            const QJsonObject request = parseServiceLine(line);
            if (!request.isEmpty())
                type = serviceCommandType(request);
            if (type == ServiceCommandType::Start)
                start = checkStartRequest(request, coreDir);
        }
        QMetaObject::invokeMethod(
            this,
            [this, socket, type, start = std::move(start), cancel]() mutable {
                if (!*cancel)
                    onLinePrepared(socket, type, std::move(start));
            },
            Qt::QueuedConnection);
    });
}

void ServiceServer::onLinePrepared(const QPointer<QLocalSocket> &socket, ServiceCommandType type,
                                   std::optional<StartCheck> start)
{
    const auto it = socket ? m_clients.find(socket.data()) : m_clients.end();
    if (it == m_clients.end())
        return;
    it->preparing = 0;
    handleCommand(socket.data(), type, [&] { return std::move(*start); });
    processLines(socket.data());
    const auto after = m_clients.find(socket.data());
    if (after != m_clients.end() && after->handshakeDue && after->preparing == 0 &&
        !after->commandSeen)
        onHandshakeTimeout(socket.data());
}

void ServiceServer::handleCommand(QLocalSocket *socket, ServiceCommandType type,
                                  const std::function<StartCheck()> &checkStart)
{
    const auto it = m_clients.find(socket);
    if (it == m_clients.end())
        return;
    switch (type) {
    case ServiceCommandType::Hello:
        it->commandSeen = true;
        sendLine(socket, helloReply(*it));
        break;
    case ServiceCommandType::Start:
        it->commandSeen = true;
        handleStart(socket, checkStart);
        break;
    case ServiceCommandType::Stop:
        it->commandSeen = true;
        handleStop(socket);
        break;
    case ServiceCommandType::Unknown:
        break;
    }
}

void ServiceServer::refuse(QLocalSocket *socket, const QString &user, const QString &reason,
                           const QString &error)
{
    qCInfo(lcService).noquote() << "start from" << who(user) << "refused:" << reason;
    sendLine(socket, failedEvent(error));
}

void ServiceServer::handleStart(QLocalSocket *socket, const std::function<StartCheck()> &checkStart)
{
    const auto it = m_clients.constFind(socket);
    if (it == m_clients.constEnd())
        return;
    const QString user = it->user;
    const qint64 uid = it->uid;

    if (user.isEmpty()) {
        refuse(socket, user, u"peer credentials unreadable"_s,
               u"Не удалось определить пользователя"_s);
        return;
    }
    if (!hasUserSession(uid)) {
        refuse(socket, user, u"no login session"_s,
               u"Подключение можно начать только из сеанса пользователя, "
               "вошедшего в систему"_s);
        return;
    }
    const bool idle = m_runner->state() == CoreRunnerState::Idle;
    const bool takeover = !idle && user != m_ownerUser;
    if (takeover && hasUserSession(m_ownerUid)) {
        refuse(socket, user, u"busy with a connection of %1"_s.arg(m_ownerUser),
               u"Служба занята: подключение держит другой пользователь этого "
               "компьютера"_s);
        return;
    }

    const StartCheck check = checkStart();
    switch (check.outcome) {
    case StartCheck::Outcome::BadProcessCount:
        refuse(socket, user, u"bad number of processes"_s, u"Некорректный запрос запуска"_s);
        return;
    case StartCheck::Outcome::TagTooLarge:
        refuse(socket, user, u"tag too large"_s, u"Некорректный запрос запуска"_s);
        return;
    case StartCheck::Outcome::UnknownCore:
        refuse(socket, user, u"unknown core"_s, u"Неизвестное ядро"_s);
        return;
    case StartCheck::Outcome::Refused:
        // The sanitizer's text may quote parts of the configuration: only the user sees it.
        refuse(socket, user, u"configuration refused by the sanitizer"_s, check.error);
        return;
    case StartCheck::Outcome::Passed:
        break;
    }

    if (takeover) {
        qCInfo(lcService).noquote() << who(user) << "takes over the connection of"
                                    << who(m_ownerUser) << "(no login session left)";
    }
    qCInfo(lcService).noquote() << "starting" << check.processes.size() << "core process(es) for"
                                << user;
    // Ownership first: a failure the runner finds at once is relayed to the new owner.
    m_ownerUser = user;
    m_ownerUid = uid;
    m_tag = check.tag;
    startChecked(*m_runner, check.processes);
}

void ServiceServer::handleStop(QLocalSocket *socket)
{
    const auto it = m_clients.constFind(socket);
    if (it == m_clients.constEnd())
        return;
    const QString user = it->user;
    const qint64 uid = it->uid;
    const QJsonObject foreign = failedEvent(u"Подключением управляет другой пользователь"_s);

    if (m_runner->state() == CoreRunnerState::Idle) {
        sendLine(socket, stoppedEvent());
    } else if (user.isEmpty()) {
        qCInfo(lcService).noquote() << "stop from an unknown user refused";
        sendLine(socket, foreign);
    } else if (user == m_ownerUser) {
        qCInfo(lcService).noquote() << "stop by" << user;
        m_runner->stop();
    } else if (hasUserSession(uid) && !hasUserSession(m_ownerUid)) {
        qCInfo(lcService).noquote() << "stop by" << user << "of the connection of" << m_ownerUser
                                    << "(no login session left)";
        m_runner->stop();
        sendLine(socket, stoppedEvent());
    } else {
        qCInfo(lcService).noquote()
            << "stop from" << user << "refused: the connection belongs to" << m_ownerUser;
        sendLine(socket, foreign);
    }
}

QJsonObject ServiceServer::helloReply(const ServiceClient &client) const
{
    const bool owner = !client.user.isEmpty() && client.user == m_ownerUser;
    const bool active = m_runner->state() != CoreRunnerState::Idle;
    ServiceHello hello;
    hello.version = serviceVersion();
    hello.running = owner && active;
    hello.ready = owner && m_runner->state() == CoreRunnerState::Running;
    hello.busy = !owner && active;
    hello.cores = m_cores;
    if (owner)
        hello.tag = m_tag;
    return helloEvent(hello);
}

void ServiceServer::sendLine(QLocalSocket *socket, const QJsonObject &message)
{
    if (socket->state() != QLocalSocket::ConnectedState)
        return;
    if (socket->bytesToWrite() > kServiceMaxPendingOutputBytes) {
        const auto it = m_clients.constFind(socket);
        qCInfo(lcService).noquote()
            << "connection from" << who(it == m_clients.constEnd() ? QString() : it->user)
            << "closed: it does not read what it is sent";
        socket->abort();
        return;
    }
    socket->write(serviceLine(message));
    // Hand it to the kernel now, as far as it takes it without blocking: otherwise the socket
    // sends one block per turn of the event loop, and a burst of core output would pile up for a
    // client that reads perfectly well.
    socket->flush();
}

void ServiceServer::broadcast(const QJsonObject &message)
{
    if (m_ownerUser.isEmpty())
        return;
    const QList<QLocalSocket *> snapshot = m_clients.keys();
    for (QLocalSocket *socket : snapshot) {
        const auto it = m_clients.constFind(socket);
        if (it != m_clients.constEnd() && it->user == m_ownerUser)
            sendLine(socket, message);
    }
}

void ServiceServer::clearOwner()
{
    m_tag = QJsonObject();
    m_ownerUser.clear();
    m_ownerUid = -1;
}

void ServiceServer::onRunnerStarted()
{
    qCInfo(lcService).noquote() << "connection of" << m_ownerUser << "is up";
    broadcast(startedEvent());
}

void ServiceServer::onRunnerStopped()
{
    qCInfo(lcService).noquote() << "connection of" << who(m_ownerUser) << "stopped";
    broadcast(stoppedEvent());
    clearOwner();
}

void ServiceServer::onRunnerFailed(const QString &error)
{
    // The text may carry a core's own output: it goes to the owner, not into the log.
    qCInfo(lcService).noquote() << "connection of" << who(m_ownerUser) << "failed";
    broadcast(failedEvent(error));
    clearOwner();
}

void ServiceServer::onRunnerLog(const QString &source, const QString &text)
{
    broadcast(logEvent(source, text));
}

void ServiceServer::applyCoreVersions(const QString &singBoxVersion, const QString &xrayVersion)
{
    if (!singBoxVersion.isEmpty())
        m_cores.insert(coreName(CoreSingBox), singBoxVersion);
    if (!xrayVersion.isEmpty())
        m_cores.insert(coreName(CoreXray), xrayVersion);
    const auto shown = [](const QString &version) {
        return version.isEmpty() ? u"unknown"_s : version;
    };
    qCInfo(lcService).noquote() << "core versions: sing-box" << shown(singBoxVersion) << "xray"
                                << shown(xrayVersion);
}

} // namespace zorta
