// ctest-label: process

#include "platform/desktopproxy.h"

#include "platform/statefile.h"

#include "desktoptestenv.h"

#include <QFileInfo>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta::platform;
using zorta::test::DesktopSnapshot;
using zorta::test::DesktopTestEnv;

namespace {

const QString kBase = u"org.gnome.system.proxy"_s;

} // namespace

class TestDesktopProxy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void entryTables();
    void runToolOutcomes_data();
    void runToolOutcomes();
    void applyAndRestoreExactly();
    void secondApplicationReadsNothing();
    void failedReadIsRestoredByReset();
    void gsettingsThatStoresNothingIsAFailure();
    void resultPerDesktop_data();
    void resultPerDesktop();
    void kdeDesktopNames_data();
    void kdeDesktopNames();
    void kdeTool6IsPreferred();
    void restoreWhenNotOursTouchesNothing();
    void switchedOffTouchesNothing();

private:
    QSettings state() const { return QSettings(m_env.stateFile(), QSettings::IniFormat); }

    DesktopTestEnv m_env;
    DesktopSnapshot m_user;
};

void TestDesktopProxy::initTestCase()
{
    QVERIFY(m_env.isValid());
    m_env.exportToProcess();
}

void TestDesktopProxy::init()
{
    m_env.exportToProcess();
    m_env.wrap(u"gsettings"_s, u"/usr/bin/gsettings"_s);
    QFile::remove(m_env.path("bin") + u"/kwriteconfig6");
    QFile::remove(m_env.path("bin") + u"/kreadconfig6");
    QFile::remove(m_env.path("config") + u"/glib-2.0/settings/keyfile");
    QFile::remove(m_env.path("config") + u"/kioslaverc");
    QFile::remove(m_env.restoreEntry());
    stateSettings()->remove(u"proxy"_s);
    stateSettings()->sync();
    QVERIFY(zorta::test::setUserSettings(m_env));
    if (m_user.gnome.isEmpty()) // the same user settings every time
        m_user = DesktopSnapshot::take(m_env);
    m_env.clearToolLog();
}

void TestDesktopProxy::entryTables()
{
    const QList<ProxyEntry> gnome = gnomeProxyEntries(20808);
    QCOMPARE(gnome.size(), 8);
    const QStringList gnomeRows = {
        u"org.gnome.system.proxy.http|host|'127.0.0.1'"_s,
        u"org.gnome.system.proxy.http|port|20808"_s,
        u"org.gnome.system.proxy.https|host|'127.0.0.1'"_s,
        u"org.gnome.system.proxy.https|port|20808"_s,
        u"org.gnome.system.proxy.socks|host|'127.0.0.1'"_s,
        u"org.gnome.system.proxy.socks|port|20808"_s,
        u"org.gnome.system.proxy|ignore-hosts|['localhost', '127.0.0.0/8', '::1', '10.0.0.0/8', "
        "'172.16.0.0/12', '192.168.0.0/16', '169.254.0.0/16', '*.local']"_qs,
        u"org.gnome.system.proxy|mode|'manual'"_s};
    for (int i = 0; i < gnome.size(); ++i)
        QCOMPARE(gnome[i].schema + u'|' + gnome[i].key + u'|' + gnome[i].value, gnomeRows[i]);

    const QList<ProxyEntry> kde = kdeProxyEntries(20808);
    const QStringList kdeRows = {
        u"httpProxy|http://127.0.0.1 20808"_s,
        u"httpsProxy|http://127.0.0.1 20808"_s,
        u"socksProxy|socks://127.0.0.1 20808"_s,
        u"NoProxyFor|localhost,127.0.0.0/8,::1,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,"
        "169.254.0.0/16,.local"_qs,
        u"ReversedException|false"_s,
        u"ProxyType|1"_s};
    QCOMPARE(kde.size(), 6);
    for (int i = 0; i < kde.size(); ++i) {
        QVERIFY(kde[i].schema.isEmpty());
        QCOMPARE(kde[i].key + u'|' + kde[i].value, kdeRows[i]);
    }
}

