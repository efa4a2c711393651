/*
 * Checks which directory the state file is opened in, when values of an older settings file are
 * copied into it, and that concurrent callers share one settings object. The whole run lives in a
 * temporary home: initTestCase() redirects the environment once, and init() resets the directory
 * variable, the override and both files before each test. Most tests open the file through
 * openStateSettings(), while sharedObjectAndOwnership() goes through stateSettings(), whose object
 * keeps the directory it was made with for the rest of the process.
 */
#include "platform/statefile.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

using namespace zorta::platform;

class TestStateFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void dataDirIsCreatedAndNotMigrated();
    void emptyDataDirUsesAppDataWithoutMigration();
    void firstRunMigratesOnce();
    void overrideWinsOverDataDir();
    void sharedObjectAndOwnership();

private:
    QString appDataState() const;
    void writeOlder(const QString &key, const QVariant &value);

    QTemporaryDir m_home;
};

void TestStateFile::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Every per-user location of this process lies in the temporary home.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    // Set before the first QSettings exists, because Qt works out its per-user settings paths once
    // and then keeps them. The two comparisons below stop the run if a path still points outside
    // the temporary home.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(u"config"_s)));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(u"data"_s)));
    qunsetenv("ZORTA_NO_SYSTEM_PROXY");
    QVERIFY(appDataState().startsWith(m_home.path()));
    const QSettings older(QSettings::IniFormat, QSettings::UserScope, u"RirevIZO"_s, u"state"_s);
    QCOMPARE(older.fileName(), m_home.filePath(u"config/RirevIZO/state.ini"_s));
}

void TestStateFile::init()
{
    qunsetenv("ZORTA_DATA_DIR");
    setStateDirOverride(QString());
    // A missing file is no error here, so the results are ignored. firstRunMigratesOnce() depends
    // on starting without a state file.
    QFile::remove(appDataState());
    QFile::remove(m_home.filePath(u"config/RirevIZO/state.ini"_s));
}

QString TestStateFile::appDataState() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + u"/state.ini";
}

void TestStateFile::writeOlder(const QString &key, const QVariant &value)
{
    // The destructor of this local object writes the value out, so the older file is on disk when
    // the function returns.
    QSettings older(QSettings::IniFormat, QSettings::UserScope, u"RirevIZO"_s, u"state"_s);
    older.setValue(key, value);
}

void TestStateFile::dataDirIsCreatedAndNotMigrated()
{
    writeOlder(u"installId"_s, u"abc"_s);
    // Neither "chosen" nor "deeper" exists yet, so opening has to create both levels.
    const QString dir = m_home.filePath(u"chosen/deeper"_s);
    qputenv("ZORTA_DATA_DIR", QFile::encodeName(dir));
    const auto settings = openStateSettings();
    QVERIFY(QFileInfo(dir).isDir());
    QCOMPARE(settings->fileName(), dir + u"/state.ini");
    QVERIFY(!settings->contains(u"installId"_s));
}

void TestStateFile::emptyDataDirUsesAppDataWithoutMigration()
{
    writeOlder(u"installId"_s, u"abc"_s);
    // Set but empty is a case of its own: the file is the same as with the variable unset, but the
    // older values are not copied.
    qputenv("ZORTA_DATA_DIR", QByteArray());
    const auto settings = openStateSettings();
    QCOMPARE(settings->fileName(), appDataState());
    QVERIFY(!settings->contains(u"installId"_s));
}

void TestStateFile::firstRunMigratesOnce()
{
    writeOlder(u"installId"_s, u"abc"_s);
    writeOlder(u"proxy/gnome0"_s, u"'manual'"_s);
    writeOlder(u"proxy/ours"_s, true);
    {
        // The inner scope ends the use of the first object before the file is looked for on disk
        // and opened again.
        const auto settings = openStateSettings();
        QCOMPARE(settings->fileName(), appDataState());
        QCOMPARE(settings->value(u"installId"_s).toString(), u"abc"_s);
        QCOMPARE(settings->value(u"proxy/gnome0"_s).toString(), u"'manual'"_s);
        QCOMPARE(settings->value(u"proxy/ours"_s).toBool(), true);
    }
    QVERIFY(QFileInfo::exists(appDataState()));

    // The older file is kept as it was, and a later change of it is not copied again.
    writeOlder(u"installId"_s, u"changed"_s);
    // One changed key and one new key: a second copy that merely filled gaps would still bring in
    // "extra".
    writeOlder(u"extra"_s, 1);
    const auto again = openStateSettings();
    QCOMPARE(again->value(u"installId"_s).toString(), u"abc"_s);
    QVERIFY(!again->contains(u"extra"_s));
}

void TestStateFile::overrideWinsOverDataDir()
{
    writeOlder(u"installId"_s, u"abc"_s);
    qputenv("ZORTA_DATA_DIR", QFile::encodeName(m_home.filePath(u"ignored"_s)));
    const QString dir = m_home.filePath(u"restore-dir"_s);
    setStateDirOverride(dir);
    const auto settings = openStateSettings();
    QCOMPARE(settings->fileName(), dir + u"/state.ini");
    QVERIFY(!settings->contains(u"installId"_s));
    // The directory that lost is not even created.
    QVERIFY(!QFileInfo::exists(m_home.filePath(u"ignored"_s)));
}

void TestStateFile::sharedObjectAndOwnership()
{
    const QString dir = m_home.filePath(u"shared"_s);
    // Has to come before the first stateSettings() call of the process, which fixes the directory.
    setStateDirOverride(dir);
    // The first call may come from any thread; every caller gets the one object.
    std::vector<QSettings *> seen(8, nullptr);
    std::vector<std::thread> threads;
    // Each thread writes its own element and the vector is not resized, so no lock is needed; the
    // joins come before the elements are read.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = stateSettings(); });
    for (std::thread &thread : threads)
        thread.join();
    QSettings *const settings = stateSettings();
    for (QSettings *s : seen)
        QCOMPARE(s, settings);
    // The override is read only when the object is made.
    setStateDirOverride(m_home.filePath(u"later"_s));
    QCOMPARE(stateSettings()->fileName(), dir + u"/state.ini");

    // The new directory holds no "proxy/ours" yet, so the answer starts as false. The later checks
    // show that both the stored value and the environment variable are looked up on each call,
    // with the variable taking precedence.
    QVERIFY(!isSystemProxyOurs());
    settings->setValue(u"proxy/ours"_s, true);
    QVERIFY(isSystemProxyOurs());
    qputenv("ZORTA_NO_SYSTEM_PROXY", QByteArray()); // set, even if empty
    QVERIFY(!isSystemProxyOurs());
    qunsetenv("ZORTA_NO_SYSTEM_PROXY");
    QVERIFY(isSystemProxyOurs());
}

QTEST_GUILESS_MAIN(TestStateFile)
#include "tst_statefile.moc"
