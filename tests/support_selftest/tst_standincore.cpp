// ctest-label: process

// The stand-in core: its command lines, the proxy it serves, its statistics interfaces, each
// scripted behaviour and its record file.
#include "coredir.h"
#include "freeport.h"
#include "httptestserver.h"
#include "standincontrol.h"
#include "testca.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;
using zorta::test::CoreDirFixture;
using zorta::test::HttpTestResponse;
using zorta::test::HttpTestServer;
using zorta::test::StandinControl;
using zorta::test::StandinSelector;
using zorta::test::TestCa;

namespace {

int freePort()
{
    return zorta::test::freeLocalPort();
}

// The inputs that makeConfig() turns into a config for either core. The defaults describe a
// sing-box with no account and no statistics interface. mixedPort has no usable default, so every
// test that goes through startCore() sets it first.
struct CoreSetup
{
    QString core = u"sing-box"_s;
    int mixedPort = 0;
    // Empty means that no account is written at all, and pass is then ignored.
    QString user;
    QString pass;
    // 0 leaves the statistics part out of the config.
    int statsPort = 0; // Clash API (sing-box) or metrics (Xray)
    // Written only for sing-box, and only together with statsPort.
    QString secret;
    // Read only for Xray with a statsPort. False drops the policy block but keeps the metrics
    // listener, which gives debugVars() an endpoint that is configured without inbound counters.
    bool xrayCounters = true;
    // Goes into the proxy outbound. Control file sections such as [server=b.example] are matched
    // against it, so the default must stay different from the names those sections use.
    QString server = u"a.example"_s;
};

// The result depends on the setup alone. record() relies on that: it builds the object a second
// time and compares it with the config the core reports having read.
QJsonObject makeConfig(const CoreSetup &s)
{
    QJsonObject config;
    // Any core name other than "sing-box" falls through to the Xray layout below.
    if (s.core == u"sing-box") {
        QJsonObject inbound{{u"type"_s, u"mixed"_s},
                            {u"tag"_s, u"mixed-in"_s},
                            {u"listen"_s, u"127.0.0.1"_s},
                            {u"listen_port"_s, s.mixedPort}};
        // An inbound without a users list accepts every client, so the key appears only when there
        // is an account to demand.
        if (!s.user.isEmpty())
            inbound.insert(u"users"_s, QJsonArray{QJsonObject{{u"username"_s, s.user},
                                                              {u"password"_s, s.pass}}});
        config.insert(u"inbounds"_s, QJsonArray{inbound});
        config.insert(u"outbounds"_s,
                      QJsonArray{QJsonObject{{u"type"_s, u"vless"_s},
                                             {u"tag"_s, u"proxy"_s},
                                             {u"server"_s, s.server},
                                             {u"server_port"_s, 443}},
                                 QJsonObject{{u"type"_s, u"direct"_s}, {u"tag"_s, u"direct"_s}}});
        if (s.statsPort > 0)
            config.insert(
                u"experimental"_s,
                QJsonObject{{u"clash_api"_s, QJsonObject{{u"external_controller"_s,
                                                          u"127.0.0.1:%1"_s.arg(s.statsPort)},
                                                         {u"secret"_s, s.secret}}}});
        return config;
    }
    QJsonObject settings{{u"udp"_s, true}};
    // Xray needs both keys. Its default auth mode is noauth, so accounts without "password" would
    // leave the inbound open.
    if (!s.user.isEmpty()) {
        settings.insert(u"auth"_s, u"password"_s);
        settings.insert(u"accounts"_s,
                        QJsonArray{QJsonObject{{u"user"_s, s.user}, {u"pass"_s, s.pass}}});
    }
    config.insert(u"inbounds"_s, QJsonArray{QJsonObject{{u"tag"_s, u"mixed-in"_s},
                                                        {u"listen"_s, u"127.0.0.1"_s},
                                                        {u"port"_s, s.mixedPort},
                                                        {u"protocol"_s, u"mixed"_s},
                                                        {u"settings"_s, settings}}});
    // Xray nests the server address under settings and vnext, where sing-box has it directly in
    // the outbound.
    config.insert(
        u"outbounds"_s,
        QJsonArray{
            QJsonObject{{u"tag"_s, u"proxy"_s},
                        {u"protocol"_s, u"vless"_s},
                        {u"settings"_s,
                         QJsonObject{{u"vnext"_s, QJsonArray{QJsonObject{{u"address"_s, s.server},
                                                                         {u"port"_s, 443}}}}}}},
            QJsonObject{{u"tag"_s, u"direct"_s}, {u"protocol"_s, u"freedom"_s}}});
    if (s.statsPort > 0) {
        config.insert(u"stats"_s, QJsonObject());
        // The empty stats object only switches counting on. Which traffic is counted per inbound
        // comes from these two policy flags, one for each direction.
        if (s.xrayCounters)
            config.insert(
                u"policy"_s,
                QJsonObject{{u"system"_s, QJsonObject{{u"statsInboundUplink"_s, true},
                                                      {u"statsInboundDownlink"_s, true}}}});
        config.insert(u"metrics"_s, QJsonObject{{u"tag"_s, u"metrics-out"_s},
                                                {u"listen"_s, u"127.0.0.1:%1"_s.arg(s.statsPort)}});
    }
    return config;
}

// Runs a core the way the runner does and reads what it prints.
struct RunningCore
{
    RunningCore() = default;
    // The destructor below suppresses the implicit move, and the unique_ptr rules out copying.
    // Without this line startCore() could not return its result by value. A moved-from object has
    // a null process.
    RunningCore(RunningCore &&) = default;
    // Stops the core even when a failed check leaves the test early. Locals are destroyed before
    // cleanup() runs, so a core held here is gone by the time cleanup() looks for leftovers.
    ~RunningCore()
    {
        if (!process || process->state() == QProcess::NotRunning)
            return;
        process->terminate();
        // A core scripted to ignore SIGTERM gets three seconds before it is killed. The second
        // wait lets QProcess collect the ended child before it is destroyed.
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
    }

