// ctest-label: process

// Who may start, stop and take over the service's one connection, and who hears of it: the test
// build of the service as a child process, clients of root and of two test users, the login
// markers switched on and off by the test.

#include "servicefixture.h"

#include "freeport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta::test;

namespace {

// These texts are compared word for word with the service's "error" field, so a changed wording on
// either side fails the tests. kBusy answers a refused start, kForeign a refused stop, and
// kNoSession a start by a user who doesn't count as logged in.
const QString kBusy = u"Служба занята: подключение держит другой пользователь этого компьютера"_s;
const QString kForeign = u"Подключением управляет другой пользователь"_s;
const QString kNoSession =
    u"Подключение можно начать только из сеанса пользователя, вошедшего в систему"_s;
const QString kBadRequest = u"Некорректный запрос запуска"_s;
const QString kUnknownCore = u"Неизвестное ядро"_s;

// Builds one entry of a start command's "processes" array. The role is "main" even for the second
// entry of a two-process request.
QJsonObject process(const QString &core, const QJsonObject &config, int readyPort)
{
    return QJsonObject{{u"core"_s, core},
                       {u"role"_s, u"main"_s},
                       {u"config"_s, config},
                       {u"readyPort"_s, readyPort}};
}

// Both parameters are plain JSON values rather than an array and an object, so a data row can put
// the wrong type in either place, as "processes an object" does.
QJsonObject startCommand(const QJsonValue &processes, const QJsonValue &tag)
{
    return QJsonObject{{u"cmd"_s, u"start"_s}, {u"processes"_s, processes}, {u"tag"_s, tag}};
}

// A valid start of one sing-box on a free port, tagged with `who`.
QJsonObject validStart(const QString &who, int *portOut = nullptr)
{
    // The same port goes into the configuration and into readyPort. The "secret" in the tag is
    // there to be searched for in the service's log later, while "who" tells one run's tag from
    // another's.
    const int port = freeLocalPort();
    if (portOut)
        *portOut = port;
    return startCommand(QJsonArray{process(u"sing-box"_s, singBoxConfig(port), port)},
                        QJsonObject{{u"who"_s, who}, {u"secret"_s, u"tag-secret-value"_s}});
}

const QJsonObject kStop{{u"cmd"_s, u"stop"_s}};

QString errorOf(const std::optional<QJsonObject> &event)
{
    return event ? event->value(u"error"_s).toString() : u"<none>"_s;
}

// Keeps the order of arrival. Comparing the result with an empty list is how the tests say that a
// client heard nothing.
QStringList eventNames(const QList<QJsonObject> &events)
{
    QStringList names;
    for (const QJsonObject &event : events)
        names.append(event.value(u"event"_s).toString());
    return names;
}

} // namespace

// Each test function gets a fresh service from init() and starts it itself, while the two users
// last for the whole run. To show that a client heard nothing, tests usually make a hello round
// trip before looking at pending(): an event sent earlier on that connection would have arrived
// ahead of the answer. Without that round trip, an empty list could just mean the event was still
// on its way.
class TestServiceRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void helloBeforeAndAfterVersionProbe();
    void startRefusals_data();
    void startRefusals();
    void relaysReachTheOwnerOnly();
    void ownerReconnectsAndAdopts();
    void failureReachesOwnerAndClearsOwnership();
    void stopAndTakeover_data();
    void stopAndTakeover();
    void takeoverStart();
    void rootIsNeverTakenOver();
    void noLoginSession();
    void logNamesUsersWithoutSecrets();

private:
    // Made once in initTestCase() and shared by all tests. init() needs both for their uids, and
    // TestClient takes one to act as that user; a client made without one acts as root.
    std::unique_ptr<TestUser> m_alice;
    std::unique_ptr<TestUser> m_bob;
    // Replaced by init() before each test function and each data row, so start records, control
    // settings and login markers are set up anew for each.
    std::unique_ptr<ServiceProcess> m_service;
};

// Skipping here skips the whole class, so no later function has to deal with missing users.
void TestServiceRules::initTestCase()
{
    if (!canSwitchUsers())
        QSKIP("clients of other users need root to make them");
    m_alice = std::make_unique<TestUser>(u"ztsvc-rules-a"_s);
    m_bob = std::make_unique<TestUser>(u"ztsvc-rules-b"_s);
    QVERIFY(m_alice->isValid() && m_bob->isValid());
}

