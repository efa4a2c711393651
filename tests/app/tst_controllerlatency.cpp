// ctest-label: process

// Latency tests through the real controller: probes of server lists by the latency tester with
// stand-in cores, the selection of the fastest server, the restrictions while a tunnel runs, and
// the two-sample measurement of the running connection through its own local proxy.

#include "app/appcontroller.h"
#include "platform/systemqueries.h"

#include "controllerrig.h"
#include "httptestserver.h"

#include <QMap>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;
using zorta::test::ControllerRig;

namespace {

const QString kChecking = u"Проверяем серверы…|"_s;
const QString kNoneAnswered = u"Ни один сервер не ответил|error"_s;
const QString kTunOnly = u"В режиме «Весь трафик» задержку этих серверов можно "
                         "измерить только при отключённом VPN|"_s;

QString fastestNotice(const QString &id, int ms)
{
    return u"Самый быстрый: Сервер %1 · %2 мс|"_s.arg(id).arg(ms);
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
            rig.setControl(ControllerRig::serverSection(u"slow"_s, u"answer-delay-ms = 2000"_s) +
                           ControllerRig::refusing(u"dead"_s)));
        AppController *c = rig.make();
        rig.addProfiles({u"slow"_s, u"dead"_s, u"fast"_s});
        QSignalSpy pinging(c, &AppController::pingingChanged);
        QSignalSpy changed(c, &AppController::latencyChanged);

        c->pingAllAndSelectFastest();
        QCOMPARE(rig.noticeTexts(), QStringList{kChecking});
        QVERIFY(c->isPinging());
        for (const QString &id : {u"slow"_s, u"dead"_s, u"fast"_s})
            QCOMPARE(c->latencies.value(id), qint32(LatencyMeasuring));
        QCOMPARE(changed.size(), 3);
        QCOMPARE(pinging.size(), 1);