void TestDesktopProxy::runToolOutcomes_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    QTest::addRow("exit 0, output trimmed")
        << "sh" << QStringList{"-c", "printf '  a b \\n\\n'"} << 0 << "a b";
    QTest::addRow("other exit, output kept")
        << "sh" << QStringList{"-c", "echo x; echo err >&2; exit 3"} << 3 << "x";
    QTest::addRow("arguments stay whole")
        << "printf" << QStringList{"%s|", "a b", "$HOME", ";x"} << 0 << "a b|$HOME|;x|";
    QTest::addRow("crash, output kept")
        << "sh" << QStringList{"-c", "echo y; kill -SEGV $$"} << -1 << "y";
    QTest::addRow("not found") << "zorta-no-such-tool" << QStringList{} << -1 << "untouched";
    QTest::addRow("runs too long") << "sleep" << QStringList{"30"} << -1 << "untouched";
}

void TestDesktopProxy::runToolOutcomes()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, out);
    QString output = u"untouched"_s;
    // Only the hanging tool gets a short limit, so a busy machine cannot fail the others.
    const int limit = program == u"sleep" ? 300 : 5000;
    QCOMPARE(runTool(program, args, &output, limit), code);
    QCOMPARE(output, out);
    QCOMPARE(runTool(program, args, nullptr, limit), code);
}

void TestDesktopProxy::applyAndRestoreExactly()
{
    QVERIFY(applySystemProxy(20808));

    QCOMPARE(m_env.gnomeGet(kBase, u"mode"_s), u"'manual'"_s);
    for (const char *schema : {".http", ".https", ".socks"}) {
        QCOMPARE(m_env.gnomeGet(kBase + QLatin1String(schema), u"host"_s), u"'127.0.0.1'"_s);
        QCOMPARE(m_env.gnomeGet(kBase + QLatin1String(schema), u"port"_s), u"20808"_s);
    }
    QCOMPARE(m_env.gnomeGet(kBase, u"ignore-hosts"_s), gnomeProxyEntries(0)[6].value);
    for (const ProxyEntry &entry : kdeProxyEntries(20808))
        QCOMPARE(m_env.kdeRead(entry.key), std::optional<QString>(entry.value));

    {
        const QSettings s = state();
        QCOMPARE(s.value(u"proxy/ours"_s).toBool(), true);
        QCOMPARE(s.value(u"proxy/port"_s).toInt(), 20808);
        QCOMPARE(s.value(u"proxy/gnome"_s).toBool(), true);
        QCOMPARE(s.value(u"proxy/kde"_s).toBool(), true);
        for (int i = 0; i < 8; ++i)
            QCOMPARE(s.value(u"proxy/gnome%1"_s.arg(i)).toString(), m_user.gnome[i]);
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(s.value(u"proxy/kdeHas%1"_s.arg(i)).toBool(), m_user.kde[i].has_value());
            QCOMPARE(s.value(u"proxy/kde%1"_s.arg(i)).toString(),
                     m_user.kde[i].value_or(QString()));
        }
    }
    QVERIFY(QFileInfo::exists(m_env.restoreEntry()));
    const QStringList log = m_env.toolLog();
    QCOMPARE(log.filter(u"dbus-send"_s),
             QStringList({u"dbus-send --type=signal /KIO/Scheduler "
                          "org.kde.KIO.Scheduler.reparseSlaveConfiguration string:"_qs,
                          u"dbus-send --type=signal /KIO/Scheduler "
                          "org.kde.KIO.Scheduler.reparseConfiguration string:"_qs}));
    QVERIFY(log.contains(u"kreadconfig5 --file kioslaverc --group Proxy Settings --key "
                         "ProxyType --default "_qs +
                         u"\x01zorta-absent"_s));
    QVERIFY(log.contains(
        u"kwriteconfig5 --file kioslaverc --group Proxy Settings --key ProxyType 1"_s));

    m_env.clearToolLog();
    restoreSystemProxy();
    QCOMPARE(DesktopSnapshot::take(m_env).gnome, m_user.gnome);
    QCOMPARE(DesktopSnapshot::take(m_env).kde, m_user.kde);
    QVERIFY(!QFileInfo::exists(m_env.restoreEntry()));
    QVERIFY(state().childGroups().isEmpty());
    QVERIFY(!isSystemProxyOurs());

    // Last entry first; keys that were never set are reset, keys that did not exist deleted.
    const QStringList gnomeRuns = m_env.toolLog().filter(u"gsettings"_s);
    QCOMPARE(gnomeRuns,
             QStringList({
                 u"gsettings set org.gnome.system.proxy mode 'auto'"_s,
                 u"gsettings set org.gnome.system.proxy ignore-hosts ['intranet', 'a, b']"_s,
                 u"gsettings set org.gnome.system.proxy.socks port 0"_s,
                 u"gsettings set org.gnome.system.proxy.socks host ''"_s,
                 u"gsettings set org.gnome.system.proxy.https port 0"_s,
                 u"gsettings set org.gnome.system.proxy.https host ''"_s,
                 u"gsettings set org.gnome.system.proxy.http port 3128"_s,
                 u"gsettings set org.gnome.system.proxy.http host 'corp-proxy.example'"_s,
             }));
    const QStringList kdeRuns = m_env.toolLog().filter(u"kwriteconfig5"_s);
    QCOMPARE(kdeRuns.size(), 6);
    QVERIFY(kdeRuns[0].endsWith(u"--key ProxyType 4"_s));
    QVERIFY(kdeRuns[1].endsWith(u"--key ReversedException --delete"_s));
    QVERIFY(kdeRuns[5].endsWith(u"--key httpProxy http://corp 3128"_s));
}

