// ctest-label: process

// What the service does with its connections regardless of what they ask: the limits on how many
// it keeps (in all and per user), the hand-shake time-out, the input limit, and readers that do
// not read. Real clients of real users against the test build of the service.

#include "servicefixture.h"

#include "freeport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

using namespace zorta::test;

namespace {

const QJsonObject kHello{{u"cmd"_s, u"hello"_s}};

} // namespace

class TestServiceConnections : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void connectionLimits();
    void ownerAndRootGetInWhenFull();
    void handshakeTimeout();
    void linesInOneReadAndSplit();
    void inputOverLimitClosesOnlyThatConnection();
    void readerThatDoesNotReadIsClosed();

private:
    std::vector<std::unique_ptr<TestUser>> m_users;
    std::unique_ptr<ServiceProcess> m_service;
};

void TestServiceConnections::initTestCase()
{
    if (!canSwitchUsers())
        QSKIP("clients of other users need root to make them");
    // 8 users with 3 connections each fill the service's 24; a 9th finds no room.
    for (int i = 0; i < 9; ++i) {
        m_users.push_back(std::make_unique<TestUser>(u"ztsvc-conn-%1"_s.arg(i)));
        QVERIFY(m_users.back()->isValid());
    }
}

void TestServiceConnections::init()
{
    m_service = std::make_unique<ServiceProcess>();
    QVERIFY2(m_service->isValid(), qPrintable(m_service->error()));
    QVERIFY(m_service->start());
}

void TestServiceConnections::cleanup()
{
    if (m_service && m_service->process().state() != QProcess::NotRunning)
        QCOMPARE(m_service->terminate(), 0);
    m_service.reset();
}

void TestServiceConnections::connectionLimits()
{
    const QString path = m_service->socketPath();
    std::vector<std::unique_ptr<TestClient>> clients;
    const auto connect = [&](const TestUser *user) {
        clients.push_back(std::make_unique<TestClient>(path, user));
        return clients.back()->hello().has_value();
    };

    // A 4th connection of one user is closed without a word, with room left in all.
    for (int i = 0; i < 3; ++i)
        QVERIFY(connect(m_users.front().get()));
    TestClient fourth(path, m_users.front().get());
    QVERIFY(fourth.isConnected());
    fourth.send(kHello);
    QVERIFY(fourth.waitClosed());
    QCOMPARE(fourth.pending().size(), 0);

    // With 24 in all, a 25th is closed the same way.
    const TestUser *ninth = m_users.back().get();
    for (std::size_t u = 1; u + 1 < m_users.size(); ++u) {
        for (int i = 0; i < 3; ++i)
            QVERIFY(connect(m_users.at(u).get()));
    }
    TestClient late(path, ninth);
    QVERIFY(late.isConnected());
    late.send(kHello);
    QVERIFY(late.waitClosed());
    QCOMPARE(late.pending().size(), 0);
    QVERIFY(m_service->log().contains("refused: too many connections"));

    // Once one of them has gone, a new one is served.
    clients.erase(clients.begin());
    QVERIFY(QTest::qWaitFor(
        [&] {
            TestClient later(path, ninth);
            return later.hello(2000).has_value();
        },
        20000));
    for (const auto &client : clients)
        QVERIFY(client->hello());
}