        QTRY_VERIFY_WITH_TIMEOUT(rig.notices->size() == 2, 30000);
        QVERIFY(!c->isPinging());
        QCOMPARE(pinging.size(), 2);
        // The tester's failure is stored as a failed measurement, not as "no value".
        QCOMPARE(c->latencies.value(u"dead"_s), qint32(LatencyFailed));
        QVERIFY(c->latencies.value(u"slow"_s) >= 1);
        const int fast = c->latencies.value(u"fast"_s);
        QVERIFY(fast >= 1);
        QCOMPARE(rig.noticeTexts().last(), fastestNotice(u"fast"_s, fast));
        QCOMPARE(c->selectedId, u"fast"_s);
    }

    void pingAllAndSelectFastestWithoutMeasuring()
    {
        ControllerRig rig;
        QString error;
        QVERIFY2(rig.setUp(&error), qPrintable(error));
        AppController *c = rig.make();

        c->pingAllAndSelectFastest();
        QCOMPARE(rig.noticeTexts(), QStringList{u"Сначала добавьте подписку|"_s});

        // Earlier measurements and an idle tester: selected at once, nothing measured again.
        rig.addProfiles({u"a"_s, u"b"_s});
        c->latencies.insert(u"a"_s, 300);
        c->latencies.insert(u"b"_s, 40);
        rig.notices->clear();
        c->pingAllAndSelectFastest();
        QCOMPARE(rig.noticeTexts(), QStringList{fastestNotice(u"b"_s, 40)});
        QVERIFY(!c->isPinging());
        QCOMPARE(c->selectedId, u"b"_s);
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
        Profile unsupported = ControllerRig::profile(u"odd"_s);
        unsupported.protocol = u"nosuchprotocol"_s;
        c->profiles.append(unsupported);
        c->profileIndexValid = false;

        c->pingAllAndSelectFastest();
        QCOMPARE(rig.noticeTexts(), (QStringList{kChecking, kNoneAnswered}));
        QCOMPARE(c->latencies.value(u"odd"_s), qint32(LatencyFailed));
        QVERIFY(!c->selectFastestWhenIdle);
    }

    void selectFastest_data()
    {
        QTest::addColumn<QList<int>>("values"); // by profile p0, p1, ...; absent: never measured
        QTest::addColumn<QString>("expected");  // empty: none answered

        QTest::newRow("smallest wins") << QList<int>{120, -3, 80} << u"p2"_s;
        QTest::newRow("tie: earlier wins") << QList<int>{200, 80, 80} << u"p1"_s;
        QTest::newRow("zero counts") << QList<int>{5, 0} << u"p1"_s;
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
            const QString id = u"p%1"_s.arg(i);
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
        AppController *c = rig.prepare(QString(), {u"a"_s, u"b"_s, u"c"_s}, &error);
        QVERIFY2(c, qPrintable(error));
        QVERIFY(rig.connect());
        // The running connection's own measurement gives "a" its value.
        QTRY_VERIFY_WITH_TIMEOUT(c->activeLatency >= 1, 10000);
        const qint32 active = c->latencies.value(u"a"_s);
        QCOMPARE(active, c->activeLatency);
        c->latencies.insert(u"b"_s, LatencyMeasuring);
        QSignalSpy changed(c, &AppController::latencyChanged);

        c->pingProfiles({u"a"_s, u"b"_s, u"c"_s, u"gone"_s});
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().toString(), u"c"_s);
        QStringList queued = c->delayTester->pendingIds();
        for (const zorta::ProbeSlot &slot : c->delayTester->probeSlots())
            if (slot.busy)
                queued.append(slot.id);
        QCOMPARE(queued, QStringList{u"c"_s});

        QTRY_VERIFY_WITH_TIMEOUT(!c->isPinging(), 30000);
        QVERIFY(c->latencies.value(u"c"_s) >= 1);
        QCOMPARE(c->latencies.value(u"a"_s), active);
        QCOMPARE(c->latencies.value(u"b"_s), qint32(LatencyMeasuring));
        QVERIFY(rig.noticeTexts().filter(u"Самый быстрый"_s).isEmpty());
    }

    // Servers that leave the list while their test still waits leave the queue with them; left
    // there, each would reach a slot only to be refused, a whole removed list within one pass of
    // the event loop. Should one come back, it is measured again.
    void removedServersLeaveTheLatencyQueue_data()
    {
        QTest::addColumn<QString>("removal");
        QTest::newRow("subscription removed") << u"subscription"_s;
        QTest::newRow("server removed") << u"server"_s;
        QTest::newRow("subscription updated without them") << u"update"_s;
    }

    void removedServersLeaveTheLatencyQueue()
    {
        QFETCH(QString, removal);
        zorta::test::HttpTestServer http;
        QVERIFY(http.start());
        zorta::test::HttpTestResponse reply;
        reply.body = "trojan://secret@fresh.example:443?security=tls&sni=fresh.example#Fresh";
        http.setResponse("/sub", reply);
        ControllerRig rig;
        QString error;
        // Slow answers keep the first probes under way while the others wait.
        AppController *c = rig.prepare(u"answer-delay-ms = 5000\n"_s, {}, &error);
        QVERIFY2(c, qPrintable(error));
        const QMap<QString, int> groups{{u"a"_s, 16}, {u"b"_s, 4}};
        for (auto group = groups.cbegin(); group != groups.cend(); ++group) {
            Subscription s;
            s.id = group.key();
            s.name = group.key();
            s.url = http.url(u"/sub?x=1"_s).toString();
            c->subscriptions.append(s);
            for (int i = 0; i < group.value(); ++i) {
                Profile p = ControllerRig::profile(group.key() + QString::number(i));
                p.groupId = group.key();
                c->profiles.append(p);
            }
        }
        c->profileIndexValid = false;
        c->pingAll();
        const QStringList waiting = c->delayTester->pendingIds();
        QVERIFY(waiting.contains(u"a10"_s));

        if (removal == u"subscription") {
            c->removeSubscription(u"a"_s);
        } else if (removal == u"server") {
            c->removeProfile(u"a10"_s);
        } else {
            c->refreshSubscription(u"a"_s);
            QTRY_VERIFY_WITH_TIMEOUT(!c->fetchingSubscriptions.contains(u"a"_s), 15000);
            QVERIFY(!c->subscriptions.first().lastError);
        }
        QStringList expected;
        for (const QString &id : waiting) {
            if (c->profileById(id))
                expected.append(id);
        }
        QVERIFY(expected.size() < waiting.size());
        QCOMPARE(c->delayTester->pendingIds(), expected);
        QVERIFY(c->isPinging());

        // A server listed again under the same id (as the next update of its subscription lists
        // it) is measured when asked, not left marked as being measured with no test waiting.
        QVERIFY(!c->profileById(u"a10"_s));
        Profile back = ControllerRig::profile(u"a10"_s);
        back.groupId = u"b"_s;
        c->profiles.append(back);
        c->profileIndexValid = false;
        c->pingProfiles({u"a10"_s});
        QCOMPARE(c->latencies.value(u"a10"_s), qint32(LatencyMeasuring));
        QVERIFY(c->delayTester->pendingIds().contains(u"a10"_s));
        c->delayTester->cancelAll();
    }

    // A server whose probe is under way when its list goes: listed again under the same id once
    // the probe has ended, it is measured when asked, not left marked as being measured.
    void serverGoneWhileMeasuredIsMeasuredAgain()
    {
        ControllerRig rig;
        QString error;
        AppController *c = rig.prepare(QString(), {}, &error);
        QVERIFY2(c, qPrintable(error));
        Subscription subscription;
        subscription.id = u"s"_s;
        subscription.name = u"s"_s;
        Profile profile = ControllerRig::profile(u"gone"_s);
        profile.groupId = subscription.id;
        c->subscriptions.append(subscription);
        c->profiles.append(profile);
        c->profileIndexValid = false;
        c->pingAll();
        QCOMPARE(c->delayTester->runningCount(), 1);
        c->removeSubscription(u"s"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!c->isPinging(), 30000);

        c->subscriptions.append(subscription);
        c->profiles.append(profile);
        c->profileIndexValid = false;
        c->pingProfiles({u"gone"_s});
        QVERIFY(c->isPinging());
        QTRY_VERIFY_WITH_TIMEOUT(c->latencies.value(u"gone"_s) > 0, 30000);
    }

    void tunConnectionRestrictsProbes_data()
    {
        QTest::addColumn<QString>("core");
        QTest::addColumn<QStringList>("queued");
        QTest::addColumn<bool>("notice");
        // "x" has TLS Xray can verify (Xray is chosen), "s" has no TLS (sing-box only), "odd"
        // no core speaks (its probe fails on its own).
        QTest::newRow("xray tunnel") << u"xray"_s << QStringList{u"x"_s, u"odd"_s} << false;
        QTest::newRow("sing-box tunnel") << u"sing-box"_s << QStringList{} << true;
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
        c->profiles = {ControllerRig::profile(u"x"_s), ControllerRig::profile(u"s"_s, false),
                       ControllerRig::profile(u"odd"_s)};
        c->profiles.last().protocol = u"nosuchprotocol"_s;
        c->profileIndexValid = false;
        c->latencies.insert(u"s"_s, 55);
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
        QCOMPARE(c->latencies.value(u"s"_s), 55);
        QCOMPARE(rig.noticeTexts(), notice ? QStringList{kTunOnly} : QStringList{});

        // Without a tunnel every profile may be probed.
        QVERIFY(c->canMeasureLatency(c->profiles.at(1), u"eth9"_s));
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
            << u"answer-delay-ms = 1500\nanswer-delay-ms = 0"_s << 1 << 1500;
        QTest::newRow("first faster")
            << u"answer-delay-ms = 300\nanswer-delay-ms = 1500"_s << 300 << 1500;
        QTest::newRow("first fails") << u"answer-status = 503"_s << 0 << 0;
        QTest::newRow("second fails")
            << u"answer-status = 204\nanswer-status = 500\nanswer-delay-ms = 400"_s << 400
            << 100000;
    }

    void activeLatencyTakesTheBetterOfTwoSamples()
    {
        QFETCH(QString, answers);
        QFETCH(int, atLeast);
        QFETCH(int, below);
        ControllerRig rig;
        QString error;
        AppController *c = rig.prepare(u"[*]\n"_s + answers + u'\n', {u"a"_s}, &error);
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
        QCOMPARE(c->latencies.value(u"a"_s), value);
        QCOMPARE(rig.checkTunnels(), 1);
        QVERIFY(!c->activeLatencyBusy);
        QVERIFY(!c->activeLatencyTimer->isActive());
    }

    void windowVisibilityDrivesRepeatedMeasurements()
    {
        ControllerRig rig;
        QString error;
        AppController *c = rig.prepare(QString(), {u"a"_s}, &error);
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
        AppController *c = rig.prepare(u"[*]\nanswer-delay-ms = 1500\n"_s, {u"a"_s}, &error);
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
        QVERIFY(!c->latencies.contains(u"a"_s));
    }
};

QTEST_MAIN(TestControllerLatency)
#include "tst_controllerlatency.moc"
