// ctest-label: process

#include "platform/desktopentries.h"

#include "fakecommands.h"
#include "filesizelimit.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta::platform;
using zorta::test::FakeCommands;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray program()
{
    return QCoreApplication::applicationFilePath().toUtf8();
}

QByteArray handlerEntry(const QByteArray &exec)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Zorta VPN\n"
           "Comment=VPN-клиент\n"
           "Exec=" +
           exec +
           " %u\n"
           "Icon=" +
           appIconName().toUtf8() +
           "\n"
           "Terminal=false\n"
           "Categories=Network;\n"
           "MimeType=x-scheme-handler/rirevizo;x-scheme-handler/zorta;\n"
           "StartupWMClass=RirevIZO\n";
}

} // namespace

class TestDesktopEntries : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void execQuote_data();
    void execQuote();
    void autostartEntry();
    void restoreEntry_data();
    void restoreEntry();
    void unchangedEntryKeepsItsFile();
    void failedWriteKeepsOldFile();
    void registerWithRealTools();
    void registerOnlyWhatIsMissing();

private:
    QString userApps() const { return m_dir.filePath(u"data/applications/zorta-vpn.desktop"_s); }
    QString systemApps() const { return m_dir.filePath(u"sys/applications/zorta-vpn.desktop"_s); }
    QString mimeApps() const { return m_dir.filePath(u"config/mimeapps.list"_s); }

    QTemporaryDir m_dir;
};

void TestDesktopEntries::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("HOME", QFile::encodeName(m_dir.filePath(u"home"_s)));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(u"config"_s)));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(u"data"_s)));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(m_dir.filePath(u"sys"_s)));
    QCOMPARE(autostartDir(), m_dir.filePath(u"config/autostart"_s));
}

void TestDesktopEntries::init()
{
    qunsetenv("ZORTA_DATA_DIR");
    for (const char *sub : {"config", "data", "sys"})
        QDir(m_dir.filePath(QLatin1String(sub))).removeRecursively();
}

void TestDesktopEntries::execQuote_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("quoted");
    QTest::addRow("plain path") << "/opt/zorta-vpn/zorta_vpn@2+x=y:z,w.bin"
                                << "/opt/zorta-vpn/zorta_vpn@2+x=y:z,w.bin";
    QTest::addRow("space") << "/opt/my app/x"
                           << "\"/opt/my app/x\"";
    QTest::addRow("dollar") << "/a$b"
                            << "\"/a\\\\$b\"";
    QTest::addRow("double quote") << "/a\"b"
                                  << "\"/a\\\\\"b\"";
    QTest::addRow("backquote") << "/a`b"
                               << "\"/a\\\\`b\"";
    QTest::addRow("backslash") << "/a\\b"
                               << "\"/a\\\\\\\\b\"";
    QTest::addRow("percent") << "/a%u"
                             << "\"/a%%u\"";
    QTest::addRow("line breaks") << "/a\nb\rc"
                                 << "\"/a b c\"";
    QTest::addRow("cyrillic") << QString::fromUtf8("/home/пользователь/x")
                              << QString::fromUtf8("\"/home/пользователь/x\"");
    QTest::addRow("empty") << ""
                           << "\"\"";
}

void TestDesktopEntries::execQuote()
{
    QFETCH(QString, argument);
    QFETCH(QString, quoted);
    QCOMPARE(desktopExecQuote(argument), quoted);
}

void TestDesktopEntries::autostartEntry()
{
    const QString path = autostartDir() + u"/zorta-vpn.desktop";
    setAutostart(true);
    QCOMPARE(readAll(path), "[Desktop Entry]\n"
                            "Type=Application\n"
                            "Name=Zorta VPN\n"
                            "Comment=VPN-клиент\n"
                            "Exec=" +
                                program() +
                                " --autostart\n"
                                "Icon=" +
                                appIconName().toUtf8() +
                                "\n"
                                "Terminal=false\n"
                                "X-GNOME-Autostart-enabled=true\n");
    QCOMPARE(appIconName(), u"zorta-vpn"_s); // no icon installed here or next to the program
    setAutostart(false);
    QVERIFY(!QFileInfo::exists(path));
    setAutostart(false); // a missing file is fine
}