    std::unique_ptr<QProcess> process;
    QString configPath;

    // Drains the buffer, so each call returns only what arrived since the one before. To see
    // everything in one piece, call it once, after the process has finished. The process must not
    // be null.
    QString output() const { return QString::fromUtf8(process->readAll()); }
};

// The two command lines are not interchangeable: commandLines() checks that each core rejects the
// other's form with exit code 2.
QStringList runArgs(const QString &core, const QString &configPath)
{
    if (core == u"xray")
        return {u"run"_s, u"-c"_s, configPath};
    return {u"run"_s, u"--disable-color"_s, u"-c"_s, configPath};
}

} // namespace

// Most tests follow one path: write the control file, fill a CoreSetup, start the core, wait for
// its ready record, talk to it over the network, then check the records it wrote. The core is a
// separate process, so its arguments, config, control file and environment are what steers it, and
// its output, exit code, sockets and records are what can be checked.
class TestStandinCore : public QObject
{
    Q_OBJECT

private:
    // Replaced by init() for every test and data row, so control settings and records do not carry
    // over from one to the next.
    std::unique_ptr<CoreDirFixture> m_fx;
    // Runs for the whole test program. Its list of requests is therefore shared and has to be
    // cleared between tests that count them.
    HttpTestServer m_web;
    TestCa m_ca;

