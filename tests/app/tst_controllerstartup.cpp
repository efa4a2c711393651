// ctest-label: process

// The controller's start-up tasks with stand-in cores: the marker an update leaves behind when
// it restarts the program during a connection, and the auto-connect setting, 1.5 s after start.

#include "app/appcontroller.h"
#include "update/updateinstaller.h"

#include "controllerrig.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;
using zorta::test::ControllerRig;

namespace {

const QString kResumeLine = u"Подключение было активно перед обновлением — подключаемся снова"_s;

// Succeeds only if all bytes were accepted. The file is closed on return, so a controller made
// afterwards reads the full content.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// A store with one profile "a", selected, and the auto-connect setting.
QByteArray store(bool withProfile, bool autoConnect)
{
    // The profile's id must equal selectedId below, otherwise there would be nothing selected to
    // connect to.
    const QJsonObject profile = profileToJson(ControllerRig::profile(u"a"_s));
    QJsonObject root{
        {u"version"_s, 1},
        {u"profiles"_s, withProfile ? QJsonArray{profile} : QJsonArray{}},
        {u"subscriptions"_s, QJsonArray{}},
        {u"selectedId"_s, withProfile ? u"a"_s : QString()},
        {u"settings"_s, QJsonObject{{u"autoConnect"_s, autoConnect}}},
    };
    return "PLAIN1" + QJsonDocument(root).toJson(QJsonDocument::Compact);
}

} // namespace

// Plants a store and a marker in the rig's private directory, creates the controller and watches
// what its delayed start-up tasks do; the second test goes the other way and checks when the
// controller writes the marker. The marker is a decimal time in milliseconds since the epoch. A
// fresh one causes a log line and a connection attempt, any other leaves the decision to the
// auto-connect setting. The files must be written before rig.make().
class TestControllerStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void resumeMarkerAndAutoConnect_data()
    {
        QTest::addColumn<QByteArray>("marker"); // "none": no marker file
        QTest::addColumn<bool>("autoConnect");
        QTest::addColumn<bool>("withProfile");
        QTest::addColumn<bool>("resumeLine");
        QTest::addColumn<bool>("connects");

        // Taken once, before the first row runs, so the markers age while the rows execute. 14 and
        // 16 minutes leave a margin around the limit between them.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const QByteArray fresh = QByteArray::number(now - 14 * 60000);
        const QByteArray stale = QByteArray::number(now - 16 * 60000);
        // The row using this must run within a minute of the table being built, or the time is no
        // longer in the future.
        const QByteArray future = QByteArray::number(now + 60000);

        QTest::newRow("fresh, auto-connect off") << fresh << false << true << true << true;
        QTest::newRow("fresh with white space")
            << (" " + fresh + "\n") << false << true << true << true;
        // The log line depends on the marker alone, so it appears even though there is no profile
        // to connect.
        QTest::newRow("fresh, profile gone") << fresh << true << false << true << false;
        QTest::newRow("stale, auto-connect off") << stale << false << true << false << false;
        // An outdated marker does not block the ordinary auto-connect; it just gives no resume
        // line.
        QTest::newRow("stale, auto-connect on") << stale << true << true << false << true;
        QTest::newRow("future, auto-connect off") << future << false << true << false << false;
        QTest::newRow("not a number") << QByteArray("soon") << false << true << false << false;
        // One above the smallest qint64. Subtracting it from the current time would overflow, so
        // this value must be rejected without trusting such a difference.
        QTest::newRow("far negative")
            << QByteArray("-9223372036854775807") << false << true << false << false;
        QTest::newRow("no marker, auto-connect on")
            << QByteArray("none") << true << true << false << true;
        QTest::newRow("no marker, no profile")
            << QByteArray("none") << true << false << false << false;
    }

    void resumeMarkerAndAutoConnect()
    {
        QFETCH(QByteArray, marker);
        QFETCH(bool, autoConnect);
        QFETCH(bool, withProfile);
        QFETCH(bool, resumeLine);
        QFETCH(bool, connects);
        ControllerRig rig;
        QString error;
        QVERIFY2(rig.setUp(&error), qPrintable(error));
        QVERIFY(rig.setControl());
        const QString markerPath = rig.env.path(u"resume-after-update"_s);
        QVERIFY(writeFile(rig.env.path(u"store.dat"_s), store(withProfile, autoConnect)));
        if (marker != "none")
            QVERIFY(writeFile(markerPath, marker));
        AppController *c = rig.make();
        // No events have been processed yet, so this shows that the store is loaded during
        // construction and that the tasks have not run.
        QCOMPARE(c->settings.autoConnect, autoConnect);
        QCOMPARE(c->state, qint32(Disconnected));

        // The start-up tasks run once, 1.5 s after construction.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(markerPath), 5000);
        // Without a marker the wait above ends at once, so 2 s are allowed to pass the 1.5 s
        // delay.
        if (marker == "none")
            QTest::qWait(2000);
        QCOMPARE(rig.logCount(kResumeLine), resumeLine ? 1 : 0);
        if (connects) {
            QVERIFY(c->state != Disconnected);
            QVERIFY(rig.waitState(Connected));
            QCOMPARE(c->activeProfileId, u"a"_s);
        } else {
            QCOMPARE(c->state, qint32(Disconnected));
            // The state alone could miss a core that was started and had already ended; the start
            // records would show it.
            QVERIFY(rig.probes.starts().isEmpty());
        }
    }

    void updateQuitWritesTheMarkerOnlyDuringAConnection()
    {
        ControllerRig rig;
        QString error;
        AppController *c = rig.prepare(QString(), {u"a"_s}, &error);
        QVERIFY2(c, qPrintable(error));
        const QString markerPath = rig.env.path(u"resume-after-update"_s);

        // Emitted by hand in place of a real update. The argument is true here and false during
        // the connection below, where the marker is written.
        Q_EMIT c->updateInstaller->quitRequested(true);
        QVERIFY(!QFileInfo::exists(markerPath));

        QVERIFY(rig.connect());
        // Together with the time read after the file, this brackets the written value, so seconds
        // instead of milliseconds would fail.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        Q_EMIT c->updateInstaller->quitRequested(false);
        QFile file(markerPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // Checked separately because toLongLong() accepts surrounding white space.
        QVERIFY(!text.endsWith('\n'));
        bool ok = false;
        const qint64 written = text.toLongLong(&ok);
        QVERIFY(ok);
        QVERIFY(written >= before && written <= QDateTime::currentMSecsSinceEpoch());

        // Not while the connection is being taken down.
        QVERIFY(QFile::remove(markerPath));
        bool askedWhileDisconnecting = false;
        // The request is made from inside the signal handler because Disconnecting may be over by
        // the time a waiting test looks at the state.
        QObject::connect(c, &AppController::connectionChanged, c, [&] {
            if (c->state == Disconnecting) {
                askedWhileDisconnecting = true;
                Q_EMIT c->updateInstaller->quitRequested(true);
            }
        });
        c->stopConnection();
        QVERIFY(rig.waitState(Disconnected));
        // Without this, a missing marker would prove nothing if the state had never been seen.
        QVERIFY(askedWhileDisconnecting);
        QVERIFY(!QFileInfo::exists(markerPath));
    }
};

QTEST_MAIN(TestControllerStartup)
#include "tst_controllerstartup.moc"
