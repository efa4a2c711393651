#include "platform/desktopproxy.h"

#include "platform/desktopentries.h"
#include "platform/logging.h"
#include "platform/statefile.h"

#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include <atomic>
#include <cstdlib>
#include <exception>

using namespace Qt::StringLiterals;

namespace zorta::platform {

namespace {

const QString kGnomeSchema = u"org.gnome.system.proxy"_s;
const QString kKdeGroup = u"Proxy Settings"_s;
const QString kKdeFile = u"kioslaverc"_s;
// Passed to kreadconfig as the default: an output equal to it means the key does not exist.
const QString kAbsentMarker = u"\x01zorta-absent"_s;

std::atomic<int> proxyApplied{0};

QString gsettings()
{
    return u"gsettings"_s;
}

QString stateKey(const char *prefix, int index)
{
    return QLatin1String(prefix) + QString::number(index);
}

// The desktop proxy is ours, on the port given: on disk at once, with the entry that restores it
// at the next login should the program not get to do so itself.
void markOurs(QSettings *state, int port)
{
    state->setValue(u"proxy/ours"_s, true);
    state->setValue(u"proxy/port"_s, port);
    state->sync();
    setRestoreProxyAutostart(true);
}

// Records that the desktop proxy is (about to be) ours before the first change of a desktop, so
// that a crash in the middle leaves everything needed to put the user's values back: the saved
// previous values and the flags reach the disk together, and the restore entry exists.
void markOursBeforeChange(QSettings *state, const QString &desktopFlag, int port)
{
    state->setValue(desktopFlag, true);
    markOurs(state, port);
}

bool applyGnome(QSettings *state, int port, bool wasOurs)
{
    const QList<ProxyEntry> entries = gnomeProxyEntries(port);
    if (!(wasOurs && state->contains(u"proxy/gnome0"_s))) {
        for (int i = 0; i < entries.size(); ++i) {
            QString previous;
            if (runTool(gsettings(), {u"get"_s, entries[i].schema, entries[i].key}, &previous) != 0)
                previous.clear();
            state->setValue(stateKey("proxy/gnome", i), previous);
        }
    }
    markOursBeforeChange(state, u"proxy/gnome"_s, port);

    bool ok = true;
    for (const ProxyEntry &entry : entries) {
        if (runTool(gsettings(), {u"set"_s, entry.schema, entry.key, entry.value}, nullptr) != 0)
            ok = false;
    }
    // gsettings can exit 0 without storing anything (the dconf backend without a session bus
    // only warns), so the mode is read back before GNOME counts as set.
    QString mode;
    if (runTool(gsettings(), {u"get"_s, kGnomeSchema, u"mode"_s}, &mode) != 0 ||
        mode != entries.constLast().value)
        ok = false;
    return ok;
}

bool applyKde(QSettings *state, int port, bool wasOurs, const QString &reader)
{
    const QList<ProxyEntry> entries = kdeProxyEntries(port);
    if (!(wasOurs && state->contains(u"proxy/kde0"_s))) {
        for (int i = 0; i < entries.size(); ++i) {
            QString previous;
            const int code = runTool(reader,
                                     {u"--file"_s, kKdeFile, u"--group"_s, kKdeGroup, u"--key"_s,
                                      entries[i].key, u"--default"_s, kAbsentMarker},
                                     &previous);
            const bool existed = code == 0 && previous != kAbsentMarker;
            state->setValue(stateKey("proxy/kdeHas", i), existed);
            state->setValue(stateKey("proxy/kde", i), existed ? previous : QString());
        }
    }
    markOursBeforeChange(state, u"proxy/kde"_s, port);

    bool ok = true;
    for (const ProxyEntry &entry : entries) {
        if (!kdeWriteEntry(entry, entry.value, false))
            ok = false;
    }
    notifyKioReparse();
    return ok;
}

} // namespace

QList<ProxyEntry> gnomeProxyEntries(int port)
{
    const QString host = u"'127.0.0.1'"_s;
    const QString p = QString::number(port);
    const QString http = kGnomeSchema + QLatin1String(".http");
    const QString https = kGnomeSchema + QLatin1String(".https");
    const QString socks = kGnomeSchema + QLatin1String(".socks");
    return {
        {http, u"host"_s, host},
        {http, u"port"_s, p},
        {https, u"host"_s, host},
        {https, u"port"_s, p},
        {socks, u"host"_s, host},
        {socks, u"port"_s, p},
        {kGnomeSchema, u"ignore-hosts"_s,
         u"['localhost', '127.0.0.0/8', '::1', '10.0.0.0/8', '172.16.0.0/12', "
         "'192.168.0.0/16', '169.254.0.0/16', '*.local']"_s},
        {kGnomeSchema, u"mode"_s, u"'manual'"_s},
    };
}

QList<ProxyEntry> kdeProxyEntries(int port)
{
    const QString hostPort = u"127.0.0.1 %1"_s.arg(port);
    return {
        {QString(), u"httpProxy"_s, QLatin1String("http://") + hostPort},
        {QString(), u"httpsProxy"_s, QLatin1String("http://") + hostPort},
        {QString(), u"socksProxy"_s, QLatin1String("socks://") + hostPort},
        {QString(), u"NoProxyFor"_s,
         u"localhost,127.0.0.0/8,::1,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,"
         "169.254.0.0/16,.local"_s},
        {QString(), u"ReversedException"_s, u"false"_s},
        {QString(), u"ProxyType"_s, u"1"_s},
    };
}

int runTool(const QString &program, const QStringList &args, QString *out, int timeoutMs)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return -1;
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(path, args);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return -1;
    }
    if (out)
        *out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString findKdeTool(const QString &base)
{
    for (const char *version : {"6", "5"}) {
        const QString name = base + QLatin1String(version);
        if (!QStandardPaths::findExecutable(name).isEmpty())
            return name;
    }
    return {};
}