void TestDesktopProxy::secondApplicationReadsNothing()
{
    QVERIFY(applySystemProxy(1080));
    m_env.clearToolLog();
    QVERIFY(applySystemProxy(2080));
    const QStringList log = m_env.toolLog();
    // Only the probe and the read-back of the mode; no previous value is read again.
    QCOMPARE(log.filter(u"gsettings get"_s),
             QStringList({u"gsettings get org.gnome.system.proxy mode"_s,
                          u"gsettings get org.gnome.system.proxy mode"_s}));
    QVERIFY(log.filter(u"kreadconfig5"_s).isEmpty());
    QCOMPARE(log.filter(u"gsettings set"_s).size(), 8);
    QCOMPARE(m_env.gnomeGet(kBase + u".socks", u"port"_s), u"2080"_s);
    QCOMPARE(m_env.kdeRead(u"socksProxy"_s), std::optional<QString>(u"socks://127.0.0.1 2080"_s));
    QCOMPARE(state().value(u"proxy/port"_s).toInt(), 2080);

    restoreSystemProxy();
    QVERIFY(DesktopSnapshot::take(m_env) == m_user);
}

void TestDesktopProxy::failedReadIsRestoredByReset()
{
    // Reading the SOCKS host fails while the previous values are saved.
    m_env.wrap(u"gsettings"_s, u"/usr/bin/gsettings"_s,
               u"[ \"$*\" = 'get org.gnome.system.proxy.socks host' ] && exit 1"_s);
    QVERIFY(m_env.gnomeSet(kBase + u".socks", u"host"_s, u"'socks.example'"_s));
    QVERIFY(applySystemProxy(1080));
    QCOMPARE(state().value(u"proxy/gnome4"_s).toString(), QString());
    QVERIFY(state().contains(u"proxy/gnome4"_s));
    m_env.clearToolLog();
    restoreSystemProxy();
    QVERIFY(m_env.toolLog().contains(u"gsettings reset org.gnome.system.proxy.socks host"_s));
    QCOMPARE(m_env.gnomeGet(kBase + u".socks", u"host"_s), u"''"_s);
}

void TestDesktopProxy::gsettingsThatStoresNothingIsAFailure()
{
    // The dconf backend without a session bus: "set" exits 0 and stores nothing.
    qputenv("GSETTINGS_BACKEND", "dconf");
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    QVERIFY(!applySystemProxy(1080));
    // GNOME was handled: its previous values are saved and a restore is still possible.
    QCOMPARE(state().value(u"proxy/ours"_s).toBool(), true);
    QCOMPARE(state().value(u"proxy/gnome"_s).toBool(), true);
    QVERIFY(QFileInfo::exists(m_env.restoreEntry()));
    restoreSystemProxy();
    QVERIFY(!QFileInfo::exists(m_env.restoreEntry()));
}

void TestDesktopProxy::resultPerDesktop_data()
{
    QTest::addColumn<QString>("gsettingsHook");
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("ours");
    QTest::addRow("both desktops set") << ""
                                       << "KDE" << true << true;
    QTest::addRow("no GNOME, KDE set") << "exit 1"
                                       << "KDE" << true << true;
    QTest::addRow("GNOME prints nothing, KDE set") << "exit 0"
                                                   << "KDE" << true << true;
    QTest::addRow("one GNOME set fails, no KDE") << "[ \"$1 $3\" = 'set port' ] && exit 4"
                                                 << "GNOME" << false << true;
    QTest::addRow("one GNOME set fails, KDE set") << "[ \"$1 $3\" = 'set port' ] && exit 4"
                                                  << "KDE" << true << true;
    QTest::addRow("no desktop at all") << "exit 1"
                                       << "XFCE" << false << false;
}

