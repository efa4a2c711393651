#include "app/appcontroller.h"
#include "controllerenv.h"

#include "jsontestutil.h"
#include "testprofiles.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace zorta;
using zorta::test::ControllerEnv;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A listed server named after its id.
Profile profile(const QString &id, const QString &group = ManualGroup)
{
    return zorta::test::listedProfile(id, id, group);
}

const QString kUnreadableLine =
    QStringLiteral("Не удалось прочитать сохранённые данные — начинаем с чистого листа");

} // namespace

class TestAppController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void freshDirectoryGetsStoreWithGeneratedLogin()
    {
        ControllerEnv env;
        auto controller = env.make();
        QCOMPARE(controller->settings.proxyUser, QStringLiteral("zorta"));
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{24}$"))
                    .match(controller->settings.proxyPass)
                    .hasMatch());
        QVERIFY(controller->localAuthInit);
        QVERIFY(controller->localAuthAuto);
        QVERIFY(controller->logLines.isEmpty());

        const QString store = env.path(QStringLiteral("store.dat"));
        QVERIFY(!QFileInfo::exists(store));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(store), 3000);
        // Read and write for the user, nothing for group and others (mode 0600).
        QCOMPARE(QFileInfo(store).permissions() & 0x0FFF,
                 QFileDevice::ReadUser | QFileDevice::WriteUser);
        const QByteArray bytes = readAll(store);
        QVERIFY(bytes.startsWith("PLAIN1{"));
        QVERIFY(!bytes.endsWith('\n'));
        QVERIFY(!bytes.contains(' ') || bytes.indexOf(' ') > bytes.indexOf("\"selectedId\""));
        const QJsonObject root = QJsonDocument::fromJson(bytes.mid(6)).object();
        QCOMPARE(root.value(QStringLiteral("version")).toInt(), 1);
        QCOMPARE(root.value(QStringLiteral("localAuthAuto")).toBool(), true);
        QCOMPARE(root.value(QStringLiteral("settings")).toObject(),
                 settingsToJson(controller->settings));
        QVERIFY(QFileInfo::exists(env.dataDir()));
    }

    void roundTripKeepsEveryRecord()
    {
        ControllerEnv env;
        QJsonObject subscriptionJson;
        QString generatedPassword;
        {
            auto controller = env.make();
            generatedPassword = controller->settings.proxyPass;
            Subscription s;
            s.id = QStringLiteral("sub1");
            s.name = QStringLiteral("Подписка");
            s.url = QStringLiteral("https://example.com/s");
            s.updatedAt = 1700000000000;
            s.updateInterval = 24;
            s.upload = 1;
            s.download = 2;
            s.total = 3;
            s.expire = 4;
            s.supportUrl = QStringLiteral("https://t.me/x");
            s.announce = QString();
            s.hwidLimited = true;
            s.customName = true;
            controller->subscriptions.append(s);
            subscriptionJson = subscriptionToJson(s);
            controller->profiles = {profile(QStringLiteral("a")),
                                    profile(QStringLiteral("b"), QStringLiteral("sub1"))};
            controller->selectedId = QStringLiteral("b");
            controller->updateSettings({{QStringLiteral("mixedPort"), 3080}});
            controller->saveStore();
        }
        auto again = env.make();
        QCOMPARE(again->subscriptions.size(), 1);
        QCOMPARE(subscriptionToJson(again->subscriptions.first()), subscriptionJson);
        QCOMPARE(again->profiles.size(), 2);
        QCOMPARE(profileToJson(again->profiles.at(1)),
                 profileToJson(profile(QStringLiteral("b"), QStringLiteral("sub1"))));
        QCOMPARE(again->selectedId, QStringLiteral("b"));
        QCOMPARE(again->settings.mixedPort, 3080);
        // The login generated at the first start is kept, not generated again.
        QVERIFY(again->localAuthAuto);
        QVERIFY(again->localAuthInit);
        QCOMPARE(again->settings.proxyPass, generatedPassword);
    }

    // The stored records of the records tests, loaded and saved by the controller, come back
    // byte for byte: what is already on users' disks is written back as it was read.
    void storeWrittenBackUnchanged()
    {
        ControllerEnv env;
        const QByteArray stored = readAll(QFINDTESTDATA("records/data/stored-records.json"));
        QVERIFY(!stored.isEmpty());
        const QByteArray file = "PLAIN1" + stored;
        const QString store = env.path(QStringLiteral("store.dat"));
        writeAll(store, file);
        env.make()->saveStore();
        QCOMPARE(readAll(store), file);
    }

    void unreadableStoreIsSetAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("tag only") << QByteArray("PLAIN1");
        QTest::newRow("empty object") << QByteArray("PLAIN1{}");
        QTest::newRow("array") << QByteArray("PLAIN1[]");
        QTest::newRow("broken JSON") << QByteArray("PLAIN1{\"profiles\":[");
        QTest::newRow("untagged JSON") << QByteArray("{\"selectedId\":\"a\"}");
        QTest::newRow("lower-case tag") << QByteArray("plain1{\"selectedId\":\"a\"}");
    }

    void unreadableStoreIsSetAside()
    {
        QFETCH(QByteArray, content);
        ControllerEnv env;
        const QString store = env.path(QStringLiteral("store.dat"));
        writeAll(env.path(QStringLiteral("store.dat.bad")), "older");
        writeAll(store, content);
        auto controller = env.make();
        QCOMPARE(readAll(env.path(QStringLiteral("store.dat.bad"))), content);
        QCOMPARE(controller->logLines.size(), 1);
        QVERIFY(controller->logLines.first().endsWith(QStringLiteral("  app       ") +
                                                      kUnreadableLine));
        QVERIFY(controller->profiles.isEmpty());
        // The next save writes a fresh store.
        controller->saveStore();
        QVERIFY(readAll(store).startsWith("PLAIN1{"));
    }

    void unopenableStoreIsNeverOverwritten()
    {
        ControllerEnv env;
        // A directory in the store's place cannot be opened as a file, and a directory in the
        // place of the set-aside name makes the rename fail too.
        QVERIFY(QDir(env.dataDir()).mkpath(QStringLiteral("store.dat/keep")));
        QVERIFY(QDir(env.dataDir()).mkpath(QStringLiteral("store.dat.bad/keep")));
        auto controller = env.make();
        QCOMPARE(controller->logLines.size(), 1);
        controller->profiles.append(profile(QStringLiteral("a")));
        controller->saveStore();
        QVERIFY(QFileInfo(env.path(QStringLiteral("store.dat"))).isDir());
        QVERIFY(QFileInfo::exists(env.path(QStringLiteral("store.dat/keep"))));
    }

    void unopenableStoreIsSetAside()
    {
        ControllerEnv env;
        QVERIFY(QDir(env.dataDir()).mkpath(QStringLiteral("store.dat/keep")));
        auto controller = env.make();
        QCOMPARE(controller->logLines.size(), 1);
        QVERIFY(QFileInfo::exists(env.path(QStringLiteral("store.dat.bad/keep"))));
        controller->saveStore();
        QVERIFY(readAll(env.path(QStringLiteral("store.dat"))).startsWith("PLAIN1{"));
    }

    void loadDropsRecordsWithoutIdAndFixesSelection_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("profileIds");
        QTest::addColumn<QString>("selected");
        QTest::newRow("dangling selection")
            << QByteArray(R"({"profiles":[{"id":"a"},{"id":"b"}],"selectedId":"zz"})")
            << QStringList{"a", "b"} << QStringLiteral("a");
        QTest::newRow("no profiles")
            << QByteArray(R"({"profiles":[],"selectedId":"zz"})") << QStringList{} << QString();
        QTest::newRow("records without id")
            << QByteArray(
                   R"({"profiles":[{"name":"x"},{"id":""},{"id":"c"},7],"subscriptions":[{"name":"s"}],"selectedId":"c"})")
            << QStringList{"c"} << QStringLiteral("c");
        QTest::newRow("wrong types")
            << QByteArray(R"({"profiles":{"id":"a"},"settings":[],"selectedId":5})")
            << QStringList{} << QString();
    }

    void loadDropsRecordsWithoutIdAndFixesSelection()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, profileIds);
        QFETCH(QString, selected);
        ControllerEnv env;
        writeAll(env.path(QStringLiteral("store.dat")), "PLAIN1" + json);
        auto controller = env.make();
        QStringList ids;
        for (const Profile &p : std::as_const(controller->profiles))
            ids.append(p.id);
        QCOMPARE(ids, profileIds);
        QCOMPARE(controller->selectedId, selected);
        QVERIFY(controller->subscriptions.isEmpty());
        QVERIFY(controller->logLines.isEmpty());
    }

    void duplicateIdsAndRemoval()
    {
        ControllerEnv env;
        auto controller = env.make();
        Profile first = profile(QStringLiteral("x"));
        Profile second = profile(QStringLiteral("x"));
        second.name = QStringLiteral("second");
        controller->profiles = {first, second, profile(QStringLiteral("y"))};
        controller->profileIndexValid = false;
        controller->selectedId = QStringLiteral("x");
        controller->latencies.insert(QStringLiteral("x"), 120);
        QCOMPARE(controller->profileById(QStringLiteral("x"))->name, QStringLiteral("second"));

        QSignalSpy changed(controller.get(), &AppController::profilesChanged);
        controller->removeProfile(QStringLiteral("x"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(controller->profiles.size(), 2);
        QCOMPARE(controller->profiles.first().name, QStringLiteral("second"));
        QVERIFY(!controller->latencies.contains(QStringLiteral("x")));
        // The selection moved to the first remaining profile (which has the same id here).
        QCOMPARE(controller->selectedId, QStringLiteral("x"));

        controller->removeProfile(QStringLiteral("nothing"));
        QCOMPARE(changed.size(), 1);
    }

    void removeSubscriptionTakesItsProfiles()
    {
        ControllerEnv env;
        auto controller = env.make();
        Subscription s;
        s.id = QStringLiteral("s1");
        controller->subscriptions = {s};
        controller->profiles = {profile(QStringLiteral("a"), QStringLiteral("s1")),
                                profile(QStringLiteral("m")),
                                profile(QStringLiteral("b"), QStringLiteral("s1"))};
        controller->profileIndexValid = false;
        controller->selectedId = QStringLiteral("b");
        QSignalSpy subs(controller.get(), &AppController::subscriptionsChanged);
        QSignalSpy profs(controller.get(), &AppController::profilesChanged);
        controller->removeSubscription(QStringLiteral("s1"));
        QVERIFY(controller->subscriptions.isEmpty());
        QCOMPARE(controller->profiles.size(), 1);
        QCOMPARE(controller->selectedId, QStringLiteral("m"));
        QCOMPARE(subs.size(), 1);
        QCOMPARE(profs.size(), 1);
    }

    void renameSubscription_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("custom");
        QTest::newRow("white space only")
            << QStringLiteral("  \t ") << QStringLiteral("old") << false;
        QTest::newRow("trimmed") << QStringLiteral("  Дом  ") << QStringLiteral("Дом") << true;
        QTest::newRow("100 characters") << QString(100, u'я') << QString(80, u'я') << true;
    }

    void renameSubscription()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QFETCH(bool, custom);
        ControllerEnv env;
        auto controller = env.make();
        Subscription s;
        s.id = QStringLiteral("s1");
        s.name = QStringLiteral("old");
        controller->subscriptions = {s};
        controller->renameSubscription(QStringLiteral("s1"), name);
        QCOMPARE(controller->subscriptions.first().name, expected);
        QCOMPARE(controller->subscriptions.first().customName, custom);
    }

    void burstOfChangesGivesOneWriteAndShutdownWritesAtOnce()
    {
        ControllerEnv env;
        auto controller = env.make();
        const QString store = env.path(QStringLiteral("store.dat"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(store), 3000);
        QFile::remove(store);
        controller->renameSubscription(QStringLiteral("none"), QStringLiteral("x"));
        controller->updateSettings({{QStringLiteral("language"), QStringLiteral("en")}});
        QTest::qWait(200);
        controller->updateSettings({{QStringLiteral("ipv6"), true}});
        QTest::qWait(250);
        QVERIFY(!QFileInfo::exists(store)); // 400 ms after the last change, not the first
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(store), 2000);

        controller->updateSettings({{QStringLiteral("ipv6"), false}});
        controller->shutdown();
        QVERIFY(!controller->saveTimer->isActive());
        QVERIFY(readAll(store).contains("\"ipv6\":false"));
    }

    void logLineFormat_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("middle");
        QTest::newRow("short source padded") << QStringLiteral("app") << QStringLiteral("app     ");
        QTest::newRow("eight characters")
            << QStringLiteral("sing-box") << QStringLiteral("sing-box");
        QTest::newRow("long source whole")
            << QStringLiteral("sing-box-x") << QStringLiteral("sing-box-x");
    }

    void logLineFormat()
    {
        QFETCH(QString, source);
        QFETCH(QString, middle);
        ControllerEnv env;
        auto controller = env.make();
        QSignalSpy added(controller.get(), &AppController::logAdded);
        controller->appendLog(source, QStringLiteral("текст  с пробелами"));
        QCOMPARE(added.size(), 1);
        const QString line = added.first().first().toString();
        QCOMPARE(line, controller->logLines.last());
        QVERIFY2(
            QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  ")).match(line).hasMatch(),
            qPrintable(line));
        QCOMPARE(line.mid(10), middle + QStringLiteral("  текст  с пробелами"));
    }

    void logKeepsNewest2000()
    {
        ControllerEnv env;
        auto controller = env.make();
        QSignalSpy added(controller.get(), &AppController::logAdded);
        for (int i = 0; i < 2001; ++i)
            controller->appendLog(QStringLiteral("app"), QString::number(i));
        QCOMPARE(added.size(), 2001);
        QCOMPARE(controller->logLines.size(), 2000);
        QVERIFY(controller->logLines.first().endsWith(QStringLiteral("  1")));
        QVERIFY(controller->logLines.last().endsWith(QStringLiteral("  2000")));
        controller->clearLog();
        QVERIFY(controller->logLines.isEmpty());
        QCOMPARE(added.size(), 2001);
    }

    void realityHintOncePerAttempt()
    {
        ControllerEnv env;
        auto controller = env.make();
        QSignalSpy notices(controller.get(), &AppController::notice);
        const QString failure = QStringLiteral("ERROR: reality verification failed: x");
        controller->appendLog(QStringLiteral("xray"), failure);
        controller->appendLog(QStringLiteral("sing-box"),
                              QStringLiteral("REALITY verification failed"));
        controller->appendLog(QStringLiteral("app"), failure);
        QCOMPARE(notices.size(), 0);
        controller->appendLog(QStringLiteral("sing-box"), failure);
        controller->appendLog(QStringLiteral("sing-box"), failure);
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().at(1).toBool(), true);
        QVERIFY(notices.first().at(0).toString().contains(u"«Авто» или «Xray»"));
        controller->realityNoticeShown = false; // what a new connection attempt does
        controller->appendLog(QStringLiteral("sing-box"), failure);
        QCOMPARE(notices.size(), 2);
    }

    void noOpPatchWritesNothing()
    {
        ControllerEnv env;
        auto controller = env.make();
        controller->saveStore();
        controller->settings.tunMtu = 65535;
        QSignalSpy changed(controller.get(), &AppController::settingsChanged);
        // The current value, and one that clamps to the current value.
        controller->updateSettings({{QStringLiteral("mixedPort"), controller->settings.mixedPort},
                                    {QStringLiteral("tunMtu"), 100000}});
        QCOMPARE(changed.size(), 0);
        QVERIFY(!controller->saveTimer->isActive());
    }

    void connectionKeysReconnectOnceAfterDebounce_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QJsonObject>("patch");
        QTest::addColumn<bool>("reconnect");
        QTest::newRow("mixed port")
            << QStringLiteral("proxy") << QJsonObject{{QStringLiteral("mixedPort"), 3090}} << true;
        QTest::newRow("language") << QStringLiteral("proxy")
                                  << QJsonObject{{QStringLiteral("language"), QStringLiteral("en")}}
                                  << false;
        QTest::newRow("apps in proxy mode")
            << QStringLiteral("proxy")
            << QJsonObject{{QStringLiteral("apps"), QJsonArray{QStringLiteral("firefox")}}}
            << false;
        QTest::newRow("apps in TUN mode")
            << QStringLiteral("tun")
            << QJsonObject{{QStringLiteral("apps"), QJsonArray{QStringLiteral("firefox")}}} << true;
    }

    void connectionKeysReconnectOnceAfterDebounce()
    {
        QFETCH(QString, mode);
        QFETCH(QJsonObject, patch);
        QFETCH(bool, reconnect);
        ControllerEnv env;
        auto controller = env.make();
        controller->state = Connected;
        controller->activeMode = mode;
        QSignalSpy changed(controller.get(), &AppController::settingsChanged);
        controller->updateSettings(patch);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(controller->settingsTimer->isActive(), reconnect);
        if (reconnect) {
            // A second change within the debounce starts it again: one reconnect in all.
            QTest::qWait(300);
            controller->updateSettings({{QStringLiteral("dnsRemote"), QStringLiteral("1.1.1.1")}});
            QVERIFY(controller->settingsTimer->remainingTime() > 700);
            QTRY_VERIFY_WITH_TIMEOUT(controller->restartPending, 3000);
        }
    }

    void disconnectedNeverReconnects()
    {
        ControllerEnv env;
        auto controller = env.make();
        controller->updateSettings({{QStringLiteral("mixedPort"), 3090}});
        QVERIFY(!controller->settingsTimer->isActive());
    }

    void userLoginStaysTheirs()
    {
        ControllerEnv env;
        auto controller = env.make();
        const QString generated = controller->settings.proxyPass;
        controller->updateSettings({{QStringLiteral("proxyPass"), QStringLiteral("mine")}});
        QVERIFY(!controller->localAuthAuto);
        controller->updateSettings({{QStringLiteral("proxyPass"), generated}});
        QVERIFY(!controller->localAuthAuto);
    }

    void effectiveSettingsAndAppProxy_data()
    {
        QTest::addColumn<bool>("generated");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("allowLan");
        QTest::addColumn<QString>("effectiveUser");
        QTest::addColumn<bool>("effectiveLan");
        QTest::newRow("generated, TUN") << true << QStringLiteral("tun") << QStringLiteral("zorta")
                                        << true << QStringLiteral("zorta") << true;
        QTest::newRow("generated, proxy") << true << QStringLiteral("proxy")
                                          << QStringLiteral("zorta") << true << QString() << false;
        QTest::newRow("own login, proxy")
            << false << QStringLiteral("proxy") << QStringLiteral("me") << true
            << QStringLiteral("me") << true;
        QTest::newRow("empty login")
            << false << QStringLiteral("tun") << QString() << true << QString() << false;
    }

    void effectiveSettingsAndAppProxy()
    {
        QFETCH(bool, generated);
        QFETCH(QString, mode);
        QFETCH(QString, user);
        QFETCH(bool, allowLan);
        QFETCH(QString, effectiveUser);
        QFETCH(bool, effectiveLan);
        ControllerEnv env;
        auto controller = env.make();
        controller->settings.mode = mode;
        controller->settings.proxyUser = user;
        controller->settings.proxyPass = user.isEmpty() ? QString() : QStringLiteral("secret");
        controller->settings.allowLan = allowLan;
        controller->localAuthAuto = generated;
        const AppSettings effective = controller->effectiveSettings();
        QCOMPARE(effective.proxyUser, effectiveUser);
        QCOMPARE(effective.allowLan, effectiveLan);
        QCOMPARE(controller->settings.allowLan, allowLan); // the stored ones stay

        QCOMPARE(controller->appProxy().type(), QNetworkProxy::NoProxy);
        controller->connectionInfo = {{QStringLiteral("mixedPort"), 2080}};
        for (qint32 state : {Connecting, Disconnecting, Failed}) {
            controller->state = state;
            QCOMPARE(controller->appProxy().type(), QNetworkProxy::NoProxy);
        }
        controller->state = Connected;
        const QNetworkProxy proxy = controller->appProxy();
        QCOMPARE(proxy.type(), QNetworkProxy::Socks5Proxy);
        QCOMPARE(proxy.hostName(), QStringLiteral("127.0.0.1"));
        QCOMPARE(proxy.port(), quint16(2080));
        QCOMPARE(proxy.user(), effectiveUser);
    }

    void dataDirectoryIsCreated()
    {
        ControllerEnv env;
        const QString nested = env.path(QStringLiteral("a/b/c"));
        qputenv("ZORTA_DATA_DIR", nested.toUtf8());
        AppController controller;
        QCOMPARE(controller.dataDir, nested);
        QVERIFY(QFileInfo(nested).isDir());
    }
};

QTEST_GUILESS_MAIN(TestAppController)
#include "tst_appcontroller.moc"
