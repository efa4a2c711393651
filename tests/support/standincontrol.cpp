#include "standincontrol.h"

#include <QFile>
#include <QFileInfo>

namespace zorta::test {

using namespace Qt::StringLiterals;

namespace {

// Returns whether every selector of a section header (without brackets) matches.
bool sectionMatches(const QString &header, const StandinSelector &who, QString *error)
{
    const QString trimmed = header.trimmed();
    if (trimmed.isEmpty() || trimmed == u"*")
        return true;
    bool all = true;
    const QStringList tokens = trimmed.split(u' ', Qt::SkipEmptyParts);
    for (const QString &token : tokens) {
        const qsizetype eq = token.indexOf(u'=');
        if (eq <= 0) {
            *error = u"bad selector \"%1\""_s.arg(token);
            return false;
        }
        const QString name = token.left(eq);
        const QString want = token.mid(eq + 1);
        if (name == u"core")
            all = all && want == who.core;
        else if (name == u"role")
            all = all && want == who.role;
        else if (name == u"server")
            all = all && want == who.server;
        else if (name == u"port")
            all = all && want == QString::number(who.port);
        else {
            *error = u"unknown selector \"%1\""_s.arg(name);
            return false;
        }
    }
    return all;
}

// "key = value" lines of the file beside the executable.
QHash<QString, QString> filesBesideExecutable()
{
    QHash<QString, QString> values;
    const QString exe = QFile::symLinkTarget(u"/proc/self/exe"_s);
    QFile file(QFileInfo(exe).absolutePath() + u"/standin-files.ini"_s);
    if (exe.isEmpty() || !file.open(QIODevice::ReadOnly))
        return values;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    for (const QString &line : lines) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0)
            values.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return values;
}

} // namespace

StandinFiles StandinFiles::find()
{
    const QHash<QString, QString> beside = filesBesideExecutable();
    const auto pick = [&beside](const char *variable, const QString &key) {
        return qEnvironmentVariableIsSet(variable) ? qEnvironmentVariable(variable)
                                                   : beside.value(key);
    };
    return {pick("ZORTA_STANDIN_CONTROL", u"control"_s), pick("ZORTA_STANDIN_RECORD", u"record"_s)};
}

const QStringList &StandinControl::knownKeys()
{
    static const QStringList keys = {
        u"output"_s,
        u"fail-start"_s,
        u"ready-delay-ms"_s,
        u"never-ready"_s,
        u"exit-after-ms"_s,
        u"exit-code"_s,
        u"exit-output"_s,
        u"exit-after-answers"_s,
        u"ignore-sigterm"_s,
        u"upstream"_s,
        u"answer-status"_s,
        u"answer-host"_s,
        u"answer-delay-ms"_s,
        u"answer-cert"_s,
        u"answer-key"_s,
        u"traffic-line"_s,
        u"traffic-raw"_s,
        u"traffic-interval-ms"_s,
        u"traffic-close-after"_s,
        u"metrics"_s,
        u"stats-delay-ms"_s,
        u"version-output"_s,
        u"version-exit-code"_s,
        u"version-delay-ms"_s,
    };
    return keys;
}

StandinControl StandinControl::parse(const QString &text, const StandinSelector &who)
{
    StandinControl control;
    bool active = true;
    int section = 0;
    QHash<QString, int> setIn; // key -> section that last set it
    int lineNo = 0;
    const QStringList lines = text.split(u'\n');
    for (const QString &raw : lines) {
        ++lineNo;
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            if (!line.endsWith(u']')) {
                control.m_error = u"line %1: unterminated section header"_s.arg(lineNo);
                return control;
            }
            ++section;
            QString error;
            active = sectionMatches(line.mid(1, line.size() - 2), who, &error);
            if (!error.isEmpty()) {
                control.m_error = u"line %1: %2"_s.arg(lineNo).arg(error);
                return control;
            }
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0) {
            control.m_error = u"line %1: expected key = value"_s.arg(lineNo);
            return control;
        }
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (!knownKeys().contains(key)) {
            control.m_error = u"line %1: unknown key \"%2\""_s.arg(lineNo).arg(key);
            return control;
        }
        if (!active)
            continue;
        QStringList &list = control.m_values[key];
        if (setIn.value(key, -1) != section)
            list.clear();
        setIn.insert(key, section);
        list.append(value);
    }
    return control;
}

StandinControl StandinControl::load(const QString &path, const StandinSelector &who)
{
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        StandinControl control;
        control.m_error = u"cannot read %1"_s.arg(path);
        return control;
    }
    return parse(QString::fromUtf8(file.readAll()), who);
}

QString StandinControl::value(const QString &key, const QString &fallback) const
{
    const QStringList list = m_values.value(key);
    return list.isEmpty() ? fallback : list.constLast();
}

int StandinControl::intValue(const QString &key, int fallback) const
{
    bool ok = false;
    const int v = value(key).toInt(&ok);
    return ok ? v : fallback;
}

bool StandinControl::flag(const QString &key) const
{
    const QString v = value(key).toLower();
    return v == u"true" || v == u"1" || v == u"yes";
}

} // namespace zorta::test
