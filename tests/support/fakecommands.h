#pragma once

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace zorta::test {

// Stand-ins for system commands such as pkexec and systemctl: shell scripts in a temporary bin
// directory that record every call's arguments and print and exit as told. Put binDir() first on
// PATH (prependToPath() or environment()) so the code under test finds them.
class FakeCommands
{
public:
    FakeCommands();
    ~FakeCommands();
    FakeCommands(const FakeCommands &) = delete;
    FakeCommands &operator=(const FakeCommands &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString binDir() const;

    // Writes the script `name`; each call appends its arguments, prints `out` on standard output
    // and exits with `exitCode`. With passThrough the script then runs its arguments as a
    // command instead (as pkexec runs the program it is given) and exits with its code.
    bool add(const QString &name, int exitCode = 0, const QByteArray &out = {},
             bool passThrough = false);
    // Changes what later calls of `name` do.
    bool setExitCode(const QString &name, int exitCode);
    bool setOutput(const QString &name, const QByteArray &out);

    // The arguments of every call of `name`, oldest first.
    QList<QStringList> calls(const QString &name) const;
    void clearCalls(const QString &name);

    // PATH=binDir():$PATH in this process; restored by the destructor.
    void prependToPath();
    // The system environment with that PATH, for QProcess::setProcessEnvironment.
    QProcessEnvironment environment() const;

private:
    QString file(const QString &name, const QString &suffix) const;

    QTemporaryDir m_dir;
    QByteArray m_savedPath;
    bool m_pathChanged = false;
};

} // namespace zorta::test
