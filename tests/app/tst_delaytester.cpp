// ctest-label: process

// The latency tester's batch mechanics against real stand-in cores: the slot table, the queue
// (duplicates, refusals, idle), how many cores run at once, the interface binding of Xray probes
// and cancellation.

#include "probetestrig.h"

#include "runtime/sanitizer.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QTcpServer>
#include <QTest>

using namespace zorta;
using namespace Qt::StringLiterals;
using zorta::test::freeLocalPort;
using zorta::test::ProbeRig;

namespace {

QString slotDir(const QJsonObject &start)
{
    return QFileInfo(start.value(u"cwd"_s).toString()).fileName();
}

// The most cores that ran at the same time, from the start and exit records in file order.
int mostAtOnce(const QList<QJsonObject> &records)
{
    int running = 0;
    int most = 0;
    for (const QJsonObject &r : records) {
        const QString event = r.value(u"event"_s).toString();
        if (event == u"start")
            most = qMax(most, ++running);
        else if (event == u"exit")
            --running;
    }
    return most;
}

} // namespace

class TestDelayTester : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ProbeRig> m_rig;

private Q_SLOTS:
    void init()
    {
        m_rig = std::make_unique<ProbeRig>();
        QString error;
        QVERIFY2(m_rig->setUp(&error), qPrintable(error));
        QVERIFY(m_rig->setControl());
    }

    void cleanup() { m_rig.reset(); }

    void slotTable_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("slots");
        QTest::addColumn<int>("concurrency");
        QTest::addRow("1 thread") << 1 << 2 << 2;
        QTest::addRow("3 threads") << 3 << 3 << 2;
        QTest::addRow("4 threads") << 4 << 4 << 2;
        QTest::addRow("6 threads") << 6 << 6 << 3;
        QTest::addRow("8 threads") << 8 << 8 << 4;
        QTest::addRow("9 threads") << 9 << 8 << 4;
        QTest::addRow("16 threads") << 16 << 8 << 4;
    }

    void slotTable()
    {
        QFETCH(int, threads);
        QFETCH(int, slots);
        QFETCH(int, concurrency);
        auto tester = m_rig->makeTester(ProbeRig::tuning(threads));
        QCOMPARE(tester->probeSlots().size(), slots);
        QCOMPARE(tester->concurrency(), concurrency);
        for (const ProbeSlot &slot : tester->probeSlots()) {
            QVERIFY(!slot.busy);
            QCOMPARE(slot.bestMs, -1);
        }
    }

    void emptyBatchIsIdleAtOnce()
    {
        auto tester = m_rig->makeTester();
        tester->enqueue({});
        QCOMPARE(m_rig->idleSpy->size(), 1);
        QVERIFY(m_rig->resultSpy->isEmpty());
    }

    void duplicatesMeasuredOnce()
    {
        m_rig->addProfile(u"a"_s);
        m_rig->addProfile(u"b"_s);
        // a's core answers slowly, so that it is still measured when it is enqueued again.
        QVERIFY(m_rig->setControl(u"[server=a.example]\nanswer-delay-ms = 400\n"_s));
        auto tester = m_rig->makeTester();
        tester->enqueue({u"a"_s, u"a"_s, u"b"_s, u"b"_s});
        QCOMPARE(tester->pendingIds(), QStringList{});
        QCOMPARE(tester->runningCount(), 2);
        tester->enqueue({u"b"_s, u"a"_s});
        QCOMPARE(tester->pendingIds(), QStringList{});
        QVERIFY(m_rig->waitIdle());

        const QHash<QString, int> results = m_rig->results();
        QCOMPARE(results.size(), 2);
        QCOMPARE(m_rig->resultSpy->size(), 2);
        QVERIFY(results.value(u"a"_s) >= 400);
        QVERIFY(results.value(u"b"_s) > 0);
        QCOMPARE(m_rig->builderCalls, (QStringList{u"a"_s, u"b"_s}));
        QCOMPARE(m_rig->starts().size(), 2);
        QCOMPARE(m_rig->idleSpy->size(), 1);
    }

    // A waiting id is queued once however often it is enqueued, a running one not at all, and
    // once its probe has ended an id can be queued again.
    void waitingIdsQueuedOnce()
    {
        for (const QString &id : {u"a"_s, u"b"_s, u"c"_s})
            m_rig->addProfile(id);
        // c's probe runs long enough to be enqueued again while it runs.
        QVERIFY(m_rig->setControl(u"[server=c.example]\nanswer-delay-ms = 1500\n"_s));
        auto tester = m_rig->makeTester(ProbeRig::tuning(1)); // two slots
        tester->enqueue({u"a"_s, u"b"_s, u"c"_s, u"c"_s});
        QCOMPARE(tester->pendingIds(), QStringList{u"c"_s});
        tester->enqueue({u"c"_s, u"a"_s, u"c"_s});
        QCOMPARE(tester->pendingIds(), QStringList{u"c"_s});

        QVERIFY(QTest::qWaitFor([&] { return tester->pendingIds().isEmpty(); }, 15000));
        tester->enqueue({u"c"_s});
        QCOMPARE(tester->pendingIds(), QStringList{});
        QVERIFY(m_rig->waitIdle());
        QCOMPARE(m_rig->resultSpy->size(), 3);

        QVERIFY(m_rig->setControl());
        m_rig->idleSpy->clear();
        tester->enqueue({u"c"_s});
        QVERIFY(m_rig->waitIdle());
        QCOMPARE(m_rig->resultSpy->size(), 4);
        QCOMPARE(m_rig->builderCalls, (QStringList{u"a"_s, u"b"_s, u"c"_s, u"c"_s}));
    }

    void unusableProfilesFailAtOnce()
    {
        m_rig->addProfile(u"a"_s);
        m_rig->addProfile(u"open"_s);
        // A configuration the gate refuses: a mixed inbound open to the network without accounts.
        m_rig->overrideConfig = [](const QString &id, const QJsonObject &config) {
            if (id != u"open")
                return config;
            QJsonObject changed = config;
            QJsonArray inbounds = changed.value(u"inbounds"_s).toArray();
            QJsonObject inbound = inbounds.at(0).toObject();
            inbound.insert(u"listen"_s, u"0.0.0.0"_s);
            inbounds.replace(0, inbound);
            changed.insert(u"inbounds"_s, inbounds);
            return changed;
        };
        auto tester = m_rig->makeTester(ProbeRig::tuning(1));
        tester->enqueue({ProbeRig::kRefused, u"open"_s, u"missing"_s, u"a"_s});

        // The refusals are reported before enqueue returns, and the slot goes to the next id.
        QCOMPARE(m_rig->resultSpy->size(), 3);
        QCOMPARE(tester->runningCount(), 1);
        QVERIFY(tester->probeSlots().at(0).busy);
        QCOMPARE(tester->probeSlots().at(0).id, u"a"_s);
        QVERIFY(m_rig->waitIdle());

        const QHash<QString, int> results = m_rig->results();
        QCOMPARE(results.value(ProbeRig::kRefused), -1);
        QCOMPARE(results.value(u"open"_s), -1);
        QCOMPARE(results.value(u"missing"_s), -1);
        QVERIFY(results.value(u"a"_s) > 0);
        const QList<QJsonObject> starts = m_rig->starts();
        QCOMPARE(starts.size(), 1);
        QCOMPARE(starts.at(0).value(u"server"_s).toString(), u"a.example"_s);
        QCOMPARE(slotDir(starts.at(0)), u"probe-0"_s);
    }

    void takenPortIsAskedAgain()
    {
        // Another program takes the wanted port between its choice and the tester's listen.
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost, quint16(freeLocalPort())));
        m_rig->addProfile(u"a"_s);
        DelayTesterTuning t = ProbeRig::tuning(1);
        int asks = 0;
        t.listenPort = [&] { return ++asks == 1 ? int(squatter.serverPort()) : freeLocalPort(); };
        auto tester = m_rig->makeTester(t);
        tester->enqueue({u"a"_s});
        QCOMPARE(tester->runningCount(), 1);
        QVERIFY(m_rig->waitIdle());
        QVERIFY(m_rig->results().value(u"a"_s) > 0);
        QVERIFY(asks >= 2);
    }

    void coresAtOnce_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("most");
        QTest::addColumn<int>("slotsUsed");
        QTest::addRow("small batch") << 5 << 4 << 4;
        QTest::addRow("large batch") << 20 << 8 << 8;
    }

    void coresAtOnce()
    {
        QFETCH(int, count);
        QFETCH(int, most);
        QFETCH(int, slotsUsed);
        QStringList ids;
        for (int i = 0; i < count; ++i) {
            ids.append(u"p%1"_s.arg(i));
            m_rig->addProfile(ids.last());
        }
        QVERIFY(m_rig->setControl(u"answer-delay-ms = 60\n"_s));
        auto tester = m_rig->makeTester(ProbeRig::tuning(8));
        tester->enqueue(ids);
        QVERIFY(m_rig->waitIdle(45000));
        QCOMPARE(m_rig->results().size(), count);
        for (int ms : m_rig->results())
            QVERIFY(ms > 0);

        QVERIFY(mostAtOnce(m_rig->fx.records()) <= most);
        const QList<QJsonObject> starts = m_rig->starts();
        QCOMPARE(starts.size(), count);
        QSet<QString> used;
        for (const QJsonObject &s : starts)
            used.insert(slotDir(s));
        QCOMPARE(used.size(), slotsUsed);
        // Once fewer than 12 ids wait or run, new probes start only in the first four slots.
        const QSet<QString> firstFour{u"probe-0"_s, u"probe-1"_s, u"probe-2"_s, u"probe-3"_s};
        for (qsizetype i = qMax<qsizetype>(0, count - 4); i < count; ++i)
            QVERIFY2(firstFour.contains(slotDir(starts.at(i))), qPrintable(slotDir(starts.at(i))));
    }

    // A batch of different ids queues as enqueue would, whether the tester is idle (the batch is
    // taken over whole, its first cores started on the next turn of the event loop) or busy;
    // afterwards ids already waiting are still not queued twice, and ids dropped from the queue
    // can be queued again.
    void distinctBatch_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QStringList>("started");
        QTest::addColumn<QStringList>("waitingFirst");
        QTest::addRow("idle tester") << false << QStringList{u"p1"_s, u"p2"_s} << QStringList{};
        QTest::addRow("busy tester")
            << true << QStringList{u"p0"_s, u"p1"_s} << QStringList{u"p2"_s};
    }

    void distinctBatch()
    {
        QFETCH(bool, busy);
        QFETCH(QStringList, started);
        QFETCH(QStringList, waitingFirst);
        QStringList ids;
        for (int i = 0; i < 14; ++i) {
            ids.append(u"p%1"_s.arg(i));
            m_rig->addProfile(ids.last());
        }
        QVERIFY(m_rig->setControl(u"answer-delay-ms = 60000\n"_s));
        auto tester = m_rig->makeTester(ProbeRig::tuning(1)); // two slots
        if (busy)
            tester->enqueue(ids.mid(0, 3)); // p0 and p1 run, p2 waits

        tester->enqueueDistinct(ids.mid(1));
        if (!busy) {
            // Taken over whole, nothing started yet: the turn that marked the servers is not
            // held for a fork.
            QCOMPARE(tester->runningCount(), 0);
            QCOMPARE(tester->pendingIds(), ids.mid(1));
            QVERIFY(m_rig->builderCalls.isEmpty());
            QTRY_COMPARE(tester->runningCount(), 2);
        }
        QCOMPARE(tester->runningCount(), 2);
        QCOMPARE(m_rig->builderCalls, started);
        QStringList waiting = waitingFirst + ids.mid(3);
        QCOMPARE(tester->pendingIds(), waiting);

        // Waiting ones are not queued again; p0 waits or runs now, whichever it did.
        tester->enqueue({u"p3"_s, u"p13"_s, u"p0"_s, u"p3"_s});
        if (!busy)
            waiting.append(u"p0"_s);
        QCOMPARE(tester->pendingIds(), waiting);

        tester->dropWaiting([](const QString &id) { return id == u"p5"; });
        waiting.removeOne(u"p5"_s);
        QCOMPARE(tester->pendingIds(), waiting);
        tester->enqueue({u"p5"_s, u"p4"_s});
        QCOMPARE(tester->pendingIds(), waiting + QStringList{u"p5"_s});
        QVERIFY(m_rig->resultSpy->isEmpty());
        tester->cancelAll();
    }

    // A pass of the slots starts two cores at most and then leaves the event loop, so queueing a
    // large batch does not wait for a fork per slot; the following turns fill the other slots
    // without waiting for a probe to end. A pass cancelled in between starts nothing more.
    void largeBatchFillsSlotsOverTurns_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::addRow("runs on") << false;
        QTest::addRow("cancelled after the first pass") << true;
    }

    void largeBatchFillsSlotsOverTurns()
    {
        QFETCH(bool, cancel);
        QStringList ids;
        for (int i = 0; i < 20; ++i) {
            ids.append(u"p%1"_s.arg(i));
            m_rig->addProfile(ids.last());
        }
        // No probe ends while the slots fill.
        QVERIFY(m_rig->setControl(u"answer-delay-ms = 60000\n"_s));
        auto tester = m_rig->makeTester(ProbeRig::tuning(8)); // eight slots
        tester->enqueue(ids);
        QCOMPARE(tester->runningCount(), 2);
        QCOMPARE(tester->pendingIds(), ids.mid(2));

        if (cancel) {
            tester->cancelAll();
            QTest::qWait(300); // a pass still to come would have started cores by now
            QCOMPARE(m_rig->builderCalls, ids.mid(0, 2));
            QCOMPARE(tester->runningCount(), 0);
            QVERIFY(m_rig->resultSpy->isEmpty());
            QVERIFY(m_rig->idleSpy->isEmpty());
            return;
        }
        QVERIFY(QTest::qWaitFor([&] { return tester->runningCount() == 8; }, 15000));
        QCOMPARE(tester->pendingIds(), ids.mid(8));
        QCOMPARE(m_rig->builderCalls, ids.mid(0, 8));
        QSet<QString> busy;
        for (const ProbeSlot &slot : tester->probeSlots())
            busy.insert(slot.id);
        QCOMPARE(busy, QSet<QString>(ids.cbegin(), ids.cbegin() + 8));
        QVERIFY(m_rig->resultSpy->isEmpty());
        tester->cancelAll();
    }

    // Ids refused without a core are reported sixteen to a pass; the rest follow on the next
    // turns, each once, and idle comes once after the last.
    void refusalsSpreadOverPasses_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("atOnce");
        QTest::addRow("within one pass") << 16 << 16;
        QTest::addRow("over three passes") << 40 << 16;
    }

    void refusalsSpreadOverPasses()
    {
        QFETCH(int, count);
        QFETCH(int, atOnce);
        QStringList ids;
        for (int i = 0; i < count; ++i)
            ids.append(u"missing%1"_s.arg(i)); // no such profile: the builder refuses each
        auto tester = m_rig->makeTester(ProbeRig::tuning(1));
        tester->enqueue(ids);
        QCOMPARE(m_rig->resultSpy->size(), atOnce);
        QCOMPARE(m_rig->idleSpy->size(), atOnce == count ? 1 : 0);
        QCOMPARE(tester->pendingIds(), ids.mid(atOnce));

        QVERIFY(m_rig->waitIdle());
        QTest::qWait(50); // a second idle would come with the next turns
        QCOMPARE(m_rig->idleSpy->size(), 1);
        QCOMPARE(m_rig->builderCalls, ids);
        const QHash<QString, int> results = m_rig->results();
        QCOMPARE(results.size(), count);
        for (const QString &id : std::as_const(ids))
            QCOMPARE(results.value(id, 0), -1);
        QVERIFY(m_rig->starts().isEmpty());
    }

    void xrayProbesBound()
    {
        m_rig->addProfile(u"x"_s, PreferredCore::Xray);
        m_rig->addProfile(u"s"_s, PreferredCore::SingBox);
        int asked = 0;
        auto tester = m_rig->makeTester();
        tester->interfaceProvider = [&asked] {
            ++asked;
            return u"wlp2s0"_s;
        };
        tester->enqueue({u"x"_s});
        tester->enqueue({u"s"_s});
        QVERIFY(m_rig->waitIdle());
        QCOMPARE(asked, 1); // once per batch
        QVERIFY(m_rig->results().value(u"x"_s) > 0);
        QVERIFY(m_rig->results().value(u"s"_s) > 0);

        for (const QJsonObject &start : m_rig->starts()) {
            const QJsonObject config = start.value(u"config"_s).toObject();
            const QString id = start.value(u"server"_s).toString().section(u'.', 0, 0);
            // What the builder made for that port, as the gate leaves it.
            const QJsonObject inbound = config.value(u"inbounds"_s)[0].toObject();
            const int port =
                inbound.value(u"listen_port"_s).toInt(inbound.value(u"port"_s).toInt());
            const ProbeConfig probe = m_rig->build(id, port);
            QJsonObject built = probe.spec.config;
            QVERIFY(sanitizeCoreConfig(probe.spec.core, built, m_rig->fx.coreDir()));
            if (start.value(u"core"_s).toString() == u"sing-box") {
                QCOMPARE(config, built);
                continue;
            }
            QCOMPARE(id, u"x"_s);
            QVERIFY(config != built);
            const QJsonArray dnsServers = config.value(u"dns"_s)[u"servers"_s].toArray();
            if (!dnsServers.isEmpty()) {
                QCOMPARE(dnsServers.at(0)[u"address"_s].toString(), u"localhost"_s);
                QCOMPARE(dnsServers.at(0)[u"domains"_s].toArray(), QJsonArray{u"full:x.example"_s});
            }
            for (const QJsonValue &out : config.value(u"outbounds"_s).toArray()) {
                const QString protocol = out[u"protocol"_s].toString();
                const QJsonValue iface = out[u"streamSettings"_s][u"sockopt"_s][u"interface"_s];
                if (protocol == u"blackhole" || protocol == u"dns")
                    QVERIFY(iface.isUndefined());
                else
                    QCOMPARE(iface.toString(), u"wlp2s0"_s);
            }
        }
        QCOMPARE(m_rig->starts().size(), 2);

        // A new batch asks again; an empty name binds nothing.
        m_rig->idleSpy->clear();
        tester->interfaceProvider = [] { return QString(); };
        tester->enqueue({u"x"_s});
        QVERIFY(m_rig->waitIdle());
        QVERIFY(
            !m_rig->starts().constLast().value(u"configText"_s).toString().contains(u"sockopt"_s));
    }

    void cancelAll()
    {
        for (const QString &id : {u"a"_s, u"b"_s, u"c"_s})
            m_rig->addProfile(id);
        QVERIFY(m_rig->setControl(u"answer-delay-ms = 60000\n"_s));
        auto tester = m_rig->makeTester(ProbeRig::tuning(1));
        tester->enqueue({u"a"_s, u"b"_s, u"c"_s});
        // Both slots have a request waiting at their core.
        QVERIFY(
            QTest::qWaitFor([this] { return m_rig->fx.records(u"proxy"_s).size() == 2; }, 15000));
        QCOMPARE(tester->pendingIds(), QStringList{u"c"_s});

        tester->cancelAll();
        QCOMPARE(tester->runningCount(), 0);
        QCOMPARE(tester->pendingIds(), QStringList{});
        QCOMPARE(m_rig->fx.runningPids(), QList<qint64>{});
        QCOMPARE(m_rig->leftoverFiles(), QStringList{});
        QTest::qWait(300); // late signals of the stopped probes would arrive now
        QVERIFY(m_rig->resultSpy->isEmpty());
        QVERIFY(m_rig->idleSpy->isEmpty());

        // A later batch runs normally.
        QVERIFY(m_rig->setControl());
        tester->enqueue({u"c"_s});
        QVERIFY(m_rig->waitIdle());
        QCOMPARE(m_rig->resultSpy->size(), 1);
        QVERIFY(m_rig->results().value(u"c"_s) > 0);

        // Destroying the tester mid-probe stops its cores as well.
        QVERIFY(m_rig->setControl(u"answer-delay-ms = 60000\n"_s));
        tester->enqueue({u"a"_s});
        QVERIFY(
            QTest::qWaitFor([this] { return m_rig->fx.records(u"proxy"_s).size() == 3; }, 15000));
        tester.reset();
        QCOMPARE(m_rig->fx.runningPids(), QList<qint64>{});
        QCOMPARE(m_rig->leftoverFiles(), QStringList{});
    }

    // A batch begun again from a handler of a probe core's start, the same server first, so that
    // it takes the same slot: the start of the core that was stopped is not taken for the start
    // of the new one, whose proxy does not listen yet. The server is measured once its own core
    // is ready, not reported unreachable.
    void probeBegunAgainWaitsForItsOwnCore()
    {
        m_rig->addProfile(u"a"_s);
        auto tester = m_rig->makeTester(ProbeRig::tuning(1));
        bool begunAgain = false;
        bool controlSet = false;
        connect(tester->probeSlots().constFirst().runner, &CoreRunner::started, this, [&] {
            if (begunAgain)
                return;
            begunAgain = true;
            controlSet = m_rig->setControl(u"ready-delay-ms = 2000\n"_s);
            tester->cancelAll();
            tester->enqueue({u"a"_s});
        });
        tester->enqueue({u"a"_s});
        QVERIFY(m_rig->waitIdle());
        QVERIFY(begunAgain);
        QVERIFY(controlSet);
        QCOMPARE(m_rig->resultSpy->size(), 1);
        QVERIFY2(m_rig->results().value(u"a"_s) > 0,
                 qPrintable(QString::number(m_rig->results().value(u"a"_s))));
        QCOMPARE(m_rig->starts().size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestDelayTester)
#include "tst_delaytester.moc"
