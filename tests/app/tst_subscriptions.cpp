// ctest-label: process

// Subscription downloads of the real controller against real local HTTP and HTTPS servers. Two
// dotted names resolve to 127.0.0.1 in this process only (privatehosts.h), so that a request can
// go to a host that counts as public, with a certificate of the test CA for those names.

#include "app/appcontroller.h"
#include "config/importparser.h"
#include "controllerenv.h"
#include "privatehosts.h"

#include "httptestserver.h"
#include "testca.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSignalSpy>
#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;

using namespace zorta;
using zorta::test::ControllerEnv;
using zorta::test::HttpTestRequest;
using zorta::test::HttpTestResponse;
using zorta::test::HttpTestServer;

namespace {

// Both host names stand in the test CA's certificate (initTestCase) and in the mapping made in
// main(), so a further test host has to be added in both places.
const QString kPublicHost = u"sub.zorta.test"_s;
const QString kMirrorHost = u"mirror.zorta.test"_s;

// The base link of most tests. Its variants below change one thing each, so that a test can tell a
// rewritten link from a changed server.
const QByteArray kVlessOne = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@one.example:443"
                             "?security=tls&sni=one.example#One";
// The same server as kVlessOne written differently: another id, the same identity.
const QByteArray kVlessOneReordered = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@one.example:443"
                                      "?sni=one.example&security=tls#One";
// Same user id and name as kVlessOne, with port 8443 instead of 443: the running connection has to
// be restarted for it, unlike for the reordered link.
const QByteArray kVlessOneNewPort = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@one.example:8443"
                                    "?security=tls&sni=one.example#One";
const QByteArray kVlessTwo = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@two.example:8443#Two";
// A whole configuration instead of a share link. The profile imported from it has `custom` set,
// which is how jsonFailureOfConfigSubscription tells it from a server that came from a link.
const QByteArray kXrayConfig = R"({"outbounds":[{"protocol":"vless","settings":{"vnext":)"
                               R"([{"address":"x.example","port":443}]}}]})";

// The controller's texts are compared word for word. This one is expected for a timeout, a refused
// redirect and an oversized body alike, so these tests cannot tell those causes apart.
const QString kNoConnection = u"Нет связи с сервером подписки"_s;
const QString kLimitReached = u"Превышен лимит устройств для этой подписки"_s;

// Callers append headers to the returned value before they hand it to a server; the reply is a
// plain 200 unless a status is given.
HttpTestResponse body(const QByteArray &content, int status = 200)
{
    HttpTestResponse r;
    r.status = status;
    r.body = content;
    return r;
}

// The paths as sent, query included and in the order the server recorded them. Comparing the whole
// list therefore checks both how many requests were made and which came first.
QStringList targets(const QList<HttpTestRequest> &requests)
{
    QStringList list;
    for (const HttpTestRequest &r : requests)
        list.append(QString::fromLatin1(r.target));
    return list;
}

// The servers listen on ports of their own, so the Host header carries one: "sub.zorta.test:41234"
// gives "sub.zorta.test". Both names lead to the same server, and this header is what tells their
// requests apart.
QString hostOf(const HttpTestRequest &request)
{
    return QString::fromLatin1(request.header("Host")).section(u':', 0, 0);
}

// True if at least one of the four headers is there. Expecting false is thus the strict check, as
// no device header at all may be sent; where true is expected, requestHeaders() also compares two
// of the values.
bool hasDeviceHeaders(const HttpTestRequest &request)
{
    return !request.header("x-hwid").isNull() || !request.header("x-device-os").isNull() ||
           !request.header("x-ver-os").isNull() || !request.header("x-device-model").isNull();
}

// Puts name and group in one string, such as "One@sub0", so that one comparison covers the order
// of the list, the names and the group each server belongs to.
QStringList namesOf(const QList<Profile> &profiles)
{
    QStringList names;
    for (const Profile &p : profiles)
        names.append(p.name + u'@' + p.groupId);
    return names;
}

} // namespace

// Each data row gets its own controller from init(), while the two servers live for the whole run.
// Responses set by earlier tests stay on them, since clearRequests() drops only the recorded
// requests; hence the different path in nearly every test. QtTest calls a _data function after
// initTestCase() but before init(), so the data may use the server ports but not m_c.
class TestSubscriptions : public QObject
{
    Q_OBJECT

public:
    explicit TestSubscriptions(bool hostsMapped)
        : m_hostsMapped(hostsMapped)
    {}

private:
    // Set once from main(), because the mapping has to be made before any test object can exist.
    bool m_hostsMapped = false;
    zorta::test::TestCa m_ca;
    HttpTestServer m_http;
    HttpTestServer m_https;
    // Declared before m_c so that the controller, destroyed in reverse order, goes before the
    // environment it was made from; cleanup() keeps the same order.
    std::unique_ptr<ControllerEnv> m_env;
    std::unique_ptr<AppController> m_c;

    // Puts the record straight into the controller's list, with no fetch and no signal. The id
    // comes from the list's size, so the first one is "sub0", which failedReplies_data() relies
    // on. Ids stay distinct as long as a test does not add a subscription after removing one.
    QString addSubscription(const QUrl &url)
    {
        Subscription s;
        s.id = u"sub%1"_s.arg(m_c->subscriptions.size());
        s.name = u"Провайдер"_s;
        s.url = url.toString();
        // An update time of now keeps the subscription from being due for an automatic refresh;
        // the tests of that refresh overwrite it.
        s.updatedAt = QDateTime::currentMSecsSinceEpoch();
        m_c->subscriptions.append(s);
        return s.id;
    }