void TestDesktopProxy::resultPerDesktop()
{
    QFETCH(QString, gsettingsHook);
    QFETCH(QString, desktop);
    QFETCH(bool, result);
    QFETCH(bool, ours);
    m_env.wrap(u"gsettings"_s, u"/usr/bin/gsettings"_s, gsettingsHook);
    qputenv("XDG_CURRENT_DESKTOP", desktop.toUtf8());
    QCOMPARE(applySystemProxy(1080), result);
    QCOMPARE(state().value(u"proxy/ours"_s, false).toBool(), ours);
    QCOMPARE(QFileInfo::exists(m_env.restoreEntry()), ours);
    if (!ours)
        QVERIFY(state().childGroups().isEmpty()); // nothing written
}

void TestDesktopProxy::kdeDesktopNames_data()
{
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<bool>("kde");
    QTest::addRow("KDE") << "KDE" << true;
    QTest::addRow("lower case in a list") << "ubuntu:kde" << true;
    QTest::addRow("GNOME") << "GNOME" << false;
    QTest::addRow("unset") << "" << false;
}

void TestDesktopProxy::kdeDesktopNames()
{
    QFETCH(QString, desktop);
    QFETCH(bool, kde);
    m_env.wrap(u"gsettings"_s, QString(), u"exit 1"_s); // KDE alone decides
    if (desktop.isEmpty())
        qunsetenv("XDG_CURRENT_DESKTOP");
    else
        qputenv("XDG_CURRENT_DESKTOP", desktop.toUtf8());
    QCOMPARE(applySystemProxy(1080), kde);
    QCOMPARE(m_env.kdeRead(u"ProxyType"_s), std::optional<QString>(kde ? u"1"_s : u"4"_s));
    QCOMPARE(state().value(u"proxy/kde"_s, false).toBool(), kde);
}

void TestDesktopProxy::kdeTool6IsPreferred()
{
    QCOMPARE(findKdeTool(u"kwriteconfig"_s), u"kwriteconfig5"_s);
    QCOMPARE(findKdeTool(u"kzortaconfig"_s), QString());
    m_env.wrap(u"kwriteconfig6"_s, QString(), u"exit 0"_s);
    QCOMPARE(findKdeTool(u"kwriteconfig"_s), u"kwriteconfig6"_s);
    QVERIFY(kdeWriteEntry(kdeProxyEntries(1)[0], u"v w"_s, false));
    QVERIFY(kdeWriteEntry(kdeProxyEntries(1)[5], u"ignored"_s, true));
    QCOMPARE(m_env.toolLog(),
             QStringList({u"kwriteconfig6 --file kioslaverc --group Proxy Settings --key "
                          "httpProxy v w"_qs,
                          u"kwriteconfig6 --file kioslaverc --group Proxy Settings --key "
                          "ProxyType --delete"_qs}));
    m_env.wrap(u"kwriteconfig6"_s, QString(), u"exit 2"_s);
    QVERIFY(!kdeWriteEntry(kdeProxyEntries(1)[0], u"x"_s, false));
}

void TestDesktopProxy::restoreWhenNotOursTouchesNothing()
{
    QVERIFY(applySystemProxy(1080));
    stateSettings()->setValue(u"proxy/ours"_s, false);
    stateSettings()->sync();
    m_env.clearToolLog();
    restoreSystemProxy();
    QVERIFY(m_env.toolLog().isEmpty());
    QVERIFY(QFileInfo::exists(m_env.restoreEntry()));
    QVERIFY(state().contains(u"proxy/gnome0"_s));
}

void TestDesktopProxy::switchedOffTouchesNothing()
{
    qputenv("ZORTA_NO_SYSTEM_PROXY", "1");
    QVERIFY(applySystemProxy(1080));
    restoreSystemProxy();
    QVERIFY(m_env.toolLog().isEmpty());
    QVERIFY(!QFileInfo::exists(m_env.restoreEntry()));
    QVERIFY(state().childGroups().isEmpty());
    QVERIFY(DesktopSnapshot::take(m_env) == m_user);
}

QTEST_GUILESS_MAIN(TestDesktopProxy)
#include "tst_desktopproxy.moc"
