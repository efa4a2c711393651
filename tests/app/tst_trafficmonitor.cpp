// ctest-label: process

// The traffic monitor against the stand-in core's real statistics interfaces (started through the
// local backend with generated configurations): sing-box's never-ending "/traffic" stream and
// Xray's "/debug/vars" counters.

#include "app/localbackend.h"
#include "app/trafficmonitor.h"

#include "coredir.h"
#include "plannedconnection.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <limits>
#include <memory>

using namespace Qt::StringLiterals;

using namespace zorta;
using zorta::test::CoreDirFixture;

namespace {

constexpr int kWaitMs = 10000;
constexpr int kTickMs = 150;
constexpr qint64 kMax = std::numeric_limits<qint64>::max();

using Sample = QList<qint64>; // up, down, totalUp, totalDown

QList<Sample> samplesOf(const QSignalSpy &spy)
{
    QList<Sample> samples;
    for (const QList<QVariant> &args : spy) {
        samples.append({args.at(0).toLongLong(), args.at(1).toLongLong(), args.at(2).toLongLong(),
                        args.at(3).toLongLong()});
    }
    return samples;
}

QString describe(const QList<Sample> &samples)
{
    QStringList parts;
    for (const Sample &s : samples)
        parts << u"(%1 %2 %3 %4)"_s.arg(s[0]).arg(s[1]).arg(s[2]).arg(s[3]);
    return parts.join(u' ');
}

} // namespace

class TestTrafficMonitor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void streamLines_data();
    void streamLines();
    void streamReopensAndStopResets();
    void wrongSecretIsRetried();
    void xrayCounters();
    void pollInFlightIsNotDuplicated();

private:
    // Starts the stand-in as `core` with the control text and waits until it is up.
    bool startCore(CoreKind core, const QString &control);

    std::unique_ptr<CoreDirFixture> m_fx;
    std::unique_ptr<LocalBackend> m_backend;
    zorta::test::PlannedConnection m_planned;
};

void TestTrafficMonitor::init()
{
    m_fx = std::make_unique<CoreDirFixture>();
    QVERIFY2(m_fx->isValid(), qPrintable(m_fx->error()));
    m_fx->exportEnvironment();
}

void TestTrafficMonitor::cleanup()
{
    m_backend.reset();
    const QList<qint64> leftovers = m_fx->runningPids();
    m_fx.reset();
    QVERIFY2(leftovers.isEmpty(), "a core process was left running");
}

bool TestTrafficMonitor::startCore(CoreKind core, const QString &control)
{
    if (!m_fx->setControl(control))
        return false;
    m_planned = zorta::test::planConnection(core);
    m_backend = std::make_unique<LocalBackend>(m_fx->coreDir(), m_fx->runDir());
    QSignalSpy started(m_backend.get(), &Backend::started);
    QSignalSpy failed(m_backend.get(), &Backend::failed);
    m_backend->start(m_planned.processes, {});
    if (!QTest::qWaitFor([&] { return !started.isEmpty() || !failed.isEmpty(); }, kWaitMs) ||
        !failed.isEmpty()) {
        qWarning() << "core did not start:" << failed;
        return false;
    }
    // The statistics listener opens with the mixed one; "ready" follows the last of them.
    return m_fx->waitForRecord(u"ready"_s);
}

void TestTrafficMonitor::streamLines_data()
{
    QTest::addColumn<QStringList>("chunks"); // each sent as it stands, one per interval
    QTest::addColumn<QList<Sample>>("expected");

    QTest::addRow("two lines and a half, completed by the next chunk")
        << QStringList{R"({"up":1000,"down":2000}\n{"up":1000,"down":2000}\n{"up":1000,)",
                       R"("down":2000}\n)"}
        << QList<Sample>{
               {1000, 2000, 1000, 2000}, {1000, 2000, 2000, 4000}, {1000, 2000, 3000, 6000}};
    QTest::addRow("empty objects and garbage change nothing")
        << QStringList{R"({}\n)", R"(not json\n[1,2]\n)", R"({"up":1.9,"down":"many"}\n)",
                       R"(\n{"down":5}\n)"}
        << QList<Sample>{{1, 0, 1, 0}, {0, 5, 1, 5}};
    QTest::addRow("rates beyond 64 bits are held at the limit")
        << QStringList{R"({"up":1e300,"down":7}\n)", R"({"up":3,"down":-1e300}\n)"}
        << QList<Sample>{{kMax, 7, kMax, 7},
                         {3, std::numeric_limits<qint64>::min(), kMax,
                          std::numeric_limits<qint64>::min() + 7}};
}