    // Starts a fetch as the user would and waits until its reply has been applied.
    bool refreshAndWait(const QString &id)
    {
        // The id has to be in fetchingSubscriptions when this call returns, otherwise the wait
        // below would end at once. If a fetch of this subscription is already running, the call is
        // dropped and the wait is for the running one.
        m_c->refreshSubscription(id);
        // True means that the fetch has ended, not that it succeeded, so callers check lastError
        // or the profiles as well. False means that it was still running after 15 seconds.
        return QTest::qWaitFor([&] { return !m_c->fetchingSubscriptions.contains(id); }, 15000);
    }

    // An address the controller counts as public although it leads to the local HTTPS server. The
    // port is known only once m_https has started.
    QString publicUrl(const QString &path, const QString &host = kPublicHost) const
    {
        return m_https.url(path, host).toString();
    }

    // For tests that use the two host names: without the mapping these do not lead to the local
    // servers.
    void requireHosts()
    {
        if (!m_hostsMapped)
            QSKIP("test host names need a private mount namespace (root)");
    }

private Q_SLOTS:
    // The certificate has to exist before the HTTPS server starts with it, and both servers have
    // to run before the _data functions build URLs from their ports.
    void initTestCase()
    {
        QVERIFY2(m_ca.create({kPublicHost, kMirrorHost}), qPrintable(m_ca.error()));
        m_ca.trustInProcess();
        QVERIFY(m_http.start());
        QVERIFY(m_https.start(m_ca.serverConfiguration()));
    }

    void cleanupTestCase() { m_ca.untrustInProcess(); }

    // Runs before every data row. The device values are fixed so that the headers can be compared
    // with literals: 0.5.8 and Linux come back in the default User-Agent that
    // requestHeaders_data() expects.
    void init()
    {
        m_env = std::make_unique<ControllerEnv>();
        m_c = m_env->make();
        m_c->device.hwid = u"0123456789abcdef0123456789abcdef"_s;
        m_c->device.os = u"Linux"_s;
        m_c->device.osVersion = u"Debian 12 (6.1.0)"_s;
        m_c->device.model = u"PC"_s;
        m_c->device.appVersion = u"0.5.8"_s;
        // The servers outlive the row, and the tests count requests from zero.
        m_http.clearRequests();
        m_https.clearRequests();
    }

    void cleanup()
    {
        // QtTest calls this after a failed test too. runningConnectionCarriedOver() leaves a
        // restart pending and a Connected state with no core behind it; both are taken back so
        // that the controller is not destroyed as if it were connected.
        m_c->settingsTimer->stop();
        m_c->state = Disconnected;
        m_c.reset();
        m_env.reset();
    }

