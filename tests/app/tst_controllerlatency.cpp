// ctest-label: process

// Latency tests through the real controller: probes of server lists by the latency tester with
// stand-in cores, the selection of the fastest server, the restrictions while a tunnel runs, and
// the two-sample measurement of the running connection through its own local proxy.

#include "app/appcontroller.h"
#include "platform/systemqueries.h"

#include "controllerrig.h"

#include <QSignalSpy>
#include <QTest>

using namespace zorta;
using zorta::test::ControllerRig;

namespace {

const QString kChecking = QStringLiteral("Проверяем серверы…|");
const QString kNoneAnswered = QStringLiteral("Ни один сервер не ответил|error");
const QString kTunOnly = QStringLiteral("В режиме «Весь трафик» задержку этих серверов можно "
                                        "измерить только при отключённом VPN|");

QString fastestNotice(const QString &id, int ms)
{
    return QStringLiteral("Самый быстрый: Сервер %1 · %2 мс|").arg(id).arg(ms);
}

} // namespace

class TestControllerLatency : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pingAllSelectsTheFastestAndStoresFailures()
    {
        ControllerRig rig;
        QString error;
        QVERIFY2(rig.setUp(&error), qPrintable(error));
        // "slow" answers two seconds late, "fast" at once, "dead" refuses every request.
        QVERIFY(
            rig.setControl(ControllerRig::serverSection(QStringLiteral("slow"),
                                                        QStringLiteral("answer-delay-ms = 2000")) +
                           ControllerRig::refusing(QStringLiteral("dead"))));
        AppController *c = rig.make();
        rig.addProfiles({QStringLiteral("slow"), QStringLiteral("dead"), QStringLiteral("fast")});
        QSignalSpy pinging(c, &AppController::pingingChanged);
        QSignalSpy changed(c, &AppController::latencyChanged);

        c->pingAllAndSelectFastest();
        QCOMPARE(rig.noticeTexts(), QStringList{kChecking});
        QVERIFY(c->isPinging());
        for (const QString &id :
             {QStringLiteral("slow"), QStringLiteral("dead"), QStringLiteral("fast")})
            QCOMPARE(c->latencies.value(id), qint32(LatencyMeasuring));
        QCOMPARE(changed.size(), 3);
        QCOMPARE(pinging.size(), 1);

        QTRY_VERIFY_WITH_TIMEOUT(rig.notices->size() == 2, 30000);
        QVERIFY(!c->isPinging());
        QCOMPARE(pinging.size(), 2);
        // The tester's failure is stored as a failed measurement, not as "no value".
        QCOMPARE(c->latencies.value(QStringLiteral("dead")), qint32(LatencyFailed));
        QVERIFY(c->latencies.value(QStringLiteral("slow")) >= 1);
        const int fast = c->latencies.value(QStringLiteral("fast"));
        QVERIFY(fast >= 1);
        QCOMPARE(rig.noticeTexts().last(), fastestNotice(QStringLiteral("fast"), fast));
        QCOMPARE(c->selectedId, QStringLiteral("fast"));
    }

    void pingAllAndSelectFastestWithoutMeasuring()
    {
        ControllerRig rig;
        QString error;
        QVERIFY2(rig.setUp(&error), qPrintable(error));
        AppController *c = rig.make();

        c->pingAllAndSelectFastest();
        QCOMPARE(rig.noticeTexts(), QStringList{QStringLiteral("Сначала добавьте подписку|")});

        // Earlier measurements and an idle tester: selected at once, nothing measured again.
        rig.addProfiles({QStringLiteral("a"), QStringLiteral("b")});
        c->latencies.insert(QStringLiteral("a"), 300);
        c->latencies.insert(QStringLiteral("b"), 40);
        rig.notices->clear();
        c->pingAllAndSelectFastest();
        QCOMPARE(rig.noticeTexts(), QStringList{fastestNotice(QStringLiteral("b"), 40)});
        QVERIFY(!c->isPinging());
        QCOMPARE(c->selectedId, QStringLiteral("b"));
        QVERIFY(rig.probes.starts().isEmpty());
    }

    void pingAllWhereNothingCanBeProbedSelectsOnce()
    {
        ControllerRig rig;
        QString error;
        QVERIFY2(rig.setUp(&error), qPrintable(error));
        AppController *c = rig.make();
        // A protocol no core speaks: the builder refuses it, so the tester reports it failed and
        // goes idle while the batch is still being queued.
        Profile unsupported = ControllerRig::profile(QStringLiteral("odd"));
        unsupported.protocol = QStringLiteral("nosuchprotocol");
        c->profiles.append(unsupported);
        c->profileIndexValid = false;

        c->pingAllAndSelectFastest();
        QCOMPARE(rig.noticeTexts(), (QStringList{kChecking, kNoneAnswered}));
        QCOMPARE(c->latencies.value(QStringLiteral("odd")), qint32(LatencyFailed));
        QVERIFY(!c->selectFastestWhenIdle);
    }

    void selectFastest_data()
    {
        QTest::addColumn<QList<int>>("values"); // by profile p0, p1, ...; absent: never measured
        QTest::addColumn<QString>("expected");  // empty: none answered

        QTest::newRow("smallest wins") << QList<int>{120, -3, 80} << QStringLiteral("p2");
        QTest::newRow("tie: earlier wins") << QList<int>{200, 80, 80} << QStringLiteral("p1");
        QTest::newRow("zero counts") << QList<int>{5, 0} << QStringLiteral("p1");
        QTest::newRow("only failures") << QList<int>{-3, -1} << QString();
        QTest::newRow("still measuring") << QList<int>{-2} << QString();
        QTest::newRow("no profiles") << QList<int>{} << QString();
    }

    void selectFastest()
    {
        QFETCH(QList<int>, values);
        QFETCH(QString, expected);
        ControllerRig rig;
        AppController *c = rig.make();
        for (int i = 0; i < values.size(); ++i) {
            const QString id = QStringLiteral("p%1").arg(i);
            rig.addProfiles({id});
            if (values.at(i) != LatencyNone)
                c->latencies.insert(id, values.at(i));
        }
        const QString before = c->selectedId;

        c->selectFastest();
        if (expected.isEmpty()) {
            QCOMPARE(rig.noticeTexts(), QStringList{kNoneAnswered});
            QCOMPARE(c->selectedId, before);
        } else {
            QCOMPARE(rig.noticeTexts(),
                     QStringList{fastestNotice(expected, c->latencies.value(expected))});
            QCOMPARE(c->selectedId, expected);
        }
    }

    void pingSkipsTheRunningConnectionAndQueuedProfiles()
    {
        ControllerRig rig;
        QString error;
        AppController *c = rig.prepare(
            QString(), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, &error);
        QVERIFY2(c, qPrintable(error));
        QVERIFY(rig.connect());
        // The running connection's own measurement gives "a" its value.
        QTRY_VERIFY_WITH_TIMEOUT(c->activeLatency >= 1, 10000);
        const qint32 active = c->latencies.value(QStringLiteral("a"));
        QCOMPARE(active, c->activeLatency);
        c->latencies.insert(QStringLiteral("b"), LatencyMeasuring);
        QSignalSpy changed(c, &AppController::latencyChanged);

        c->pingProfiles({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                         QStringLiteral("gone")});
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().toString(), QStringLiteral("c"));
        QStringList queued = c->delayTester->pendingIds();
        for (const zorta::ProbeSlot &slot : c->delayTester->probeSlots())
            if (slot.busy)
                queued.append(slot.id);
        QCOMPARE(queued, QStringList{QStringLiteral("c")});

        QTRY_VERIFY_WITH_TIMEOUT(!c->isPinging(), 30000);
        QVERIFY(c->latencies.value(QStringLiteral("c")) >= 1);
        QCOMPARE(c->latencies.value(QStringLiteral("a")), active);
        QCOMPARE(c->latencies.value(QStringLiteral("b")), qint32(LatencyMeasuring));
        QVERIFY(rig.noticeTexts().filter(QStringLiteral("Самый быстрый")).isEmpty());
    }

    void tunConnectionRestrictsProbes_data()
    {
        QTest::addColumn<QString>("core");
        QTest::addColumn<QStringList>("queued");
        QTest::addColumn<bool>("notice");
        // "x" has TLS Xray can verify (Xray is chosen), "s" has no TLS (sing-box only), "odd"
        // no core speaks (its probe fails on its own).
        QTest::newRow("xray tunnel")
            << QStringLiteral("xray") << QStringList{QStringLiteral("x"), QStringLiteral("odd")}
            << false;
        QTest::newRow("sing-box tunnel") << QStringLiteral("sing-box") << QStringList{} << true;
    }

    void tunConnectionRestrictsProbes()
    {
        QFETCH(QString, core);
        QFETCH(QStringList, queued);
        QFETCH(bool, notice);
        if (!platform::physicalInterfaceIfTunDefault().isEmpty())
            QSKIP("the default route of this machine leaves through a tunnel");
        ControllerRig rig;
        QString error;
        QVERIFY2(rig.setUp(&error), qPrintable(error));
        QVERIFY(rig.setControl());
        AppController *c = rig.make();
        c->profiles = {ControllerRig::profile(QStringLiteral("x")),
                       ControllerRig::profile(QStringLiteral("s"), false),
                       ControllerRig::profile(QStringLiteral("odd"))};
        c->profiles.last().protocol = QStringLiteral("nosuchprotocol");
        c->profileIndexValid = false;
        c->latencies.insert(QStringLiteral("s"), 55);
        // A tunnel connection as the connection state machine describes it while its start runs.
        c->state = Connecting;
        c->activeMode = ConnectionMode::Tun;
        c->activeCore = core;

        c->pingAll();
        // Handed to the tester: measuring, or already failed ("odd" cannot be built).
        QStringList handed;
        for (const Profile &p : std::as_const(c->profiles)) {
            const qint32 value = c->latencies.value(p.id, LatencyNone);
            if (value == LatencyMeasuring || value == LatencyFailed)
                handed.append(p.id);
        }
        QCOMPARE(handed, queued);
        QCOMPARE(c->latencies.value(QStringLiteral("s")), 55);
        QCOMPARE(rig.noticeTexts(), notice ? QStringList{kTunOnly} : QStringList{});

        // Without a tunnel every profile may be probed.
        QVERIFY(c->canMeasureLatency(c->profiles.at(1), QStringLiteral("eth9")));
        c->activeMode = ConnectionMode::Proxy;
        QVERIFY(c->canMeasureLatency(c->profiles.at(1), QString()));
        c->activeMode = ConnectionMode::Tun;
        c->state = Failed;
        QVERIFY(c->canMeasureLatency(c->profiles.at(1), QString()));
        c->delayTester->cancelAll();
        c->state = Disconnected;
    }

    void activeLatencyTakesTheBetterOfTwoSamples_data()
    {
        QTest::addColumn<QString>("answers"); // keys for every answer of the connection's core
        QTest::addColumn<int>("atLeast");
        QTest::addColumn<int>("below"); // 0: exactly -3

        QTest::newRow("second faster")
            << QStringLiteral("answer-delay-ms = 1500\nanswer-delay-ms = 0") << 1 << 1500;
        QTest::newRow("first faster")
            << QStringLiteral("answer-delay-ms = 300\nanswer-delay-ms = 1500") << 300 << 1500;
        QTest::newRow("first fails") << QStringLiteral("answer-status = 503") << 0 << 0;
        QTest::newRow("second fails")
            << QStringLiteral("answer-status = 204\nanswer-status = 500\nanswer-delay-ms = 400")
            << 400 << 100000;
    }

    void activeLatencyTakesTheBetterOfTwoSamples()
    {
        QFETCH(QString, answers);
        QFETCH(int, atLeast);
        QFETCH(int, below);
        ControllerRig rig;
        QString error;
        AppController *c =
            rig.prepare(QStringLiteral("[*]\n") + answers + u'\n', {QStringLiteral("a")}, &error);
        QVERIFY2(c, qPrintable(error));
        QSignalSpy active(c, &AppController::activeLatencyChanged);
        QVERIFY(rig.connect());

        // One measurement 700 ms after connecting, even with the window hidden.
        QTRY_VERIFY_WITH_TIMEOUT(!active.isEmpty() && active.last().first().toInt() != -1, 10000);
        const int value = active.last().first().toInt();
        if (below == 0) {
            QCOMPARE(value, int(LatencyFailed));
        } else {
            QVERIFY2(value >= atLeast && value < below, qPrintable(QString::number(value)));
        }
        QCOMPARE(c->activeLatency, value);
        QCOMPARE(c->latencies.value(QStringLiteral("a")), value);
        QCOMPARE(rig.checkTunnels(), 1);
        QVERIFY(!c->activeLatencyBusy);
        QVERIFY(!c->activeLatencyTimer->isActive());
    }

    void windowVisibilityDrivesRepeatedMeasurements()
    {
        ControllerRig rig;
        QString error;
        AppController *c = rig.prepare(QString(), {QStringLiteral("a")}, &error);
        QVERIFY2(c, qPrintable(error));
        QSignalSpy active(c, &AppController::activeLatencyChanged);
        QVERIFY(rig.connect());
        QTRY_VERIFY_WITH_TIMEOUT(c->activeLatency >= 1, 10000);
        QCOMPARE(active.size(), 1);
        QVERIFY(!c->activeLatencyTimer->isActive());

        // Shown while connected: one measurement at once, then the 10 s repeat.
        c->setLatencyMonitoring(true);
        QVERIFY(c->activeLatencyBusy);
        QVERIFY(c->activeLatencyTimer->isActive());
        QTRY_COMPARE_WITH_TIMEOUT(active.size(), 2, 10000);
        QVERIFY(!c->activeLatencyBusy);
        QVERIFY(active.last().first().toInt() >= 1);

        c->setLatencyMonitoring(false);
        QVERIFY(!c->activeLatencyTimer->isActive());

        // A stop resets the value; a connection made while shown starts the repeat.
        c->setLatencyMonitoring(true);
        QTRY_VERIFY(!c->activeLatencyBusy);
        c->stopConnection();
        QVERIFY(rig.waitState(Disconnected));
        QCOMPARE(c->activeLatency, int(LatencyNone));
        QVERIFY(!c->activeLatencyTimer->isActive());
        QVERIFY(rig.connect());
        QVERIFY(c->activeLatencyTimer->isActive());
    }

    void lateSampleOfAStoppedConnectionIsDropped()
    {
        ControllerRig rig;
        QString error;
        AppController *c = rig.prepare(QStringLiteral("[*]\nanswer-delay-ms = 1500\n"),
                                       {QStringLiteral("a")}, &error);
        QVERIFY2(c, qPrintable(error));
        QSignalSpy active(c, &AppController::activeLatencyChanged);
        QVERIFY(rig.connect());
        QTRY_VERIFY_WITH_TIMEOUT(c->activeLatencyBusy, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(rig.checkTunnels() == 1, 5000);

        c->stopConnection();
        QVERIFY(rig.waitState(Disconnected));
        QTest::qWait(2000);
        QCOMPARE(c->activeLatency, int(LatencyNone));
        QVERIFY(active.isEmpty());
        QVERIFY(!c->latencies.contains(QStringLiteral("a")));
    }
};

QTEST_MAIN(TestControllerLatency)
#include "tst_controllerlatency.moc"