// Prepares the service but doesn't start it. Tests that need special core behaviour call
// setControl() first and then start(), so the cores show it from the service's first probe on.
void TestServiceRules::init()
{
    m_service = std::make_unique<ServiceProcess>();
    QVERIFY2(m_service->isValid(), qPrintable(m_service->error()));
    // By default systemd "runs" and both users are logged in.
    QVERIFY(m_service->setSystemd(true));
    QVERIFY(m_service->setLoggedIn(m_alice->uid(), true));
    QVERIFY(m_service->setLoggedIn(m_bob->uid(), true));
}

// Runs after failed tests too. A service still running must end with exit code 0 when told to
// terminate, so a test that passed its own checks can still fail here on a bad shutdown.
void TestServiceRules::cleanup()
{
    if (m_service && m_service->process().state() != QProcess::NotRunning)
        QCOMPARE(m_service->terminate(), 0);
    m_service.reset();
}

void TestServiceRules::helloBeforeAndAfterVersionProbe()
{
    // A slow "version" answer keeps the probe busy; an altered xray fails its digest check.
    QVERIFY(m_service->cores().setControl(u"version-delay-ms = 4000\n"_s));
    QFile xray(m_service->cores().corePath(u"xray"_s));
    QVERIFY(xray.open(QIODevice::Append));
    xray.write("x");
    xray.close();
    QVERIFY(m_service->start());

    TestClient client(m_service->socketPath(), m_alice.get());
    const auto first = client.hello();
    QVERIFY(first);
    QCOMPARE(first->value(u"version"_s).toString(), u"0.5.8"_s);
    // With the answer to "version" held back for 4 seconds, this first hello comes before the
    // probe's result and must report an empty object instead of waiting for it.
    QCOMPARE(first->value(u"cores"_s).toObject(), QJsonObject());
    // An absent flag reads as an undefined value, which isn't equal to false, so the flags must be
    // present as well as false.
    for (const char *flag : {"running", "ready", "busy"})
        QCOMPARE(first->value(QLatin1String(flag)), QJsonValue(false));
    QVERIFY(!first->contains(u"tag"_s));

    // The same connection asks again until the probe has reported.
    QJsonObject cores;
    // A hello that fails counts as "not yet" and is tried again. The 30 seconds leave ample room
    // for the 4-second delay set above.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const auto hello = client.hello();
            cores = hello ? hello->value(u"cores"_s).toObject() : QJsonObject();
            return !cores.isEmpty();
        },
        30000));
    // The whole object is compared, so xray must be missing altogether: a core that fails its
    // digest check isn't reported, even without a version.
    QCOMPARE(cores, (QJsonObject{{u"sing-box"_s, u"1.12.4"_s}}));
}

// Each row is one raw request line and the error it must bring. An empty error means that any text
// will do, as long as there is one.
void TestServiceRules::startRefusals_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("error");

    const int port = freeLocalPort();
    // Valid on its own, so in the rows that use it the refusal must come from what is wrong around
    // it: the container, the count, the tag or the second entry.
    const QJsonObject good = process(u"sing-box"_s, singBoxConfig(port), port);
    const QJsonObject refusedConfig = process(u"sing-box"_s, singBoxConfig(80), 80); // below 1024
    const auto line = [](const QJsonObject &object) {
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    };
    // {"a":"..."} is 8 bytes around the text.
    const QJsonObject bigTag{{u"a"_s, QString(4097 - 8, QLatin1Char('x'))}};

    QTest::addRow("no processes") << line(startCommand(QJsonArray{}, QJsonObject())) << kBadRequest;
    // Written by hand because startCommand() puts a "processes" key into each command it builds.
    QTest::addRow("processes missing") << QByteArray(R"({"cmd":"start","tag":{}})") << kBadRequest;
    QTest::addRow("processes an object") << line(startCommand(good, QJsonObject())) << kBadRequest;
    QTest::addRow("three processes")
        << line(startCommand(QJsonArray{good, good, good}, QJsonObject())) << kBadRequest;
    // The tag holds 4097 - 8 = 4089 letters, which with the 8 bytes around them makes 4097 bytes
    // of compact JSON.
    QTest::addRow("4097-byte tag") << line(startCommand(QJsonArray{good}, bigTag)) << kBadRequest;
    QTest::addRow("unknown core")
        << line(startCommand(QJsonArray{process(u"v2ray"_s, QJsonObject(), 0)}, QJsonObject()))
        << kUnknownCore;
    // Core names are case-sensitive: "Xray" is unknown although "xray" is a core. The valid first
    // entry also shows that the second one is checked before anything starts.
    QTest::addRow("second core Xray")
        << line(startCommand(QJsonArray{good, process(u"Xray"_s, QJsonObject(), 0)}, QJsonObject()))
        << kUnknownCore;
    // An entry without a "core" key is answered as an unknown core, not as a bad request.
    QTest::addRow("core missing") << line(startCommand(QJsonArray{QJsonObject{}}, QJsonObject()))
                                  << kUnknownCore;
    // The sanitizer's own text: only its presence matters here.
    QTest::addRow("sanitizer refuses")
        << line(startCommand(QJsonArray{refusedConfig}, QJsonObject())) << QString();
    // The first entry could run, but the request is refused as a whole: startRefusals() checks
    // that no further core was started.
    QTest::addRow("sanitizer refuses the second")
        << line(startCommand(QJsonArray{good, refusedConfig}, QJsonObject())) << QString();
}

