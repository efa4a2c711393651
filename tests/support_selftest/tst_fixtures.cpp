// ctest-label: process

// The test fixtures other tests stand on: the local HTTP(S) server, the test CA, the fake
// system commands and the private D-Bus bus with its login-manager stand-in.
#include "fakecommands.h"
#include "httptestserver.h"
#include "privatebus.h"
#include "testca.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using zorta::test::FakeCommands;
using zorta::test::FakeLogind;
using zorta::test::HttpTestResponse;
using zorta::test::HttpTestServer;
using zorta::test::PrivateBus;
using zorta::test::TestCa;

namespace {

QNetworkReply *fetch(QNetworkAccessManager &nam, const QUrl &url, int timeoutMs = 5000,
                     const QByteArray &method = "GET")
{
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    request.setRawHeader("X-Test", "yes");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = nam.sendCustomRequest(request, method);
    (void)QTest::qWaitFor([reply] { return reply->isFinished(); }, timeoutMs + 2000);
    return reply;
}

} // namespace

// Collects the login manager's sleep signals.
class SleepReceiver : public QObject
{
    Q_OBJECT
public:
    QList<bool> seen;

public Q_SLOTS:
    void onSleep(bool start) { seen.append(start); }
};

class TestFixtures : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void httpServer_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QNetworkReply::NetworkError>("error");

        QTest::addRow("body and header")
            << QByteArray("/sub") << 200 << QByteArray("line1\nline2") << QNetworkReply::NoError;
        QTest::addRow("redirect followed")
            << QByteArray("/old") << 200 << QByteArray("line1\nline2") << QNetworkReply::NoError;
        QTest::addRow("unknown path") << QByteArray("/nothing") << 404 << QByteArray("not found\n")
                                      << QNetworkReply::ContentNotFoundError;
        QTest::addRow("never answers")
            << QByteArray("/hang") << 0 << QByteArray() << QNetworkReply::OperationCanceledError;
    }

    void httpServer()
    {
        QFETCH(QByteArray, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QNetworkReply::NetworkError, error);
        HttpTestServer server;
        QVERIFY(server.start());
        server.setResponse("/sub",
                           {200, {{"Subscription-Userinfo", "upload=1"}}, "line1\nline2", 0});
        server.setResponse("/old", HttpTestResponse::redirect("/sub"));
        server.setResponse("/hang", {200, {}, {}, -1});

        QNetworkAccessManager nam;
        nam.setProxy(QNetworkProxy::NoProxy);
        std::unique_ptr<QNetworkReply> reply(
            fetch(nam, server.url(QString::fromLatin1(path)), 500));
        QCOMPARE(reply->error(), error);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
        if (status != 0)
            QCOMPARE(reply->readAll(), body);
        if (status == 200)
            QCOMPARE(reply->rawHeader("Subscription-Userinfo"), "upload=1");
        const auto requests = server.requests();
        QVERIFY(!requests.isEmpty());
        QCOMPARE(requests.constFirst().path, path);
        QCOMPARE(requests.constFirst().header("x-test"), "yes");
    }

    void httpsServerWithTestCa()
    {
        TestCa ca;
        QVERIFY2(ca.create({u"updates.test"_s}), qPrintable(ca.error()));
        HttpTestServer server;
        QVERIFY(server.start(ca.serverConfiguration()));
        server.setResponse("/manifest", {200, {}, "{}", 0});
        QNetworkAccessManager nam;
        nam.setProxy(QNetworkProxy::NoProxy);
        {
            // Not trusted yet.
            std::unique_ptr<QNetworkReply> reply(fetch(nam, server.url(u"/manifest"_s)));
            QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
        }
        ca.trustInProcess();
        QNetworkAccessManager trusting;
        trusting.setProxy(QNetworkProxy::NoProxy);
        std::unique_ptr<QNetworkReply> reply(
            fetch(trusting, server.url(u"/manifest"_s, u"localhost"_s)));
        ca.untrustInProcess();
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), "{}");
        QVERIFY(server.requests().constLast().tls);
    }

    void fakeCommands()
    {
        FakeCommands fake;
        QVERIFY(fake.isValid());
        QVERIFY(fake.add(u"systemctl"_s, 3, "inactive\n"));
        QVERIFY(fake.add(u"pkexec"_s, 0, {}, true));

        // QProcess looks programs up on this process's PATH, as the code under test will.
        fake.prependToPath();
        QProcess p;
        p.start(u"systemctl"_s, {u"is-active"_s, u"zorta vpn"_s, u"two\nlines"_s, QString()});
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitCode(), 3);
        QCOMPARE(p.readAllStandardOutput(), "inactive\n");

        QVERIFY(fake.setExitCode(u"systemctl"_s, 0));
        p.start(u"pkexec"_s, {u"systemctl"_s, u"start"_s, u"zorta-vpn-service"_s});
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitCode(), 0);

        QCOMPARE(fake.calls(u"systemctl"_s),
                 (QList<QStringList>{{u"is-active"_s, u"zorta vpn"_s, u"two\nlines"_s, QString()},
                                     {u"start"_s, u"zorta-vpn-service"_s}}));
        QCOMPARE(fake.calls(u"pkexec"_s),
                 (QList<QStringList>{{u"systemctl"_s, u"start"_s, u"zorta-vpn-service"_s}}));
        fake.clearCalls(u"pkexec"_s);
        QVERIFY(fake.calls(u"pkexec"_s).isEmpty());
    }

    void privateBusAndLogind()
    {
        PrivateBus bus(PrivateBus::Kind::System);
        QVERIFY2(bus.start(), qPrintable(bus.error()));
        FakeLogind logind(bus.address());
        QVERIFY2(logind.isValid(), qPrintable(logind.error()));

        QDBusConnection client = QDBusConnection::connectToBus(bus.address(), u"tst-client"_s);
        QVERIFY(client.isConnected());
        QVERIFY(client.interface()->isServiceRegistered(u"org.freedesktop.login1"_s));
        SleepReceiver receiver;
        QVERIFY(client.connect(u"org.freedesktop.login1"_s, u"/org/freedesktop/login1"_s,
                               u"org.freedesktop.login1.Manager"_s, u"PrepareForSleep"_s, &receiver,
                               SLOT(onSleep(bool))));
        QVERIFY(logind.emitPrepareForSleep(true));
        QVERIFY(logind.emitPrepareForSleep(false));
        QVERIFY(QTest::qWaitFor([&] { return receiver.seen.size() == 2; }, 5000));
        QCOMPARE(receiver.seen, (QList<bool>{true, false}));
        QDBusConnection::disconnectFromBus(u"tst-client"_s);
    }
};

QTEST_GUILESS_MAIN(TestFixtures)
#include "tst_fixtures.moc"
