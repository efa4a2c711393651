// Saving the store on its own thread, with real files: the file stays what QJsonDocument writes,
// the last state handed in is the one left on disk whatever the order in which saves end, a change
// is not lost when the controller goes away right after it, and a failed save is reported no more
// than a failed save on the GUI thread was (not at all), and a save cut short by a full disk
// leaves the previous store whole.

#include "app/storetext.h"
#include "app/storewriter.h"

#include "controllerenv.h"
#include "filesizelimit.h"
#include "testprofiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace zorta;
using zorta::test::ControllerEnv;
using zorta::test::FileSizeLimit;

namespace {

// Long enough for saves of thousands of servers in a sanitizer build on a loaded machine.
constexpr int kWrittenWithinMs = 30000;

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// `count` servers whose ids start with `prefix`, every third with TLS and a transport, so that
// turning them into text takes a while.
QList<Profile> manyProfiles(int count, const QString &prefix = u"p"_s)
{
    QList<Profile> profiles;
    profiles.reserve(count);
    for (int i = 0; i < count; ++i) {
        Profile p = test::listedProfile(prefix + QString::number(i), u"Сервер %1 🇩🇪 «VIP»"_s.arg(i),
                                        u"sub-%1"_s.arg(i % 7));
        if (i % 3 == 0) {
            p.tls = TlsOptions{};
            p.tls->sni = u"cdn%1.example.org"_s.arg(i);
            p.tls->alpn = QStringList{u"h2"_s, u"http/1.1"_s};
            p.transport = test::transportOf(u"ws"_s);
            p.transport->path = u"/ws?ed=2048"_s;
        }
        p.source = u"vless://%1@example.com:443#x%2"_s.arg(test::kTestUuid).arg(i);
        profiles.append(p);
    }
    return profiles;
}

StoreSnapshot snapshotOf(const QList<Profile> &profiles, const QString &selectedId = {})
{
    StoreSnapshot snapshot;
    snapshot.subscriptions = {test::listedSubscription(u"sub-0"_s, u"Провайдер"_s)};
    snapshot.profiles = profiles;
    snapshot.selectedId = selectedId;
    return snapshot;
}

// The profile ids and the selection the store file holds.
struct Stored
{
    QStringList ids;
    QString selectedId;
    QJsonObject settings;
};

Stored stored(const QByteArray &file)
{
    Stored s;
    const QJsonObject root = QJsonDocument::fromJson(file.mid(6)).object();
    for (const QJsonValue &profile : root.value(u"profiles"_s).toArray())
        s.ids.append(profile.toObject().value(u"id"_s).toString());
    s.selectedId = root.value(u"selectedId"_s).toString();
    s.settings = root.value(u"settings"_s).toObject();
    return s;
}

// The pieces the store's text of the snapshot is handed out in, the file's tag in the first.
QList<QByteArray> piecesOf(const StoreSnapshot &snapshot)
{
    QList<QByteArray> pieces;
    writeStoreJsonText({snapshot.settings, snapshot.localAuthInit, snapshot.localAuthAuto,
                        snapshot.subscriptions, snapshot.profiles, snapshot.selectedId},
                       "PLAIN1", [&pieces](QByteArrayView piece) {
                           pieces.append(piece.toByteArray());
                           return true;
                       });
    return pieces;
}

QStringList idsOf(const QList<Profile> &profiles)
{
    QStringList ids;
    for (const Profile &p : profiles)
        ids.append(p.id);
    return ids;
}

} // namespace

class TestStoreWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A large save still being written when a small one is handed in: the small one ends up
    // on disk, written after the large one, never the other way round.
    void newestSnapshotIsLeftOnDisk()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"store.dat"_s);
        const QList<Profile> large = manyProfiles(20000);
        QRandomGenerator random(20261218);
        StoreWriter writer(path);
        for (int round = 0; round < 6; ++round) {
            QList<Profile> last;
            for (int i = 0; i < 4; ++i) {
                last = random.bounded(2) ? large : large.first(int(random.bounded(1, 50)));
                writer.write(snapshotOf(last, last.constLast().id));
            }
            writer.waitUntilWritten();
            QCOMPARE(readAll(path), storeFileBytes(snapshotOf(last, last.constLast().id)));
        }
    }

    // Letting go gives the lists back unshared at once, and what was let go of is never written
    // over a later save.
    void snapshotLetGoOfIsNotWritten()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"store.dat"_s);
        StoreWriter writer(path);
        const QList<Profile> small = manyProfiles(3, u"small"_s);
        writer.write(snapshotOf(small));
        writer.waitUntilWritten();

        QList<Profile> large = manyProfiles(20000);
        for (int round = 0; round < 5; ++round) {
            writer.write(snapshotOf(large));
            QTest::qWait(round * 20); // before, during and after the text is made
            writer.letGo();
            QVERIFY(large.isDetached());
            large.removeLast();
            writer.write(snapshotOf(large));
            writer.waitUntilWritten();
            QCOMPARE(stored(readAll(path)).ids, idsOf(large));
        }
    }

    // What a scheduled save writes is the tag and exactly the compact JSON QJsonDocument writes
    // for the model's records, in a file of the owner's only.
    void scheduledSaveWritesDocumentText()
    {
        ControllerEnv env;
        const QString store = env.path(u"store.dat"_s);
        auto controller = env.make();
        controller->profiles = manyProfiles(500);
        controller->subscriptions = {test::listedSubscription(u"sub-1"_s, u"Подписка"_s)};
        controller->selectedId = u"p7"_s;
        controller->settings.apps = {u"firefox"_s, u"\"quoted\" \\ app"_s};
        controller->scheduleSave();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(store), kWrittenWithinMs);

        const QByteArray bytes = readAll(store);
        QVERIFY(bytes.startsWith("PLAIN1{"));
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(bytes.mid(6), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(bytes.mid(6), document.toJson(QJsonDocument::Compact));
        QJsonArray profiles;
        for (const Profile &p : std::as_const(controller->profiles))
            profiles.append(profileToJson(p));
        const QJsonObject root = document.object();
        QCOMPARE(root.value(u"profiles"_s).toArray(), profiles);
        QCOMPARE(root.value(u"settings"_s).toObject(), settingsToJson(controller->settings));
        QCOMPARE(root.value(u"subscriptions"_s).toArray(),
                 QJsonArray{subscriptionToJson(controller->subscriptions.first())});
        QCOMPARE(root.value(u"selectedId"_s).toString(), u"p7"_s);
        // Owner, group and others; not what applies to this process's user.
        constexpr QFileDevice::Permissions kModeBits = QFileDevice::Permissions::fromInt(0x7077);
        QCOMPARE(QFileInfo(store).permissions() & kModeBits,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // The save after a change of a long list leaves the event loop free: a timer keeps firing
    // while the file is written (a generous bound; on the GUI thread the save took seconds in
    // this build).
    void scheduledSaveLeavesEventLoopFree()
    {
        ControllerEnv env;
        const QString store = env.path(u"store.dat"_s);
        auto controller = env.make();
        controller->profiles = manyProfiles(20000);
        controller->profileIndexValid = false;
        controller->saveTimer->setInterval(0);
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 longest = 0;
        bool written = false;
        QTimer ticks;
        ticks.setTimerType(Qt::PreciseTimer);
        ticks.setInterval(5);
        connect(&ticks, &QTimer::timeout, this, [&] {
            longest = std::max(longest, clock.elapsed() - last);
            last = clock.elapsed();
            written = QFileInfo::exists(store);
        });
        clock.start();
        ticks.start();
        controller->scheduleSave();
        QTRY_VERIFY_WITH_TIMEOUT(written, kWrittenWithinMs);
        QVERIFY2(longest < 250, qPrintable(u"the event loop stood still for %1 ms"_s.arg(longest)));
    }

    // Changes of every kind while earlier saves are being written: the file ends as the model
    // stands after the last change, and stays so.
    void changesWhileSavingEndAsLastState()
    {
        ControllerEnv env;
        const QString store = env.path(u"store.dat"_s);
        auto controller = env.make();
        controller->saveTimer->setInterval(10);
        controller->profiles = manyProfiles(20000);
        controller->subscriptions = {test::listedSubscription(u"sub-1"_s, u"Подписка"_s)};
        controller->profileIndexValid = false;
        controller->selectedId = u"p1"_s;
        QRandomGenerator random(1217);
        for (int step = 0; step < 24; ++step) {
            switch (step % 4) {
            case 0:
                controller->removeProfile(controller->profiles.at(random.bounded(100)).id);
                break;
            case 1:
                controller->selectProfile(controller->profiles.at(random.bounded(1000)).id);
                break;
            case 2:
                controller->updateSettings({{u"mixedPort"_s, 2000 + step}});
                break;
            default:
                controller->removeSubscription(u"sub-%1"_s.arg(step % 7));
                break;
            }
            // Changes land before, during and after the save the last one scheduled.
            QTest::qWait(int(random.bounded(0, 120)));
        }
        const auto latest = [&] {
            const Stored s = stored(readAll(store));
            return s.ids == idsOf(controller->profiles) && s.selectedId == controller->selectedId &&
                   s.settings == settingsToJson(controller->settings);
        };
        QTRY_VERIFY_WITH_TIMEOUT(latest(), kWrittenWithinMs);
        controller->saveTimer->stop();
        const QStringList ids = idsOf(controller->profiles);
        controller.reset(); // waits for the writer
        QCOMPARE(stored(readAll(store)).ids, ids);
    }

    void changeSurvivesTheController_data()
    {
        QTest::addColumn<bool>("saveUnderWay");
        QTest::addColumn<bool>("shutdown");
        QTest::newRow("save still waiting") << false << false;
        QTest::newRow("save being written") << true << false;
        QTest::newRow("quit") << true << true;
    }

    // A change right before the controller goes (with or without the program's quit) is in the
    // store the next start reads.
    void changeSurvivesTheController()
    {
        QFETCH(bool, saveUnderWay);
        QFETCH(bool, shutdown);
        ControllerEnv env;
        QStringList ids;
        {
            auto controller = env.make();
            controller->profiles = manyProfiles(20000);
            controller->profileIndexValid = false;
            if (saveUnderWay) {
                controller->scheduleSave();
                QTRY_VERIFY_WITH_TIMEOUT(!controller->saveTimer->isActive(), kWrittenWithinMs);
            }
            controller->removeProfile(u"p3"_s);
            controller->selectProfile(u"p9"_s);
            ids = idsOf(controller->profiles);
            if (shutdown) {
                controller->shutdown();
                // Written before the quit goes on, not only once the controller is gone.
                QCOMPARE(stored(readAll(env.path(u"store.dat"_s))).ids, ids);
            }
        }
        auto again = env.make();
        QCOMPARE(idsOf(again->profiles), ids);
        QCOMPARE(again->selectedId, u"p9"_s);
    }

    // A save that cannot replace the file (a directory took its place) says nothing, leaves what
    // is there, and the next save after the way is clear writes the model.
    void failedSaveIsQuiet()
    {
        ControllerEnv env;
        const QString store = env.path(u"store.dat"_s);
        auto controller = env.make();
        controller->profiles = manyProfiles(50);
        controller->saveStore();
        QVERIFY(QFile::remove(store));
        QVERIFY(QDir(env.dataDir()).mkpath(u"store.dat/keep"_s));

        QSignalSpy logged(controller.get(), &AppController::logAdded);
        QSignalSpy notices(controller.get(), &AppController::notice);
        controller->removeProfile(u"p1"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!controller->saveTimer->isActive(), kWrittenWithinMs);
        controller->saveStore(); // and once more, waiting for both
        QCOMPARE(logged.size(), 0);
        QCOMPARE(notices.size(), 0);
        QVERIFY(QFileInfo::exists(env.path(u"store.dat/keep"_s)));
        QCOMPARE(QDir(env.dataDir()).entryList(QDir::Files), QStringList());

        QVERIFY(QDir(store).removeRecursively());
        controller->removeProfile(u"p2"_s);
        QTRY_COMPARE_WITH_TIMEOUT(stored(readAll(store)).ids, idsOf(controller->profiles),
                                  kWrittenWithinMs);
    }

    // Where save files have names, a kill while one is written leaves it beside the store, one
    // more at every such kill: the next start removes them. A whole store under such a name, and
    // files, links and directories of other names or kinds, stay.
    void cutShortSaveFilesGoAtStart()
    {
        ControllerEnv env;
        const QByteArray whole = storeFileBytes(snapshotOf(manyProfiles(3)));
        const QByteArray cut = whole.left(whole.size() - 1);
        const auto put = [&env](const QString &name, const QByteArray &bytes) {
            QFile file(env.path(name));
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        };
        QVERIFY(put(u"store.dat"_s, whole));
        QVERIFY(put(u"store.dat.Ab3dEf"_s, {}));
        QVERIFY(put(u"store.dat.x0Y1z2"_s, cut));
        QVERIFY(put(u"store.dat.qwerty"_s, "PLAIN1"));
        QStringList kept{u"store.dat"_s,         u"store.dat.backup"_s, u"store.dat.bad"_s,
                         u"store.dat.Ab3dEfG"_s, u"store.dat.Ab-dEf"_s, u"other.dat.Ab3dEf"_s,
                         u"store.dat.folder"_s,  u"store.dat.link12"_s};
        QVERIFY(put(u"store.dat.backup"_s, whole));
        for (const QString &name : kept.sliced(2, 4))
            QVERIFY(put(name, cut));
        QVERIFY(QDir(env.dataDir()).mkdir(u"store.dat.folder"_s));
        QTemporaryDir elsewhere;
        QFile outside(elsewhere.filePath(u"cut"_s));
        QVERIFY(outside.open(QIODevice::WriteOnly) && outside.write(cut) == cut.size());
        outside.close();
        QVERIFY(QFile::link(outside.fileName(), env.path(u"store.dat.link12"_s)));

        auto controller = env.make();
        QCOMPARE(idsOf(controller->profiles), idsOf(manyProfiles(3)));
        QStringList left =
            QDir(env.dataDir())
                .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        left.sort();
        kept.sort();
        QCOMPARE(left, kept);
        QCOMPARE(readAll(env.path(u"store.dat.backup"_s)), whole);
        QCOMPARE(readAll(outside.fileName()), cut);
    }

    void saveCutShortKeepsTheStore_data()
    {
        QTest::addColumn<int>("servers");
        QTest::addColumn<qint64>("missing"); // bytes of the new store that do not fit; -1: all

        // A store of thousands of servers whose text ends right after a piece, so that its last
        // piece is small: as many servers as the first piece of a longer list holds.
        const QByteArray first = piecesOf(snapshotOf(manyProfiles(2000))).constFirst();
        const int servers = int(first.count("\"id\":\"p"));
        const QList<QByteArray> pieces = piecesOf(snapshotOf(manyProfiles(servers)));
        const qsizetype lastPiece = pieces.constLast().size();
        QVERIFY(pieces.size() == 2 && lastPiece < 4096);
        QTest::newRow("large, last byte") << servers << qint64(1);
        QTest::newRow("large, half the last piece") << servers << qint64(lastPiece / 2);
        QTest::newRow("large, within the first piece") << servers << qint64(200000);
        QTest::newRow("large, nothing") << servers << qint64(-1);
        QTest::newRow("small, last byte") << 3 << qint64(1);
        QTest::newRow("small, nothing") << 3 << qint64(-1);
    }

    // A disk that fills while a save is written: the store stays the previous one, whole, no
    // save file is left beside it, and the next save once there is room writes the new one.
    void saveCutShortKeepsTheStore()
    {
        QFETCH(int, servers);
        QFETCH(qint64, missing);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"store.dat"_s);
        StoreWriter writer(path);
        const StoreSnapshot previous = snapshotOf(manyProfiles(2, u"old"_s));
        writer.write(previous);
        writer.waitUntilWritten();
        const QByteArray before = readAll(path);
        QCOMPARE(before, storeFileBytes(previous));

        const QList<Profile> profiles = manyProfiles(servers);
        const QByteArray whole = storeFileBytes(snapshotOf(profiles));
        {
            const FileSizeLimit full(missing < 0 ? 0 : whole.size() - missing);
            writer.write(snapshotOf(profiles));
            writer.waitUntilWritten();
        }
        QCOMPARE(readAll(path).size(), before.size());
        QCOMPARE(readAll(path), before);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{u"store.dat"_s});

        writer.write(snapshotOf(profiles));
        writer.waitUntilWritten();
        QCOMPARE(readAll(path), whole);
    }
};

QTEST_GUILESS_MAIN(TestStoreWriter)
#include "tst_storewriter.moc"