void TestServiceConnections::ownerAndRootGetInWhenFull()
{
    // The owner's desktop program holds one connection; eight other users take the remaining 23
    // slots with connections that said hello and stay.
    const QString path = m_service->socketPath();
    const TestUser *owner = m_users.back().get();
    TestClient desktop(path, owner);
    const int port = freeLocalPort();
    const QJsonObject tag{{u"profileId"_s, u"p1"_s}};
    QVERIFY(desktop.send(
        QJsonObject{{u"cmd"_s, u"start"_s},
                    {u"processes"_s, QJsonArray{QJsonObject{{u"core"_s, u"sing-box"_s},
                                                            {u"config"_s, singBoxConfig(port)},
                                                            {u"readyPort"_s, port}}}},
                    {u"tag"_s, tag}}));
    QVERIFY(desktop.take(u"started"_s));
    std::vector<std::unique_ptr<TestClient>> others;
    for (std::size_t u = 0; u + 1 < m_users.size(); ++u) {
        for (int i = 0; i < (u == 0 ? 2 : 3); ++i) {
            others.push_back(std::make_unique<TestClient>(path, m_users.at(u).get()));
            QVERIFY(others.back()->hello());
        }
    }
    // Full: another user's connection is closed at once, though it is within its own limit.
    TestClient refused(path, m_users.front().get());
    QVERIFY(refused.isConnected());
    refused.send(kHello);
    QVERIFY(refused.waitClosed());

    // The owner gets in all the same, up to its own limit of 3, and finds its connection.
    TestClient second(path, owner);
    const auto hello = second.hello();
    QVERIFY2(hello, m_service->log().constData());
    QCOMPARE(hello->value(u"ready"_s), QJsonValue(true));
    QCOMPARE(hello->value(u"tag"_s).toObject(), tag);
    TestClient third(path, owner);
    QVERIFY(third.hello());
    TestClient fourth(path, owner);
    QVERIFY(fourth.isConnected());
    fourth.send(kHello);
    QVERIFY(fourth.waitClosed());
    QCOMPARE(fourth.pending().size(), 0);

    // So does root.
    TestClient root(path);
    const auto rootHello = root.hello();
    QVERIFY(rootHello);
    QCOMPARE(rootHello->value(u"busy"_s), QJsonValue(true));

    // The owner's new connection stops what its old one started.
    QVERIFY(second.send(QJsonObject{{u"cmd"_s, u"stop"_s}}));
    QVERIFY(second.take(u"stopped"_s));
    QVERIFY(desktop.take(u"stopped"_s));
    QTRY_VERIFY_WITH_TIMEOUT(m_service->cores().runningPids().isEmpty(), 15000);
}

void TestServiceConnections::handshakeTimeout()
{
    const QString path = m_service->socketPath();
    TestClient silent(path, m_users.at(0).get());
    TestClient unknownOnly(path, m_users.at(1).get());
    TestClient emptyObject(path, m_users.at(2).get());
    TestClient greeted(path, m_users.at(3).get());
    // A long line is read away from the event loop; one without a command counts for nothing.
    TestClient longUnknown(path, m_users.at(4).get());
    QVERIFY(silent.isConnected());
    QVERIFY(unknownOnly.sendRaw("{\"cmd\":\"bye\"}\nnot json\n[1]\n"));
    QVERIFY(emptyObject.sendRaw("{}\n"));
    QVERIFY(longUnknown.sendRaw("{\"cmd\":\"bye\"}" + QByteArray(1024 * 1024, ' ') + '\n'));
    QVERIFY(greeted.hello());

    for (TestClient *client : {&silent, &unknownOnly, &emptyObject, &longUnknown}) {
        QVERIFY(client->waitClosed(20000));
        QCOMPARE(client->pending().size(), 0); // nothing was ever answered
    }
    // The one that said hello in time stays for as long as it likes.
    QVERIFY(!greeted.isClosed());
    QVERIFY(greeted.hello());
}

