/*
 * Sets up a throwaway directory tree in which copies of one program play the cores, then follows
 * those copies through files alone. Tests steer them with the control file and learn what they did
 * from the record file, which is read afresh on each query. The pids in those records are also
 * what the cleanup works from, so a core that recorded nothing is not found by it. The constructor
 * stops at its first failure and leaves the text in m_error, so isValid() comes before other use.
 */
#include "coredir.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace zorta::test {

using namespace Qt::StringLiterals;

namespace {

// Running, and not a zombie, and still the program from our core directory (not a reused pid).
bool isOurLiveProcess(qint64 pid, const QString &coreDir)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The program name stands in parentheses and may itself hold spaces or ')', so the last ')'
    // ends it. In "42 (a) b) S 1" that is index 8, and the state letter is two further on, at
    // index 10.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0 || line.mid(close + 2, 1) == "Z")
        return false;
    // The trailing slash keeps a sibling such as "cores2" from matching "cores". A link that
    // cannot be read gives an empty target, which does not match either.
    const QString exe = QFile::symLinkTarget(u"/proc/%1/exe"_s.arg(pid));
    return exe.startsWith(coreDir + u'/');
}

} // namespace

CoreDirFixture::CoreDirFixture()
{
    if (!m_dir.isValid()) {
        m_error = m_dir.errorString();
        return;
    }
    QDir root(m_dir.path());
    if (!root.mkpath(u"cores"_s) || !root.mkpath(u"data"_s)) {
        m_error = u"cannot create the core and data directories"_s;
        return;
    }
    const QString source = QStringLiteral(ZORTA_STANDIN_CORE);
    for (const QString &name : {u"sing-box"_s, u"xray"_s}) {
        const QString target = corePath(name);
        // A copy, never a hard link: a test that changes a core in place (its mode, its time,
        // its content) must change neither the built stand-in nor the cores of other tests.
        if (!QFile::copy(source, target)) {
            m_error = u"cannot copy the stand-in core %1 to %2"_s.arg(source, target);
            return;
        }
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::ExeOther);
    }
    // The stand-in finds its control and record files here when its environment does not name
    // them (the service starts its cores with a fixed environment).
    QFile files(QDir(coreDir()).filePath(u"standin-files.ini"_s));
    // `files` closes when the constructor returns, which flushes the text before a test can start
    // a core.
    const QByteArray text = "control = " + QFile::encodeName(controlPath()) +
                            "\nrecord = " + QFile::encodeName(recordPath()) + '\n';
    if (!files.open(QIODevice::WriteOnly) || files.write(text) != text.size()) {
        m_error = u"cannot write %1"_s.arg(files.fileName());
        return;
    }
}

CoreDirFixture::~CoreDirFixture()
{
    // This has to run in the destructor's body: m_dir is destroyed after it and removes the record
    // file that the search for pids reads.
    killLeftovers();
    // Goes from newest to oldest because exportEnvironment() may have run twice. The second run
    // saved the fixture's own paths, and the value from before the first run must be the last one
    // put back.
    for (auto it = m_savedEnv.crbegin(); it != m_savedEnv.crend(); ++it) {
        if (it->second.isNull())
            qunsetenv(it->first.constData());
        else
            qputenv(it->first.constData(), it->second);
    }
}

QString CoreDirFixture::root() const
{
    return m_dir.path();
}

QString CoreDirFixture::coreDir() const
{
    return m_dir.filePath(u"cores"_s);
}

QString CoreDirFixture::dataDir() const
{
    return m_dir.filePath(u"data"_s);
}

QString CoreDirFixture::runDir() const
{
    return m_dir.filePath(u"data/run"_s);
}

QString CoreDirFixture::corePath(const QString &name) const
{
    return coreDir() + u'/' + name;
}

QString CoreDirFixture::controlPath() const
{
    return m_dir.filePath(u"standin-control.ini"_s);
}

QString CoreDirFixture::recordPath() const
{
    return m_dir.filePath(u"standin-record.jsonl"_s);
}

bool CoreDirFixture::setControl(const QString &text)
{
    QFile file(controlPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The old content is gone once the file is open, so the text replaces the settings as a whole
    // and is not merged with them.
    return file.write(text.toUtf8()) >= 0;
}

void CoreDirFixture::exportEnvironment()
{
    const QList<QPair<QByteArray, QString>> vars = {
        {"ZORTA_STANDIN_CONTROL", controlPath()},
        {"ZORTA_STANDIN_RECORD", recordPath()},
    };
    for (const auto &var : vars) {
        // The old value has to be read before the qputenv() below overwrites it.
        m_savedEnv.append({var.first, qEnvironmentVariableIsSet(var.first.constData())
                                          ? qgetenv(var.first.constData())
                                          : QByteArray()});
        qputenv(var.first.constData(), QFile::encodeName(var.second));
    }
}

QProcessEnvironment CoreDirFixture::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Inserted over the copied environment, so these paths win over values already set there. This
    // process's own environment stays as it is.
    env.insert(u"ZORTA_STANDIN_CONTROL"_s, controlPath());
    env.insert(u"ZORTA_STANDIN_RECORD"_s, recordPath());
    return env;
}

QList<QJsonObject> CoreDirFixture::records(const QString &event) const
{
    QList<QJsonObject> out;
    QFile file(recordPath());
    // No file yet means that nothing has been recorded, which is an empty list and not an error.
    if (!file.open(QIODevice::ReadOnly))
        return out;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // A blank or half-written line does not parse and yields an empty object, so it is
        // skipped. A later call reads the file again and picks the line up once it is complete.
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.isEmpty())
            continue;
        if (event.isEmpty() || object.value(u"event"_s).toString() == event)
            out.append(object);
    }
    return out;
}

bool CoreDirFixture::waitForRecord(const QString &event, int timeoutMs,
                                   const std::function<bool(const QJsonObject &)> &accept) const
{
    return QTest::qWaitFor(
        [&] {
            const QList<QJsonObject> found = records(event);
            // An empty std::function throws when called, so the default `accept` must not reach
            // any_of().
            if (!accept)
                return !found.isEmpty();
            return std::any_of(found.cbegin(), found.cend(), accept);
        },
        timeoutMs);
}

QList<qint64> CoreDirFixture::runningPids() const
{
    QList<qint64> pids;
    const QList<QJsonObject> starts = records();
    for (const QJsonObject &start : starts) {
        const QString event = start.value(u"event"_s).toString();
        if (event != u"start" && event != u"version")
            continue;
        const qint64 pid = start.value(u"pid"_s).toInteger();
        // A record without a pid reads as 0, and kill() takes 0 or a negative number as a process
        // group, so such values must not get into the list. One process can have several records,
        // hence the check for duplicates.
        if (pid > 0 && !pids.contains(pid) && isOurLiveProcess(pid, coreDir()))
            pids.append(pid);
    }
    return pids;
}

void CoreDirFixture::killLeftovers() const
{
    const QList<qint64> pids = runningPids();
    // The signal is sent without waiting for the process to end, so runningPids() may still list
    // it for a moment afterwards.
    for (qint64 pid : pids)
        ::kill(pid_t(pid), SIGKILL);
}

} // namespace zorta::test
