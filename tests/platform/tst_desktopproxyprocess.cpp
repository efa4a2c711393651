// ctest-label: process

#include "desktoptestenv.h"

#include <QFileInfo>
#include <QMutex>
#include <QTest>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

using zorta::test::DesktopSnapshot;
using zorta::test::DesktopTestEnv;

namespace {

// Runs the stand-in program to its end; false when it was killed or crashed.
bool runHost(const QStringList &args, const QProcessEnvironment &env, QByteArray *out = nullptr)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(ZORTA_PROXYHOST), args);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (out)
        *out = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit;
}

} // namespace

class TestDesktopProxyProcess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void killedAtAnyStepStillRestores();
    void terminateHandlerRestores();
    void terminateHandlerSwitchedOff();
    void restoreCommandWithDirectory();
    void restoreCommandSwitchedOff();

private:
    void plainWrappers();
    bool stateHasProxy() const
    {
        return QSettings(m_env.stateFile(), QSettings::IniFormat)
            .childGroups()
            .contains(u"proxy"_s);
    }

    DesktopTestEnv m_env;
    DesktopSnapshot m_user;
};

void TestDesktopProxyProcess::initTestCase()
{
    QVERIFY(m_env.isValid());
}

void TestDesktopProxyProcess::init()
{
    plainWrappers();
    QFile::remove(m_env.path("config") + u"/glib-2.0/settings/keyfile");
    QFile::remove(m_env.path("config") + u"/kioslaverc");
    QFile::remove(m_env.restoreEntry());
    QFile::remove(m_env.stateFile());
    QVERIFY(zorta::test::setUserSettings(m_env));
    if (m_user.gnome.isEmpty())
        m_user = DesktopSnapshot::take(m_env);
}

void TestDesktopProxyProcess::plainWrappers()
{
    m_env.wrap(u"gsettings"_s, u"/usr/bin/gsettings"_s);
    m_env.wrap(u"kwriteconfig5"_s, u"/usr/bin/kwriteconfig5"_s);
    m_env.wrap(u"kreadconfig5"_s, u"/usr/bin/kreadconfig5"_s);
    m_env.wrap(u"dbus-send"_s, QString());
}

namespace {

struct Trial
{
    bool completed = false; // the application ran to its end (the kill point lay beyond it)
    QString failure;        // empty when the user's settings came back exactly
};

// One application killed at tool run killAt, in a private desktop of its own, then the restore
// of a fresh program at the next login.
Trial killedApplication(int killAt, const DesktopSnapshot &user)
{
    Trial trial;
    const auto fail = [&](const QString &what) {
        trial.failure = u"killed at tool run %1: %2"_s.arg(killAt).arg(what);
        return trial;
    };
    DesktopTestEnv env;
    if (!env.isValid() || !zorta::test::setUserSettings(env))
        return fail(u"cannot prepare the desktop"_s);
    // Every tool run counts; run number killAt kills the program that started it before the
    // tool changes anything.
    const QString hook = u"n=0; [ -f '%1' ] && read n < '%1'; n=$((n + 1)); echo $n > '%1'\n"
                         "[ \"$n\" = %2 ] && { kill -9 $PPID; exit 1; }"_qs.arg(env.path("runs"))
                             .arg(killAt);
    for (const char *tool : {"gsettings", "kwriteconfig5", "kreadconfig5"})
        env.wrap(QLatin1String(tool), u"/usr/bin/"_s + QLatin1String(tool), hook);
    env.wrap(u"dbus-send"_s, QString(), hook);
    QByteArray out;
    trial.completed = runHost({u"apply"_s, u"20808"_s}, env.environment(), &out);
    if (trial.completed && out != "1\n")
        return fail(u"the complete application failed"_s);

    for (const char *tool : {"gsettings", "kwriteconfig5", "kreadconfig5"})
        env.wrap(QLatin1String(tool), u"/usr/bin/"_s + QLatin1String(tool));
    env.wrap(u"dbus-send"_s, QString());
    if (!runHost({u"restore-command"_s}, env.environment()))
        return fail(u"the restore did not run"_s);
    const DesktopSnapshot after = DesktopSnapshot::take(env);
    if (!(after == user))
        return fail(u"settings differ: "_s + after.gnome.join(u" | "));
    if (QFileInfo::exists(env.restoreEntry()))
        return fail(u"the restore entry is left"_s);
    if (QSettings(env.stateFile(), QSettings::IniFormat).childGroups().contains(u"proxy"_s))
        return fail(u"the saved state is left"_s);
    return trial;
}

} // namespace

