// The store may be read before the instance lock is held: what was read is taken only while the
// file is the one that was read. A save by another instance in between (a new file put in place),
// a file grown, removed or created since, and the controller reads the file again.

#include "app/appcontroller.h"
#include "app/storeread.h"
#include "app/storetext.h"
#include "controllerenv.h"

#include "testprofiles.h"

#include <QFile>
#include <QJsonArray>
#include <QSaveFile>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace zorta;
using zorta::test::ControllerEnv;

namespace {

QByteArray storeText(const QStringList &ids, const QString &selected)
{
    QByteArray profiles;
    for (const QString &id : ids)
        profiles += QByteArray(profiles.isEmpty() ? "" : ",") + "{\"id\":\"" + id.toUtf8() + "\"}";
    return "PLAIN1{\"profiles\":[" + profiles + "],\"selectedId\":\"" + selected.toUtf8() + "\"}";
}

// Written the way a save writes: a new file put in the old one's place.
void saveFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    QVERIFY(file.commit());
}

QStringList ids(const QList<Profile> &profiles)
{
    QStringList list;
    for (const Profile &profile : profiles)
        list.append(profile.id);
    return list;
}

enum Change { Unchanged, Saved, SavedSameSize, Grown, Removed, Created };

// Changes the store at path after it was read.
void change(const QString &path, Change what)
{
    switch (what) {
    case Unchanged:
        return;
    case Saved:
        saveFile(path, storeText({u"c"_s, u"d"_s, u"e"_s}, u"d"_s));
        return;
    case SavedSameSize:
        saveFile(path, storeText({u"x"_s, u"y"_s}, u"y"_s));
        return;
    case Grown: {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write(" ");
        return;
    }
    case Removed:
        QVERIFY(QFile::remove(path));
        return;
    case Created:
        saveFile(path, storeText({u"c"_s, u"d"_s, u"e"_s}, u"d"_s));
        return;
    }
}

// Servers of every shape the reading copies apart (options, transports with extra values, TLS
// lists, the user's own configurations) in turn, and every 97th without an id, which is left out.
QList<Profile> mixedProfiles(int count)
{
    QList<Profile> profiles;
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        Profile profile;
        switch (i % 4) {
        case 0:
            profile = test::listedProfile(u"v"_s + n, u"🇳🇱 Server "_s + n, u"group"_s + n.right(1));
            profile.opts = QJsonObject{{u"mux"_s, QJsonObject{{u"on"_s, i % 3 == 0}}}};
            break;
        case 1:
            profile = test::trojanProfile(u"t"_s + n);
            profile.tls->alpn = QStringList{u"h2"_s, u"http/1.1"_s};
            break;
        case 2:
            profile = test::xhttpVlessProfile(u"x"_s + n + u".example"_s);
            profile.transport->extra = QJsonObject{{u"padding"_s, QJsonArray{1, 2, n}}};
            break;
        default:
            profile =
                test::customProfile(QJsonObject{{u"type"_s, u"direct"_s}, {u"tag"_s, n}},
                                    QJsonArray{QJsonObject{{u"tag"_s, QString(u"dep"_s + n)}}});
            profile.name = u"custom "_s + n;
            break;
        }
        profile.id = i % 97 == 5 ? QString() : u"id-"_s + n;
        profiles.append(profile);
    }
    return profiles;
}

} // namespace

Q_DECLARE_METATYPE(Change)

namespace {

// The row's store (or none) in env's data directory, read to the end, then changed as the row
// says.
std::unique_ptr<StoreRead> readThenChange(const ControllerEnv &env)
{
    QFETCH(bool, existed);
    QFETCH(Change, what);
    const QString path = storeFilePath(env.dataDir());
    if (existed)
        saveFile(path, storeText({u"a"_s, u"b"_s}, u"b"_s));
    auto read = std::make_unique<StoreRead>(path);
    read->wait();
    change(path, what);
    return read;
}

} // namespace

class TestStoreRead : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void takenOnlyWhileTheFileIsTheSame_data();
    void takenOnlyWhileTheFileIsTheSame();
    void controllerReadsAgainWhenTheFileChanged_data();
    void controllerReadsAgainWhenTheFileChanged();
    void readOfAnotherStoreIsLeft();
    void manyThreadsReadWhatOneReads();
};

void TestStoreRead::takenOnlyWhileTheFileIsTheSame_data()
{
    QTest::addColumn<bool>("existed");
    QTest::addColumn<Change>("what");
    QTest::addColumn<bool>("taken");
    QTest::newRow("unchanged") << true << Unchanged << true;
    QTest::newRow("saved") << true << Saved << false;
    QTest::newRow("saved, same size") << true << SavedSameSize << false;
    QTest::newRow("grown") << true << Grown << false;
    QTest::newRow("removed") << true << Removed << false;
    QTest::newRow("still none") << false << Unchanged << true;
    QTest::newRow("created") << false << Created << false;
}