void TestServiceConnections::linesInOneReadAndSplit()
{
    TestClient client(m_service->socketPath(), m_users.at(0).get());
    // Two commands in one write are answered in order; one split over writes when its line ends.
    QVERIFY(client.sendRaw("{\"cmd\":\"hello\"}\n{\"cmd\":\"stop\"}\n{\"cmd\":"));
    const auto first = client.take(QString());
    const auto second = client.take(QString());
    QVERIFY(first && second);
    QCOMPARE(first->value(u"event"_s).toString(), u"hello"_s);
    QCOMPARE(second->value(u"event"_s).toString(), u"stopped"_s);
    QVERIFY(client.sendRaw("\"hel"));
    QVERIFY(client.sendRaw("lo\"}\n"));
    QVERIFY(client.take(u"hello"_s));

    // A long line, read away from the event loop, is still answered before the lines after it.
    QVERIFY(client.sendRaw("{\"cmd\":\"stop\"}" + QByteArray(1024 * 1024, ' ') +
                           "\n{\"cmd\":\"hello\"}\n"));
    const auto third = client.take(QString());
    const auto fourth = client.take(QString());
    QVERIFY(third && fourth);
    QCOMPARE(third->value(u"event"_s).toString(), u"stopped"_s);
    QCOMPARE(fourth->value(u"event"_s).toString(), u"hello"_s);
}

void TestServiceConnections::inputOverLimitClosesOnlyThatConnection()
{
    const QString path = m_service->socketPath();
    TestClient owner(path, m_users.at(0).get());
    const int port = freeLocalPort();
    QVERIFY(owner.send(
        QJsonObject{{u"cmd"_s, u"start"_s},
                    {u"processes"_s, QJsonArray{QJsonObject{{u"core"_s, u"sing-box"_s},
                                                            {u"config"_s, singBoxConfig(port)},
                                                            {u"readyPort"_s, port}}}}}));
    QVERIFY(owner.take(u"started"_s));

    // Exactly 8 MiB with its line feed is one (useless) line; the connection stays.
    TestClient exact(path, m_users.at(0).get());
    QVERIFY(exact.hello());
    // (The line is a hello with trailing white space, so its answer shows it was read.)
    QVERIFY(exact.sendRaw("{\"cmd\":\"hello\"}" + QByteArray(8 * 1024 * 1024 - 16, ' ') + '\n'));
    QVERIFY2(exact.take(u"hello"_s, 30000), m_service->log().constData());

    // One byte more without a line feed: closed, even though a complete line came first.
    TestClient flood(path, m_users.at(1).get());
    QVERIFY(flood.hello());
    flood.sendRaw("{\"cmd\":\"hello\"}" + QByteArray(8 * 1024 * 1024 + 1 - 16, ' ') + '\n');
    QVERIFY(flood.waitClosed(30000));
    QVERIFY(!flood.take(u"hello"_s, 0));

    // Everyone else is served as before, and the connection runs on.
    QVERIFY(exact.hello());
    const auto hello = owner.hello();
    QVERIFY(hello);
    QCOMPARE(hello->value(u"ready"_s), QJsonValue(true));
    QCOMPARE(m_service->cores().runningPids().size(), 1);
}

void TestServiceConnections::readerThatDoesNotReadIsClosed()
{
    // A client that asks and asks but never reads: once more than 1 MiB of answers waits for it,
    // the service gives up on it and serves the others.
    const QString path = m_service->socketPath();
    TestClient other(path, m_users.at(1).get());
    QVERIFY(other.hello());
    TestClient stalled(path, m_users.at(0).get(), TestClient::DoNotRead);
    const int asked = 30000; // about 3 MiB of answers
    QByteArray hellos;
    for (int i = 0; i < asked; ++i)
        hellos += "{\"cmd\":\"hello\"}\n";
    QVERIFY(stalled.isConnected());
    // The service may give up before all of it is sent (whenever it answers faster than this
    // process writes); the rest then cannot be written, which is no fault here.
    stalled.sendRaw(hellos);
    QTRY_VERIFY_WITH_TIMEOUT(m_service->log().contains("does not read"), 30000);

    // (It may have found out already, writing to the closed connection.)
    stalled.startReading();
    QVERIFY(stalled.waitClosed(30000));
    QVERIFY(other.hello());
}

QTEST_GUILESS_MAIN(TestServiceConnections)
#include "tst_serviceconnections.moc"
