#pragma once

// Helpers of the core runner tests: the smallest configurations the stand-in understands, one
// process spec per core, a recorder of everything a runner emits, and looks at the stand-in's
// records and the files a run leaves.

#include "runtime/corerunner.h"

#include "coredir.h"
#include "freeport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <memory>

namespace zorta::test {

inline const QString kNothing = QStringLiteral("Нечего запускать");
inline constexpr int kWaitMs = 15000;

inline int freePort()
{
    return zorta::test::freeLocalPort();
}

// The smallest configuration the stand-in understands: one mixed inbound.
inline QJsonObject coreConfig(CoreKind core, int port)
{
    QJsonObject inbound;
    if (core == CoreXray) {
        inbound = {{QStringLiteral("protocol"), QStringLiteral("mixed")},
                   {QStringLiteral("listen"), QStringLiteral("127.0.0.1")},
                   {QStringLiteral("port"), port}};
    } else {
        inbound = {{QStringLiteral("type"), QStringLiteral("mixed")},
                   {QStringLiteral("listen"), QStringLiteral("127.0.0.1")},
                   {QStringLiteral("listen_port"), port}};
    }
    return {{QStringLiteral("inbounds"), QJsonArray{inbound}}};
}

// One process whose ready port is its mixed port (or none when `probe` is false).
inline CoreProcessSpec process(CoreKind core, const QString &role, bool probe = true)
{
    const int port = freePort();
    CoreProcessSpec spec;
    spec.core = core;
    spec.role = role;
    spec.config = coreConfig(core, port);
    spec.readyPort = probe ? port : 0;
    return spec;
}

// Everything a runner emits, in order: "started", "stopped", "failed: <error>",
// "log <source>: <text>".
struct Events
{
    QStringList list;

    void attach(CoreRunner &runner)
    {
        QObject::connect(&runner, &CoreRunner::started,
                         [this] { list << QStringLiteral("started"); });
        QObject::connect(&runner, &CoreRunner::stopped,
                         [this] { list << QStringLiteral("stopped"); });
        QObject::connect(&runner, &CoreRunner::failed, [this](const QString &error) {
            list << QStringLiteral("failed: ") + error;
        });
        QObject::connect(&runner, &CoreRunner::logLine,
                         [this](const QString &source, const QString &text) {
                             list << QStringLiteral("log %1: %2").arg(source, text);
                         });
    }
    bool has(const QString &event) const { return list.contains(event); }
    bool ended() const
    {
        return std::any_of(list.cbegin(), list.cend(), [](const QString &e) {
            return e.startsWith(QLatin1String("failed: ")) || e == QLatin1String("started");
        });
    }
};

inline CoreRunnerConfig runnerConfig(const CoreDirFixture &cores, int timeoutMs = 10000,
                                     bool verify = false)
{
    CoreRunnerConfig config;
    config.coreDir = cores.coreDir();
    config.workDir = cores.runDir();
    config.startTimeoutMs = timeoutMs;
    config.verifyDigests = verify;
    return config;
}

// What nearly every runner test starts with: a core directory holding the stand-in (its control
// file written when `control` is not empty, its environment exported to this process) and a
// runner on it, every signal of which `events` records. Check isValid() first.
class RunnerFixture
{
public:
    explicit RunnerFixture(const QString &control = {}, int timeoutMs = 10000, bool verify = false)
    {
        if (!cores.isValid()) {
            m_error = cores.error();
            return;
        }
        if (!control.isEmpty() && !cores.setControl(control)) {
            m_error = QStringLiteral("cannot write the stand-in's control file");
            return;
        }
        cores.exportEnvironment();
        runner = std::make_unique<CoreRunner>(runnerConfig(cores, timeoutMs, verify));
        events.attach(*runner);
    }

    bool isValid() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    CoreDirFixture cores;
    Events events;
    std::unique_ptr<CoreRunner> runner; // reset() destroys it as the program would
private:
    QString m_error;
};

// Replaces a file with new content and mode (a new file: a running core keeps its old one).
inline bool replaceFile(const QString &path, const QByteArray &content,
                        QFileDevice::Permissions mode)
{
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    return QFile::setPermissions(path, mode);
}

inline const QFileDevice::Permissions kExecutable =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

inline QByteArray standinBytes()
{
    QFile file(QStringLiteral(ZORTA_STANDIN_CORE));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QStringList jsonFiles(const QString &dir)
{
    return QDir(dir).entryList({QStringLiteral("*.json")}, QDir::Files | QDir::Hidden);
}

inline QFileDevice::Permissions modeOf(const QString &path)
{
    return QFileInfo(path).permissions() &
           (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
            QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
}

// Index of the first record matching event and core (and pid when given); -1 when none.
inline int recordIndex(const QList<QJsonObject> &records, const QString &event, const QString &core,
                       qint64 pid = 0)
{
    for (int i = 0; i < records.size(); ++i) {
        const QJsonObject &r = records.at(i);
        if (r.value(QStringLiteral("event")).toString() == event &&
            r.value(QStringLiteral("core")).toString() == core &&
            (pid == 0 || r.value(QStringLiteral("pid")).toInteger() == pid))
            return i;
    }
    return -1;
}

inline qint64 startedPid(const CoreDirFixture &cores, const QString &core)
{
    for (const QJsonObject &r : cores.records(QStringLiteral("start"))) {
        if (r.value(QStringLiteral("core")).toString() == core)
            return r.value(QStringLiteral("pid")).toInteger();
    }
    return 0;
}

inline bool gotSigterm(const CoreDirFixture &cores, qint64 pid)
{
    const QList<QJsonObject> signals = cores.records(QStringLiteral("signal"));
    return std::any_of(signals.cbegin(), signals.cend(), [pid](const QJsonObject &r) {
        return r.value(QStringLiteral("pid")).toInteger() == pid &&
               r.value(QStringLiteral("signal")).toString() == QLatin1String("SIGTERM");
    });
}

} // namespace zorta::test
