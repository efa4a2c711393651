// ctest-label: process

// One probe from core start to result, against a real stand-in core per probe that answers the
// connectivity check over TLS: the sample and retry rules, time-outs, the watchdog and cores that
// fail. Time-outs are shortened through the tester's tuning; no test asserts how long anything
// took, only which of the scripted answers the result came from.

#include "probetestrig.h"

#include <QTest>

using namespace zorta;
using namespace Qt::StringLiterals;
using zorta::test::ProbeRig;

class TestDelayTesterProbe : public QObject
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
    }

    void cleanup() { m_rig.reset(); }

    void probe_data()
    {
        QTest::addColumn<QString>("control");     // for the core of a.example
        QTest::addColumn<QList<int>>("timeouts"); // start, first request, later requests, watchdog
        QTest::addColumn<int>("atLeast");         // -1: exactly -1 expected
        QTest::addColumn<int>("below");           // 0: no upper bound
        QTest::addColumn<int>("connections");     // tunnels opened through the core; -1: any

        const QList<int> normal{8000, 3000, 4500, 22000};
        // Two samples: the smaller one counts, wherever it comes.
        QTest::addRow("slow then fast")
            << u"answer-delay-ms = 900\nanswer-delay-ms = 40\n"_s << normal << 40 << 900 << 1;
        QTest::addRow("fast then slow")
            << u"answer-delay-ms = 40\nanswer-delay-ms = 900\n"_s << normal << 40 << 900 << 1;
        QTest::addRow("unfollowed redirect counts")
            << u"answer-status = 302\n"_s << normal << 1 << 0 << 1;
        // A failed first request is retried once on a fresh connection.
        QTest::addRow("404 twice fails") << u"answer-status = 404\n"_s << normal << -1 << 0 << 2;
        QTest::addRow("retry, then two samples")
            << u"answer-status = 502\nanswer-status = 204\n"_s << normal << 1 << 0 << 2;
        // The retry waits longer than the first request did.
        QTest::addRow("retry has the longer time-out")
            << u"answer-status = 502\nanswer-status = 204\n"
               "answer-delay-ms = 0\nanswer-delay-ms = 1500\nanswer-delay-ms = 0\n"_s
            << QList<int>{8000, 500, 6000, 22000} << 1 << 0 << 2;
        QTest::addRow("unanswered first request is retried")
            << u"answer-delay-ms = 60000\nanswer-delay-ms = 0\n"_s
            << QList<int>{8000, 500, 6000, 22000} << 1 << 0 << 2;
        // After one sample, a failing second request ends the probe with that sample.
        QTest::addRow("second request fails")
            << u"answer-status = 204\nanswer-status = 404\nanswer-delay-ms = 300\n"_s << normal
            << 300 << 0 << 1;
        QTest::addRow("second request times out")
            << u"answer-delay-ms = 300\nanswer-delay-ms = 60000\n"_s
            << QList<int>{8000, 3000, 500, 22000} << 300 << 60000 << 1;
        // The watchdog ends a probe with whatever it has.
        QTest::addRow("watchdog after one sample")
            << u"answer-delay-ms = 300\nanswer-delay-ms = 60000\n"_s
            << QList<int>{8000, 60000, 60000, 2500} << 300 << 60000 << 1;
        QTest::addRow("watchdog without a sample")
            << u"answer-delay-ms = 60000\n"_s << QList<int>{8000, 60000, 60000, 1500} << -1 << 0
            << 1;
        QTest::addRow("watchdog during core start")
            << u"never-ready = true\n"_s << QList<int>{60000, 3000, 4500, 1500} << -1 << 0 << 0;
        // A core that fails counts as a failure, even after a good sample.
        QTest::addRow("core never ready")
            << u"never-ready = true\n"_s << QList<int>{1200, 3000, 4500, 22000} << -1 << 0 << 0;
        QTest::addRow("core fails at start") << u"fail-start = 1\n"_s << normal << -1 << 0 << 0;
        QTest::addRow("core exits after the first sample")
            << u"exit-after-answers = 1\n"_s << normal << -1 << 0 << 1;
    }

    void probe()
    {
        QFETCH(QString, control);
        QFETCH(QList<int>, timeouts);
        QFETCH(int, atLeast);
        QFETCH(int, below);
        QFETCH(int, connections);

        QVERIFY(m_rig->setControl(u"[server=a.example]\n"_s + control));
        m_rig->addProfile(u"a"_s);
        DelayTesterTuning tuning = ProbeRig::tuning();
        tuning.startTimeoutMs = timeouts.at(0);
        tuning.firstRequestTimeoutMs = timeouts.at(1);
        tuning.laterRequestTimeoutMs = timeouts.at(2);
        tuning.watchdogMs = timeouts.at(3);
        auto tester = m_rig->makeTester(tuning);

        tester->enqueue({u"a"_s});
        QVERIFY(m_rig->waitIdle());
        QCOMPARE(m_rig->resultSpy->size(), 1);
        const int ms = m_rig->results().value(u"a"_s);
        if (atLeast < 0) {
            QCOMPARE(ms, -1);
        } else {
            QVERIFY2(ms >= atLeast, qPrintable(QString::number(ms)));
            if (below > 0)
                QVERIFY2(ms < below, qPrintable(QString::number(ms)));
        }
        QCOMPARE(m_rig->idleSpy->size(), 1);
        QCOMPARE(tester->runningCount(), 0);

        // Every request went to the connectivity check through the probe core's proxy.
        const QList<QJsonObject> tunnels = m_rig->fx.records(u"proxy"_s);
        for (const QJsonObject &t : tunnels) {
            QCOMPARE(t.value(u"protocol"_s).toString(), u"http-connect"_s);
            QCOMPARE(t.value(u"target"_s).toString(), ProbeRig::checkHost() + u":443"_s);
            QCOMPARE(t.value(u"outcome"_s).toString(), u"answered"_s);
        }
        if (connections >= 0)
            QCOMPARE(tunnels.size(), connections);

        // The probe is over: its core is gone and so is its configuration file.
        QCOMPARE(m_rig->fx.runningPids(), QList<qint64>{});
        QCOMPARE(m_rig->leftoverFiles(), QStringList{});
    }
};

QTEST_GUILESS_MAIN(TestDelayTesterProbe)
#include "tst_delaytesterprobe.moc"
