// ctest-label: process

// The checks of a running connection after resume and network changes, through the real
// controller and a stand-in core that answers or refuses the connectivity check: the retry, the
// restart and its limit within ten minutes, and answers that arrive after the connection changed.

#include "app/appcontroller.h"
#include "platform/systemevents.h"
#include "platform/systemqueries.h"

#include "controllerrig.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;
using zorta::test::ControllerRig;

namespace {

const QString kResumeLine = u"Компьютер вышел из сна — проверяем подключение"_s;
const QString kRestartLine = u"Нет связи через VPN после сна или смены сети — переподключаемся"_s;
const QString kGiveUp = u"Через VPN нет связи, переподключение не помогло — похоже, "
                        "не отвечает сам сервер. Выберите другой сервер."_s;

// Runs one check to its end: both attempts and the pause between them.
bool waitCheckDone(AppController *c)
{
    return QTest::qWaitFor([c] { return !c->connectivityCheckRunning; }, 20000);
}

} // namespace

class TestControllerConnectivity : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void resumeOutsideAConnectionDoesNothing_data()
    {
        QTest::addColumn<qint32>("state");
        QTest::newRow("disconnected") << qint32(Disconnected);
        QTest::newRow("connecting") << qint32(Connecting);
        QTest::newRow("failed") << qint32(Failed);
    }

    void resumeOutsideAConnectionDoesNothing()
    {
        QFETCH(qint32, state);
        ControllerRig rig;
        AppController *c = rig.make();
        c->state = state;
        c->connectionInfo = {{u"mixedPort"_s, 20000}};
        c->systemEvents->onPrepareForSleep(false);
        c->onNetworkChanged();
        QVERIFY(!c->connectivityCheckRunning);
        QCOMPARE(rig.logCount(kResumeLine), 0);
        c->state = Disconnected;
    }

    // The connection's core answers the first two requests (the latency measurement after
    // connecting), then `answers` in order for the check's attempts.
    void checkOutcome_data()
    {
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<int>("restartsBefore");
        QTest::addColumn<int>("restartsAfter");
        QTest::addColumn<bool>("restarted");

        QTest::newRow("answered") << QList<int>{204} << 2 << 0 << false;
        QTest::newRow("retry answered") << QList<int>{500, 204} << 1 << 0 << false;
        QTest::newRow("redirect 302") << QList<int>{302} << 1 << 0 << false;
        QTest::newRow("redirect 301") << QList<int>{301} << 1 << 0 << false;
        QTest::newRow("both fail, first restart") << QList<int>{500, 502} << 0 << 1 << true;
        QTest::newRow("both fail, second restart") << QList<int>{500, 500} << 1 << 2 << true;
        QTest::newRow("both fail, third time") << QList<int>{500, 500} << 2 << 3 << false;
    }

    void checkOutcome()
    {
        QFETCH(QList<int>, answers);
        QFETCH(int, restartsBefore);
        QFETCH(int, restartsAfter);
        QFETCH(bool, restarted);
        ControllerRig rig;
        QString error;
        QVERIFY2(rig.setUp(&error), qPrintable(error));
        QString control = u"[*]\nanswer-status = 204\nanswer-status = 204\n"_s;
        for (int status : answers)
            control += u"answer-status = %1\n"_s.arg(status);
        QVERIFY(rig.setControl(control));
        AppController *c = rig.make();
        rig.addProfiles({u"a"_s});
        QVERIFY(rig.connect());
        QTRY_VERIFY_WITH_TIMEOUT(c->activeLatency >= 1, 10000);
        c->connectivityRestarts = restartsBefore;
        const qint64 previousRestart = QDateTime::currentMSecsSinceEpoch() - 60000;
        c->lastConnectivityRestart = previousRestart;

        c->systemEvents->onPrepareForSleep(false);
        QCOMPARE(rig.logCount(kResumeLine), 1);
        QVERIFY(c->connectivityCheckRunning);
        // A second resume while the check (or its pause) runs starts nothing.
        c->onResumed();
        QVERIFY(waitCheckDone(c));
        // One tunnel for the latency measurement, one per attempt.
        QCOMPARE(rig.checkTunnels(), 1 + qMin(int(answers.size()), 2));
        QCOMPARE(c->connectivityRestarts, restartsAfter);
        QCOMPARE(rig.logCount(kRestartLine), restarted ? 1 : 0);
        QCOMPARE(rig.logCount(kGiveUp), restartsAfter == 3 ? 1 : 0);
        QCOMPARE(rig.noticeTexts().contains(kGiveUp + u"|error"_s), restartsAfter == 3);
        if (restarted) {
            QVERIFY(c->lastConnectivityRestart > previousRestart);
            // The same profile again, in a new core.
            QVERIFY(rig.waitState(Connected));
            QCOMPARE(rig.connections(), 2);
            QCOMPARE(c->activeProfileId, u"a"_s);
        } else {
            QCOMPARE(c->state, qint32(Connected));
            QCOMPARE(rig.connections(), 1);
        }
    }

    void restartLimitWithinTenMinutes()
    {
        ControllerRig rig;
        QString error;
        AppController *c = rig.prepare(ControllerRig::refusing(u"a"_s), {u"a"_s}, &error);
        QVERIFY2(c, qPrintable(error));
        QVERIFY(rig.connect());

        const auto failedCheck = [&] {
            c->onResumed();
            return waitCheckDone(c);
        };
        // Two restarts in a row, then one notice instead of a third.
        for (int restarts = 1; restarts <= 2; ++restarts) {
            QVERIFY(failedCheck());
            QCOMPARE(c->connectivityRestarts, restarts);
            QCOMPARE(rig.logCount(kRestartLine), restarts);
            QVERIFY(rig.waitState(Connected));
        }
        QVERIFY(failedCheck());
        QCOMPARE(c->connectivityRestarts, 3);
        QCOMPARE(rig.noticeTexts().filter(kGiveUp).size(), 1);
        QCOMPARE(c->state, qint32(Connected));

        // Silence until the window has passed.
        QVERIFY(failedCheck());
        QCOMPARE(rig.noticeTexts().filter(kGiveUp).size(), 1);
        QCOMPARE(rig.logCount(kRestartLine), 2);

        c->lastConnectivityRestart -= 600001;
        QVERIFY(failedCheck());
        QCOMPARE(c->connectivityRestarts, 1);
        QCOMPARE(rig.logCount(kRestartLine), 3);
        QVERIFY(rig.waitState(Connected));

        // A connect by the user starts the count afresh.
        c->connectSelected();
        QCOMPARE(c->connectivityRestarts, 0);
        QVERIFY(rig.waitState(Connected));
    }

    void answerAfterTheConnectionChangedIsIgnored()
    {
        ControllerRig rig;
        QString error;
        QVERIFY2(rig.setUp(&error), qPrintable(error));
        // Checks fail, but only after a while.
        QVERIFY(rig.setControl(u"[*]\nanswer-status = 204\nanswer-status = 204\n"
                               "answer-status = 500\nanswer-delay-ms = 0\n"
                               "answer-delay-ms = 0\nanswer-delay-ms = 1500\n"_s));
        AppController *c = rig.make();
        rig.addProfiles({u"a"_s});
        QVERIFY(rig.connect());
        QTRY_VERIFY_WITH_TIMEOUT(c->activeLatency >= 1, 10000);
        c->connectivityRestarts = 1;
        c->lastConnectivityRestart = QDateTime::currentMSecsSinceEpoch();

        c->onResumed();
        QTRY_VERIFY_WITH_TIMEOUT(rig.checkTunnels() == 2, 5000);
        c->stopConnection();
        QVERIFY(rig.waitState(Disconnected));
        QTest::qWait(2500);
        QVERIFY(!c->connectivityCheckRunning);
        QCOMPARE(c->connectivityRestarts, 1);
        QCOMPARE(rig.logCount(kRestartLine), 0);
        QCOMPARE(c->state, qint32(Disconnected));
        QCOMPARE(rig.checkTunnels(), 2);
    }

    void networkChangeChecksOrRestarts_data()
    {
        QTest::addColumn<QString>("iface");
        QTest::newRow("no bound interface") << QString();
        QTest::newRow("bound to a vanished interface") << u"zt-gone0"_s;
    }

    void networkChangeChecksOrRestarts()
    {
        QFETCH(QString, iface);
        ControllerRig rig;
        QString error;
        AppController *c = rig.prepare(QString(), {u"a"_s}, &error);
        QVERIFY2(c, qPrintable(error));
        QVERIFY(rig.connect());
        QTRY_VERIFY_WITH_TIMEOUT(c->activeLatency >= 1, 10000);
        // What an Xray tunnel records: the interface its outbounds are bound to.
        c->connectionInfo.insert(u"iface"_s, iface);
        const QString now = platform::defaultRouteInterface();

        c->onNetworkChanged();
        if (!iface.isEmpty() && !now.isEmpty()) {
            QCOMPARE(rig.logCount(u"Сменился сетевой адаптер (%1 → %2) — "
                                  "переподключаемся"_s.arg(iface, now)),
                     1);
            QVERIFY(!c->connectivityCheckRunning);
            QVERIFY(rig.waitState(Connected));
            QCOMPARE(rig.connections(), 2);
        } else {
            // No interface to compare (or no default route now): a check instead.
            QVERIFY(c->connectivityCheckRunning);
            QVERIFY(waitCheckDone(c));
            QCOMPARE(rig.checkTunnels(), 2);
            QCOMPARE(rig.connections(), 1);
        }
    }

    void noMixedPortNoCheck()
    {
        ControllerRig rig;
        AppController *c = rig.make();
        c->state = Connected;
        c->checkConnectivity(1);
        QVERIFY(!c->connectivityCheckRunning);
        c->state = Disconnected;
    }
};

QTEST_MAIN(TestControllerConnectivity)
#include "tst_controllerconnectivity.moc"