    // Writes the config and starts the core, but does not wait for it. The caller goes on with
    // waitReady(), or with waitForFinished() if the core is meant to stop. The tests write the
    // control file before calling this.
    RunningCore startCore(const CoreSetup &setup, const QString &role = u"main"_s)
    {
        RunningCore rc;
        QDir().mkpath(m_fx->runDir());
        // The file name carries the role: "front" and "xray" give front-xray.json, and record()
        // expects the role "front" back from the core.
        rc.configPath = m_fx->runDir() + u"/%1-%2.json"_s.arg(role, setup.core);
        QFile file(rc.configPath);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            // Set before the content goes in, so that the password and secret land in a file only
            // the owner can read. record() checks for mode 600.
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
            file.write(QJsonDocument(makeConfig(setup)).toJson(QJsonDocument::Compact));
        }
        // Flushes the buffered content. The core opens the file by its path, so it must be
        // complete before the process starts.
        file.close();
        rc.process = std::make_unique<QProcess>();
        // Merges stderr into stdout, so the tests find a message whichever of the two streams it
        // was printed on.
        rc.process->setProcessChannelMode(QProcess::MergedChannels);
        rc.process->setWorkingDirectory(m_fx->runDir());
        QProcessEnvironment env = m_fx->environment();
        env.insert(u"XRAY_LOCATION_ASSET"_s, m_fx->coreDir());
        rc.process->setProcessEnvironment(env);
        rc.process->start(m_fx->corePath(setup.core), runArgs(setup.core, rc.configPath));
        return rc;
    }

    // Waits up to five seconds for the ready record of this very process. The pid is compared
    // because two cores can write records in the same test, as in readiness(), and the other one's
    // record must not count.
    bool waitReady(const RunningCore &rc)
    {
        // Read before the wait, since QProcess reports 0 once the process has ended.
        const qint64 pid = rc.process->processId();
        return m_fx->waitForRecord(u"ready"_s, 5000, [pid](const QJsonObject &o) {
            return o.value(u"pid"_s).toInteger() == pid;
        });
    }

    // Sends a request and runs the event loop until it finishes. The caller owns the reply and
    // declares it after the manager, so that it is destroyed first. The wait lasts two seconds
    // longer than the transfer timeout, which lets that timeout end the request; callers can still
    // check isFinished().
    static QNetworkReply *get(QNetworkAccessManager &nam, const QUrl &url,
                              const QByteArray &method = "GET", int timeoutMs = 5000)
    {
        QNetworkRequest request(url);
        request.setTransferTimeout(timeoutMs);
        // Redirects are handed back as they are. Otherwise Qt would follow the 302 that upstream()
        // scripts and the test would not see that status.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = nam.sendCustomRequest(request, method);
        (void)QTest::qWaitFor([reply] { return reply->isFinished(); }, timeoutMs + 2000);
        return reply;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_web.start());
        m_web.setResponse("/hello", HttpTestResponse{200, {}, "hello through the proxy", 0});
        QVERIFY2(m_ca.create({u"check.test"_s}), qPrintable(m_ca.error()));
        // The HTTPS requests below set no TLS options of their own, so the test CA has to be
        // trusted throughout the process before the first of them is sent.
        m_ca.trustInProcess();
    }

    void init()
    {
        m_fx = std::make_unique<CoreDirFixture>();
        QVERIFY2(m_fx->isValid(), qPrintable(m_fx->error()));
        m_web.clearRequests();
    }

    void cleanup()
    {
        // No stand-in may outlive its test.
        const bool leftovers = !m_fx->runningPids().isEmpty();
        // Torn down before the check because a failing QVERIFY returns at once. The leftovers are
        // read beforehand, as the fixture that knows the pids is gone afterwards.
        m_fx.reset();
        QVERIFY(!leftovers);
    }

    void commandLines_data()
    {
        QTest::addColumn<QString>("core");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("expected"); // version, or a text the output contains

        QTest::addRow("sing-box version")
            << u"sing-box"_s << QStringList{u"version"_s} << 0 << u"1.12.4"_s;
        QTest::addRow("xray version") << u"xray"_s << QStringList{u"version"_s} << 0 << u"25.8.3"_s;
        // This row and the next swap the two run forms. Each core must refuse the other's with
        // exit code 2 and repeat the arguments it was given.
        QTest::addRow("xray with sing-box's run")
            << u"xray"_s << QStringList{u"run"_s, u"--disable-color"_s, u"-c"_s, u"x.json"_s} << 2
            << u"run --disable-color -c x.json"_s;
        QTest::addRow("sing-box without --disable-color")
            << u"sing-box"_s << QStringList{u"run"_s, u"-c"_s, u"x.json"_s} << 2
            << u"run -c x.json"_s;
        QTest::addRow("version with more")
            << u"xray"_s << QStringList{u"version"_s, u"-v"_s} << 2 << u"version -v"_s;
        QTest::addRow("no arguments")
            << u"sing-box"_s << QStringList{} << 2 << u"unexpected arguments"_s;
    }

    void commandLines()
    {
        QFETCH(QString, core);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, expected);
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setProcessEnvironment(m_fx->environment());
        p.start(m_fx->corePath(core), args);
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitCode(), exitCode);
        const QString out = QString::fromUtf8(p.readAll());
        // Rows with exit code 0 are successful version calls, where the number itself is compared.
        // The other rows look for a fragment of the error text.
        if (exitCode == 0) {
            // The same pattern the version probe applies.
            const auto match = QRegularExpression(u"(\\d+\\.\\d+\\.\\d+[\\w.\\-]*)"_s).match(out);
            QVERIFY2(match.hasMatch(), qPrintable(out));
            QCOMPARE(match.captured(1), expected);
        } else {
            QVERIFY2(out.contains(expected), qPrintable(out));
        }
    }

    // The scripted text replaces the usual version output, and the exit code is scripted
    // separately, so a version can be printed by a call that still fails with 3.
    void versionScripted()
    {
        QVERIFY(m_fx->setControl(u"[core=xray]\nversion-output = Xray 1.2.3-beta.1 (x)\n"
                                 "version-exit-code = 3\n"_s));
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setProcessEnvironment(m_fx->environment());
        p.start(m_fx->corePath(u"xray"_s), {u"version"_s});
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitCode(), 3);
        QCOMPARE(p.readAll().trimmed(), "Xray 1.2.3-beta.1 (x)");
    }

    void proxy_data()
    {
        QTest::addColumn<QString>("core");
        QTest::addColumn<QString>("protocol"); // socks5, http, connect
        QTest::addColumn<bool>("accounts");
        QTest::addColumn<QString>("clientUser"); // empty: no credentials
        QTest::addColumn<bool>("passes");

        // Two cores, three protocols and four credential cases give 24 rows. Only the open proxy
        // and the right account let the request through.
        for (const QString &core : {u"sing-box"_s, u"xray"_s}) {
            for (const QString &protocol : {u"socks5"_s, u"http"_s, u"connect"_s}) {
                QTest::addRow("%s %s open", qPrintable(core), qPrintable(protocol))
                    << core << protocol << false << QString() << true;
                QTest::addRow("%s %s with account", qPrintable(core), qPrintable(protocol))
                    << core << protocol << true << u"alice"_s << true;
                QTest::addRow("%s %s without credentials", qPrintable(core), qPrintable(protocol))
                    << core << protocol << true << QString() << false;
                QTest::addRow("%s %s wrong user", qPrintable(core), qPrintable(protocol))
                    << core << protocol << true << u"mallory"_s << false;
            }
        }
    }

    void proxy()
    {
        QFETCH(QString, core);
        QFETCH(QString, protocol);
        QFETCH(bool, accounts);
        QFETCH(QString, clientUser);
        QFETCH(bool, passes);

        // Started only for the connect rows. In the others it receives nothing, so the sum of
        // requests further down holds for all three protocols.
        HttpTestServer tlsWeb;
        QUrl target = m_web.url(u"/hello"_s);
        if (protocol == u"connect") {
            // An HTTP proxy carries HTTPS through CONNECT.
            QVERIFY(tlsWeb.start(m_ca.serverConfiguration()));
            tlsWeb.setResponse("/hello", HttpTestResponse{200, {}, "hello through the proxy", 0});
            target = tlsWeb.url(u"/hello"_s, u"localhost"_s);
        }
        CoreSetup setup;
        setup.core = core;
        setup.mixedPort = freePort();
        if (accounts) {
            setup.user = u"alice"_s;
            // The colon is deliberate. Basic proxy credentials travel as "alice:s3cret:pw" and
            // must be split at the first colon only, or the password would be cut short.
            setup.pass = u"s3cret:pw"_s;
        }
        RunningCore rc = startCore(setup);
        QVERIFY2(waitReady(rc), qPrintable(rc.output()));

        QNetworkAccessManager nam;
        QNetworkProxy proxy(protocol == u"socks5" ? QNetworkProxy::Socks5Proxy
                                                  : QNetworkProxy::HttpProxy,
                            u"127.0.0.1"_s, quint16(setup.mixedPort));
        // The wrong-user rows send the right password as well, so the user name alone causes the
        // refusal.
        if (!clientUser.isEmpty()) {
            proxy.setUser(clientUser);
            proxy.setPassword(u"s3cret:pw"_s);
        }
        nam.setProxy(proxy);
        std::unique_ptr<QNetworkReply> reply(get(nam, target));
        QVERIFY(reply->isFinished());
        if (passes) {
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(reply->readAll(), "hello through the proxy");
        } else {
            QVERIFY(reply->error() != QNetworkReply::NoError);
            // An error at the client is not enough: a refused request must not have reached either
            // web server.
            QCOMPARE(m_web.requests().size() + tlsWeb.requests().size(), 0);
        }
        const QString outcome = passes ? u"direct"_s : u"auth-failed"_s;
        // The record is written by another process and may arrive after the reply, so the test
        // waits for it.
        QVERIFY(m_fx->waitForRecord(u"proxy"_s, 3000, [&](const QJsonObject &o) {
            return o.value(u"outcome"_s).toString() == outcome;
        }));
        m_web.clearRequests();
        // SIGTERM is the regular way to stop a core and must give exit code 0.
        rc.process->terminate();
        QVERIFY(rc.process->waitForFinished(5000));
        QCOMPARE(rc.process->exitCode(), 0);
    }

    void traffic()
    {
        CoreSetup setup;
        setup.mixedPort = freePort();
        setup.statsPort = freePort();
        setup.secret = u"0123456789abcdef"_s;
        // Two scripted lines, 50 ms apart. The second is not JSON, which shows that lines are
        // passed on unchanged and not parsed.
        QVERIFY(m_fx->setControl(u"traffic-interval-ms = 50\n"
                                 "traffic-line = {\"up\":1000,\"down\":2000}\n"
                                 "traffic-line = not json\n"_s));
        RunningCore rc = startCore(setup);
        QVERIFY2(waitReady(rc), qPrintable(rc.output()));
        // The Clash API is the ready port of a sing-box with it.
        QCOMPARE(m_fx->records(u"ready"_s).constFirst().value(u"port"_s).toInt(), setup.statsPort);

        QNetworkAccessManager nam;
        // Keeps a proxy configured for the system or application out of the requests to the
        // statistics port.
        nam.setProxy(QNetworkProxy::NoProxy);
        const QUrl url(u"http://127.0.0.1:%1/traffic"_s.arg(setup.statsPort));
        {
            // Sent without an Authorization header, so the secret in the config must lead to 401.
            std::unique_ptr<QNetworkReply> denied(get(nam, url));
            QCOMPARE(denied->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
        }
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", "Bearer " + setup.secret.toUtf8());
        // Started directly and not through get(), because this response keeps running and get()
        // would sit waiting for it to finish.
        std::unique_ptr<QNetworkReply> stream(nam.get(request));
        QByteArray received;
        connect(stream.get(), &QIODevice::readyRead, this, [&] { received += stream->readAll(); });
        // A third line end means that both scripted lines are complete and that the stream goes on
        // after them.
        QVERIFY(QTest::qWaitFor([&] { return received.count('\n') >= 3; }, 5000));
        const QList<QByteArray> lines = received.split('\n');
        QCOMPARE(lines.at(0), R"({"up":1000,"down":2000})");
        QCOMPARE(lines.at(1), "not json");

        // After the scripted lines, the real rates of the mixed inbound.
        QNetworkAccessManager viaProxy;
        viaProxy.setProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, quint16(setup.mixedPort)));
        std::unique_ptr<QNetworkReply> through(get(viaProxy, m_web.url(u"/hello"_s)));
        QCOMPARE(through->error(), QNetworkReply::NoError);
        qint64 up = 0;
        qint64 down = 0;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         // Each pass adds up everything received so far, so the sums start again
                         // from 0. A line that does not parse, such as "not json" or one cut off
                         // at the end, yields an empty object and adds 0.
                         up = 0;
                         down = 0;
                         for (const QByteArray &line : received.split('\n')) {
                             const QJsonObject o = QJsonDocument::fromJson(line).object();
                             up += o.value(u"up"_s).toInteger();
                             down += o.value(u"down"_s).toInteger();
                         }
                         // Takes out the first scripted line. With nothing but scripted lines both
                         // sums are 0 and the wait goes on; only bytes counted at the inbound make
                         // them positive.
                         up -= 1000;
                         down -= 2000;
                         return up > 0 && down > 0;
                     },
                     5000),
                 received.constData());
        // The body alone is 23 bytes and the response headers come on top, so a correct count must
        // be larger than the body.
        QVERIFY(down > qint64(qstrlen("hello through the proxy")));
        // Ends the stream while the buffer its handler writes to still exists.
        stream->abort();
    }

    void trafficEnds()
    {
        CoreSetup setup;
        setup.mixedPort = freePort();
        setup.statsPort = freePort();
        // The core closes the response after two lines. That is why get() can be used here, unlike
        // in traffic(): the request finishes by itself.
        QVERIFY(m_fx->setControl(u"traffic-interval-ms = 20\ntraffic-close-after = 2\n"_s));
        RunningCore rc = startCore(setup);
        QVERIFY2(waitReady(rc), qPrintable(rc.output()));
        QNetworkAccessManager nam;
        nam.setProxy(QNetworkProxy::NoProxy);
        // An empty secret asks for no token.
        std::unique_ptr<QNetworkReply> reply(
            get(nam, QUrl(u"http://127.0.0.1:%1/traffic"_s.arg(setup.statsPort))));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll().count('\n'), 2);
    }

    void debugVars_data()
    {
        QTest::addColumn<bool>("counters");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QList<qint64>>("expected"); // up, down per poll; empty: real counts

        QTest::addRow("real counters") << true << QString() << QList<qint64>{};
        // The second pair is lower than the first, as after a counter reset. The script has two
        // pairs but three polls are expected, so the last pair has to repeat.
        QTest::addRow("scripted, going back")
            << true << u"metrics = 5000,6000\nmetrics = 1000, 2000\n"_s
            << QList<qint64>{5000, 6000, 1000, 2000, 1000, 2000};
        // Scripted values must not appear when the policy asks for no inbound counters. The -1
        // stands for a counter that is absent.
        QTest::addRow("no inbound counters in the policy")
            << false << u"metrics = 5000,6000\n"_s << QList<qint64>{-1, -1};
    }

    void debugVars()
    {
        QFETCH(bool, counters);
        QFETCH(QString, control);
        QFETCH(QList<qint64>, expected);
        CoreSetup setup;
        setup.core = u"xray"_s;
        setup.mixedPort = freePort();
        setup.statsPort = freePort();
        setup.xrayCounters = counters;
        QVERIFY(m_fx->setControl(control));
        RunningCore rc = startCore(setup);
        QVERIFY2(waitReady(rc), qPrintable(rc.output()));
        // The mixed inbound is the ready port; the metrics listener opened before it.
        QCOMPARE(m_fx->records(u"ready"_s).constFirst().value(u"port"_s).toInt(), setup.mixedPort);

        QNetworkAccessManager nam;
        nam.setProxy(QNetworkProxy::NoProxy);
        const QUrl url(u"http://127.0.0.1:%1/debug/vars"_s.arg(setup.statsPort));
        // A missing key anywhere along the path ends in an empty object, and toInteger(-1) then
        // gives -1. This keeps an absent counter apart from one that stands at 0.
        auto poll = [&](qint64 *up, qint64 *down) {
            std::unique_ptr<QNetworkReply> reply(get(nam, url));
            const QJsonObject mixed = QJsonDocument::fromJson(reply->readAll())
                                          .object()[u"stats"_s][u"inbound"_s][u"mixed-in"_s]
                                          .toObject();
            *up = mixed.value(u"uplink"_s).toInteger(-1);
            *down = mixed.value(u"downlink"_s).toInteger(-1);
        };
        qint64 up = 0;
        qint64 down = 0;
        // Without a script the counters are real: 0 before any traffic, and above the size of the
        // body after one request through the proxy.
        if (expected.isEmpty()) {
            poll(&up, &down);
            QCOMPARE(up, 0);
            QCOMPARE(down, 0);
            QNetworkAccessManager viaProxy;
            viaProxy.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, u"127.0.0.1"_s,
                                            quint16(setup.mixedPort)));
            std::unique_ptr<QNetworkReply> through(get(viaProxy, m_web.url(u"/hello"_s)));
            QCOMPARE(through->error(), QNetworkReply::NoError);
            // Polled once, without waiting, so the counters must already include the request when
            // its reply has finished.
            poll(&up, &down);
            QVERIFY(up > 0);
            QVERIFY(down > qint64(qstrlen("hello through the proxy")));
            return;
        }
        // Each poll uses two entries: for the scripted row i is 0, 2 and 4, which gives 5000/6000,
        // 1000/2000 and 1000/2000 again.
        for (qsizetype i = 0; i + 1 < expected.size(); i += 2) {
            poll(&up, &down);
            QCOMPARE(up, expected.at(i));
            QCOMPARE(down, expected.at(i + 1));
        }
    }

    void scriptedStart_data()
    {
        QTest::addColumn<QString>("core");
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("outputContains");

        QTest::addRow("address in use")
            << u"sing-box"_s
            << u"output = INFO[0000] starting\noutput = FATAL[0000] start service: start "
               "inbound/mixed[mixed-in]: listen tcp 127.0.0.1:2080: bind: address already in "
               "use\nfail-start = 1\n"_s
            << 1 << u"address already in use"_s;
        QTest::addRow("tun without rights")
            << u"sing-box"_s
            << u"output = FATAL[0000] start service: configure tun interface: operation not "
               "permitted\nfail-start = 1\n"_s
            << 1 << u"operation not permitted"_s;
        QTest::addRow("tun busy")
            << u"sing-box"_s
            << u"output = ERROR open interface take too much time to finish!\nfail-start = 1\n"_s
            << 1 << u"open interface take too much time"_s;
        QTest::addRow("xray exit 23")
            << u"xray"_s << u"output = Failed to start: main: bad config\nfail-start = 23\n"_s << 23
            << u"Failed to start"_s;
        // Here the core stops by itself after 200 ms, so it may have reported ready before that.
        QTest::addRow("exit after a while")
            << u"xray"_s << u"exit-after-ms = 200\nexit-code = 7\nexit-output = panic: gone\n"_s
            << 7 << u"panic: gone"_s;
        // The section is for sing-box and the row runs xray, so the exit code stays 4 and does not
        // become 9.
        QTest::addRow("other section does not apply")
            << u"xray"_s
            << u"exit-after-ms = 100\nexit-code = 4\n[core=sing-box]\nexit-code = 9\n"_s << 4
            << QString();
        // The key is misspelt on purpose. An unknown key must stop the core with exit code 2 and
        // be named in the output, so that a typing error in a test's script cannot pass unnoticed.
        QTest::addRow("bad control file")
            << u"xray"_s << u"exit-afer-ms = 100\n"_s << 2 << u"unknown key \"exit-afer-ms\""_s;
    }

    void scriptedStart()
    {
        QFETCH(QString, core);
        QFETCH(QString, control);
        QFETCH(int, exitCode);
        QFETCH(QString, outputContains);
        QVERIFY(m_fx->setControl(control));
        CoreSetup setup;
        setup.core = core;
        setup.mixedPort = freePort();
        RunningCore rc = startCore(setup);
        // Waiting for the end comes first, so that output() below has everything the core printed
        // and the exit record is there to read.
        QVERIFY(rc.process->waitForFinished(5000));
        QCOMPARE(rc.process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(rc.process->exitCode(), exitCode);
        QVERIFY(rc.output().contains(outputContains));
        // Exactly one exit record, whichever way the core came to stop.
        QCOMPARE(m_fx->records(u"exit"_s).size(), 1);
        QCOMPARE(m_fx->records(u"exit"_s).constFirst().value(u"code"_s).toInt(), exitCode);
        // A core that fails to start must not have reported ready. Rows with exit-after-ms are
        // exempt, since those cores run for a while first.
        QVERIFY(m_fx->records(u"ready"_s).isEmpty() || control.contains(u"exit-after-ms"_s));
    }

    void portTaken()
    {
        // Holds the port until the test returns, so the core meets a real conflict with no control
        // file involved.
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
        CoreSetup setup;
        setup.core = u"xray"_s;
        setup.mixedPort = taken.serverPort();
        RunningCore rc = startCore(setup);
        QVERIFY(rc.process->waitForFinished(5000));
        // A port conflict gives 1 for xray too, which sets it apart from the 23 it returns for a
        // config it cannot read.
        QCOMPARE(rc.process->exitCode(), 1);
        QVERIFY(rc.output().contains(u"address already in use"_s));
    }

    void brokenConfig_data()
    {
        QTest::addColumn<QString>("core");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<int>("exitCode");
        QTest::addRow("sing-box, not JSON") << u"sing-box"_s << true << 1;
        QTest::addRow("sing-box, missing file") << u"sing-box"_s << false << 1;
        // The code depends on the core: a broken config ends sing-box with 1 and xray with 23.
        QTest::addRow("xray, not JSON") << u"xray"_s << true << 23;
    }

    void brokenConfig()
    {
        QFETCH(QString, core);
        QFETCH(bool, exists);
        QFETCH(int, exitCode);
        // Started by hand and not through startCore(), which would write a valid config. In the
        // missing-file row the path is simply not created.
        const QString path = m_fx->dataDir() + u"/main-%1.json"_s.arg(core);
        if (exists) {
            // The file object lives in this block only, so the content is flushed and closed
            // before the core is started.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{ not json");
        }
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setProcessEnvironment(m_fx->environment());
        p.start(m_fx->corePath(core), runArgs(core, path));
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitCode(), exitCode);
        // The message has to name the config file it failed on.
        QVERIFY(p.readAll().contains(path.toUtf8()));
        QCOMPARE(m_fx->records(u"exit"_s).constFirst().value(u"reason"_s).toString(),
                 u"config-error"_s);
    }

    void readiness()
    {
        // A delayed core opens its port only after the delay; a never-ready one never does.
        QVERIFY(m_fx->setControl(
            u"[core=sing-box]\nready-delay-ms = 1500\n[core=xray]\nnever-ready = true\n"_s));
        CoreSetup delayed;
        delayed.mixedPort = freePort();
        CoreSetup never;
        never.core = u"xray"_s;
        never.mixedPort = freePort();
        // Both cores run at once under one control file, and the section for each core gives them
        // different scripts.
        RunningCore a = startCore(delayed);
        RunningCore b = startCore(never);
        // Makes sure the sing-box process is running before the early connection is tried.
        // Otherwise a closed port would prove nothing about the delay.
        QVERIFY(m_fx->waitForRecord(u"start"_s, 5000, [&](const QJsonObject &o) {
            return o.value(u"core"_s).toString() == u"sing-box";
        }));
        QTcpSocket early;
        early.connectToHost(u"127.0.0.1"_s, quint16(delayed.mixedPort));
        // Has to be settled within the 1500 ms delay that the control file sets.
        QVERIFY(!early.waitForConnected(1000));
        QVERIFY(waitReady(a));
        QTcpSocket late;
        late.connectToHost(u"127.0.0.1"_s, quint16(delayed.mixedPort));
        QVERIFY(late.waitForConnected(1000));

        QTcpSocket probe;
        probe.connectToHost(u"127.0.0.1"_s, quint16(never.mixedPort));
        QVERIFY(!probe.waitForConnected(1000));
        // Refused, and not timed out, shows that nothing listens on the port. The state check
        // after it shows that the core is still alive nonetheless.
        QCOMPARE(probe.error(), QAbstractSocket::ConnectionRefusedError);
        QCOMPARE(b.process->state(), QProcess::Running);
        b.process->terminate();
        QVERIFY(b.process->waitForFinished(5000));
        // A core that does not become ready still obeys SIGTERM and exits with 0.
        QCOMPARE(b.process->exitCode(), 0);
    }

    void ignoresSigterm()
    {
        QVERIFY(m_fx->setControl(u"ignore-sigterm = true\n"_s));
        CoreSetup setup;
        setup.mixedPort = freePort();
        RunningCore rc = startCore(setup);
        // Waits for the core to be up, so that the signal does not hit a process that is still
        // starting.
        QVERIFY(waitReady(rc));
        rc.process->terminate();
        QVERIFY(m_fx->waitForRecord(u"signal"_s));
        QCOMPARE(m_fx->records(u"signal"_s).constFirst().value(u"ignored"_s).toBool(), true);
        // Still running 300 ms after it recorded the signal, so the signal really was ignored.
        QVERIFY(!rc.process->waitForFinished(300));
        rc.process->kill();
        QVERIFY(rc.process->waitForFinished(5000));
        // SIGKILL cannot be caught. QProcess therefore reports a crash, and the core has no chance
        // to write an exit record.
        QCOMPARE(rc.process->exitStatus(), QProcess::CrashExit);
        QVERIFY(m_fx->records(u"exit"_s).isEmpty());
    }

    void upstream_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("proxyType"); // http or socks5
        QTest::addColumn<QString>("url");       // "web" for the local server, else as given
        QTest::addColumn<int>("status");        // -1: a network error
        QTest::addColumn<QString>("outcome");

        QTest::addRow("refuse http")
            << u"upstream = refuse\n"_s << u"http"_s << u"web"_s << -1 << u"refused"_s;
        QTest::addRow("refuse socks5")
            << u"upstream = refuse\n"_s << u"socks5"_s << u"web"_s << -1 << u"refused"_s;
        // Nothing comes back in this case, so the client's own 1500 ms timeout in upstream() ends
        // the request and produces the error.
        QTest::addRow("black hole")
            << u"upstream = blackhole\n"_s << u"http"_s << u"web"_s << -1 << u"blackhole"_s;
        // The core gives this answer itself. The client hands the host name to the proxy, so
        // check.test does not have to resolve.
        QTest::addRow("answer 204 plain")
            << u"answer-status = 204\n"_s << u"http"_s << u"http://check.test/generate_204"_s << 204
            << u"answered"_s;
        QTest::addRow("answer 302 plain")
            << u"answer-status = 302\n"_s << u"http"_s << u"http://check.test/generate_204"_s << 302
            << u"answered"_s;
        QTest::addRow("answer 204 over https")
            << u"answer-status = 204\nanswer-cert = CERT\nanswer-key = KEY\n"_s << u"http"_s
            << u"https://check.test/generate_204"_s << 204 << u"answered"_s;
        QTest::addRow("answer 404 over socks5 https")
            << u"answer-status = 404\nanswer-cert = CERT\nanswer-key = KEY\n"_s << u"socks5"_s
            << u"https://check.test/generate_204"_s << 404 << u"answered"_s;
        // The request goes to the local web server and not to check.test, so the scripted 204 does
        // not apply and the server's own 200 comes through.
        QTest::addRow("answer only for another host")
            << u"answer-status = 204\nanswer-host = check.test\n"_s << u"http"_s << u"web"_s << 200
            << u"direct"_s;
        // The setup keeps its default server a.example, so a section for b.example must have no
        // effect.
        QTest::addRow("section for another server does not apply")
            << u"[server=b.example]\nupstream = refuse\n"_s << u"http"_s << u"web"_s << 200
            << u"direct"_s;
    }

    void upstream()
    {
        QFETCH(QString, control);
        QFETCH(QString, proxyType);
        QFETCH(QString, url);
        QFETCH(int, status);
        QFETCH(QString, outcome);
        // The certificate paths are known only at run time, so the rows carry placeholders that
        // are filled in here. Rows without them stay as they are.
        control.replace(u"CERT"_s, m_ca.serverCertPath()).replace(u"KEY"_s, m_ca.serverKeyPath());
        QVERIFY(m_fx->setControl(control));
        CoreSetup setup;
        setup.mixedPort = freePort();
        RunningCore rc = startCore(setup);
        QVERIFY2(waitReady(rc), qPrintable(rc.output()));

        QNetworkAccessManager nam;
        nam.setProxy(QNetworkProxy(proxyType == u"socks5" ? QNetworkProxy::Socks5Proxy
                                                          : QNetworkProxy::HttpProxy,
                                   u"127.0.0.1"_s, quint16(setup.mixedPort)));
        const QUrl target = url == u"web" ? m_web.url(u"/hello"_s) : QUrl(url);
        // HEAD is enough, as only the status is compared. The short timeout limits how long the
        // black hole row takes.
        std::unique_ptr<QNetworkReply> reply(get(nam, target, "HEAD", 1500));
        QVERIFY(reply->isFinished());
        if (status < 0) {
            QVERIFY(reply->error() != QNetworkReply::NoError);
        } else {
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
        }
        QVERIFY(m_fx->waitForRecord(u"proxy"_s, 3000, [&](const QJsonObject &o) {
            return o.value(u"outcome"_s).toString() == outcome;
        }));
        // Only the outcome "direct" may reach the web server. A refused, swallowed or scripted
        // request must leave its list empty.
        if (outcome != u"direct")
            QVERIFY(m_web.requests().isEmpty());
        m_web.clearRequests();
    }

    void answerSequence()
    {
        // The nth answer takes the nth status; the last one repeats until the answer limit,
        // after which nothing is answered and the core exits while the connection stays up.
        QVERIFY(m_fx->setControl(u"answer-status = 502\nanswer-status = 204\n"
                                 "answer-cert = CERT\nanswer-key = KEY\nexit-after-answers = 3\n"_s
                                     .replace(u"CERT"_s, m_ca.serverCertPath())
                                     .replace(u"KEY"_s, m_ca.serverKeyPath())));
        CoreSetup setup;
        setup.mixedPort = freePort();
        RunningCore rc = startCore(setup);
        QVERIFY2(waitReady(rc), qPrintable(rc.output()));
        QNetworkAccessManager nam;
        nam.setProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, quint16(setup.mixedPort)));
        const QUrl url(u"https://check.test/generate_204"_s);
        // Two statuses are scripted for three requests: 502, then 204, then 204 again because the
        // last one repeats. The third answer reaches the limit in exit-after-answers.
        for (int status : {502, 204, 204}) {
            std::unique_ptr<QNetworkReply> reply(get(nam, url, "HEAD", 1500));
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
        }
        // The core may already have ended while get() ran the event loop. waitForFinished()
        // returns false for a process that is not running, so the state is checked first.
        QVERIFY(rc.process->state() == QProcess::NotRunning || rc.process->waitForFinished(5000));
        QCOMPARE(rc.process->exitCode(), 1);
        QCOMPARE(m_fx->records(u"exit"_s).constLast().value(u"reason"_s).toString(),
                 u"exit-after-answers"_s);
    }

    void record()
    {
        CoreSetup setup;
        setup.core = u"xray"_s;
        setup.mixedPort = freePort();
        // Any role other than the default "main" would do: it shows that the role in the record
        // comes from this start.
        RunningCore rc = startCore(setup, u"front"_s);
        QVERIFY(waitReady(rc));
        const qint64 pid = rc.process->processId();
        rc.process->terminate();
        QVERIFY(rc.process->waitForFinished(5000));

        const QList<QJsonObject> all = m_fx->records();
        QStringList events;
        for (const QJsonObject &o : all)
            events.append(o.value(u"event"_s).toString());
        // The full list in order, with no extra events. Without a statistics port there is just
        // one listen record, and the fixed positions 3 and 4 used below depend on this check.
        QCOMPARE(events,
                 (QStringList{u"start"_s, u"listen"_s, u"ready"_s, u"signal"_s, u"exit"_s}));
        const QJsonObject start = all.constFirst();
        QCOMPARE(start.value(u"pid"_s).toInteger(), pid);
        QCOMPARE(start.value(u"core"_s).toString(), u"xray"_s);
        // The arguments are recorded exactly as passed, with the path of the program itself first.
        QCOMPARE(start.value(u"argv"_s).toArray().toVariantList(),
                 (QVariantList{m_fx->corePath(u"xray"_s), u"run"_s, u"-c"_s, rc.configPath}));
        QCOMPARE(start.value(u"cwd"_s).toString(), m_fx->runDir());
        QCOMPARE(start.value(u"xrayLocationAsset"_s).toString(), m_fx->coreDir());
        QCOMPARE(start.value(u"configMode"_s).toString(), u"600"_s);
        QCOMPARE(start.value(u"config"_s).toObject(), makeConfig(setup));
        QCOMPARE(start.value(u"role"_s).toString(), u"front"_s);
        QCOMPARE(start.value(u"server"_s).toString(), u"a.example"_s);
        QCOMPARE(all.at(3).value(u"signal"_s).toString(), u"SIGTERM"_s);
        QCOMPARE(all.at(4).value(u"reason"_s).toString(), u"signal"_s);
    }

    void controlSections_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("core");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QStringList>("output");

        // The sections overlap on purpose. The last one matches everything but sets a different
        // key, so it must not disturb the output lists chosen before it.
        const QString text = u"output = all\n"
                             "[core=xray]\noutput = xray\noutput = xray 2\n"
                             "[core=sing-box role=front]\noutput = front\n"
                             "[server=b.example]\noutput = b\n"
                             "[*]\nexit-code = 3\n"_s;
        QTest::addRow("no section matches")
            << text << u"sing-box"_s << u"main"_s << u"a"_s << QStringList{u"all"_s};
        // A section's values replace the general ones and are not added to them: "all" is gone,
        // and both lines of the section are kept in order.
        QTest::addRow("list within a section")
            << text << u"xray"_s << u"main"_s << u"a"_s << QStringList{u"xray"_s, u"xray 2"_s};
        // The role matches [core=sing-box role=front] but the core does not, so that section is
        // skipped.
        QTest::addRow("all selectors must match")
            << text << u"xray"_s << u"front"_s << u"a"_s << QStringList{u"xray"_s, u"xray 2"_s};
        QTest::addRow("two selectors")
            << text << u"sing-box"_s << u"front"_s << u"a"_s << QStringList{u"front"_s};
        // Both [core=xray] and [server=b.example] match here. The later one supplies the whole
        // list, so the result is "b" alone.
        QTest::addRow("later section wins")
            << text << u"xray"_s << u"main"_s << u"b.example"_s << QStringList{u"b"_s};
    }

    void controlSections()
    {
        QFETCH(QString, text);
        QFETCH(QString, core);
        QFETCH(QString, role);
        QFETCH(QString, server);
        QFETCH(QStringList, output);
        // Parses the text directly with no process involved, so a failure here points at the
        // selection rules and not at the core.
        const StandinControl control = StandinControl::parse(text, {core, role, server, 0});
        QVERIFY2(control.error().isEmpty(), qPrintable(control.error()));
        QCOMPARE(control.values(u"output"_s), output);
        // The [*] section applies in every row, whichever section supplied the output. The
        // fallback of 0 would show if it had been missed.
        QCOMPARE(control.intValue(u"exit-code"_s, 0), 3);
    }
};

// The tests need an event loop for sockets and processes but no display, so a plain core
// application is enough.
QTEST_GUILESS_MAIN(TestStandinCore)
#include "tst_standincore.moc"