void TestServiceRules::startRefusals()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, error);
    QVERIFY(m_service->start());

    // Alice runs a connection and asks again herself, so only the request's validity decides.
    TestClient alice(m_service->socketPath(), m_alice.get());
    QVERIFY(alice.send(validStart(u"alice"_s)));
    QVERIFY(alice.take(u"started"_s));
    // Drops what the first start left behind, so the final look at pending() sees only what the
    // refused request caused.
    alice.clear();

    // Sent as raw bytes, since a row may hold a line built by hand; the newline ends the command.
    QVERIFY(alice.sendRaw(line + '\n'));
    const auto failed = alice.take(u"failed"_s);
    QVERIFY(failed);
    if (error.isEmpty())
        QVERIFY(!errorOf(failed).isEmpty());
    else
        QCOMPARE(errorOf(failed), error);

    // Nothing else started, and the running connection goes on with its tag.
    QCOMPARE(m_service->cores().records(u"start"_s).size(), 1);
    QVERIFY(m_service->cores().records(u"signal"_s).isEmpty());
    const auto hello = alice.hello();
    QVERIFY(hello);
    QCOMPARE(hello->value(u"ready"_s), QJsonValue(true));
    QCOMPARE(hello->value(u"tag"_s).toObject().value(u"who"_s), QJsonValue(u"alice"_s));
    QVERIFY(alice.pending().isEmpty());
}

void TestServiceRules::relaysReachTheOwnerOnly()
{
    QVERIFY(m_service->cores().setControl(u"output = core says hello\n"_s));
    QVERIFY(m_service->start());

    TestClient alice1(m_service->socketPath(), m_alice.get());
    TestClient alice2(m_service->socketPath(), m_alice.get());
    TestClient bob(m_service->socketPath(), m_bob.get());
    TestClient root(m_service->socketPath());
    // Each client gets an answer before the start, so the service knows all four connections.
    // Otherwise Bob's and root's silence could just mean that they connected too late.
    for (TestClient *client : {&alice1, &alice2, &bob, &root})
        QVERIFY(client->hello());

    QVERIFY(alice1.send(validStart(u"alice"_s)));
    for (TestClient *client : {&alice1, &alice2}) {
        // The owner's log also carries lines from other sources, such as the service's own "app"
        // lines, so the wanted one is picked by its text.
        const auto log = client->take(u"log"_s, 15000, [](const QJsonObject &event) {
            return event.value(u"text"_s).toString() == QLatin1String("core says hello");
        });
        QVERIFY(log);
        QCOMPARE(log->value(u"source"_s).toString(), u"sing-box"_s);
        QVERIFY(client->take(u"started"_s));
    }

    // Bob and root hear nothing; their hello says someone else is busy, without the tag.
    for (TestClient *client : {&bob, &root}) {
        const auto hello = client->hello();
        QVERIFY(hello);
        QCOMPARE(hello->value(u"busy"_s), QJsonValue(true));
        // To an outsider "running" stays false while "busy" is true: the flag speaks of the
        // asker's own connection. Root gets no fuller view than Bob.
        QCOMPARE(hello->value(u"running"_s), QJsonValue(false));
        QVERIFY(!hello->contains(u"tag"_s));
        QCOMPARE(eventNames(client->pending()), QStringList());
    }

    // The owner's stop reaches both of the owner's connections.
    alice1.clear();
    alice2.clear();
    // Sent by the connection that didn't start the run: ownership belongs to the user, not to one
    // connection.
    QVERIFY(alice2.send(kStop));
    QVERIFY(alice1.take(u"stopped"_s));
    QVERIFY(alice2.take(u"stopped"_s));
    QVERIFY(bob.hello());
    QCOMPARE(eventNames(bob.pending()), QStringList());
    const auto after = alice1.hello();
    QVERIFY(after);
    QCOMPARE(after->value(u"running"_s), QJsonValue(false));
    QVERIFY(!after->contains(u"tag"_s));

    // A stop while nothing runs is answered to the asker alone.
    QVERIFY(bob.send(kStop));
    QVERIFY(bob.take(u"stopped"_s));
    QVERIFY(alice1.hello());
    QCOMPARE(eventNames(alice1.pending()), QStringList());
}

