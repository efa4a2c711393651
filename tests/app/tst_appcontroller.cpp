#include "app/appcontroller.h"
#include "controllerenv.h"
#include "settingvalues.h"

#include "jsontestutil.h"
#include "testprofiles.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;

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
    u"Не удалось прочитать сохранённые данные — начинаем с чистого листа"_s;

} // namespace

class TestAppController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void freshDirectoryGetsStoreWithGeneratedLogin()
    {
        ControllerEnv env;
        auto controller = env.make();
        QCOMPARE(controller->settings.proxyUser, u"zorta"_s);
        QVERIFY(QRegularExpression(u"^[0-9a-f]{24}$"_s)
                    .match(controller->settings.proxyPass)
                    .hasMatch());
        QVERIFY(controller->localAuthInit);
        QVERIFY(controller->localAuthAuto);
        QVERIFY(controller->logLines.isEmpty());

        const QString store = env.path(u"store.dat"_s);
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
        QCOMPARE(root.value(u"version"_s).toInt(), 1);
        QCOMPARE(root.value(u"localAuthAuto"_s).toBool(), true);
        QCOMPARE(root.value(u"settings"_s).toObject(), settingsToJson(controller->settings));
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
            s.id = u"sub1"_s;
            s.name = u"Подписка"_s;
            s.url = u"https://example.com/s"_s;
            s.updatedAt = 1700000000000;
            s.updateInterval = 24;
            s.upload = 1;
            s.download = 2;
            s.total = 3;
            s.expire = 4;
            s.supportUrl = u"https://t.me/x"_s;
            s.announce = QString();
            s.hwidLimited = true;
            s.customName = true;
            controller->subscriptions.append(s);
            subscriptionJson = subscriptionToJson(s);
            controller->profiles = {profile(u"a"_s), profile(u"b"_s, u"sub1"_s)};
            controller->selectedId = u"b"_s;
            controller->updateSettings({{u"mixedPort"_s, 3080}});
            controller->saveStore();
        }
        auto again = env.make();
        QCOMPARE(again->subscriptions.size(), 1);
        QCOMPARE(subscriptionToJson(again->subscriptions.first()), subscriptionJson);
        QCOMPARE(again->profiles.size(), 2);
        QCOMPARE(profileToJson(again->profiles.at(1)), profileToJson(profile(u"b"_s, u"sub1"_s)));
        QCOMPARE(again->selectedId, u"b"_s);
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
        const QString store = env.path(u"store.dat"_s);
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
        // Broken inside the list of servers, between its elements, or after the object.
        QTest::newRow("broken server")
            << QByteArray(R"(PLAIN1{"profiles":[{"id":"a"},{"id":"b",}],"selectedId":"a"})");
        QTest::newRow("broken value among servers")
            << QByteArray(R"(PLAIN1{"profiles":[{"id":"a"},tru],"selectedId":"a"})");
        QTest::newRow("servers without a comma")
            << QByteArray(R"(PLAIN1{"profiles":[{"id":"a"} {"id":"b"}],"selectedId":"a"})");
        QTest::newRow("server closed twice")
            << QByteArray(R"(PLAIN1{"profiles":[{"id":"a"}},{"id":"b"}],"selectedId":"a"})");
        QTest::newRow("text after the object")
            << QByteArray(R"(PLAIN1{"profiles":[{"id":"a"}],"selectedId":"a"} x)");
        QTest::newRow("untagged JSON") << QByteArray("{\"selectedId\":\"a\"}");
        QTest::newRow("lower-case tag") << QByteArray("plain1{\"selectedId\":\"a\"}");
    }

    void unreadableStoreIsSetAside()
    {
        QFETCH(QByteArray, content);
        ControllerEnv env;
        const QString store = env.path(u"store.dat"_s);
        writeAll(env.path(u"store.dat.bad"_s), "older");
        writeAll(store, content);
        auto controller = env.make();
        QCOMPARE(readAll(env.path(u"store.dat.bad"_s)), content);
        QCOMPARE(controller->logLines.size(), 1);
        QVERIFY(controller->logLines.first().endsWith(u"  app       "_s + kUnreadableLine));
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
        QVERIFY(QDir(env.dataDir()).mkpath(u"store.dat/keep"_s));
        QVERIFY(QDir(env.dataDir()).mkpath(u"store.dat.bad/keep"_s));
        auto controller = env.make();
        QCOMPARE(controller->logLines.size(), 1);
        controller->profiles.append(profile(u"a"_s));
        controller->saveStore();
        QVERIFY(QFileInfo(env.path(u"store.dat"_s)).isDir());
        QVERIFY(QFileInfo::exists(env.path(u"store.dat/keep"_s)));
    }

    void unopenableStoreIsSetAside()
    {
        ControllerEnv env;
        QVERIFY(QDir(env.dataDir()).mkpath(u"store.dat/keep"_s));
        auto controller = env.make();
        QCOMPARE(controller->logLines.size(), 1);
        QVERIFY(QFileInfo::exists(env.path(u"store.dat.bad/keep"_s)));
        controller->saveStore();
        QVERIFY(readAll(env.path(u"store.dat"_s)).startsWith("PLAIN1{"));
    }

    void loadDropsRecordsWithoutIdAndFixesSelection_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("profileIds");
        QTest::addColumn<QString>("selected");
        QTest::newRow("dangling selection")
            << QByteArray(R"({"profiles":[{"id":"a"},{"id":"b"}],"selectedId":"zz"})")
            << QStringList{"a", "b"} << u"a"_s;
        QTest::newRow("no profiles")
            << QByteArray(R"({"profiles":[],"selectedId":"zz"})") << QStringList{} << QString();
        QTest::newRow("records without id")
            << QByteArray(
                   R"({"profiles":[{"name":"x"},{"id":""},{"id":"c"},7],"subscriptions":[{"name":"s"}],"selectedId":"c"})")
            << QStringList{"c"} << u"c"_s;
        QTest::newRow("wrong types")
            << QByteArray(R"({"profiles":{"id":"a"},"settings":[],"selectedId":5})")
            << QStringList{} << QString();
        // Written by hand or by another writer: spaces, escapes, repeated keys, odd elements.
        QTest::newRow("spaced out")
            << QByteArray(" {\n \"profiles\" : [ {\"id\" : \"a\"} ,\n\t{\"id\":\"b\"} ] ,"
                          " \"selectedId\" : \"b\" }\n ")
            << QStringList{"a", "b"} << u"b"_s;
        QTest::newRow("brackets and quotes in strings")
            << QByteArray(
                   "{\"profiles\":[{\"id\":\"a]},{\\\"\",\"name\":\"[{\\\\\"},{\"id\":\"b\"}],"
                   "\"selectedId\":\"b\"}")
            << QStringList{"a]},{\"", "b"} << u"b"_s;
        QTest::newRow("repeated profiles key")
            << QByteArray(R"({"profiles":[{"id":"a"}],"profiles":[{"id":"b"}]})")
            << QStringList{"b"} << u"b"_s;
        QTest::newRow("escaped profiles key")
            << QByteArray("{\"profiles\":[{\"id\":\"a\"}],\"profil\\u0065s\":[{\"id\":\"b\"}]}")
            << QStringList{"b"} << u"b"_s;
        QTest::newRow("elements of every kind")
            << QByteArray(
                   R"({"profiles":[null,true,-1.5e3,"s",[{"id":"x"}],{"id":"a","opts":{"k":[1,{}]}}]})")
            << QStringList{"a"} << u"a"_s;
    }

    void loadDropsRecordsWithoutIdAndFixesSelection()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, profileIds);
        QFETCH(QString, selected);
        ControllerEnv env;
        writeAll(env.path(u"store.dat"_s), "PLAIN1" + json);
        auto controller = env.make();
        QStringList ids;
        for (const Profile &p : std::as_const(controller->profiles))
            ids.append(p.id);
        QCOMPARE(ids, profileIds);
        QCOMPARE(controller->selectedId, selected);
        QVERIFY(controller->subscriptions.isEmpty());
        QVERIFY(controller->logLines.isEmpty());
    }

    // A store large enough to be read on several threads comes back whole and in stored order,
    // every member as it was saved; records without an id are dropped wherever they stand.
    void largeStoreComesBackInOrder()
    {
        ControllerEnv env;
        QList<Profile> saved;
        for (int i = 0; i < 10007; ++i) {
            Profile p;
            switch (i % 4) {
            case 0:
                p = zorta::test::trojanProfile(u"t%1"_s.arg(i));
                p.tls->alpn = QStringList{u"h2"_s, u"http/1.1"_s};
                break;
            case 1:
                p = zorta::test::customProfile(
                    QJsonObject{{u"type"_s, u"direct"_s}, {u"tag"_s, u"c%1"_s.arg(i)}},
                    QJsonArray{QJsonObject{{u"type"_s, u"socks"_s}}});
                p.id = u"c%1"_s.arg(i);
                break;
            default:
                p = profile(u"v%1"_s.arg(i), i % 3 == 0 ? u"sub-a"_s : u"sub-b"_s);
                p.transport = TransportOptions{};
                p.transport->type = u"xhttp"_s;
                p.transport->extra = QJsonObject{{u"padding"_s, QJsonArray{i, u"x"_s}}};
                p.opts = QJsonObject{{u"obfs"_s, u"salamander"_s}};
            }
            // Around the runs' edges and elsewhere.
            if (i % 997 == 0 || i == 2501 || i == 5003 || i == 7505)
                p.id.clear();
            saved.append(p);
        }
        {
            auto writer = env.make();
            writer->profiles = saved;
            writer->selectedId = saved.at(9).id;
            writer->saveStore();
        }
        const qsizetype stored = saved.size();
        saved.removeIf([](const Profile &p) { return p.id.isEmpty(); });

        auto controller = env.make();
        QCOMPARE(controller->profiles.size(), saved.size());
        // The list takes room for the stored records and no more (grown, it would take up to
        // twice that).
        QCOMPARE(controller->profiles.capacity(), stored);
        for (qsizetype i = 0; i < saved.size(); ++i) {
            if (controller->profiles.at(i) != saved.at(i))
                QFAIL(qPrintable(u"profile %1 (%2) differs"_s.arg(i).arg(saved.at(i).id)));
        }
        QCOMPARE(controller->selectedId, saved.at(8).id);
        QVERIFY(controller->profileById(saved.last().id));
    }

    void duplicateIdsAndRemoval()
    {
        ControllerEnv env;
        auto controller = env.make();
        Profile first = profile(u"x"_s);
        Profile second = profile(u"x"_s);
        second.name = u"second"_s;
        controller->profiles = {first, second, profile(u"y"_s)};
        controller->profileIndexValid = false;
        controller->selectedId = u"x"_s;
        controller->latencies.insert(u"x"_s, 120);
        QCOMPARE(controller->profileById(u"x"_s)->name, u"second"_s);

        QSignalSpy changed(controller.get(), &AppController::profilesChanged);
        controller->removeProfile(u"x"_s);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(controller->profiles.size(), 2);
        QCOMPARE(controller->profiles.first().name, u"second"_s);
        QVERIFY(!controller->latencies.contains(u"x"_s));
        // The selection moved to the first remaining profile (which has the same id here).
        QCOMPARE(controller->selectedId, u"x"_s);

        controller->removeProfile(u"nothing"_s);
        QCOMPARE(changed.size(), 1);
    }

    void removeSubscriptionTakesItsProfiles()
    {
        ControllerEnv env;
        auto controller = env.make();
        Subscription s;
        s.id = u"s1"_s;
        controller->subscriptions = {s};
        controller->profiles = {profile(u"a"_s, u"s1"_s), profile(u"m"_s),
                                profile(u"b"_s, u"s1"_s)};
        controller->profileIndexValid = false;
        controller->selectedId = u"b"_s;
        QSignalSpy subs(controller.get(), &AppController::subscriptionsChanged);
        QSignalSpy profs(controller.get(), &AppController::profilesChanged);
        controller->removeSubscription(u"s1"_s);
        QVERIFY(controller->subscriptions.isEmpty());
        QCOMPARE(controller->profiles.size(), 1);
        QCOMPARE(controller->selectedId, u"m"_s);
        QCOMPARE(subs.size(), 1);
        QCOMPARE(profs.size(), 1);
    }

    void renameSubscription_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("custom");
        QTest::newRow("white space only") << u"  \t "_s << u"old"_s << false;
        QTest::newRow("trimmed") << u"  Дом  "_s << u"Дом"_s << true;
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
        s.id = u"s1"_s;
        s.name = u"old"_s;
        controller->subscriptions = {s};
        controller->renameSubscription(u"s1"_s, name);
        QCOMPARE(controller->subscriptions.first().name, expected);
        QCOMPARE(controller->subscriptions.first().customName, custom);
    }

    void burstOfChangesGivesOneWriteAndShutdownWritesAtOnce()
    {
        ControllerEnv env;
        auto controller = env.make();
        const QString store = env.path(u"store.dat"_s);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(store), 3000);
        QFile::remove(store);
        controller->renameSubscription(u"none"_s, u"x"_s);
        controller->updateSettings({{u"language"_s, u"en"_s}});
        QTest::qWait(200);
        // 400 ms after the last change, not the first: the second change starts the wait again
        // (untouched, at most 200 ms of it would be left). Read off the timer rather than the
        // file, whose moment a loaded machine stretches.
        controller->updateSettings({{u"ipv6"_s, true}});
        QVERIFY(controller->saveTimer->isActive());
        QVERIFY2(controller->saveTimer->remainingTime() > 200,
                 qPrintable(QString::number(controller->saveTimer->remainingTime())));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(store), 2000);

        controller->updateSettings({{u"ipv6"_s, false}});
        controller->shutdown();
        QVERIFY(!controller->saveTimer->isActive());
        QVERIFY(readAll(store).contains("\"ipv6\":false"));
    }

    void logLineFormat_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("middle");
        QTest::newRow("short source padded") << u"app"_s << u"app     "_s;
        QTest::newRow("eight characters") << u"sing-box"_s << u"sing-box"_s;
        QTest::newRow("long source whole") << u"sing-box-x"_s << u"sing-box-x"_s;
    }

    void logLineFormat()
    {
        QFETCH(QString, source);
        QFETCH(QString, middle);
        ControllerEnv env;
        auto controller = env.make();
        QSignalSpy added(controller.get(), &AppController::logAdded);
        controller->appendLog(source, u"текст  с пробелами"_s);
        QCOMPARE(added.size(), 1);
        const QString line = added.first().first().toString();
        QCOMPARE(line, controller->logLines.last());
        QVERIFY2(QRegularExpression(u"^\\d\\d:\\d\\d:\\d\\d  "_s).match(line).hasMatch(),
                 qPrintable(line));
        QCOMPARE(line.mid(10), middle + u"  текст  с пробелами"_s);
    }

    void logKeepsNewest2000()
    {
        ControllerEnv env;
        auto controller = env.make();
        QSignalSpy added(controller.get(), &AppController::logAdded);
        for (int i = 0; i < 2001; ++i)
            controller->appendLog(u"app"_s, QString::number(i));
        QCOMPARE(added.size(), 2001);
        QCOMPARE(controller->logLines.size(), 2000);
        QVERIFY(controller->logLines.first().endsWith(u"  1"_s));
        QVERIFY(controller->logLines.last().endsWith(u"  2000"_s));
        controller->clearLog();
        QVERIFY(controller->logLines.isEmpty());
        QCOMPARE(added.size(), 2001);
    }

    void realityHintOncePerAttempt()
    {
        ControllerEnv env;
        auto controller = env.make();
        QSignalSpy notices(controller.get(), &AppController::notice);
        const QString failure = u"ERROR: reality verification failed: x"_s;
        controller->appendLog(u"xray"_s, failure);
        controller->appendLog(u"sing-box"_s, u"REALITY verification failed"_s);
        controller->appendLog(u"app"_s, failure);
        QCOMPARE(notices.size(), 0);
        controller->appendLog(u"sing-box"_s, failure);
        controller->appendLog(u"sing-box"_s, failure);
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().at(1).toBool(), true);
        QVERIFY(notices.first().at(0).toString().contains(u"«Авто» или «Xray»"));
        controller->realityNoticeShown = false; // what a new connection attempt does
        controller->appendLog(u"sing-box"_s, failure);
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
        controller->updateSettings(
            {{u"mixedPort"_s, controller->settings.mixedPort}, {u"tunMtu"_s, 100000}});
        QCOMPARE(changed.size(), 0);
        QVERIFY(!controller->saveTimer->isActive());
    }

    void connectionKeysReconnectOnceAfterDebounce_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QJsonObject>("patch");
        QTest::addColumn<bool>("reconnect");
        QTest::newRow("mixed port") << u"proxy"_s << QJsonObject{{u"mixedPort"_s, 3090}} << true;
        QTest::newRow("language") << u"proxy"_s << QJsonObject{{u"language"_s, u"en"_s}} << false;
        QTest::newRow("apps in proxy mode")
            << u"proxy"_s << QJsonObject{{u"apps"_s, QJsonArray{u"firefox"_s}}} << false;
        QTest::newRow("apps in TUN mode")
            << u"tun"_s << QJsonObject{{u"apps"_s, QJsonArray{u"firefox"_s}}} << true;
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
            controller->updateSettings({{u"dnsRemote"_s, u"1.1.1.1"_s}});
            QVERIFY(controller->settingsTimer->remainingTime() > 700);
            QTRY_VERIFY_WITH_TIMEOUT(controller->restartPending, 3000);
        }
    }

    // Every key of the settings table, changed while connected in either mode, restarts the
    // connection exactly as its row says.
    void everyKeyReconnectsByItsRow_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("reconnect");
        for (const SettingSpec &spec : kSettingSpecs) {
            for (const QString &mode : {ConnectionMode::Proxy, ConnectionMode::Tun}) {
                const bool reconnect =
                    spec.reconnect == SettingReconnect::Always ||
                    (spec.reconnect == SettingReconnect::InTunMode && mode == ConnectionMode::Tun);
                QTest::addRow("%s in %s", qPrintable(spec.key), qPrintable(mode))
                    << spec.key << mode << reconnect;
            }
        }
    }

    void everyKeyReconnectsByItsRow()
    {
        QFETCH(QString, key);
        QFETCH(QString, mode);
        QFETCH(bool, reconnect);
        ControllerEnv env;
        // The autostart entry goes below the configuration directory: keep it in the test's own.
        const std::optional<QByteArray> config = qEnvironmentVariableIsSet("XDG_CONFIG_HOME")
                                                     ? std::optional(qgetenv("XDG_CONFIG_HOME"))
                                                     : std::nullopt;
        const auto restore = qScopeGuard([&] {
            if (config)
                qputenv("XDG_CONFIG_HOME", *config);
            else
                qunsetenv("XDG_CONFIG_HOME");
        });
        qputenv("XDG_CONFIG_HOME", env.path(u"config"_s).toUtf8());
        auto controller = env.make();
        controller->state = Connected;
        controller->activeMode = mode;
        QSignalSpy changed(controller.get(), &AppController::settingsChanged);
        controller->updateSettings({{key, test::otherSettingValue(*settingSpec(key))}});
        QCOMPARE(changed.size(), 1);
        QCOMPARE(controller->settingsTimer->isActive(), reconnect);
    }

    void disconnectedNeverReconnects()
    {
        ControllerEnv env;
        auto controller = env.make();
        controller->updateSettings({{u"mixedPort"_s, 3090}});
        QVERIFY(!controller->settingsTimer->isActive());
    }

    void userLoginStaysTheirs()
    {
        ControllerEnv env;
        auto controller = env.make();
        const QString generated = controller->settings.proxyPass;
        controller->updateSettings({{u"proxyPass"_s, u"mine"_s}});
        QVERIFY(!controller->localAuthAuto);
        controller->updateSettings({{u"proxyPass"_s, generated}});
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
        QTest::newRow("generated, TUN")
            << true << u"tun"_s << u"zorta"_s << true << u"zorta"_s << true;
        QTest::newRow("generated, proxy")
            << true << u"proxy"_s << u"zorta"_s << true << QString() << false;
        QTest::newRow("own login, proxy")
            << false << u"proxy"_s << u"me"_s << true << u"me"_s << true;
        QTest::newRow("empty login")
            << false << u"tun"_s << QString() << true << QString() << false;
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
        controller->settings.proxyPass = user.isEmpty() ? QString() : u"secret"_s;
        controller->settings.allowLan = allowLan;
        controller->localAuthAuto = generated;
        const AppSettings effective = controller->effectiveSettings();
        QCOMPARE(effective.proxyUser, effectiveUser);
        QCOMPARE(effective.allowLan, effectiveLan);
        QCOMPARE(controller->settings.allowLan, allowLan); // the stored ones stay

        QCOMPARE(controller->appProxy().type(), QNetworkProxy::NoProxy);
        controller->connectionInfo = {{u"mixedPort"_s, 2080}};
        for (qint32 state : {Connecting, Disconnecting, Failed}) {
            controller->state = state;
            QCOMPARE(controller->appProxy().type(), QNetworkProxy::NoProxy);
        }
        controller->state = Connected;
        const QNetworkProxy proxy = controller->appProxy();
        QCOMPARE(proxy.type(), QNetworkProxy::Socks5Proxy);
        QCOMPARE(proxy.hostName(), u"127.0.0.1"_s);
        QCOMPARE(proxy.port(), quint16(2080));
        QCOMPARE(proxy.user(), effectiveUser);
    }

    void dataDirectoryIsCreated()
    {
        ControllerEnv env;
        const QString nested = env.path(u"a/b/c"_s);
        qputenv("ZORTA_DATA_DIR", nested.toUtf8());
        AppController controller;
        QCOMPARE(controller.dataDir, nested);
        QVERIFY(QFileInfo(nested).isDir());
    }
};

QTEST_GUILESS_MAIN(TestAppController)
#include "tst_appcontroller.moc"
