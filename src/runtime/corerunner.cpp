#include "runtime/corerunner.h"

#include "records/corenames.h"
#include "runtime/coreenvironment.h"
#include "runtime/coreexit.h"
#include "runtime/corepaths.h"
#include "runtime/fileverify.h"
#include "runtime/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

constexpr int kPollIntervalMs = 120;
constexpr qint64 kNoPortReadyMs = 999;
constexpr qsizetype kMaxOutputBytes = 65536;
constexpr qsizetype kTailLines = 12;
constexpr int kTerminateWaitMs = 3000;
constexpr int kKillWaitMs = 3000;

const QString kAppSource = u"app"_s;

// Colour and cursor sequences (ESC '[' digits/semicolons letter); compiled once.
const QRegularExpression &ansiPattern()
{
    static const QRegularExpression pattern = [] {
        QRegularExpression re(u"\\x1b\\[[0-9;]*[A-Za-z]"_s);
        re.optimize();
        return re;
    }();
    return pattern;
}

// Writes the configuration owner-only. Any failure counts (a full disk, a file size limit): a
// core handed a truncated configuration would fail with a misleading message, or worse, start.
bool writeConfig(const QString &path, const QJsonObject &config)
{
    // The configuration may hold credentials: owner-only from the moment it exists.
    QFile file(path);
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QByteArray body = QJsonDocument(config).toJson(QJsonDocument::Compact);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly) &&
                         file.setPermissions(ownerOnly) && file.write(body) == body.size() &&
                         file.flush();
    file.close();
    if (written && file.error() == QFileDevice::NoError)
        return true;
    qCWarning(lcRunner).noquote() << "cannot write" << path << "-" << file.errorString();
    return false;
}