void TestDesktopEntries::restoreEntry_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QString>("dataDir");
    QTest::addColumn<QString>("execTail");
    QTest::addRow("no data directory") << false << ""
                                       << "";
    QTest::addRow("data directory") << true << "/srv/zorta data"
                                    << " \"/srv/zorta data\"";
    QTest::addRow("set but empty") << true << ""
                                   << " <appdata>";
}

void TestDesktopEntries::restoreEntry()
{
    QFETCH(bool, set);
    QFETCH(QString, dataDir);
    QFETCH(QString, execTail);
    if (set)
        qputenv("ZORTA_DATA_DIR", dataDir.toUtf8());
    execTail.replace(u"<appdata>"_s, desktopExecQuote(QStandardPaths::writableLocation(
                                         QStandardPaths::AppDataLocation)));
    const QString path = autostartDir() + u"/zorta-vpn-restore-proxy.desktop";
    setRestoreProxyAutostart(true);
    QCOMPARE(readAll(path), "[Desktop Entry]\n"
                            "Type=Application\n"
                            "Name=Zorta VPN: возврат настроек прокси\n"
                            "Exec=" +
                                program() + " --restore-proxy" + execTail.toUtf8() +
                                "\n"
                                "NoDisplay=true\n"
                                "Terminal=false\n"
                                "X-GNOME-Autostart-enabled=true\n");
    setRestoreProxyAutostart(false);
    QVERIFY(!QFileInfo::exists(path));
}

void TestDesktopEntries::unchangedEntryKeepsItsFile()
{
    const QString path = m_dir.filePath(u"config/deeper/entry.desktop"_s);
    QVERIFY(writeFileIfChanged(path, u"[Desktop Entry]\nName=ä\n"_s));
    QCOMPARE(readAll(path), QByteArray("[Desktop Entry]\nName=\xc3\xa4\n"));
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-3);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
    }
    QVERIFY(writeFileIfChanged(path, u"[Desktop Entry]\nName=ä\n"_s));
    QCOMPARE(QFileInfo(path).lastModified().toUTC().toSecsSinceEpoch(), old.toSecsSinceEpoch());
    QVERIFY(writeFileIfChanged(path, u"[Desktop Entry]\nName=b\n"_s));
    QCOMPARE(readAll(path), QByteArray("[Desktop Entry]\nName=b\n"));
}

void TestDesktopEntries::failedWriteKeepsOldFile()
{
    // The directory cannot be created: a file stands where it would be.
    QVERIFY(write(m_dir.filePath(u"config/blocker"_s), "x"));
    QVERIFY(!writeFileIfChanged(m_dir.filePath(u"config/blocker/entry.desktop"_s), u"a"_s));
    // The target is a directory: nothing replaces it.
    QVERIFY(QDir().mkpath(m_dir.filePath(u"config/dir.desktop"_s)));
    QVERIFY(!writeFileIfChanged(m_dir.filePath(u"config/dir.desktop"_s), u"a"_s));
    QVERIFY(QFileInfo(m_dir.filePath(u"config/dir.desktop"_s)).isDir());
    // The disk fills before the new entry is written, or part-way: the old one stays whole, no
    // save file is left beside it, and the write is not reported as done.
    const QString entry = m_dir.filePath(u"config/full/entry.desktop"_s);
    const QByteArray old = "[Desktop Entry]\nName=old\n";
    QVERIFY(write(entry, old));
    for (const qint64 room : {qint64(0), qint64(10)}) {
        const zorta::test::FileSizeLimit full(room);
        QVERIFY(!writeFileIfChanged(entry, u"[Desktop Entry]\nName=new\nComment=longer\n"_s));
    }
    QCOMPARE(readAll(entry), old);
    QCOMPARE(QDir(QFileInfo(entry).path()).entryList(QDir::Files), QStringList{u"entry.desktop"_s});
}