void TestServiceRules::ownerReconnectsAndAdopts()
{
    QVERIFY(m_service->start());
    {
        // The inner scope closes Alice's connection at its end, while her run goes on without a
        // client.
        TestClient alice(m_service->socketPath(), m_alice.get());
        QVERIFY(alice.send(validStart(u"alice"_s)));
        QVERIFY(alice.take(u"started"_s));
    }
    // The connection went; the cores did not.
    QCOMPARE(m_service->cores().runningPids().size(), 1);
    TestClient again(m_service->socketPath(), m_alice.get());
    const auto hello = again.hello();
    QVERIFY(hello);
    QCOMPARE(hello->value(u"running"_s), QJsonValue(true));
    QCOMPARE(hello->value(u"ready"_s), QJsonValue(true));
    QCOMPARE(hello->value(u"busy"_s), QJsonValue(false));
    // The owner gets the tag back complete, including the part that must stay out of the log.
    QCOMPARE(hello->value(u"tag"_s).toObject(),
             (QJsonObject{{u"who"_s, u"alice"_s}, {u"secret"_s, u"tag-secret-value"_s}}));

    // The owner starts again: the old run is replaced without a "stopped".
    QVERIFY(again.send(validStart(u"alice again"_s)));
    QVERIFY(again.take(u"started"_s));
    QVERIFY(!eventNames(again.pending()).contains(u"stopped"_s));
    // Two starts on record but one live process: the old core was gone by the time the second
    // "started" arrived.
    QCOMPARE(m_service->cores().records(u"start"_s).size(), 2);
    QCOMPARE(m_service->cores().runningPids().size(), 1);
}

void TestServiceRules::failureReachesOwnerAndClearsOwnership()
{
    // Makes the core print a line and then fail to start, so the test can look for that line in
    // the error the owner receives.
    QVERIFY(m_service->cores().setControl(u"output = FATAL something broke\nfail-start = 3\n"_s));
    QVERIFY(m_service->start());
    TestClient alice(m_service->socketPath(), m_alice.get());
    TestClient bob(m_service->socketPath(), m_bob.get());
    QVERIFY(bob.hello());
    QVERIFY(alice.send(validStart(u"alice"_s)));
    const auto failed = alice.take(u"failed"_s);
    QVERIFY(failed);
    QVERIFY2(errorOf(failed).contains(u"something broke"_s), qPrintable(errorOf(failed)));
    // The runner's own line with the same text came first.
    QVERIFY(alice.take(u"log"_s, 1000, [&](const QJsonObject &event) {
        return event.value(u"source"_s).toString() == QLatin1String("app") &&
               event.value(u"text"_s).toString() == errorOf(failed);
    }));

    // No owner any more: Bob may start, and heard nothing of Alice's failure.
    QCOMPARE(eventNames(bob.pending()), QStringList());
    // Takes the failing behaviour away while the service is running; otherwise Bob's core would
    // fail as Alice's did.
    QVERIFY(m_service->cores().setControl(QString()));
    QVERIFY(bob.send(validStart(u"bob"_s)));
    QVERIFY(bob.take(u"started"_s));
}