// Removes the regular files directly in `workDir` whose names end in ".json" (hidden ones
// excepted) and returns how many went. Nothing here follows a link: a work directory that is a
// link is left alone, and so is every entry that is not a regular file.
int removeLeftoverConfigs(const QString &workDir)
{
    const int dirFd = ::open(QFile::encodeName(workDir).constData(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return 0;
    DIR *dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    int removed = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArrayView name(entry->d_name);
        if (name.startsWith('.') || !name.endsWith(".json"))
            continue;
        struct stat info = {};
        if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && ::unlinkat(dirFd, entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(dir); // closes dirFd as well
    return removed;
}

} // namespace

CoreRunner::CoreRunner(const CoreRunnerConfig &config, QObject *parent)
    : QObject(parent)
    , m_config(config)
{
    // Configuration files left behind by an earlier run of the program (a crash, a power cut).
    // An empty work directory would mean the current directory: leave that alone.
    if (!m_config.workDir.isEmpty()) {
        const int removed = removeLeftoverConfigs(m_config.workDir);
        if (removed > 0)
            qCDebug(lcRunner) << "removed" << removed << "leftover configuration file(s)";
    }
    m_poll.setInterval(kPollIntervalMs);
    connect(&m_poll, &QTimer::timeout, this, &CoreRunner::pollReadiness);
}

CoreRunner::~CoreRunner()
{
    stop();
    // A `stopped` handler may have started again: a runner being destroyed leaves nothing running.
    if (m_state != CoreRunnerState::Idle)
        stopAll();
}

void CoreRunner::start(const QList<CoreProcessSpec> &processes)
{
    if (m_state != CoreRunnerState::Idle)
        stopAll();
    // A new attempt: whatever a handler starts from here on replaces it.
    const quint64 generation = ++m_generation;

    if (processes.isEmpty()) {
        Q_EMIT failed(u"Нечего запускать"_s);
        return;
    }
    if (m_config.workDir.isEmpty() || !QDir().mkpath(m_config.workDir)) {
        Q_EMIT failed(u"Не удалось создать рабочий каталог"_s);
        return;
    }
    QFile::setPermissions(m_config.workDir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QList<CoreProcess> list;
    list.reserve(processes.size());
    for (const CoreProcessSpec &spec : processes) {
        const QString executable = corePath(m_config.coreDir, spec.core);
        if (!QFileInfo::exists(executable)) {
            Q_EMIT failed(
                u"Не найдено ядро %1 — переустановите приложение"_s.arg(coreName(spec.core)));
            return;
        }
        if (m_config.verifyDigests) {
            QString error;
            if (!verifyCoreFiles(m_config.coreDir, spec.core, &error)) {
                Q_EMIT logLine(kAppSource, error);
                if (generation == m_generation) // not replaced by a log handler's start
                    Q_EMIT failed(error);
                return;
            }
        }
        CoreProcess entry;
        static_cast<CoreProcessSpec &>(entry) = spec;
        list.append(entry);
    }

    m_processes = list;
    m_state = CoreRunnerState::Starting;
    m_current = -1;
    startNext();
}

void CoreRunner::stop()
{
    if (m_state == CoreRunnerState::Idle)
        return;
    stopAll();
    Q_EMIT stopped();
}

void CoreRunner::startNext()
{
    ++m_current;
    if (m_current >= m_processes.size()) {
        m_poll.stop();
        m_state = CoreRunnerState::Running;
        qCInfo(lcRunner) << "all" << m_processes.size() << "core process(es) ready";
        Q_EMIT started();
        return;
    }

    const int index = m_current;
    const quint64 generation = m_generation;
    CoreProcess &entry = m_processes[index];
    const QString name = coreName(entry.core);
    entry.configPath = QDir(m_config.workDir).filePath(u"%1-%2.json"_s.arg(entry.role, name));

    if (!writeConfig(entry.configPath, entry.config)) {
        // The partial file goes with the failed run (stopAll deletes it).
        fail(u"Не удалось записать конфигурацию ядра"_s);
        return;
    }

    auto *process = new QProcess(this);
    entry.process = process;
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setWorkingDirectory(m_config.workDir);
    process->setProcessEnvironment(coreEnvironment(m_config.coreDir, !m_config.fixedEnvironment));

    QStringList arguments{u"run"_s};
    if (entry.core != CoreXray)
        arguments << u"--disable-color"_s;
    arguments << u"-c"_s << entry.configPath;

    connect(process, &QProcess::readyRead, this, [this, index] { readOutput(index); });
    connect(process, &QProcess::finished, this, [this, index](int exitCode, QProcess::ExitStatus) {
        onProcessFinished(index, exitCode);
    });
    connect(process, &QProcess::errorOccurred, this,
            [this, index](QProcess::ProcessError error) { onProcessError(index, error); });

    Q_EMIT logLine(kAppSource, u"Запуск %1 (%2)"_s.arg(name, entry.role));
    if (generation != m_generation)
        return; // a log handler ended the run; stopAll has disposed of the process object

    // The core must not outlive us: the kernel sends it SIGTERM when we die, even by SIGKILL.
    // Checking the parent afterwards closes the window in which we died before the request.
    const pid_t parentPid = ::getpid();
    process->setChildProcessModifier([parentPid] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parentPid)
            ::_exit(127);
    });

    process->start(corePath(m_config.coreDir, entry.core), arguments, QIODevice::ReadWrite);

    // A start that failed at once has already failed the run (and a handler may have begun
    // another one).
    if (m_state == CoreRunnerState::Starting && m_current == index && generation == m_generation) {
        qCInfo(lcRunner).noquote()
            << "started" << name << "role" << entry.role << "pid" << process->processId();
        m_stepClock.start();
        m_probeInFlight = false;
        m_poll.start();
    }
}

void CoreRunner::pollReadiness()
{
    if (m_state != CoreRunnerState::Starting || m_current < 0 || m_current >= m_processes.size())
        return;

    const CoreProcess &entry = m_processes.at(m_current);
    const qint64 elapsed = m_stepClock.elapsed();
    // Checked even while a probe is pending: a connection attempt that never completes (a
    // listener whose backlog is full drops it silently) must not hold the start past its time.
    if (elapsed > m_config.startTimeoutMs) {
        qCInfo(lcRunner).noquote() << coreName(entry.core) << "role" << entry.role
                                   << "not ready within" << m_config.startTimeoutMs << "ms";
        fail(u"Ядро %1 не запустилось за отведённое время"_s.arg(coreName(entry.core)));
        return;
    }
    if (m_probeInFlight)
        return;

    if (entry.readyPort > 0) {
        m_probeInFlight = true;
        auto *socket = new QTcpSocket(this);
        m_probe = socket;
        const int index = m_current;
        const quint64 generation = m_generation;
        connect(socket, &QTcpSocket::connected, this, [this, socket, index, generation] {
            onProbeDone(socket, index, generation, true);
        });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket, index, generation] {
            onProbeDone(socket, index, generation, false);
        });
        socket->connectToHost(kLoopbackAddress, quint16(entry.readyPort), QIODevice::ReadWrite,
                              QAbstractSocket::AnyIPProtocol);
        return;
    }

    if (elapsed > kNoPortReadyMs && entry.process && entry.process->state() == QProcess::Running)
        startNext();
}