void TestDesktopProxyProcess::killedAtAnyStepStillRestores()
{
    // The kill points are independent trials, each in its own temporary desktop; a few run at
    // once. Kill points are handed out until one lies beyond the last tool run.
    std::atomic<int> next{1};
    std::atomic<int> firstCompleted{std::numeric_limits<int>::max()};
    QMutex mutex;
    QStringList failures;
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&] {
            for (int killAt = next++; killAt < firstCompleted && killAt < 100; killAt = next++) {
                const Trial trial = killedApplication(killAt, m_user);
                if (trial.completed) {
                    int seen = firstCompleted;
                    while (killAt < seen && !firstCompleted.compare_exchange_weak(seen, killAt)) {
                    }
                }
                if (!trial.failure.isEmpty()) {
                    const QMutexLocker lock(&mutex);
                    failures << trial.failure;
                }
            }
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));
    // A complete application runs 32 tools: probe, 8 reads, 8 writes and the read-back of GNOME;
    // 6 reads, 6 writes and 2 notifications of KDE.
    QCOMPARE(firstCompleted.load(), 33);
}

void TestDesktopProxyProcess::terminateHandlerRestores()
{
    QVERIFY(!runHost({u"terminate"_s, u"20808"_s}, m_env.environment()));
    QVERIFY(DesktopSnapshot::take(m_env) == m_user);
    QVERIFY(!QFileInfo::exists(m_env.restoreEntry()));
    QVERIFY(!stateHasProxy());
}

void TestDesktopProxyProcess::terminateHandlerSwitchedOff()
{
    QProcessEnvironment env = m_env.environment();
    env.insert(u"ZORTA_NO_SYSTEM_PROXY"_s, u"1"_s);
    m_env.clearToolLog();
    QVERIFY(!runHost({u"terminate"_s, u"20808"_s}, env));
    QVERIFY(m_env.toolLog().isEmpty());
    QVERIFY(!QFileInfo::exists(m_env.stateFile()));
}

void TestDesktopProxyProcess::restoreCommandWithDirectory()
{
    QByteArray out;
    QVERIFY(runHost({u"apply"_s, u"20808"_s}, m_env.environment(), &out));
    QCOMPARE(out, QByteArray("1\n"));
    QVERIFY(QFileInfo::exists(m_env.restoreEntry()));
    // The restore entry carries the data directory, as it does when ZORTA_DATA_DIR is set.
    QFile entry(m_env.restoreEntry());
    QVERIFY(entry.open(QIODevice::ReadOnly));
    QVERIFY(
        QString::fromUtf8(entry.readAll()).contains(u" --restore-proxy "_s + m_env.path("state")));

    QProcessEnvironment env = m_env.environment();
    env.remove(u"ZORTA_DATA_DIR"_s);
    QVERIFY(runHost({u"restore-command"_s, m_env.path("state")}, env));
    QVERIFY(DesktopSnapshot::take(m_env) == m_user);
    QVERIFY(!QFileInfo::exists(m_env.restoreEntry()));
    QVERIFY(!stateHasProxy());
}

void TestDesktopProxyProcess::restoreCommandSwitchedOff()
{
    QVERIFY(runHost({u"apply"_s, u"20808"_s}, m_env.environment()));
    const QByteArray stateBefore = [&] {
        QFile f(m_env.stateFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QProcessEnvironment env = m_env.environment();
    env.insert(u"ZORTA_NO_SYSTEM_PROXY"_s, QString());
    m_env.clearToolLog();
    QVERIFY(runHost({u"restore-command"_s}, env));
    QVERIFY(m_env.toolLog().isEmpty());
    QVERIFY(!QFileInfo::exists(m_env.restoreEntry())); // removed in any case
    QFile f(m_env.stateFile());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), stateBefore);
}

QTEST_GUILESS_MAIN(TestDesktopProxyProcess)
#include "tst_desktopproxyprocess.moc"
