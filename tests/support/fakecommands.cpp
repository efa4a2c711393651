/*
 * Writes small shell scripts that pose as system commands and exchange data with the test through
 * files beside the bin directory. A script looks up its output, exit code and pass-through marker
 * when it runs, so these can change between calls without rewriting it. Each run appends to a
 * ".calls" file, which calls() decodes. The suffixes and separator bytes appear both in the script
 * text and in the C++ code and must stay the same in both.
 */
#include "fakecommands.h"

#include <QDir>
#include <QFile>

namespace zorta::test {

using namespace Qt::StringLiterals;

namespace {

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

} // namespace

FakeCommands::FakeCommands()
{
    if (m_dir.isValid())
        QDir(m_dir.path()).mkpath(u"bin"_s);
}

FakeCommands::~FakeCommands()
{
    if (m_pathChanged)
        qputenv("PATH", m_savedPath);
}

QString FakeCommands::binDir() const
{
    return m_dir.filePath(u"bin"_s);
}

QString FakeCommands::file(const QString &name, const QString &suffix) const
{
    return m_dir.filePath(name + suffix);
}

bool FakeCommands::add(const QString &name, int exitCode, const QByteArray &out, bool passThrough)
{
    // The directory is embedded in single quotes; QTemporaryDir names never hold one.
    if (!m_dir.isValid() || name.contains(u'/') || m_dir.path().contains(u'\''))
        return false;
    const QString base = m_dir.path() + u'/' + name;
    // Each argument ends with byte 0x1f and each call with 0x1e, so spaces, newlines and empty
    // arguments survive. The output is printed before the pass-through check, and exec replaces
    // the shell, so the exit file then plays no part.
    const QString script = u"#!/bin/sh\n"
                           "base='%1'\n"
                           "{ for a in \"$@\"; do printf '%s\\037' \"$a\"; done; printf '\\036'; }"
                           " >> \"$base.calls\"\n"
                           "[ -f \"$base.out\" ] && cat \"$base.out\"\n"
                           "if [ -f \"$base.passthrough\" ]; then exec \"$@\"; fi\n"
                           "exit \"$(cat \"$base.exit\" 2>/dev/null || echo 0)\"\n"_s.arg(base);
    const QString path = binDir() + u'/' + name;
    if (!writeFile(path, script.toUtf8()) || !setExitCode(name, exitCode) || !setOutput(name, out))
        return false;
    if (passThrough && !writeFile(file(name, u".passthrough"_s), {}))
        return false;
    // A marker left by an earlier add() of the same name would keep the script passing through.
    if (!passThrough)
        QFile::remove(file(name, u".passthrough"_s));
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                           QFile::ExeOther);
}

bool FakeCommands::setExitCode(const QString &name, int exitCode)
{
    return writeFile(file(name, u".exit"_s), QByteArray::number(exitCode));
}

bool FakeCommands::setOutput(const QString &name, const QByteArray &out)
{
    return writeFile(file(name, u".out"_s), out);
}

QList<QStringList> FakeCommands::calls(const QString &name) const
{
    QList<QStringList> result;
    QFile f(file(name, u".calls"_s));
    if (!f.open(QIODevice::ReadOnly))
        return result;
    const QList<QByteArray> records = f.readAll().split('\x1e');
    for (qsizetype i = 0; i + 1 < records.size(); ++i) { // the part after the last call is empty
        QStringList args;
        // Arguments end with the separator, so the last field is dropped: "a", 0x1f, 0x1f gives
        // "a" and an empty argument, and a call without arguments gives an empty list.
        const QList<QByteArray> fields = records.at(i).split('\x1f');
        for (qsizetype j = 0; j + 1 < fields.size(); ++j)
            args.append(QString::fromUtf8(fields.at(j)));
        result.append(args);
    }
    return result;
}

void FakeCommands::clearCalls(const QString &name)
{
    QFile::remove(file(name, u".calls"_s));
}

void FakeCommands::prependToPath()
{
    // Only the first call saves PATH. A repeated call builds on that saved value, so binDir() is
    // not added twice and the destructor restores the original.
    if (!m_pathChanged) {
        m_savedPath = qgetenv("PATH");
        m_pathChanged = true;
    }
    qputenv("PATH", QFile::encodeName(binDir()) + ':' + m_savedPath);
}

QProcessEnvironment FakeCommands::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"PATH"_s, binDir() + u':' + env.value(u"PATH"_s));
    return env;
}

} // namespace zorta::test