void CoreRunner::onProbeDone(QTcpSocket *socket, int index, quint64 generation, bool connected)
{
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    if (generation != m_generation)
        return; // a probe of a run that has ended since
    m_probeInFlight = false;
    if (m_probe == socket)
        m_probe = nullptr;
    if (connected && m_state == CoreRunnerState::Starting && index == m_current)
        startNext();
}

void CoreRunner::readOutput(int index)
{
    if (index < 0 || index >= m_processes.size())
        return;
    CoreProcess &entry = m_processes[index];
    if (!entry.process)
        return;

    entry.outBuf += entry.process->readAll();
    if (entry.outBuf.size() > kMaxOutputBytes)
        entry.outBuf.remove(0, entry.outBuf.size() - kMaxOutputBytes);

    QStringList lines;
    qsizetype from = 0;
    for (qsizetype newline = entry.outBuf.indexOf('\n'); newline >= 0;
         newline = entry.outBuf.indexOf('\n', from)) {
        QString line = QString::fromUtf8(entry.outBuf.constData() + from, newline - from);
        from = newline + 1;
        line.remove(ansiPattern());
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        entry.tail.append(line);
        if (entry.tail.size() > kTailLines)
            entry.tail.removeFirst();
        lines.append(line);
    }
    entry.outBuf.remove(0, from); // an unterminated last line waits for its newline

    const QString source = coreName(entry.core);
    const quint64 generation = m_generation;
    for (const QString &line : std::as_const(lines)) {
        Q_EMIT logLine(source, line);
        if (generation != m_generation)
            return; // a log handler ended the run
    }
}

void CoreRunner::onProcessFinished(int index, int exitCode)
{
    if (m_state == CoreRunnerState::Idle || index < 0 || index >= m_processes.size())
        return;
    const quint64 generation = m_generation;
    readOutput(index); // its last complete lines are logged before the exit message
    if (generation != m_generation)
        return;
    const CoreProcess &entry = m_processes.at(index);
    qCInfo(lcRunner).noquote() << coreName(entry.core) << "role" << entry.role << "exited, code"
                               << exitCode;
    fail(describeExit(entry.core, entry.tail, exitCode));
}

void CoreRunner::onProcessError(int index, int error)
{
    // A crash arrives as a finish; only a program that could not be launched counts here.
    if (error != QProcess::FailedToStart || index < 0 || index >= m_processes.size())
        return;
    qCInfo(lcRunner).noquote() << coreName(m_processes.at(index).core) << "role"
                               << m_processes.at(index).role << "could not be launched";
    fail(u"Не удалось запустить ядро %1"_s.arg(coreName(m_processes.at(index).core)));
}

void CoreRunner::fail(const QString &message)
{
    if (m_state == CoreRunnerState::Idle)
        return;
    const quint64 generation = m_generation;
    Q_EMIT logLine(kAppSource, message);
    if (generation != m_generation)
        return; // a log handler already stopped the run
    stopAll();
    Q_EMIT failed(message);
}

void CoreRunner::stopAll()
{
    m_state = CoreRunnerState::Idle;
    m_poll.stop();
    ++m_generation;
    m_current = -1;
    m_probeInFlight = false;
    if (m_probe) {
        m_probe->disconnect(this);
        m_probe->abort();
        m_probe->deleteLater();
        m_probe = nullptr;
    }

    for (qsizetype i = m_processes.size() - 1; i >= 0; --i) {
        CoreProcess &entry = m_processes[i];
        if (QProcess *process = entry.process) {
            // Cut first: nothing this process does from now on reaches the runner.
            process->disconnect(this);
            if (process->state() != QProcess::NotRunning) {
                qCInfo(lcRunner).noquote() << "stopping" << coreName(entry.core) << "role"
                                           << entry.role << "pid" << process->processId();
                process->terminate();
                if (!process->waitForFinished(kTerminateWaitMs)) {
                    qCInfo(lcRunner) << "no exit on SIGTERM, killing pid" << process->processId();
                    process->kill();
                    process->waitForFinished(kKillWaitMs);
                }
            }
            process->deleteLater();
            entry.process = nullptr;
        }
        if (!entry.configPath.isEmpty())
            QFile::remove(entry.configPath);
    }
    m_processes.clear();
}

} // namespace zorta