// After the scripted chunks the stand-in reports its real rates, all zero here: those lines must
// only repeat the totals.
void TestTrafficMonitor::streamLines()
{
    QFETCH(QStringList, chunks);
    QFETCH(QList<Sample>, expected);

    QString control = u"traffic-raw = true\ntraffic-interval-ms = 100\n"_s;
    for (const QString &chunk : std::as_const(chunks))
        control += u"traffic-line = "_s + chunk + u'\n';
    QVERIFY(startCore(CoreSingBox, control));

    TrafficMonitor monitor;
    QSignalSpy spy(&monitor, &TrafficMonitor::sample);
    monitor.startSingbox(*m_planned.env.clashPort, *m_planned.env.clashSecret);
    QVERIFY(QTest::qWaitFor([&] { return spy.size() >= expected.size() + 2; }, kWaitMs));
    monitor.stop();

    const QList<Sample> samples = samplesOf(spy);
    QVERIFY2(samples.mid(0, expected.size()) == expected, qPrintable(describe(samples)));
    const Sample &totals = expected.constLast();
    for (const Sample &s : samples.mid(expected.size()))
        QVERIFY2(s == (Sample{0, 0, totals[2], totals[3]}), qPrintable(describe(samples)));

    // The one request carried the secret as its bearer token.
    const QList<QJsonObject> stats = m_fx->records(u"stats"_s);
    QCOMPARE(stats.size(), 1);
    QCOMPARE(stats.constFirst().value(u"path"_s).toString(), u"/traffic"_s);
    QVERIFY(stats.constFirst().value(u"authorized"_s).toBool());
}

// A stream that ends is opened again on the next tick and the totals go on; stop resets them.
void TestTrafficMonitor::streamReopensAndStopResets()
{
    QVERIFY(startCore(CoreSingBox, u"traffic-line = {\"up\":10,\"down\":20}\n"
                                   "traffic-close-after = 1\n"_s));
    TrafficMonitor monitor;
    monitor.setIntervalMs(kTickMs);
    QSignalSpy spy(&monitor, &TrafficMonitor::sample);
    monitor.startSingbox(*m_planned.env.clashPort, *m_planned.env.clashSecret);
    QVERIFY(QTest::qWaitFor([&] { return spy.size() >= 3; }, kWaitMs));
    const QList<Sample> samples = samplesOf(spy);
    QCOMPARE(samples.mid(0, 3),
             (QList<Sample>{{10, 20, 10, 20}, {10, 20, 20, 40}, {10, 20, 30, 60}}));
    QVERIFY(m_fx->records(u"stats"_s).size() >= 3);

    monitor.stop();
    spy.clear();
    QTest::qWait(3 * kTickMs);
    QVERIFY2(spy.isEmpty(), "a sample after stop");

    monitor.startSingbox(*m_planned.env.clashPort, *m_planned.env.clashSecret);
    QVERIFY(QTest::qWaitFor([&] { return !spy.isEmpty(); }, kWaitMs));
    QCOMPARE(samplesOf(spy).constFirst(), (Sample{10, 20, 10, 20}));
}

// A refused secret (401) gives no sample, whatever the error body holds, and the stream is tried
// again on the next tick.
void TestTrafficMonitor::wrongSecretIsRetried()
{
    QVERIFY(startCore(CoreSingBox, QString()));
    TrafficMonitor monitor;
    monitor.setIntervalMs(kTickMs);
    QSignalSpy spy(&monitor, &TrafficMonitor::sample);
    monitor.startSingbox(*m_planned.env.clashPort, u"not-the-secret"_s);
    QVERIFY(QTest::qWaitFor([&] { return m_fx->records(u"stats"_s).size() >= 3; }, kWaitMs));
    monitor.stop();
    for (const QJsonObject &record : m_fx->records(u"stats"_s))
        QVERIFY(!record.value(u"authorized"_s).toBool());
    QVERIFY(spy.isEmpty());
}

// The first poll gives zero with the core's counters as totals; a counter that goes back counts
// zero for that direction and the next poll counts from the new value.
void TestTrafficMonitor::xrayCounters()
{
    QVERIFY(startCore(CoreXray, u"metrics = 5000,7000\n"
                                "metrics = 6500,7000\n"
                                "metrics = 1000,7100\n"
                                "metrics = 1500,7400\n"_s));
    TrafficMonitor monitor;
    monitor.setIntervalMs(kTickMs);
    QSignalSpy spy(&monitor, &TrafficMonitor::sample);
    monitor.startXray(*m_planned.env.metricsPort);
    QVERIFY(spy.isEmpty()); // the first poll waits for the first tick
    QVERIFY(QTest::qWaitFor([&] { return spy.size() >= 5; }, kWaitMs));
    monitor.stop();
    const QList<Sample> samples = samplesOf(spy);
    const QList<Sample> expected{{0, 0, 5000, 7000},
                                 {1500, 0, 6500, 7000},
                                 {0, 100, 1000, 7100},
                                 {500, 300, 1500, 7400},
                                 {0, 0, 1500, 7400}};
    QVERIFY2(samples.mid(0, 5) == expected, qPrintable(describe(samples)));
}

// While a poll waits for its answer, further ticks send nothing. The server here accepts and
// never answers; as long as the first request is open (the 900 ms time-out has not closed it),
// it must be the only one, although many ticks have passed.
void TestTrafficMonitor::pollInFlightIsNotDuplicated()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> connections;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection())
            connections.append(socket);
    });

    TrafficMonitor monitor;
    monitor.setIntervalMs(20);
    monitor.startXray(server.serverPort());
    QVERIFY(QTest::qWaitFor([&] { return !connections.isEmpty(); }, kWaitMs));
    QTest::qWait(400);
    QTcpSocket *first = connections.constFirst();
    if (first->state() != QAbstractSocket::ConnectedState)
        QSKIP("the first poll timed out before the check (a very slow machine)");
    QCOMPARE(connections.size(), 1);
    monitor.stop();
}

QTEST_GUILESS_MAIN(TestTrafficMonitor)
#include "tst_trafficmonitor.moc"
