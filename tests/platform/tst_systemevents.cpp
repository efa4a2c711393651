// ctest-label: process

#include "platform/systemevents.h"

#include "privatebus.h"

#include <QDBusConnection>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

#include <sched.h>

using namespace Qt::StringLiterals;

using namespace zorta::platform;
using zorta::test::FakeLogind;
using zorta::test::PrivateBus;

namespace {

bool ip(const QString &args, QString *error)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(u"ip"_s, args.split(u' '));
    const bool ok = process.waitForFinished(10000) &&
                    process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!ok)
        *error = u"ip "_s + args + u": " + QString::fromLocal8Bit(process.readAll());
    return ok;
}

int openDescriptors()
{
    return int(QDir(u"/proc/self/fd"_s).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

} // namespace

class TestSystemEvents : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void resumedOnlyAtTheEndOfSleep();
    void oneNetworkChangePerBurst();
    void destroyedWhileCountingEmitsNothingAndClosesSocket();

private:
    std::unique_ptr<PrivateBus> m_bus;
    QString m_netnsError; // why address changes cannot be made here; empty when they can
    int m_address = 1;
    bool changeAddress();
};

void TestSystemEvents::initTestCase()
{
    m_bus = std::make_unique<PrivateBus>(PrivateBus::Kind::System);
    QVERIFY2(m_bus->start(), qPrintable(m_bus->error()));
    m_bus->exportAddress(); // before the first use of the system bus in this process

    // This process moves into a network namespace of its own, so the address changes below
    // happen there and the machine's own interfaces are never touched.
    if (::unshare(CLONE_NEWNET) != 0)
        m_netnsError = u"cannot enter a network namespace of its own: "_s +
                       QString::fromLocal8Bit(strerror(errno));
    else if (!ip(u"link set lo up"_s, &m_netnsError))
        m_netnsError.prepend(u"cannot prepare the namespace: "_s);
}

bool TestSystemEvents::changeAddress()
{
    QString error;
    const bool ok = ip(u"addr add 10.66.0.%1/32 dev lo"_s.arg(m_address++), &error);
    if (!ok)
        qWarning("%s", qPrintable(error));
    return ok;
}

void TestSystemEvents::resumedOnlyAtTheEndOfSleep()
{
    FakeLogind logind(m_bus->address());
    QVERIFY2(logind.isValid(), qPrintable(logind.error()));
    SystemEvents events;
    QSignalSpy resumed(&events, &SystemEvents::resumed);
    QSignalSpy network(&events, &SystemEvents::networkChanged);

    // Going to sleep says nothing; the signals arrive in order, so a reaction to the first would
    // be seen before the one to the second.
    QVERIFY(logind.emitPrepareForSleep(true));
    QVERIFY(logind.emitPrepareForSleep(false));
    QVERIFY(resumed.wait(10000));
    QVERIFY(logind.emitPrepareForSleep(true));
    QVERIFY(logind.emitPrepareForSleep(false));
    QTRY_COMPARE_WITH_TIMEOUT(resumed.size(), 2, 10000);
    QCOMPARE(network.size(), 0);
}

void TestSystemEvents::oneNetworkChangePerBurst()
{
    if (!m_netnsError.isEmpty())
        QSKIP(qPrintable(m_netnsError));
    SystemEvents events;
    QSignalSpy network(&events, &SystemEvents::networkChanged);
    for (int i = 0; i < 10; ++i)
        QVERIFY(changeAddress());
    QVERIFY(network.wait(15000));
    QCOMPARE(network.size(), 1);

    // The next change is a burst of its own; had the first burst been split, a second signal
    // would have come before this one.
    QVERIFY(changeAddress());
    QVERIFY(network.wait(15000));
    QCOMPARE(network.size(), 2);
}

void TestSystemEvents::destroyedWhileCountingEmitsNothingAndClosesSocket()
{
    if (!m_netnsError.isEmpty())
        QSKIP(qPrintable(m_netnsError));
    QDBusConnection::systemBus(); // the bus connection's own descriptors are opened already
    const int before = openDescriptors();
    auto events = std::make_unique<SystemEvents>();
    QCOMPARE(openDescriptors(), before + 1);
    QSignalSpy network(events.get(), &SystemEvents::networkChanged);
    QTimer *debounce = events->findChild<QTimer *>();
    QVERIFY(debounce);
    QVERIFY(changeAddress());
    QTRY_VERIFY_WITH_TIMEOUT(debounce->isActive(), 10000);
    events.reset();
    QCOMPARE(openDescriptors(), before);
    QTest::qWait(2500); // longer than the debounce interval
    QCOMPARE(network.size(), 0);
}

QTEST_GUILESS_MAIN(TestSystemEvents)
#include "tst_systemevents.moc"
