// Who counts as logged in, from the login manager's markers in a directory of the test's own.

#include "service/loginsession.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Each data row rebuilds a small tree of markers in one shared temporary directory and compares
// the answer of hasUserSession() for one uid with the expected one. initTestCase() has to run
// first, since it points the environment variable read by systemdRunDir() at that directory.
class TestLoginSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void markers_data();
    void markers();

private:
    QTemporaryDir m_dir;
};

void TestLoginSession::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("ZORTA_TEST_SYSTEMD_RUN_DIR", m_dir.path().toLocal8Bit());
    // Fails early if the lookup goes anywhere else, before a row could depend on the machine's own
    // state.
    QCOMPARE(zorta::systemdRunDir(), m_dir.path());
}

void TestLoginSession::markers_data()
{
    QTest::addColumn<bool>("systemd");
    QTest::addColumn<QList<qint64>>("loggedIn");
    QTest::addColumn<qint64>("uid");
    QTest::addColumn<bool>("expected");

    QTest::addRow("no systemd: anyone") << false << QList<qint64>{} << qint64(1000) << true;
    // A negative uid is refused even where a missing "system" lets uid 1000 in without a marker.
    QTest::addRow("no systemd: negative") << false << QList<qint64>{} << qint64(-1) << false;
    QTest::addRow("systemd: logged in") << true << QList<qint64>{1000} << qint64(1000) << true;
    QTest::addRow("systemd: not logged in") << true << QList<qint64>{1000} << qint64(1001) << false;
    QTest::addRow("systemd: root without marker") << true << QList<qint64>{} << qint64(0) << true;
    QTest::addRow("systemd: negative") << true << QList<qint64>{} << qint64(-1) << false;
    QTest::addRow("marker without systemd") << false << QList<qint64>{} << qint64(4242) << true;
}

void TestLoginSession::markers()
{
    QFETCH(bool, systemd);
    QFETCH(QList<qint64>, loggedIn);
    QFETCH(qint64, uid);
    QFETCH(bool, expected);

    QDir dir(m_dir.path());
    // Rows share the directory: a "system" left by an earlier row would turn a "no systemd" row
    // into its opposite.
    QDir(dir.filePath(u"system"_s)).removeRecursively();
    QDir(dir.filePath(u"users"_s)).removeRecursively();
    if (systemd)
        QVERIFY(dir.mkpath(u"system"_s));
    QVERIFY(dir.mkpath(u"users"_s));
    // Opening for writing creates the empty marker, such as users/1000, but not its parent
    // directory.
    for (qint64 user : loggedIn) {
        QFile marker(dir.filePath(u"users/%1"_s.arg(user)));
        QVERIFY(marker.open(QIODevice::WriteOnly));
    }
    QCOMPARE(zorta::hasUserSession(uid), expected);
}

QTEST_GUILESS_MAIN(TestLoginSession)
#include "tst_loginsession.moc"