// Bob may stop Alice's run only if systemd runs, she is logged out and he is logged in. Without
// systemd the markers don't count and both are taken as logged in, so the last row ends like the
// first although both markers are off.
void TestServiceRules::stopAndTakeover_data()
{
    QTest::addColumn<bool>("systemd");
    QTest::addColumn<bool>("aliceLoggedIn");
    QTest::addColumn<bool>("bobLoggedIn");
    QTest::addColumn<bool>("bobMayStop");

    QTest::addRow("both logged in") << true << true << true << false;
    QTest::addRow("owner logged out") << true << false << true << true;
    QTest::addRow("both logged out") << true << false << false << false;
    QTest::addRow("no systemd: everyone logged in") << false << false << false << false;
}

void TestServiceRules::stopAndTakeover()
{
    QFETCH(bool, systemd);
    QFETCH(bool, aliceLoggedIn);
    QFETCH(bool, bobLoggedIn);
    QFETCH(bool, bobMayStop);
    QVERIFY(m_service->start());

    TestClient alice1(m_service->socketPath(), m_alice.get());
    TestClient alice2(m_service->socketPath(), m_alice.get());
    TestClient bob(m_service->socketPath(), m_bob.get());
    QVERIFY(alice2.hello());
    QVERIFY(alice1.send(validStart(u"alice"_s)));
    QVERIFY(alice1.take(u"started"_s));
    QVERIFY(alice2.take(u"started"_s));
    alice1.clear();
    alice2.clear();

    // Changed only after the run has started, so the service must look at the logins when the
    // request comes, not when the client connected or the run began.
    QVERIFY(m_service->setSystemd(systemd));
    QVERIFY(m_service->setLoggedIn(m_alice->uid(), aliceLoggedIn));
    QVERIFY(m_service->setLoggedIn(m_bob->uid(), bobLoggedIn));

    QVERIFY(bob.send(kStop));
    if (bobMayStop) {
        // The owner's two connections and the outsider who asked are each told of the stop.
        QVERIFY(alice1.take(u"stopped"_s));
        QVERIFY(alice2.take(u"stopped"_s));
        QVERIFY(bob.take(u"stopped"_s));
        // Exactly one "stopped" each.
        QVERIFY(bob.hello());
        QVERIFY(alice1.hello());
        QCOMPARE(eventNames(bob.pending()), QStringList());
        QCOMPARE(eventNames(alice1.pending()), QStringList());
        QVERIFY(m_service->cores().runningPids().isEmpty());
    } else {
        QCOMPARE(errorOf(bob.take(u"failed"_s)), kForeign);
        QVERIFY(alice1.hello());
        QCOMPARE(eventNames(alice1.pending()), QStringList());
        QCOMPARE(m_service->cores().runningPids().size(), 1);

        // Bob's start: refused for being busy (or for having no session).
        QVERIFY(bob.send(validStart(u"bob"_s)));
        // The session is checked before the busy state. With both logged out, !true || false is
        // false, so Bob gets kNoSession although the service is also busy. Without systemd the
        // condition is true and he gets kBusy.
        const QString expected = !systemd || bobLoggedIn ? kBusy : kNoSession;
        QCOMPARE(errorOf(bob.take(u"failed"_s)), expected);
        const auto hello = bob.hello();
        QVERIFY(hello);
        QCOMPARE(hello->value(u"busy"_s), QJsonValue(true));
        QCOMPARE(m_service->cores().records(u"start"_s).size(), 1);
    }
}

void TestServiceRules::takeoverStart()
{
    QVERIFY(m_service->start());
    TestClient alice(m_service->socketPath(), m_alice.get());
    TestClient bob(m_service->socketPath(), m_bob.get());
    QVERIFY(alice.send(validStart(u"alice"_s)));
    QVERIFY(alice.take(u"started"_s));
    alice.clear();

    // Only Alice's marker goes; her client stays connected. An open connection doesn't protect a
    // run once its owner has no session.
    QVERIFY(m_service->setLoggedIn(m_alice->uid(), false));
    QVERIFY(bob.send(validStart(u"bob"_s)));
    QVERIFY(bob.take(u"started"_s));
    const auto hello = bob.hello();
    QVERIFY(hello);
    QCOMPARE(hello->value(u"tag"_s).toObject().value(u"who"_s), QJsonValue(u"bob"_s));

    // The former owner heard nothing and is now the outsider.
    const auto aliceHello = alice.hello();
    QVERIFY(aliceHello);
    QCOMPARE(aliceHello->value(u"busy"_s), QJsonValue(true));
    // Unlike a stop by another user, which the owner hears as "stopped", a takeover by start sends
    // her nothing; she learns of it from "busy" in her next hello.
    QCOMPARE(eventNames(alice.pending()), QStringList());
    QCOMPARE(m_service->cores().records(u"start"_s).size(), 2);
    QCOMPARE(m_service->cores().runningPids().size(), 1);

    // Back in her session, Alice cannot stop Bob's connection.
    QVERIFY(m_service->setLoggedIn(m_alice->uid(), true));
    QVERIFY(alice.send(kStop));
    QCOMPARE(errorOf(alice.take(u"failed"_s)), kForeign);
}