    // The "/json" variant replaces all trailing slashes, so "/sub//" asks for "/sub/json" first,
    // while the second request keeps the address as the user wrote it.
    void jsonVariantFirst_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("expected");
        QTest::addRow("trailing slash") << "/sub/" << QStringList{"/sub/json", "/sub/"};
        QTest::addRow("two trailing slashes") << "/sub//" << QStringList{"/sub/json", "/sub//"};
        QTest::addRow("no slash") << "/list" << QStringList{"/list/json", "/list"};
        // A query rules out the "/json" attempt. Most other tests add "?x=1" to their address for
        // this reason: one refresh is then exactly one request.
        QTest::addRow("query") << "/sub?token=1" << QStringList{"/sub?token=1"};
        QTest::addRow("empty path") << "" << QStringList{"/"};
        QTest::addRow("ends in json") << "/sub/json" << QStringList{"/sub/json"};
    }

    // The "/json" answers links only here (or 404), so the plain URL follows it.
    void jsonVariantFirst()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, expected);
        // "/sub/json" answers with a link and "/list/json" has no response set. Both have to lead
        // on to the plain address, and the server must be in the list once, not once per answer.
        for (const char *p : {"/sub/", "/sub//", "/sub", "/", "/sub/json", "/list"})
            m_http.setResponse(p, body(kVlessOne));
        // The row's path is joined on as text. QUrl::setPath() would take the question mark of
        // "/sub?token=1" for a character of the path and encode it.
        QUrl url = m_http.url();
        url.setPath(QString());
        const QString id = addSubscription(QUrl(url.toString() + path));
        QVERIFY(refreshAndWait(id));
        QCOMPARE(targets(m_http.requests()), expected);
        QCOMPARE(m_c->profiles.size(), 1);
        QVERIFY(!m_c->subscriptions.first().lastError);
    }

    // Device headers need both https and a public host: each of the two middle rows fails one of
    // these conditions and expects none.
    void requestHeaders_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("userAgent");
        QTest::addColumn<bool>("deviceHeaders");
        QTest::addColumn<QByteArray>("sentAgent");
        QTest::addRow("public https")
            << publicUrl("/h") << "" << true << QByteArray("RirevIZO/0.5.8 (Linux)");
        QTest::addRow("https loopback")
            << m_https.url("/h").toString() << "" << false << QByteArray("RirevIZO/0.5.8 (Linux)");
        QTest::addRow("http dotted name") << m_http.url("/h", kPublicHost).toString() << "" << false
                                          << QByteArray("RirevIZO/0.5.8 (Linux)");
        // Characters outside Latin are dropped from the header and the rest is sent as it stands:
        // "Клиент/1.0 (мой)" leaves "/1.0 ()". The default agent does not step in.
        QTest::addRow("user agent with Cyrillic")
            << publicUrl("/h") << "Клиент/1.0 (мой)" << true << QByteArray("/1.0 ()");
    }

    void requestHeaders()
    {
        QFETCH(QString, url);
        QFETCH(QString, userAgent);
        QFETCH(bool, deviceHeaders);
        QFETCH(QByteArray, sentAgent);
        // The loopback row needs no mapped name and runs without the mapping too.
        if (url.contains(kPublicHost))
            requireHosts();
        m_c->settings.subUserAgent = userAgent;
        for (HttpTestServer *server : {&m_http, &m_https})
            server->setResponse("/h", body(kVlessOne));
        const QString id = addSubscription(QUrl(url));
        QVERIFY(refreshAndWait(id));
        // A row's URL leads to just one of the servers, so one of the two lists is empty and the
        // sum is that row's requests in order.
        QList<HttpTestRequest> requests = m_http.requests() + m_https.requests();
        QCOMPARE(requests.size(), 2); // "/h/json", then "/h"
        for (const HttpTestRequest &r : requests) {
            // Checked for the "/h/json" attempt as well as for the plain request, so the headers
            // cannot differ between the two.
            QCOMPARE(hasDeviceHeaders(r), deviceHeaders);
            QCOMPARE(r.header("User-Agent"), sentAgent);
            QCOMPARE(r.header("Accept"), QByteArray("*/*"));
            if (deviceHeaders) {
                QCOMPARE(r.header("x-hwid"), QByteArray("0123456789abcdef0123456789abcdef"));
                QCOMPARE(r.header("x-device-model"), QByteArray("PC"));
            }
        }
        QCOMPARE(m_c->profiles.size(), 1);
    }

    void redirects_data()
    {
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QStringList>("hosts");         // of the requests, in order
        QTest::addColumn<QList<bool>>("deviceHeaders"); // of the requests, in order
        // Locations are built from the running servers' ports, so a redirect that is followed
        // arrives at a server that records it.
        const QByteArray mirror = m_https.url("/target", kMirrorHost).toEncoded();
        const QByteArray port = QByteArray::number(m_https.port());
        QTest::addRow("same host followed")
            << QByteArray("/target") << true << QStringList{kPublicHost, kPublicHost}
            << QList<bool>{true, true};
        // The second request goes to a public https host and still carries no device headers: they
        // are meant for the host of the subscription's own address, not for one it points to.
        QTest::addRow("other public host re-issued")
            << mirror << true << QStringList{kPublicHost, kMirrorHost} << QList<bool>{true, false};
        // Where a redirect is refused, the list ends with the first host: the target must not even
        // be asked.
        QTest::addRow("https to http") << m_http.url("/target", kPublicHost).toEncoded() << false
                                       << QStringList{kPublicHost} << QList<bool>{true};
        QTest::addRow("to a non-web scheme") << QByteArray("ftp://sub.zorta.test/target") << false
                                             << QStringList{kPublicHost} << QList<bool>{true};
        // Loopback, private and shared address ranges and a localhost name, all over https, so
        // that the scheme is not the reason for the refusal. For the loopback address a followed
        // redirect would reach m_https itself and show up as a second host.
        for (const char *local : {"127.0.0.1", "10.1.2.3", "100.64.0.1", "printer.localhost"}) {
            QTest::addRow("to %s", local) << "https://" + QByteArray(local) + ':' + port + "/target"
                                          << false << QStringList{kPublicHost} << QList<bool>{true};
        }
    }

    void redirects()
    {
        requireHosts();
        QFETCH(QByteArray, location);
        QFETCH(bool, success);
        QFETCH(QStringList, hosts);
        QFETCH(QList<bool>, deviceHeaders);
        m_https.setResponse("/start", HttpTestResponse::redirect(location));
        m_https.setResponse("/target", body(kVlessOne));
        // The query keeps the "/json" attempt away, which would otherwise put one more request
        // ahead of the redirect.
        const QString id = addSubscription(QUrl(publicUrl("/start?token=1")));
        QVERIFY(refreshAndWait(id));

        const QList<HttpTestRequest> requests = m_https.requests();
        QStringList seenHosts;
        QList<bool> seenDevice;
        for (const HttpTestRequest &r : requests) {
            seenHosts.append(hostOf(r));
            seenDevice.append(hasDeviceHeaders(r));
        }
        QCOMPARE(seenHosts, hosts);
        QCOMPARE(seenDevice, deviceHeaders);
        QCOMPARE(m_c->profiles.size(), success ? 1 : 0);
        // A subscription without an error holds no value; value_or() turns that into an empty
        // string, so both outcomes fit one comparison.
        QCOMPARE(m_c->subscriptions.first().lastError.value_or(QString()),
                 success ? QString() : kNoConnection);
    }

    // Cross-host redirects are re-issued four times at most; same-host ones are followed five
    // times by the first request.
    void redirectBudgets_data()
    {
        QTest::addColumn<bool>("crossHost");
        QTest::addColumn<int>("hops");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("success");
        // Five redirects give six requests, "/hop0" to "/hop5", the last answered with the list.
        // With six, "/hop5" redirects once more and is not followed, so the count is again six but
        // nothing is imported.
        QTest::addRow("5 same-host hops") << false << 5 << 6 << true;
        QTest::addRow("6 same-host hops") << false << 6 << 6 << false;
        // Four changes of host give five requests, "/hop0" to "/hop4". With five, "/hop4" points
        // to yet another host, which is not asked: five requests again, and a failure.
        QTest::addRow("4 cross-host hops") << true << 4 << 5 << true;
        QTest::addRow("5 cross-host hops") << true << 5 << 5 << false;
    }

    void redirectBudgets()
    {
        requireHosts();
        QFETCH(bool, crossHost);
        QFETCH(int, hops);
        QFETCH(int, requests);
        QFETCH(bool, success);
        // Hop i points to hop i + 1. In the cross-host rows an even hop names the mirror and an
        // odd one the public host; as "/hop0" is asked at the public host, each step changes the
        // host: public, mirror, public and so on.
        for (int i = 0; i < hops; ++i) {
            const QString next = u"/hop%1"_s.arg(i + 1);
            const QString host = i % 2 ? kPublicHost : kMirrorHost;
            m_https.setResponse("/hop" + QByteArray::number(i),
                                HttpTestResponse::redirect(crossHost
                                                               ? publicUrl(next, host).toLatin1()
                                                               : next.toLatin1()));
        }
        m_https.setResponse("/hop" + QByteArray::number(hops), body(kVlessOne));
        const QString id = addSubscription(QUrl(publicUrl("/hop0?t=1")));
        QVERIFY(refreshAndWait(id));
        QCOMPARE(m_https.requests().size(), requests);
        QCOMPARE(m_c->profiles.size(), success ? 1 : 0);
        if (!success)
            QCOMPARE(*m_c->subscriptions.first().lastError, kNoConnection);
    }

    void bodyLimit_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("accepted");
        // The limit itself is still accepted: 16777216 bytes pass and 16777217 do not.
        QTest::addRow("16 MiB") << 16 * 1024 * 1024 << true;
        QTest::addRow("16 MiB and one byte") << 16 * 1024 * 1024 + 1 << false;
    }

    void bodyLimit()
    {
        QFETCH(int, size);
        QFETCH(bool, accepted);
        QByteArray content = kVlessOne + '\n';
        // Pads the one link with line breaks to the exact size. Empty lines import nothing, so the
        // two rows differ in length alone.
        content.append(size - content.size(), '\n');
        m_http.setResponse("/big", body(content));
        const QString id = addSubscription(m_http.url("/big?x=1"));
        QVERIFY(refreshAndWait(id));
        QCOMPARE(m_c->profiles.size(), accepted ? 1 : 0);
        QCOMPARE(m_c->subscriptions.first().lastError.value_or(QString()),
                 accepted ? QString() : kNoConnection);
    }

    void silentServerTimesOut()
    {
        HttpTestResponse never;
        // A negative delay makes the server hold the request without answering, which leaves the
        // controller's own timeout as the way out.
        never.delayMs = -1;
        m_http.setResponse("/slow", never);
        // Short enough for a test and far below the 15 seconds refreshAndWait() allows, so a
        // timeout that does not work shows as a failed wait.
        m_c->subscriptionTimeoutMs = 300;
        const QString id = addSubscription(m_http.url("/slow?x=1"));
        QSignalSpy notices(m_c.get(), &AppController::notice);
        QVERIFY(refreshAndWait(id));
        QCOMPARE(*m_c->subscriptions.first().lastError, kNoConnection);
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().at(0).toString(), kNoConnection);
        // The second argument of notice() marks an error: true here, false for the news of a
        // successful update or of an empty list.
        QCOMPARE(notices.first().at(1).toBool(), true);
        QVERIFY(m_c->logLines.last().endsWith(u"Подписка «Провайдер»: " + kNoConnection));
    }

    void secondRefreshWhileFetchingIsDropped()
    {
        HttpTestResponse slow = body(kVlessOne);
        // The delay keeps the first download running while the two further refreshes below are
        // asked for.
        slow.delayMs = 200;
        m_http.setResponse("/once", slow);
        const QString id = addSubscription(m_http.url("/once?x=1"));
        QSignalSpy notices(m_c.get(), &AppController::notice);
        m_c->refreshSubscription(id);
        m_c->refreshAllSubscriptions();
        // The third request to refresh the same subscription. Only the first one may reach the
        // server, and the dropped ones give no notice of their own.
        QVERIFY(refreshAndWait(id));
        QCOMPARE(m_http.requests().size(), 1);
        QCOMPARE(notices.size(), 1);
    }

    // A subscription removed while its download runs: the reply is dropped without a word.
    void replyForRemovedSubscriptionIsDropped()
    {
        HttpTestResponse slow = body(kVlessOne);
        slow.delayMs = 300;
        m_http.setResponse("/gone", slow);
        const QString id = addSubscription(m_http.url("/gone?x=1"));
        QSignalSpy notices(m_c.get(), &AppController::notice);
        QSignalSpy profilesChanged(m_c.get(), &AppController::profilesChanged);
        m_c->refreshSubscription(id);
        // Waits until the server has the request, so that the subscription is removed while its
        // download runs and not before it has begun.
        QTRY_COMPARE_WITH_TIMEOUT(m_http.requests().size(), 1, 10000);
        m_c->removeSubscription(id);
        // Counted after the removal, so that a line the removal itself may log is not put down to
        // the late reply.
        const qsizetype logBefore = m_c->logLines.size();
        QVERIFY(QTest::qWaitFor([&] { return m_c->fetchingSubscriptions.isEmpty(); }, 10000));
        QVERIFY(m_c->subscriptions.isEmpty());
        QVERIFY(m_c->profiles.isEmpty());
        QVERIFY(notices.isEmpty());
        QCOMPARE(profilesChanged.size(), 1); // the removal's own
        QCOMPARE(m_c->logLines.size(), logBefore);
    }

    void refreshAllWithoutSubscriptions()
    {
        QSignalSpy notices(m_c.get(), &AppController::notice);
        m_c->refreshAllSubscriptions();
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().at(0).toString(), u"Подписок пока нет"_s);
        QCOMPARE(notices.first().at(1).toBool(), false);
    }

    // A subscription that delivered whole Xray configurations keeps them through a passing
    // failure of its "/json" address; a 404 there sends the fetch to the plain address.
    void jsonFailureOfConfigSubscription_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error"); // empty: the plain list replaced the configurations
        // Statuses that may pass by themselves: unavailable, timed out, too many requests. The
        // plain address must not be tried, since its list would replace the configurations.
        for (int status : {503, 408, 429})
            QTest::addRow("%d", status)
                << status << u"Сервер подписки ответил ошибкой %1"_s.arg(status);
        QTest::addRow("404") << 404 << QString();
    }

    void jsonFailureOfConfigSubscription()
    {
        QFETCH(int, status);
        QFETCH(QString, error);
        m_http.setResponse("/cfg/json", body(kXrayConfig));
        // The plain address has a usable answer from the start. Whether it is asked is therefore
        // the controller's decision and not a matter of what the server offers.
        m_http.setResponse("/cfg", body(kVlessOne));
        const QString id = addSubscription(m_http.url("/cfg"));
        QVERIFY(refreshAndWait(id));
        // Configurations from "/cfg/json" end the fetch at once, unlike links from such an
        // address, after which the plain address is asked too.
        QCOMPARE(targets(m_http.requests()), QStringList{"/cfg/json"});
        QCOMPARE(m_c->profiles.size(), 1);
        QVERIFY(m_c->profiles.first().custom);
        const QList<Profile> configs = m_c->profiles;

        m_http.clearRequests();
        m_http.setResponse("/cfg/json", body("busy", status));
        QVERIFY(refreshAndWait(id));
        if (error.isEmpty()) {
            QCOMPARE(targets(m_http.requests()), (QStringList{"/cfg/json", "/cfg"}));
            QCOMPARE(namesOf(m_c->profiles), QStringList{"One@" + id});
        } else {
            QCOMPARE(targets(m_http.requests()), QStringList{"/cfg/json"});
            // Compares whole profiles, so the servers have to be the untouched old ones and not
            // equal-looking new imports.
            QCOMPARE(m_c->profiles, configs);
            QCOMPARE(*m_c->subscriptions.first().lastError, error);
        }
    }

    void failedReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("limitHeader");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error");
        // The error rows carry a valid link in the body, so importing the body in spite of the
        // failure would show.
        QTest::addRow("404") << 404 << QByteArray() << kVlessOne
                             << u"Сервер подписки ответил ошибкой 404"_s;
        QTest::addRow("404 with device limit")
            << 404 << QByteArray("true") << kVlessOne << kLimitReached;
        // The limit header makes a failure even of a 200 with a good list, and both "1" and "true"
        // count as set.
        QTest::addRow("200 with device limit")
            << 200 << QByteArray("1") << kVlessOne << kLimitReached;
        QTest::addRow("empty body")
            << 200 << QByteArray() << QByteArray() << u"В подписке нет серверов"_s;
        // Port 99999 is above 65535, the highest there is, so the only link is refused and the
        // parser's first message becomes the error. The group "sub0" is the id addSubscription()
        // gives the first subscription.
        const QByteArray broken = "trojan://secret@bad.example:99999#Bad";
        QTest::addRow("broken links only")
            << 200 << QByteArray() << broken
            << parseImport(QString::fromLatin1(broken), u"sub0"_s).errors.value(0);
    }

    // A failure keeps the servers, figures and time of the last update and says why.
    void failedReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, limitHeader);
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        // The expected text of the last row comes from the parser; value(0) would be empty if it
        // reported nothing, and the comparison below would lose its meaning.
        QVERIFY(!error.isEmpty());
        HttpTestResponse good = body(kVlessOne);
        good.headers.append(qMakePair(QByteArray("subscription-userinfo"),
                                      QByteArray("upload=1; download=2; total=3; expire=4")));
        m_http.setResponse("/f", good);
        const QString id = addSubscription(m_http.url("/f?x=1"));
        QVERIFY(refreshAndWait(id));
        // Copies, because the second refresh changes the record in place; `after` below is a
        // reference to that same record.
        const Subscription before = m_c->subscriptions.first();
        const QList<Profile> profilesBefore = m_c->profiles;
        QCOMPARE(before.total.value_or(-1), qint64(3));

        HttpTestResponse bad = body(content, status);
        if (!limitHeader.isEmpty())
            bad.headers.append(qMakePair(QByteArray("x-hwid-limit"), QByteArray(limitHeader)));
        m_http.setResponse("/f", bad);
        QSignalSpy notices(m_c.get(), &AppController::notice);
        QSignalSpy changed(m_c.get(), &AppController::subscriptionsChanged);
        QVERIFY(refreshAndWait(id));
        const Subscription &after = m_c->subscriptions.first();
        QCOMPARE(*after.lastError, error);
        QCOMPARE(after.hwidLimited, !limitHeader.isEmpty());
        QCOMPARE(after.updatedAt, before.updatedAt);
        QCOMPARE(after.total, before.total);
        QCOMPARE(m_c->profiles, profilesBefore);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().at(0).toString(), error);
        QVERIFY(notices.first().at(1).toBool());
        QVERIFY(m_c->logLines.last().endsWith(u"Подписка «Провайдер»: " + error));
    }

    void successAfterFailure()
    {
        // Starts from a failure so that the next refresh has an error to clear.
        m_http.setResponse("/ok", body("", 500));
        const QString id = addSubscription(m_http.url("/ok?x=1"));
        QVERIFY(refreshAndWait(id));
        QVERIFY(m_c->subscriptions.first().lastError);

        HttpTestResponse good = body(kVlessOne + '\n' + kVlessTwo);
        good.headers.append(qMakePair(QByteArray("profile-title"), QByteArray("Новый заголовок")));
        good.headers.append(qMakePair(QByteArray("subscription-userinfo"),
                                      QByteArray("upload=10; download=20; total=30")));
        good.headers.append(qMakePair(QByteArray("profile-update-interval"), QByteArray("6")));
        m_http.setResponse("/ok", good);
        QSignalSpy notices(m_c.get(), &AppController::notice);
        QSignalSpy subsChanged(m_c.get(), &AppController::subscriptionsChanged);
        QSignalSpy profilesChanged(m_c.get(), &AppController::profilesChanged);
        // Taken before the refresh: an update time left over from addSubscription() would normally
        // be older than this.
        const qint64 started = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(refreshAndWait(id));
        const Subscription &s = m_c->subscriptions.first();
        QVERIFY(!s.lastError);
        QCOMPARE(s.name, u"Новый заголовок"_s);
        QCOMPARE(s.upload.value_or(-1), qint64(10));
        QCOMPARE(s.total.value_or(-1), qint64(30));
        QCOMPARE(s.updateInterval.value_or(-1), qint64(6));
        QVERIFY(*s.updatedAt >= started);
        QCOMPARE(namesOf(m_c->profiles), (QStringList{"One@" + id, "Two@" + id}));
        // Nothing was selected before, so the first server of the list becomes the selection.
        QCOMPARE(m_c->selectedId, m_c->profiles.first().id);
        // One signal of each kind for the whole update, although the name, the figures and the
        // servers all changed.
        QCOMPARE(subsChanged.size(), 1);
        QCOMPARE(profilesChanged.size(), 1);
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().at(0).toString(), u"Подписка обновлена: серверов — 2"_s);
        QCOMPARE(notices.first().at(1).toBool(), false);
        QVERIFY(
            m_c->logLines.last().endsWith(u"Подписка «Новый заголовок» обновлена: серверов — 2"_s));

        // A name the user gave stays; figures the reply no longer carries are cleared.
        m_c->renameSubscription(id, u"Моя"_s);
        // A title, but no figures and no interval: the title must lose to the user's name, while
        // the missing values have to clear the old ones.
        m_http.setResponse("/ok", [] {
            HttpTestResponse r = body(kVlessOne);
            r.headers.append(qMakePair(QByteArray("profile-title"), QByteArray("Другой")));
            return r;
        }());
        QVERIFY(refreshAndWait(id));
        QCOMPARE(m_c->subscriptions.first().name, u"Моя"_s);
        QVERIFY(!m_c->subscriptions.first().upload);
        QVERIFY(!m_c->subscriptions.first().total);
        QVERIFY(!m_c->subscriptions.first().updateInterval);
        QCOMPARE(namesOf(m_c->profiles), QStringList{"One@" + id});
    }

    // The subscription's servers move to the end; the others keep their order and the
    // selection of another group stays.
    void otherServersKeepTheirPlace()
    {
        Profile manual;
        manual.id = u"m1"_s;
        manual.name = u"Manual"_s;
        m_c->profiles.append(manual);
        // The list was filled by hand, so the lookup by id has to be marked as outdated before
        // selectProfile() and the refresh use it.
        m_c->profileIndexValid = false;
        m_http.setResponse("/o", body(kVlessOne));
        const QString id = addSubscription(m_http.url("/o?x=1"));
        QVERIFY(refreshAndWait(id));
        m_c->selectProfile(u"m1"_s);
        QVERIFY(refreshAndWait(id));
        // The server added by hand never got a group, and "manual" is the default. The second
        // refresh replaced "One" behind it without touching the selection.
        QCOMPARE(namesOf(m_c->profiles), (QStringList{"Manual@manual", "One@" + id}));
        QCOMPARE(m_c->selectedId, u"m1"_s);
    }

    void selectionFollowsTheSameServer()
    {
        // The selected server is deliberately the second one. If the selection were lost, it would
        // fall back to the first, and the final check would notice.
        m_http.setResponse("/s", body(kVlessTwo + '\n' + kVlessOne));
        const QString id = addSubscription(m_http.url("/s?x=1"));
        QVERIFY(refreshAndWait(id));
        const QString oldId = m_c->profiles.at(1).id;
        m_c->selectProfile(oldId);

        m_http.setResponse("/s", body(kVlessTwo + '\n' + kVlessOneReordered));
        QVERIFY(refreshAndWait(id));
        QCOMPARE(m_c->profiles.size(), 2);
        // Makes sure the reordered link really got a new id; with the old one the selection would
        // stay right without being carried over.
        QVERIFY(m_c->profiles.at(1).id != oldId);
        QCOMPARE(m_c->selectedId, m_c->profiles.at(1).id);
    }

    // `sameId` tells whether activeProfileId still holds the old id right after the update. It
    // does in the two restart rows as well, because the restart is only scheduled by then.
    void runningConnectionCarriedOver_data()
    {
        QTest::addColumn<QByteArray>("next");
        QTest::addColumn<bool>("sameId");
        QTest::addColumn<bool>("restart");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<QString>("noticeText");
        QTest::addRow("link unchanged")
            << QByteArray(kVlessOne + '\n' + kVlessTwo) << true << false << QString() << QString();
        // The name is no part of the id, so renaming "One" to "Renamed" keeps both the id and the
        // connection.
        QTest::addRow("only the name after # changed")
            << QByteArray(kVlessOne).replace("#One", "#Renamed") + '\n' + kVlessTwo << true << false
            << QString() << QString();
        // The id changes but the server does not: the connection takes over the new id and goes on
        // without a restart.
        QTest::addRow("link text changed, same server")
            << QByteArray(kVlessOneReordered + '\n' + kVlessTwo) << false << false << QString()
            << QString();
        const QString changed = u"Параметры сервера изменились в подписке — переподключаемся"_s;
        // The server is still there with another port, 8443 for 443, so the restart is logged but
        // the user gets no extra notice. In the row below the server itself changes, and the user
        // is told.
        QTest::addRow("port changed") << QByteArray(kVlessOneNewPort + '\n' + kVlessTwo) << true
                                      << true << changed << QString();
        const QString gone = u"Сервера «One» больше нет в подписке — подключаемся к «Two»"_s;
        QTest::addRow("server gone") << kVlessTwo << true << true << gone << gone;
    }

    void runningConnectionCarriedOver()
    {
        QFETCH(QByteArray, next);
        QFETCH(bool, sameId);
        QFETCH(bool, restart);
        QFETCH(QString, logLine);
        QFETCH(QString, noticeText);
        m_http.setResponse("/c", body(kVlessOne + '\n' + kVlessTwo));
        const QString id = addSubscription(m_http.url("/c?x=1"));
        QVERIFY(refreshAndWait(id));
        const QString oldId = m_c->profiles.first().id;
        m_c->selectProfile(oldId);
        // Latencies are kept by id, so this figure has to move along when the server gets a new
        // one.
        m_c->latencies.insert(oldId, 123);
        // The connection as the life cycle leaves it once the core is up.
        m_c->state = Connected;
        m_c->activeProfileId = oldId;

        m_http.setResponse("/c", body(next));
        QSignalSpy notices(m_c.get(), &AppController::notice);
        const qsizetype logBefore = m_c->logLines.size();
        QVERIFY(refreshAndWait(id));
        // The running timer stands for the scheduled restart. It is not waited for, and cleanup()
        // stops it before anything reconnects.
        QCOMPARE(m_c->settingsTimer->isActive(), restart);
        QCOMPARE(m_c->activeProfileId == oldId, sameId);
        // In the rows without a restart the server stays first in the list, whatever its id is
        // now.
        if (!restart) {
            QCOMPARE(m_c->activeProfileId, m_c->profiles.first().id);
            QCOMPARE(m_c->latencies.value(m_c->activeProfileId), 123);
        }
        const QStringList newLines = m_c->logLines.mid(logBefore);
        // The expected line has to appear exactly once. The test for an empty logLine is needed
        // because each string ends with the empty one, which would count every line.
        QCOMPARE(std::count_if(
                     newLines.cbegin(), newLines.cend(),
                     [&](const QString &l) { return !logLine.isEmpty() && l.endsWith(logLine); }),
                 logLine.isEmpty() ? 0 : 1);
        QStringList noticeTexts;
        for (const QList<QVariant> &n : notices)
            noticeTexts.append(n.at(0).toString());
        QStringList expectedNotices{
            u"Подписка обновлена: серверов — %1"_s.arg(m_c->profiles.size())};
        // The notice about the lost server comes before the one that sums up the update. The
        // latter then counts one server, and two in the other rows.
        if (!noticeText.isEmpty())
            expectedNotices.prepend(noticeText);
        QCOMPARE(noticeTexts, expectedNotices);
    }

    // New servers of an https subscription that have never been measured are tested at once;
    // those of a plain http one are not.
    void newServersAreMeasured_data()
    {
        QTest::addColumn<bool>("https");
        QTest::addColumn<QStringList>("measured");
        QTest::addRow("https") << true << QStringList{"Two"};
        QTest::addRow("http") << false << QStringList();
    }

    void newServersAreMeasured()
    {
        QFETCH(bool, https);
        QFETCH(QStringList, measured);
        HttpTestServer &server = https ? m_https : m_http;
        server.setResponse("/p", body(kVlessOne));
        const QString id = addSubscription(server.url("/p?x=1"));
        QVERIFY(refreshAndWait(id));
        // The first update may have started measurements of its own; they are stopped so that they
        // cannot overwrite the figure set below.
        m_c->delayTester->cancelAll();
        // One was measured before (or is being measured); Two arrives new.
        m_c->latencies.insert(m_c->profiles.first().id, 50);

        QStringList started;
        // Notes a server by name when its measurement begins, and once only, as the signal may
        // come again for the same server.
        connect(m_c.get(), &AppController::latencyChanged, this, [&](const QString &pid) {
            const Profile *p = m_c->profileById(pid);
            if (p && m_c->latencies.value(pid) == LatencyMeasuring && !started.contains(p->name))
                started.append(p->name);
        });
        server.setResponse("/p", body(kVlessOne + '\n' + kVlessTwo));
        QVERIFY(refreshAndWait(id));
        QCOMPARE(started, measured);
        QCOMPARE(m_c->latencies.value(m_c->profiles.first().id), 50);
        // The lambda holds `started` by reference, so the measurements are stopped while that list
        // still exists.
        m_c->delayTester->cancelAll();
    }

    void disconnectedUpdateLeavesConnectionAlone()
    {
        m_http.setResponse("/d", body(kVlessOne));
        const QString id = addSubscription(m_http.url("/d?x=1"));
        QVERIFY(refreshAndWait(id));
        m_c->activeProfileId.clear();
        // The selected server disappears while nothing is connected: the selection moves to the
        // new first server, but no restart is scheduled.
        m_http.setResponse("/d", body(kVlessTwo));
        QVERIFY(refreshAndWait(id));
        QVERIFY(!m_c->settingsTimer->isActive());
        QVERIFY(m_c->activeProfileId.isEmpty());
        QCOMPARE(m_c->selectedId, m_c->profiles.first().id);
    }

    // An interval from the provider goes before the setting, which counts only where there is
    // none. An empty age means never updated, which is due at once unless refreshing is turned
    // off.
    void autoRefreshInterval_data()
    {
        QTest::addColumn<std::optional<qint64>>("interval");
        QTest::addColumn<int>("settingHours");
        QTest::addColumn<std::optional<qint64>>("ageHours");
        QTest::addColumn<bool>("fetched");
        using O = std::optional<qint64>;
        // 24 hours are 86400000 ms. The test makes the age one second longer than the row says, so
        // 23 hours become 82801000 ms, not yet due, and 24 hours become 86401000 ms, due.
        QTest::addRow("24 h, 23 h old") << O(24) << 12 << O(23) << false;
        QTest::addRow("24 h, 24 h old") << O(24) << 12 << O(24) << true;
        QTest::addRow("setting 12 h, 12 h old") << O() << 12 << O(12) << true;
        QTest::addRow("setting 12 h, 11 h old") << O() << 12 << O(11) << false;
        QTest::addRow("never updated") << O() << 12 << O() << true;
        // Zero turns refreshing off, even for a subscription that has no update yet.
        QTest::addRow("setting 0, never updated") << O() << 0 << O() << false;
        // Zero or less from the provider turns it off too. It does not fall back to the 12 hours
        // of the setting, although the last update is 1000 hours old.
        QTest::addRow("interval 0") << O(0) << 12 << O(1000) << false;
        QTest::addRow("negative interval") << O(-5) << 12 << O(1000) << false;
        // hours × 3600000 beyond 64 bits means "rarely", never "always".
        QTest::addRow("interval overflowing the product")
            << O(std::numeric_limits<qint64>::max() / 3600000 + 1) << 12 << O(0) << false;
        // In 64 bits this product would wrap to -3600000 ms, and an age of one hour would look
        // long overdue.
        QTest::addRow("largest interval")
            << O(std::numeric_limits<qint64>::max()) << 12 << O(1) << false;
    }

    void autoRefreshInterval()
    {
        QFETCH(std::optional<qint64>, interval);
        QFETCH(int, settingHours);
        QFETCH(std::optional<qint64>, ageHours);
        QFETCH(bool, fetched);
        m_http.setResponse("/a", body(kVlessOne));
        m_c->settings.subUpdateHours = settingHours;
        const QString id = addSubscription(m_http.url("/a?x=1"));
        Subscription &s = m_c->subscriptions.first();
        s.updateInterval = interval;
        s.updatedAt.reset();
        // The extra second puts the rows at the exact limit safely past it, and the time that
        // passes until the check cannot matter.
        if (ageHours)
            s.updatedAt = QDateTime::currentMSecsSinceEpoch() - *ageHours * 3600000 - 1000;
        m_c->autoRefreshSubscriptions();
        // Read right after the call: a due subscription is registered as being fetched before any
        // event is processed.
        QCOMPARE(m_c->fetchingSubscriptions.contains(id), fetched);
        QVERIFY(QTest::qWaitFor([&] { return m_c->fetchingSubscriptions.isEmpty(); }, 10000));
        QCOMPARE(m_http.requests().size(), fetched ? 1 : 0);
    }

    // The interval a provider sends in its header: the largest 64-bit value does not bring the
    // subscription back on every tick of the refresh timer.
    void providerIntervalTooLargeForMilliseconds()
    {
        HttpTestResponse r = body(kVlessOne);
        r.headers.append(
            qMakePair(QByteArray("profile-update-interval"), QByteArray("9223372036854775807")));
        m_http.setResponse("/i", r);
        const QString id = addSubscription(m_http.url("/i?x=1"));
        QVERIFY(refreshAndWait(id));
        QCOMPARE(m_c->subscriptions.first().updateInterval.value_or(0),
                 std::numeric_limits<qint64>::max());
        m_http.clearRequests();
        // About ten ticks fit into the 200 ms below. A wrapped interval would make the
        // subscription due on the first of them.
        m_c->subscriptionTimer->setInterval(20);
        m_c->subscriptionTimer->start();
        QTest::qWait(200);
        QVERIFY(m_c->fetchingSubscriptions.isEmpty());
        QCOMPARE(m_http.requests().size(), 0);
    }

    // The refresh timer drives the refresh: a due subscription is fetched on its tick.
    void timerRefreshesDueSubscription()
    {
        m_http.setResponse("/t", body(kVlessOne));
        const QString id = addSubscription(m_http.url("/t?x=1"));
        // Without an update time the subscription is due on the first tick.
        m_c->subscriptions.first().updatedAt.reset();
        QSignalSpy notices(m_c.get(), &AppController::notice);
        m_c->subscriptionTimer->setInterval(20);
        m_c->subscriptionTimer->start();
        QTRY_VERIFY_WITH_TIMEOUT(m_c->profiles.size() == 1, 10000);
        m_c->subscriptionTimer->stop();
        QVERIFY(QTest::qWaitFor([&] { return m_c->fetchingSubscriptions.isEmpty(); }, 10000));
        QCOMPARE(m_c->profiles.first().groupId, id);
        QVERIFY(notices.isEmpty()); // automatic refreshes tell nobody
    }
};

// Written out instead of using a QTEST macro, because the names have to be mapped before the
// application object exists. The result is handed to the test object, which can then skip what
// needs the names.
int main(int argc, char **argv)
{
    // Before QCoreApplication: no thread may exist yet.
    const bool mapped = zorta::test::mapHostsToLoopback({kPublicHost, kMirrorHost});
    QCoreApplication app(argc, argv);
    // Created after the application object and so destroyed before it, together with the servers
    // and the controller it owns.
    TestSubscriptions test(mapped);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_subscriptions.moc"
