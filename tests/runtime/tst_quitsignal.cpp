// ctest-label: process

// The quit-signal bridge in a real process (zorta-quitsignal-host): termination signals quit the
// event loop once, a signal after a refused quit asks again, a burst of signals after the quit
// neither blocks nor disturbs errno, a second install adds nothing, and children do not inherit
// the socket pair.

#include <QProcess>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

class TestQuitSignal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signalQuitsOnce_data();
    void signalQuitsOnce();
    void askAgainAfterRefusal();
    void burstAfterQuit();
    void childrenDoNotInherit();

private:
    static bool startHost(QProcess &host, const QString &mode, QByteArray *readyLine);
    static QByteArray readLine(QProcess &host);
};

bool TestQuitSignal::startHost(QProcess &host, const QString &mode, QByteArray *readyLine)
{
    host.start(QStringLiteral(ZORTA_QUITSIGNAL_HOST), {mode});
    if (!host.waitForStarted(10000))
        return false;
    *readyLine = readLine(host);
    return readyLine->startsWith("ready ");
}

QByteArray TestQuitSignal::readLine(QProcess &host)
{
    while (!host.canReadLine()) {
        if (!host.waitForReadyRead(20000))
            return {};
    }
    return host.readLine().trimmed();
}

void TestQuitSignal::signalQuitsOnce_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("count");
    QTest::addRow("SIGTERM") << int(SIGTERM) << 1;
    QTest::addRow("SIGHUP") << int(SIGHUP) << 1;
    QTest::addRow("two SIGINT") << int(SIGINT) << 2;
    QTest::addRow("five SIGTERM") << int(SIGTERM) << 5;
}

void TestQuitSignal::signalQuitsOnce()
{
    QFETCH(int, signal);
    QFETCH(int, count);
    QProcess host;
    QByteArray ready;
    QVERIFY2(startHost(host, u"loop"_s, &ready), ready.constData());

    // "ready <fds after first install> <after second> <SIGPIPE ignored again>"
    const QList<QByteArray> fields = ready.split(' ');
    QCOMPARE(fields.size(), 4);
    QCOMPARE(fields.at(1), fields.at(2));
    QCOMPARE(fields.at(3), QByteArray("1"));

    for (int i = 0; i < count; ++i)
        ::kill(host.processId(), signal);
    QCOMPARE(readLine(host), QByteArray("quit 0"));
    // A second quit request would end the next loop with 0 instead of its own 7.
    QCOMPARE(readLine(host), QByteArray("again 7"));
    QVERIFY(host.state() == QProcess::NotRunning || host.waitForFinished(10000));
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.exitCode(), 0);
}

// A quit that something refused leaves the program running: the next signal must still reach it.
void TestQuitSignal::askAgainAfterRefusal()
{
    QProcess host;
    QByteArray ready;
    QVERIFY2(startHost(host, u"refuse"_s, &ready), ready.constData());
    ::kill(host.processId(), SIGTERM);
    QCOMPARE(readLine(host), QByteArray("refused"));
    ::kill(host.processId(), SIGTERM);
    QCOMPARE(readLine(host), QByteArray("quit 0"));
    QCOMPARE(readLine(host), QByteArray("again 7"));
    QVERIFY(host.state() == QProcess::NotRunning || host.waitForFinished(10000));
    QCOMPARE(host.exitCode(), 0);
}

void TestQuitSignal::burstAfterQuit()
{
    QProcess host;
    QByteArray ready;
    QVERIFY2(startHost(host, u"burst"_s, &ready), ready.constData());
    ::kill(host.processId(), SIGTERM);
    QCOMPARE(readLine(host), QByteArray("quit 0"));
    QCOMPARE(readLine(host), QByteArray("burst 1"));
    QVERIFY(host.state() == QProcess::NotRunning || host.waitForFinished(10000));
    QCOMPARE(host.exitCode(), 0);
}

void TestQuitSignal::childrenDoNotInherit()
{
    QProcess host;
    host.start(QStringLiteral(ZORTA_QUITSIGNAL_HOST), {u"child"_s});
    QVERIFY(host.waitForFinished(20000));
    const QByteArray listing = host.readAllStandardOutput();
    QVERIFY2(listing.contains("/proc/"), listing.constData()); // ls did list its descriptors
    QVERIFY2(!listing.contains("socket:"), listing.constData());
}

QTEST_GUILESS_MAIN(TestQuitSignal)
#include "tst_quitsignal.moc"