void TestStoreRead::takenOnlyWhileTheFileIsTheSame()
{
    QFETCH(bool, existed);
    QFETCH(bool, taken);
    ControllerEnv env;
    const std::unique_ptr<StoreRead> read = readThenChange(env);
    const std::optional<StoreContent> content = read->take();
    QCOMPARE(content.has_value(), taken);
    if (content) {
        QCOMPARE(content->status, existed ? StoreContent::Read : StoreContent::Missing);
        const QStringList expected = existed ? QStringList{u"a"_s, u"b"_s} : QStringList();
        QCOMPARE(ids(content->profiles), expected);
    }
    // Taken once at most.
    QVERIFY(!read->take().has_value());
}

void TestStoreRead::controllerReadsAgainWhenTheFileChanged_data()
{
    QTest::addColumn<bool>("existed");
    QTest::addColumn<Change>("what");
    QTest::addColumn<QStringList>("profileIds");
    QTest::newRow("unchanged") << true << Unchanged << QStringList{"a", "b"};
    QTest::newRow("saved") << true << Saved << QStringList{"c", "d", "e"};
    QTest::newRow("saved, same size") << true << SavedSameSize << QStringList{"x", "y"};
    QTest::newRow("removed") << true << Removed << QStringList{};
    QTest::newRow("created") << false << Created << QStringList{"c", "d", "e"};
}

void TestStoreRead::controllerReadsAgainWhenTheFileChanged()
{
    QFETCH(QStringList, profileIds);
    ControllerEnv env;
    const std::unique_ptr<StoreRead> read = readThenChange(env);
    AppControllerTuning tuning;
    tuning.storeRead = read.get();
    AppController controller(tuning);
    QCOMPARE(ids(controller.profiles), profileIds);
    QCOMPARE(controller.selectedId, profileIds.isEmpty() ? QString() : profileIds.value(1));
    QVERIFY(controller.logLines.isEmpty());
}

// A read begun for another data directory is not the controller's store.
void TestStoreRead::readOfAnotherStoreIsLeft()
{
    ControllerEnv other;
    saveFile(storeFilePath(other.dataDir()), storeText({u"o"_s}, u"o"_s));
    StoreRead read(storeFilePath(other.dataDir()));
    ControllerEnv env;
    saveFile(storeFilePath(env.dataDir()), storeText({u"a"_s, u"b"_s}, u"b"_s));
    AppControllerTuning tuning;
    tuning.storeRead = &read;
    AppController controller(tuning);
    QCOMPARE(ids(controller.profiles), (QStringList{"a", "b"}));
    QVERIFY(read.take().has_value());
}

// A long list is cut into runs, one for each reading thread: the runs put together are the list
// one thread reads, in stored order, with the servers without an id left out wherever they fall.
void TestStoreRead::manyThreadsReadWhatOneReads()
{
    ControllerEnv env;
    const QList<Profile> stored = mixedProfiles(9000);
    const AppSettings settings;
    const QList<Subscription> subscriptions{test::listedSubscription(u"s1"_s, u"Sub"_s)};
    const QString selected = u"id-4321"_s;
    const QString path = storeFilePath(env.dataDir());
    saveFile(path,
             "PLAIN1" + storeJsonText({settings, false, false, subscriptions, stored, selected}));

    const StoreContent one = readStoreFile(path, 1);
    QCOMPARE(one.status, StoreContent::Read);
    QStringList expected;
    for (const Profile &profile : stored) {
        if (!profile.id.isEmpty())
            expected.append(profile.id);
    }
    QCOMPARE(ids(one.profiles), expected);
    for (const qsizetype threads : {qsizetype(2), qsizetype(3), kMaxStoreReadingThreads}) {
        const StoreContent many = readStoreFile(path, threads);
        QCOMPARE(many.status, StoreContent::Read);
        QVERIFY2(many.profiles == one.profiles, qPrintable(QString::number(threads)));
        QCOMPARE(many.subscriptions, one.subscriptions);
        QCOMPARE(many.selectedId, selected);
        QVERIFY(many.settings == one.settings);
    }
    // The read begun at start-up uses as many.
    StoreRead begun(path);
    const std::optional<StoreContent> taken = begun.take();
    QVERIFY(taken);
    QVERIFY(taken->profiles == one.profiles);
}

QTEST_GUILESS_MAIN(TestStoreRead)
#include "tst_storeread.moc"
