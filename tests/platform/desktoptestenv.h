#pragma once

// A private desktop for the desktop-proxy tests: a temporary home whose GNOME settings live in
// the keyfile backend and whose KDE settings live in its own kioslaverc, with the real gsettings
// and kwriteconfig5/kreadconfig5 behind logging wrappers that stand first on PATH.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>

#include <optional>

namespace zorta::test {

inline constexpr char kKdeAbsent[] = "\x01test-absent";

// Where the private desktops live: in memory when the machine has a shared-memory file system.
// Each settings write (the keyfile backend's, the program's state file) is flushed to disk, and
// on a disk busy with other work each flush can take a second: a test's bound on a quit or a
// connect would then time the disk, not the program.
inline QString desktopTestEnvTemplate()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    if (shm.isDir() && shm.isWritable())
        return QStringLiteral("/dev/shm/zorta-desktop-XXXXXX");
    return QDir::tempPath() + QStringLiteral("/zorta-desktop-XXXXXX");
}

class DesktopTestEnv
{
public:
    DesktopTestEnv()
    {
        QDir dir(m_dir.path());
        for (const char *sub : {"home", "config", "data", "runtime", "state", "bin"})
            dir.mkpath(QLatin1String(sub));
        QFile::setPermissions(path("runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_env.insert(QStringLiteral("HOME"), path("home"));
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), path("data"));
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("runtime"));
        m_env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        m_env.insert(QStringLiteral("ZORTA_DATA_DIR"), path("state"));
        m_env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
        m_env.insert(QStringLiteral("PATH"),
                     path("bin") + u':' +
                         qEnvironmentVariable("PATH", QStringLiteral("/usr/bin:/bin")));
        m_env.remove(QStringLiteral("ZORTA_NO_SYSTEM_PROXY"));
        m_env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        // The tools are logged; dbus-send reaches no bus here and only records its calls.
        wrap(QStringLiteral("gsettings"), QStringLiteral("/usr/bin/gsettings"));
        wrap(QStringLiteral("kwriteconfig5"), QStringLiteral("/usr/bin/kwriteconfig5"));
        wrap(QStringLiteral("kreadconfig5"), QStringLiteral("/usr/bin/kreadconfig5"));
        wrap(QStringLiteral("dbus-send"), QString());
    }

    bool isValid() const { return m_dir.isValid(); }
    QString path(const char *sub) const { return m_dir.filePath(QLatin1String(sub)); }
    QProcessEnvironment environment() const { return m_env; }
    void set(const QString &name, const QString &value) { m_env.insert(name, value); }
    void unset(const QString &name) { m_env.remove(name); }

    // Sets this process's environment to the private desktop's.
    void exportToProcess() const
    {
        for (const QString &name : m_env.keys())
            qputenv(name.toUtf8().constData(), m_env.value(name).toUtf8());
        for (const char *name : {"ZORTA_NO_SYSTEM_PROXY", "DBUS_SESSION_BUS_ADDRESS"})
            qunsetenv(name);
    }

    // bin/<name>: logs "<name> <args...>" as one line, runs `hook` (shell), then the real tool
    // (or exits 0 when there is none).
    bool wrap(const QString &name, const QString &real, const QString &hook = QString())
    {
        QString script = QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"%1 $*\" >> '%2'\n%3\n")
                             .arg(name, path("tools.log"), hook);
        script += real.isEmpty() ? QStringLiteral("exit 0\n")
                                 : QStringLiteral("exec '%1' \"$@\"\n").arg(real);
        const QString file = path("bin") + u'/' + name;
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(script.toUtf8()) < 0)
            return false;
        f.close();
        return QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QStringList toolLog() const
    {
        QFile f(path("tools.log"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    void clearToolLog() const { QFile::remove(path("tools.log")); }

    // The real tools on the private desktop, bypassing the wrappers.
    QString run(const QString &program, const QStringList &args, int *exitCode = nullptr) const
    {
        QProcess process;
        process.setProcessEnvironment(m_env);
        process.start(QStringLiteral("/usr/bin/") + program, args);
        process.waitForFinished(10000);
        if (exitCode)
            *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    QString gnomeGet(const QString &schema, const QString &key) const
    {
        return run(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, key});
    }
    bool gnomeSet(const QString &schema, const QString &key, const QString &value) const
    {
        int code = -1;
        run(QStringLiteral("gsettings"), {QStringLiteral("set"), schema, key, value}, &code);
        return code == 0;
    }
    std::optional<QString> kdeRead(const QString &key) const
    {
        const QString value =
            run(QStringLiteral("kreadconfig5"),
                {QStringLiteral("--file"), QStringLiteral("kioslaverc"), QStringLiteral("--group"),
                 QStringLiteral("Proxy Settings"), QStringLiteral("--key"), key,
                 QStringLiteral("--default"), QLatin1String(kKdeAbsent)});
        if (value == QLatin1String(kKdeAbsent))
            return std::nullopt;
        return value;
    }
    bool kdeWrite(const QString &key, const QString &value) const
    {
        int code = -1;
        run(QStringLiteral("kwriteconfig5"),
            {QStringLiteral("--file"), QStringLiteral("kioslaverc"), QStringLiteral("--group"),
             QStringLiteral("Proxy Settings"), QStringLiteral("--key"), key, value},
            &code);
        return code == 0;
    }

    QString stateFile() const { return path("state") + QStringLiteral("/state.ini"); }
    QString restoreEntry() const
    {
        return path("config") + QStringLiteral("/autostart/zorta-vpn-restore-proxy.desktop");
    }

private:
    QTemporaryDir m_dir{desktopTestEnvTemplate()};
    QProcessEnvironment m_env = QProcessEnvironment::systemEnvironment();
};

// The user's own settings before any application, and a check that they are back.
struct DesktopSnapshot
{
    QStringList gnome; // the eight GNOME entries' values
    QList<std::optional<QString>> kde;

    static DesktopSnapshot take(const DesktopTestEnv &env)
    {
        static const QList<QPair<QString, QString>> gnomeKeys = {
            {QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("host")},
            {QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("port")},
            {QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("host")},
            {QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("port")},
            {QStringLiteral("org.gnome.system.proxy.socks"), QStringLiteral("host")},
            {QStringLiteral("org.gnome.system.proxy.socks"), QStringLiteral("port")},
            {QStringLiteral("org.gnome.system.proxy"), QStringLiteral("ignore-hosts")},
            {QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")}};
        DesktopSnapshot s;
        for (const auto &[schema, key] : gnomeKeys)
            s.gnome << env.gnomeGet(schema, key);
        for (const char *key : {"httpProxy", "httpsProxy", "socksProxy", "NoProxyFor",
                                "ReversedException", "ProxyType"})
            s.kde << env.kdeRead(QLatin1String(key));
        return s;
    }
    bool operator==(const DesktopSnapshot &other) const
    {
        return gnome == other.gnome && kde == other.kde;
    }
};

// A user's own proxy settings: some GNOME keys changed, some KDE keys present, others absent.
inline bool setUserSettings(const DesktopTestEnv &env)
{
    return env.gnomeSet(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode"),
                        QStringLiteral("'auto'")) &&
           env.gnomeSet(QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("host"),
                        QStringLiteral("'corp-proxy.example'")) &&
           env.gnomeSet(QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("port"),
                        QStringLiteral("3128")) &&
           env.gnomeSet(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("ignore-hosts"),
                        QStringLiteral("['intranet', 'a, b']")) &&
           env.kdeWrite(QStringLiteral("httpProxy"), QStringLiteral("http://corp 3128")) &&
           env.kdeWrite(QStringLiteral("ProxyType"), QStringLiteral("4")) &&
           env.kdeWrite(QStringLiteral("NoProxyFor"), QStringLiteral("a,b, c"));
}

} // namespace zorta::test