bool kdeWriteEntry(const ProxyEntry &entry, const QString &value, bool remove)
{
    const QString writer = findKdeTool(u"kwriteconfig"_s);
    if (writer.isEmpty())
        return false;
    QStringList args{u"--file"_s, kKdeFile, u"--group"_s, kKdeGroup, u"--key"_s, entry.key};
    args << (remove ? u"--delete"_s : value);
    return runTool(writer, args, nullptr) == 0;
}

void notifyKioReparse()
{
    for (const char *member : {"org.kde.KIO.Scheduler.reparseSlaveConfiguration",
                               "org.kde.KIO.Scheduler.reparseConfiguration"})
        runTool(u"dbus-send"_s,
                {u"--type=signal"_s, u"/KIO/Scheduler"_s, QLatin1String(member), u"string:"_s},
                nullptr);
}

bool applySystemProxy(int port)
{
    if (qEnvironmentVariableIsSet("ZORTA_NO_SYSTEM_PROXY"))
        return true;
    QSettings *state = stateSettings();
    const bool wasOurs = state->value(u"proxy/ours"_s, false).toBool();

    QString mode;
    const bool gnome =
        runTool(gsettings(), {u"get"_s, kGnomeSchema, u"mode"_s}, &mode) == 0 && !mode.isEmpty();
    bool result = gnome && applyGnome(state, port, wasOurs);

    if (qEnvironmentVariable("XDG_CURRENT_DESKTOP")
            .contains(QLatin1String("kde"), Qt::CaseInsensitive)) {
        const QString writer = findKdeTool(u"kwriteconfig"_s);
        const QString reader = findKdeTool(u"kreadconfig"_s);
        if (!writer.isEmpty() && !reader.isEmpty() && applyKde(state, port, wasOurs, reader))
            result = true;
    }

    // A desktop flag left by an earlier application counts too: its values are still ours.
    if (!state->value(u"proxy/gnome"_s, false).toBool() &&
        !state->value(u"proxy/kde"_s, false).toBool()) {
        qCInfo(lcPlatform) << "no desktop proxy settings found to set";
        return false;
    }
    markOurs(state, port);
    qCInfo(lcPlatform) << "system proxy set to port" << port << "- applied now:" << result;
    return result;
}

void restoreSystemProxy()
{
    if (qEnvironmentVariableIsSet("ZORTA_NO_SYSTEM_PROXY"))
        return;
    QSettings *state = stateSettings();
    if (!state->value(u"proxy/ours"_s, false).toBool())
        return;

    if (state->value(u"proxy/gnome"_s, false).toBool()) {
        const QList<ProxyEntry> entries = gnomeProxyEntries(0);
        for (qsizetype i = entries.size() - 1; i >= 0; --i) {
            const QString saved = state->value(stateKey("proxy/gnome", int(i))).toString();
            const ProxyEntry &entry = entries[i];
            if (saved.isEmpty())
                runTool(gsettings(), {u"reset"_s, entry.schema, entry.key}, nullptr);
            else
                runTool(gsettings(), {u"set"_s, entry.schema, entry.key, saved}, nullptr);
        }
    }

    if (state->value(u"proxy/kde"_s, false).toBool() && !findKdeTool(u"kwriteconfig"_s).isEmpty()) {
        const QList<ProxyEntry> entries = kdeProxyEntries(0);
        for (qsizetype i = entries.size() - 1; i >= 0; --i) {
            const int index = int(i);
            kdeWriteEntry(entries[i], state->value(stateKey("proxy/kde", index)).toString(),
                          !state->value(stateKey("proxy/kdeHas", index), false).toBool());
        }
        notifyKioReparse();
    }

    setRestoreProxyAutostart(false);
    state->remove(u"proxy"_s);
    state->sync();
    qCInfo(lcPlatform) << "system proxy restored";
}

void setSystemProxyApplied(bool applied)
{
    proxyApplied.exchange(applied ? 1 : 0);
}

void installTerminateHandler()
{
    std::set_terminate(onTerminate);
}

void onTerminate()
{
    if (proxyApplied.exchange(0) != 0)
        restoreSystemProxy();
    std::abort();
}

int restoreProxyCommand(const QString &dataDir)
{
    if (!dataDir.isEmpty())
        setStateDirOverride(dataDir);
    restoreSystemProxy();
    setRestoreProxyAutostart(false);
    return 0;
}

} // namespace zorta::platform
