#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <functional>

namespace zorta::test {

// A temporary core directory holding the stand-in core as "sing-box" and "xray", a data
// directory, and the stand-in's control and record files (formats in standincontrol.h):
//
//   <root>/cores/sing-box, <root>/cores/xray   copies of the stand-in
//   <root>/cores/standin-files.ini             names the two files below for the stand-in
//   <root>/data/                               an empty data directory
//   <root>/data/run                            the runner's work directory (not created)
//   <root>/standin-control.ini, <root>/standin-record.jsonl
//
// The destructor kills (SIGKILL) every stand-in started from this directory that is still alive
// and restores the environment variables that exportEnvironment() changed.
class CoreDirFixture
{
public:
    CoreDirFixture();
    ~CoreDirFixture();
    CoreDirFixture(const CoreDirFixture &) = delete;
    CoreDirFixture &operator=(const CoreDirFixture &) = delete;

    bool isValid() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    QString root() const;
    QString coreDir() const;
    QString dataDir() const;
    QString runDir() const;
    QString corePath(const QString &name) const; // "sing-box" or "xray"
    QString controlPath() const;
    QString recordPath() const;

    // Writes the control file (an empty text gives the default behaviour).
    bool setControl(const QString &text);
    // Sets ZORTA_STANDIN_CONTROL and ZORTA_STANDIN_RECORD in this process, so cores started by
    // code under test inherit them. Undone by the destructor.
    void exportEnvironment();
    // The system environment plus the two variables, for QProcess::setProcessEnvironment.
    QProcessEnvironment environment() const;

    // The record file's events, oldest first; only those named `event` when it is not empty.
    QList<QJsonObject> records(const QString &event = {}) const;
    // Processes the event loop until a record with that event (and matching `accept`) exists.
    bool waitForRecord(const QString &event, int timeoutMs = 5000,
                       const std::function<bool(const QJsonObject &)> &accept = {}) const;
    // Stand-ins started from this core directory (by their "start" and "version" records) that
    // still run.
    QList<qint64> runningPids() const;
    // Sends SIGKILL to every one of them.
    void killLeftovers() const;

private:
    QTemporaryDir m_dir;
    QString m_error;
    QList<QPair<QByteArray, QByteArray>> m_savedEnv; // name, old value (null: was unset)
};

} // namespace zorta::test
