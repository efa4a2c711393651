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

namespace zorta::platform {

namespace {

const QString kGnomeSchema = QStringLiteral("org.gnome.system.proxy");
const QString kKdeGroup = QStringLiteral("Proxy Settings");
const QString kKdeFile = QStringLiteral("kioslaverc");
// Passed to kreadconfig as the default: an output equal to it means the key does not exist.
const QString kAbsentMarker = QStringLiteral("\x01zorta-absent");

std::atomic<int> proxyApplied{0};

QString gsettings()
{
    return QStringLiteral("gsettings");
}

QString stateKey(const char *prefix, int index)
{
    return QLatin1String(prefix) + QString::number(index);
}

// The desktop proxy is ours, on the port given: on disk at once, with the entry that restores it
// at the next login should the program not get to do so itself.
void markOurs(QSettings *state, int port)
{
    state->setValue(QStringLiteral("proxy/ours"), true);
    state->setValue(QStringLiteral("proxy/port"), port);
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
    if (!(wasOurs && state->contains(QStringLiteral("proxy/gnome0")))) {
        for (int i = 0; i < entries.size(); ++i) {
            QString previous;
            if (runTool(gsettings(), {QStringLiteral("get"), entries[i].schema, entries[i].key},
                        &previous) != 0)
                previous.clear();
            state->setValue(stateKey("proxy/gnome", i), previous);
        }
    }
    markOursBeforeChange(state, QStringLiteral("proxy/gnome"), port);

    bool ok = true;
    for (const ProxyEntry &entry : entries) {
        if (runTool(gsettings(), {QStringLiteral("set"), entry.schema, entry.key, entry.value},
                    nullptr) != 0)
            ok = false;
    }
    // gsettings can exit 0 without storing anything (the dconf backend without a session bus
    // only warns), so the mode is read back before GNOME counts as set.
    QString mode;
    if (runTool(gsettings(), {QStringLiteral("get"), kGnomeSchema, QStringLiteral("mode")},
                &mode) != 0 ||
        mode != entries.constLast().value)
        ok = false;
    return ok;
}

bool applyKde(QSettings *state, int port, bool wasOurs, const QString &reader)
{
    const QList<ProxyEntry> entries = kdeProxyEntries(port);
    if (!(wasOurs && state->contains(QStringLiteral("proxy/kde0")))) {
        for (int i = 0; i < entries.size(); ++i) {
            QString previous;
            const int code = runTool(reader,
                                     {QStringLiteral("--file"), kKdeFile, QStringLiteral("--group"),
                                      kKdeGroup, QStringLiteral("--key"), entries[i].key,
                                      QStringLiteral("--default"), kAbsentMarker},
                                     &previous);
            const bool existed = code == 0 && previous != kAbsentMarker;
            state->setValue(stateKey("proxy/kdeHas", i), existed);
            state->setValue(stateKey("proxy/kde", i), existed ? previous : QString());
        }
    }
    markOursBeforeChange(state, QStringLiteral("proxy/kde"), port);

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
    const QString host = QStringLiteral("'127.0.0.1'");
    const QString p = QString::number(port);
    const QString http = kGnomeSchema + QLatin1String(".http");
    const QString https = kGnomeSchema + QLatin1String(".https");
    const QString socks = kGnomeSchema + QLatin1String(".socks");
    return {
        {http, QStringLiteral("host"), host},
        {http, QStringLiteral("port"), p},
        {https, QStringLiteral("host"), host},
        {https, QStringLiteral("port"), p},
        {socks, QStringLiteral("host"), host},
        {socks, QStringLiteral("port"), p},
        {kGnomeSchema, QStringLiteral("ignore-hosts"),
         QStringLiteral("['localhost', '127.0.0.0/8', '::1', '10.0.0.0/8', '172.16.0.0/12', "
                        "'192.168.0.0/16', '169.254.0.0/16', '*.local']")},
        {kGnomeSchema, QStringLiteral("mode"), QStringLiteral("'manual'")},
    };
}

QList<ProxyEntry> kdeProxyEntries(int port)
{
    const QString hostPort = QStringLiteral("127.0.0.1 %1").arg(port);
    return {
        {QString(), QStringLiteral("httpProxy"), QLatin1String("http://") + hostPort},
        {QString(), QStringLiteral("httpsProxy"), QLatin1String("http://") + hostPort},
        {QString(), QStringLiteral("socksProxy"), QLatin1String("socks://") + hostPort},
        {QString(), QStringLiteral("NoProxyFor"),
         QStringLiteral("localhost,127.0.0.0/8,::1,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,"
                        "169.254.0.0/16,.local")},
        {QString(), QStringLiteral("ReversedException"), QStringLiteral("false")},
        {QString(), QStringLiteral("ProxyType"), QStringLiteral("1")},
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
    const QString writer = findKdeTool(QStringLiteral("kwriteconfig"));
    if (writer.isEmpty())
        return false;
    QStringList args{QStringLiteral("--file"), kKdeFile, QStringLiteral("--group"), kKdeGroup,
                     QStringLiteral("--key"),  entry.key};
    args << (remove ? QStringLiteral("--delete") : value);
    return runTool(writer, args, nullptr) == 0;
}

void notifyKioReparse()
{
    for (const char *member : {"org.kde.KIO.Scheduler.reparseSlaveConfiguration",
                               "org.kde.KIO.Scheduler.reparseConfiguration"})
        runTool(QStringLiteral("dbus-send"),
                {QStringLiteral("--type=signal"), QStringLiteral("/KIO/Scheduler"),
                 QLatin1String(member), QStringLiteral("string:")},
                nullptr);
}

bool applySystemProxy(int port)
{
    if (qEnvironmentVariableIsSet("ZORTA_NO_SYSTEM_PROXY"))
        return true;
    QSettings *state = stateSettings();
    const bool wasOurs = state->value(QStringLiteral("proxy/ours"), false).toBool();

    QString mode;
    const bool gnome =
        runTool(gsettings(), {QStringLiteral("get"), kGnomeSchema, QStringLiteral("mode")},
                &mode) == 0 &&
        !mode.isEmpty();
    bool result = gnome && applyGnome(state, port, wasOurs);

    if (qEnvironmentVariable("XDG_CURRENT_DESKTOP")
            .contains(QLatin1String("kde"), Qt::CaseInsensitive)) {
        const QString writer = findKdeTool(QStringLiteral("kwriteconfig"));
        const QString reader = findKdeTool(QStringLiteral("kreadconfig"));
        if (!writer.isEmpty() && !reader.isEmpty() && applyKde(state, port, wasOurs, reader))
            result = true;
    }

    // A desktop flag left by an earlier application counts too: its values are still ours.
    if (!state->value(QStringLiteral("proxy/gnome"), false).toBool() &&
        !state->value(QStringLiteral("proxy/kde"), false).toBool()) {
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
    if (!state->value(QStringLiteral("proxy/ours"), false).toBool())
        return;

    if (state->value(QStringLiteral("proxy/gnome"), false).toBool()) {
        const QList<ProxyEntry> entries = gnomeProxyEntries(0);
        for (qsizetype i = entries.size() - 1; i >= 0; --i) {
            const QString saved = state->value(stateKey("proxy/gnome", int(i))).toString();
            const ProxyEntry &entry = entries[i];
            if (saved.isEmpty())
                runTool(gsettings(), {QStringLiteral("reset"), entry.schema, entry.key}, nullptr);
            else
                runTool(gsettings(), {QStringLiteral("set"), entry.schema, entry.key, saved},
                        nullptr);
        }
    }

    if (state->value(QStringLiteral("proxy/kde"), false).toBool() &&
        !findKdeTool(QStringLiteral("kwriteconfig")).isEmpty()) {
        const QList<ProxyEntry> entries = kdeProxyEntries(0);
        for (qsizetype i = entries.size() - 1; i >= 0; --i) {
            const int index = int(i);
            kdeWriteEntry(entries[i], state->value(stateKey("proxy/kde", index)).toString(),
                          !state->value(stateKey("proxy/kdeHas", index), false).toBool());
        }
        notifyKioReparse();
    }

    setRestoreProxyAutostart(false);
    state->remove(QStringLiteral("proxy"));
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