void TestDesktopEntries::registerWithRealTools()
{
    if (QStandardPaths::findExecutable(u"xdg-mime"_s).isEmpty() ||
        QStandardPaths::findExecutable(u"update-desktop-database"_s).isEmpty())
        QSKIP("xdg-mime or update-desktop-database is not installed");
    registerUrlScheme();
    QCOMPARE(readAll(userApps()), handlerEntry(program()));
    // Both tools run detached; their results appear in the temporary home.
    QTRY_VERIFY_WITH_TIMEOUT(
        QFileInfo::exists(m_dir.filePath(u"data/applications/mimeinfo.cache"_s)), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(
        readAll(mimeApps()).contains("x-scheme-handler/rirevizo=zorta-vpn.desktop"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(
        readAll(mimeApps()).contains("x-scheme-handler/zorta=zorta-vpn.desktop"), 20000);
}

void TestDesktopEntries::registerOnlyWhatIsMissing()
{
    FakeCommands tools;
    QVERIFY(tools.add(u"xdg-mime"_s));
    QVERIFY(tools.add(u"update-desktop-database"_s));
    tools.prependToPath();
    const QByteArray bothSchemes = "[Default Applications]\n"
                                   "x-scheme-handler/rirevizo=zorta-vpn.desktop\n"
                                   "x-scheme-handler/zorta=zorta-vpn.desktop\n";

    // A current system-wide entry and both defaults: nothing to do.
    QVERIFY(write(systemApps(), handlerEntry(program())));
    QVERIFY(write(mimeApps(), bothSchemes));
    registerUrlScheme();
    QVERIFY(!QFileInfo::exists(userApps()));

    // Only one scheme chosen: both are handed to xdg-mime, the entry stays as it is. Had the
    // call above started a tool, it would be recorded by the time this one is.
    QVERIFY(write(mimeApps(), "[Default Applications]\n"
                              "x-scheme-handler/rirevizo=zorta-vpn.desktop\n"));
    registerUrlScheme();
    QTRY_COMPARE_WITH_TIMEOUT(tools.calls(u"xdg-mime"_s).size(), 1, 20000);
    QCOMPARE(tools.calls(u"xdg-mime"_s)[0],
             QStringList({u"default"_s, u"zorta-vpn.desktop"_s, u"x-scheme-handler/rirevizo"_s,
                          u"x-scheme-handler/zorta"_s}));
    QCOMPARE(tools.calls(u"update-desktop-database"_s).size(), 0);
    QVERIFY(!QFileInfo::exists(userApps()));

    // A system entry for another program path: the user gets an entry of their own.
    QVERIFY(write(systemApps(), handlerEntry("/opt/other/zorta-vpn")));
    QVERIFY(write(mimeApps(), bothSchemes));
    registerUrlScheme();
    QCOMPARE(readAll(userApps()), handlerEntry(program()));
    QTRY_COMPARE_WITH_TIMEOUT(tools.calls(u"update-desktop-database"_s).size(), 1, 20000);
    QCOMPARE(tools.calls(u"update-desktop-database"_s)[0],
             QStringList{m_dir.filePath(u"data/applications"_s)});

    // The user's own entry is found first now, and it is current.
    tools.clearCalls(u"update-desktop-database"_s);
    QVERIFY(write(mimeApps(), ""));
    registerUrlScheme();
    QTRY_COMPARE_WITH_TIMEOUT(tools.calls(u"xdg-mime"_s).size(), 2, 20000);
    QCOMPARE(tools.calls(u"update-desktop-database"_s).size(), 0);
}

QTEST_GUILESS_MAIN(TestDesktopEntries)
#include "tst_desktopentries.moc"
