// ctest-label: process

#include "controllerenv.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

using zorta::test::ControllerEnv;

// Starts a separate saver process, kills it after a random delay and parses the store file it
// leaves. All 25 rounds share one environment, so each works on what the killed one before it
// left, and the count of profiles carried between rounds may grow or stay but not fall.
class TestStoreKill : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A kill at any moment leaves either the previous or the next complete store, never a mix.
    void killedSaverLeavesCompleteStore()
    {
        ControllerEnv env;
        const QString store = env.path(u"store.dat"_s);
        QRandomGenerator random(20261217);
        int previousCount = 0;
        for (int round = 0; round < 25; ++round) {
            QProcess saver;
            saver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            saver.start(QStringLiteral(ZORTA_STORE_SAVER), {});
            QVERIFY(saver.waitForStarted());
            // An early exit ends the wait too, so a saver that dies at once fails on the
            // comparison below instead of after 30 seconds.
            QTRY_VERIFY_WITH_TIMEOUT(saver.canReadLine() || saver.state() != QProcess::Running,
                                     30000);
            QCOMPARE(saver.readLine(), QByteArray("ready\n"));
            // The delay is 0 to 219 ms; the fixed seed repeats the delays, not the exact point of
            // the kill.
            QTest::qWait(int(random.bounded(0, 220)));
            ::kill(pid_t(saver.processId()), SIGKILL);
            QVERIFY(saver.waitForFinished());

            QFile file(store);
            if (!file.exists())
                continue; // killed before the first save
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            QVERIFY2(bytes.startsWith("PLAIN1{"), bytes.left(40).constData());
            QJsonParseError error;
            // Skips the six characters of PLAIN1 and keeps the brace.
            const QJsonObject root = QJsonDocument::fromJson(bytes.mid(6), &error).object();
            QCOMPARE(error.error, QJsonParseError::NoError);
            const QJsonArray profiles = root.value(u"profiles"_s).toArray();
            // Each run starts from what the last one left and only adds.
            QVERIFY(profiles.size() >= previousCount);
            previousCount = int(profiles.size());
            if (!profiles.isEmpty()) {
                QCOMPARE(root.value(u"selectedId"_s).toString(),
                         profiles.last().toObject().value(u"id"_s).toString());
            }
        }
        // Otherwise kills that all came before the first save would pass.
        QVERIFY(previousCount > 0);
    }
};

QTEST_GUILESS_MAIN(TestStoreKill)
#include "tst_storekill.moc"