void TestServiceRules::rootIsNeverTakenOver()
{
    QVERIFY(m_service->start());
    TestClient root(m_service->socketPath());
    TestClient alice(m_service->socketPath(), m_alice.get());
    // No login marker was set for root, yet its start is accepted: the session rule doesn't hold
    // root back.
    QVERIFY(root.send(validStart(u"root"_s)));
    QVERIFY(root.take(u"started"_s));

    // Alice is logged in and root has no marker, which between two ordinary users would allow a
    // takeover. Root's run is refused to her all the same, for start and stop alike.
    QVERIFY(alice.send(validStart(u"alice"_s)));
    QCOMPARE(errorOf(alice.take(u"failed"_s)), kBusy);
    QVERIFY(alice.send(kStop));
    QCOMPARE(errorOf(alice.take(u"failed"_s)), kForeign);

    // Root, in turn, takes over from a user without a session.
    QVERIFY(root.send(kStop));
    QVERIFY(root.take(u"stopped"_s));
    QVERIFY(alice.send(validStart(u"alice"_s)));
    QVERIFY(alice.take(u"started"_s));
    // Takes away Alice's session while her run is up, which is what lets root's start replace it.
    QVERIFY(m_service->setLoggedIn(m_alice->uid(), false));
    QVERIFY(root.send(validStart(u"root again"_s)));
    QVERIFY(root.take(u"started"_s));
    QCOMPARE(root.hello()->value(u"tag"_s).toObject().value(u"who"_s), QJsonValue(u"root again"_s));
}

void TestServiceRules::noLoginSession()
{
    QVERIFY(m_service->start());
    QVERIFY(m_service->setLoggedIn(m_bob->uid(), false));
    TestClient bob(m_service->socketPath(), m_bob.get());
    QVERIFY(bob.send(validStart(u"bob"_s)));
    QCOMPARE(errorOf(bob.take(u"failed"_s)), kNoSession);
    // The refusal comes before any core is launched, not after a start that is then undone.
    QVERIFY(m_service->cores().records(u"start"_s).isEmpty());
    // Without systemd the same user counts as logged in.
    QVERIFY(m_service->setSystemd(false));
    QVERIFY(bob.send(validStart(u"bob"_s)));
    QVERIFY(bob.take(u"started"_s));
}

void TestServiceRules::logNamesUsersWithoutSecrets()
{
    // The log names users by uid and never carries a configuration or a tag.
    QVERIFY(m_service->start());
    TestClient alice(m_service->socketPath(), m_alice.get());
    QVERIFY(alice.send(validStart(u"alice"_s)));
    QVERIFY(alice.take(u"started"_s));
    QVERIFY(alice.send(kStop));
    QVERIFY(alice.take(u"stopped"_s));
    const QByteArray log = m_service->log();
    const QByteArray name = "uid:" + QByteArray::number(m_alice->uid());
    // Users appear as "uid:" and the number. The count of 1 in the next check comes from
    // validStart(), which asks for a single process.
    QVERIFY2(log.contains(QByteArray(name + " accepted")), log.constData());
    QVERIFY2(log.contains(QByteArray("starting 1 core process(es) for " + name)), log.constData());
    // The first text comes from the tag, the second is a key of sing-box's configuration. Finding
    // either would mean that part of the request had reached the log.
    QVERIFY2(!log.contains("tag-secret-value"), log.constData());
    QVERIFY2(!log.contains("listen_port"), log.constData());
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file has to be included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestServiceRules)
#include "tst_servicerules.moc"
