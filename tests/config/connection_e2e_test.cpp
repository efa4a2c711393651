// ctest-label: process

// One connection end to end, the way the controller drives it: a share link becomes a profile,
// the profile and the settings a launch plan, every configuration passes the gate, and the runner
// starts real core processes (the stand-in plays sing-box and xray) that carry real HTTP
// requests to a local server and answer on their statistics interfaces, until the runner stops
// them again and nothing is left behind.

#include "config/launchplan.h"
#include "model/identifiers.h"
#include "model/sharelink.h"
#include "runtime/corerunner.h"
#include "runtime/sanitizer.h"

#include "coredir.h"
#include "freeport.h"
#include "httptestserver.h"
#include "jsontestutil.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <memory>

using namespace zorta;
using namespace Qt::StringLiterals;
using zorta::test::CoreDirFixture;
using zorta::test::HttpTestResponse;
using zorta::test::HttpTestServer;
using zorta::testjson::indented;

namespace {

constexpr int kWaitMs = 10000;
const QByteArray kBody = "answer of the local web server";

// A port nobody listens on right now for the cores' listeners. It comes from below the
// ephemeral range rather than from port 0 (as the controller finds it), so that parallel tests'
// outgoing connections cannot take it before the core binds it.
int freeLocalPort()
{
    return zorta::test::freeLocalPort();
}

// The plan's items, each through the gate, as the processes the runner gets. The gate must leave
// every generated configuration as it is. Returns the first problem, empty when all is well.
QString toProcesses(const LaunchPlan &plan, const LaunchEnvironment &env, const QString &ruleSetDir,
                    QList<CoreProcessSpec> &processes)
{
    for (const LaunchItem &item : plan.items) {
        QJsonObject checked = item.config;
        QString error;
        QStringList removed;
        if (!sanitizeCoreConfig(item.core, checked, ruleSetDir, &error, &removed))
            return item.role + u" refused by the gate: "_s + error + u'\n' + indented(item.config);
        if (!removed.isEmpty() || checked != item.config)
            return item.role + u" changed by the gate: "_s + removed.join(u", "_s) + u'\n' +
                   indented(checked);
        CoreProcessSpec spec;
        spec.core = item.core;
        spec.role = item.role;
        spec.config = checked;
        // The front owns no mixed inbound: its statistics interface says when it is up.
        spec.readyPort =
            item.role == ProcessRole::Front ? env.clashPort.value_or(0) : plan.mixedPort;
        processes.append(spec);
    }
    return {};
}

// What came back for one request.
struct Fetched
{
    bool finished = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    int status = 0;
    QByteArray body;
};

// A GET through the local proxy (or straight, with NoProxy), waited for with a bound.
Fetched fetch(const QNetworkProxy &proxy, const QUrl &url)
{
    QNetworkAccessManager nam;
    nam.setProxy(proxy);
    QNetworkRequest request(url);
    request.setTransferTimeout(5000);
    std::unique_ptr<QNetworkReply> reply(nam.get(request));
    Fetched result;
    result.finished = QTest::qWaitFor([&reply] { return reply->isFinished(); }, 7000);
    result.error = reply->error();
    result.errorString = reply->errorString();
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    return result;
}

QNetworkProxy localProxy(QNetworkProxy::ProxyType type, int port, const QString &user = {},
                         const QString &pass = {})
{
    return QNetworkProxy(type, u"127.0.0.1"_s, quint16(port), user, pass);
}

// The first line of sing-box's never-ending "/traffic" stream, empty when none came.
QByteArray firstTrafficLine(int port, const QString &secret)
{
    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(u"http://127.0.0.1:%1/traffic"_s.arg(port)));
    request.setRawHeader("Authorization", "Bearer " + secret.toUtf8());
    std::unique_ptr<QNetworkReply> stream(nam.get(request));
    QByteArray received;
    QObject::connect(stream.get(), &QIODevice::readyRead,
                     [&received, &stream] { received += stream->readAll(); });
    (void)QTest::qWaitFor([&] { return received.contains('\n') || stream->isFinished(); }, 5000);
    stream->abort();
    return received.left(received.indexOf('\n'));
}

qsizetype indexOfRecord(const QList<QJsonObject> &records, const QString &event, qint64 pid)
{
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (records.at(i).value(u"event"_s).toString() == event &&
            records.at(i).value(u"pid"_s).toInteger() == pid)
            return i;
    }
    return -1;
}

} // namespace

class ConnectionE2eTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void proxyMode_data();
    void proxyMode();
    void tunModeXrayWithFront();

private:
    LaunchEnvironment environment() const;
    // A runner on the fixture's core and work directories.
    CoreRunnerConfig runnerConfig() const;
    // Starts the processes and waits for `started`; fails the test on `failed`.
    void startAndWait(CoreRunner &runner, const QList<CoreProcessSpec> &processes);
    void checkStartRecord(const QJsonObject &record, const CoreProcessSpec &spec) const;
    void checkStoppedClean(const CoreRunner &runner) const;

    HttpTestServer m_web;
    std::unique_ptr<CoreDirFixture> m_fx;
    QStringList m_log;
};

void ConnectionE2eTest::initTestCase()
{
    QVERIFY(m_web.start());
    m_web.setResponse("/page", HttpTestResponse{200, {}, kBody, 0});
}

void ConnectionE2eTest::init()
{
    m_fx = std::make_unique<CoreDirFixture>();
    QVERIFY2(m_fx->isValid(), qPrintable(m_fx->error()));
    m_fx->exportEnvironment();
    // The data files that sit next to the cores, so that "bypass-ru" uses them.
    for (const char *name :
         {"geoip-ru.srs", "geosite-category-ru.srs", "geoip.dat", "geosite.dat"}) {
        QFile file(QDir(m_fx->coreDir()).filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("data");
    }
    m_web.clearRequests();
    m_log.clear();
}

void ConnectionE2eTest::cleanup()
{
    // No core may outlive its test.
    const QList<qint64> leftovers = m_fx->runningPids();
    m_fx.reset();
    QVERIFY2(leftovers.isEmpty(), "a core process was left running");
}

LaunchEnvironment ConnectionE2eTest::environment() const
{
    LaunchEnvironment env;
    env.platform = u"linux"_s;
    env.clashPort = freeLocalPort();
    env.clashSecret = randomHex(16);
    env.metricsPort = freeLocalPort();
    const QDir cores(m_fx->coreDir());
    env.ruleSetFiles.insert(u"geoip-ru"_s, cores.filePath(u"geoip-ru.srs"_s));
    env.ruleSetFiles.insert(u"geosite-category-ru"_s, cores.filePath(u"geosite-category-ru.srs"_s));
    env.hasGeoDat = true;
    return env;
}

CoreRunnerConfig ConnectionE2eTest::runnerConfig() const
{
    CoreRunnerConfig config;
    config.coreDir = m_fx->coreDir();
    config.workDir = m_fx->runDir();
    config.startTimeoutMs = kWaitMs;
    return config;
}

void ConnectionE2eTest::startAndWait(CoreRunner &runner, const QList<CoreProcessSpec> &processes)
{
    connect(&runner, &CoreRunner::logLine, this,
            [this](const QString &source, const QString &text) {
                m_log.append(source + u": " + text);
            });
    QSignalSpy started(&runner, &CoreRunner::started);
    QSignalSpy failed(&runner, &CoreRunner::failed);
    runner.start(processes);
    QVERIFY(QTest::qWaitFor([&] { return !started.isEmpty() || !failed.isEmpty(); }, kWaitMs));
    QVERIFY2(failed.isEmpty(),
             qPrintable(failed.value(0).value(0).toString() + u'\n' + m_log.join(u'\n')));
    QCOMPARE(started.size(), 1);
    QCOMPARE(runner.state(), CoreRunnerState::Running);
}

// What the core really got: its command line, working directory, asset directory and the very
// configuration that passed the gate, in an owner-only file.
void ConnectionE2eTest::checkStartRecord(const QJsonObject &record,
                                         const CoreProcessSpec &spec) const
{
    const QString name = spec.core == CoreXray ? u"xray"_s : u"sing-box"_s;
    const QString path = QDir(m_fx->runDir()).filePath(u"%1-%2.json"_s.arg(spec.role, name));
    const QStringList expectedArgs =
        spec.core == CoreXray
            ? QStringList{m_fx->corePath(name), u"run"_s, u"-c"_s, path}
            : QStringList{m_fx->corePath(name), u"run"_s, u"--disable-color"_s, u"-c"_s, path};
    QCOMPARE(record.value(u"core"_s).toString(), name);
    QCOMPARE(record.value(u"argv"_s).toVariant().toStringList(), expectedArgs);
    QCOMPARE(record.value(u"cwd"_s).toString(), m_fx->runDir());
    QCOMPARE(record.value(u"xrayLocationAsset"_s).toString(), m_fx->coreDir());
    QCOMPARE(record.value(u"configMode"_s).toString(), u"600"_s);
    QVERIFY2(record.value(u"config"_s).toObject() == spec.config,
             qPrintable(record.value(u"configText"_s).toString()));
}

void ConnectionE2eTest::checkStoppedClean(const CoreRunner &runner) const
{
    QCOMPARE(runner.state(), CoreRunnerState::Idle);
    const QStringList files = QDir(m_fx->runDir()).entryList({u"*.json"_s}, QDir::Files);
    QVERIFY2(files.isEmpty(), qPrintable(files.join(u", "_s)));
    QVERIFY(m_fx->runningPids().isEmpty());
}

void ConnectionE2eTest::proxyMode_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("preferredCore");
    QTest::addColumn<bool>("accounts"); // the settings carry a local proxy user and password
    QTest::addColumn<int>("core");

    const QString plainVless = u"vless://b831381d-6324-4d53-ad4f-8cda48b30811@plain.example:8080"
                               "?type=ws&path=%2Fws&host=plain.example#Plain"_s;
    const QString trojan = u"trojan://s3cret@tr.example:443?sni=tr.example#Trojan"_s;
    const QString xhttp = u"vless://b831381d-6324-4d53-ad4f-8cda48b30811@edge.example:443"
                          "?security=tls&sni=edge.example&type=xhttp&path=%2Fx#Edge"_s;
    const QString kcp = u"vless://b831381d-6324-4d53-ad4f-8cda48b30811@kcp.example:443"
                        "?security=tls&sni=kcp.example&type=kcp&seed=pepper#Kcp"_s;

    QTest::addRow("sing-box vless ws")
        << plainVless << PreferredCore::Auto << false << int(CoreSingBox);
    QTest::addRow("sing-box vless ws, accounts")
        << plainVless << PreferredCore::Auto << true << int(CoreSingBox);
    QTest::addRow("sing-box trojan, accounts")
        << trojan << PreferredCore::SingBox << true << int(CoreSingBox);
    QTest::addRow("xray vless xhttp") << xhttp << PreferredCore::Auto << false << int(CoreXray);
    QTest::addRow("xray vless xhttp, accounts")
        << xhttp << PreferredCore::Auto << true << int(CoreXray);
    QTest::addRow("xray vless kcp, accounts")
        << kcp << PreferredCore::Auto << true << int(CoreXray);
}

void ConnectionE2eTest::proxyMode()
{
    QFETCH(QString, link);
    QFETCH(QString, preferredCore);
    QFETCH(bool, accounts);
    QFETCH(int, core);

    const std::optional<Profile> profile = parseLink(link, u"manual"_s);
    QVERIFY(profile);

    AppSettings settings;
    settings.mode = ConnectionMode::Proxy;
    settings.routing = RoutingMode::BypassRu;
    settings.preferredCore = preferredCore;
    settings.mixedPort = freeLocalPort();
    if (accounts) {
        // As the controller fills them in at the first start.
        settings.proxyUser = randomHex(8);
        settings.proxyPass = randomHex(16);
    }
    const LaunchEnvironment env = environment();
    const LaunchPlan plan = buildLaunchPlan(*profile, settings, env);
    QCOMPARE(int(plan.core), core);
    QVERIFY(!plan.tun);
    QCOMPARE(plan.items.size(), 1);
    QCOMPARE(plan.items.constFirst().role, ProcessRole::Main);

    QList<CoreProcessSpec> processes;
    const QString problem = toProcesses(plan, env, m_fx->coreDir(), processes);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(processes.constFirst().readyPort, settings.mixedPort);

    CoreRunner runner(runnerConfig());
    startAndWait(runner, processes);
    if (QTest::currentTestFailed())
        return;

    const QList<QJsonObject> starts = m_fx->records(u"start"_s);
    QCOMPARE(starts.size(), 1);
    checkStartRecord(starts.constFirst(), processes.constFirst());
    const qint64 pid = starts.constFirst().value(u"pid"_s).toInteger();

    // Through the mixed port, both ways it speaks, to the local web server and back.
    for (const auto type : {QNetworkProxy::HttpProxy, QNetworkProxy::Socks5Proxy}) {
        const auto reply =
            fetch(localProxy(type, settings.mixedPort, settings.proxyUser, settings.proxyPass),
                  m_web.url(u"/page"_s));
        QVERIFY(reply.finished);
        QVERIFY2(reply.error == QNetworkReply::NoError, qPrintable(reply.errorString));
        QCOMPARE(reply.body, kBody);
    }
    QCOMPARE(m_web.requests().size(), 2);
    if (accounts) {
        // The accounts reached the core: without them it lets nobody through.
        const auto denied =
            fetch(localProxy(QNetworkProxy::HttpProxy, settings.mixedPort), m_web.url(u"/page"_s));
        QCOMPARE(denied.error, QNetworkReply::ProxyAuthenticationRequiredError);
        QCOMPARE(m_web.requests().size(), 2);
    }

    // The statistics interface opens with the mixed one; wait until this core has opened both.
    QVERIFY(m_fx->waitForRecord(u"ready"_s, kWaitMs, [pid](const QJsonObject &o) {
        return o.value(u"pid"_s).toInteger() == pid;
    }));
    if (plan.core == CoreSingBox) {
        const auto denied = fetch(QNetworkProxy::NoProxy,
                                  QUrl(u"http://127.0.0.1:%1/traffic"_s.arg(*env.clashPort)));
        QCOMPARE(denied.status, 401);
        const QByteArray line = firstTrafficLine(*env.clashPort, *env.clashSecret);
        const QJsonObject sample = QJsonDocument::fromJson(line).object();
        QVERIFY2(sample.contains(u"up"_s) && sample.contains(u"down"_s), line.constData());
    } else {
        const auto vars = fetch(QNetworkProxy::NoProxy,
                                QUrl(u"http://127.0.0.1:%1/debug/vars"_s.arg(*env.metricsPort)));
        QCOMPARE(vars.error, QNetworkReply::NoError);
        const QByteArray &body = vars.body;
        const QJsonObject mixed = QJsonDocument::fromJson(body)
                                      .object()[u"stats"_s][u"inbound"_s][u"mixed-in"_s]
                                      .toObject();
        // The two requests above were counted both ways.
        QVERIFY2(mixed.value(u"uplink"_s).toInteger() > 0, body.constData());
        QVERIFY2(mixed.value(u"downlink"_s).toInteger() > qint64(2 * kBody.size()),
                 body.constData());
    }

    QSignalSpy stopped(&runner, &CoreRunner::stopped);
    runner.stop();
    QCOMPARE(stopped.size(), 1);
    checkStoppedClean(runner);
    const QList<QJsonObject> exits = m_fx->records(u"exit"_s);
    QCOMPARE(exits.size(), 1);
    QCOMPARE(exits.constFirst().value(u"reason"_s).toString(), u"signal"_s);
}

void ConnectionE2eTest::tunModeXrayWithFront()
{
    const std::optional<Profile> profile =
        parseLink(u"vless://b831381d-6324-4d53-ad4f-8cda48b30811@edge.example:443"
                  "?security=tls&sni=edge.example&type=xhttp&path=%2Fx#Edge"_s,
                  u"manual"_s);
    QVERIFY(profile);

    AppSettings settings;
    settings.mode = ConnectionMode::Tun;
    settings.routing = RoutingMode::BypassRu;
    settings.mixedPort = freeLocalPort();
    settings.proxyUser = randomHex(8);
    settings.proxyPass = randomHex(16);
    LaunchEnvironment env = environment();
    env.outboundInterface = u"lo"_s;

    const LaunchPlan plan = buildLaunchPlan(*profile, settings, env);
    QCOMPARE(plan.core, CoreXray);
    QVERIFY(plan.tun);
    QCOMPARE(plan.items.size(), 2);
    QCOMPARE(plan.items.at(0).core, CoreXray);
    QCOMPARE(plan.items.at(0).role, ProcessRole::Main);
    QCOMPARE(plan.items.at(1).core, CoreSingBox);
    QCOMPARE(plan.items.at(1).role, ProcessRole::Front);

    QList<CoreProcessSpec> processes;
    const QString problem = toProcesses(plan, env, m_fx->coreDir(), processes);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(processes.at(0).readyPort, settings.mixedPort);
    QCOMPARE(processes.at(1).readyPort, *env.clashPort);

    CoreRunner runner(runnerConfig());
    startAndWait(runner, processes);
    if (QTest::currentTestFailed())
        return;

    const QList<QJsonObject> starts = m_fx->records(u"start"_s);
    QCOMPARE(starts.size(), 2);
    checkStartRecord(starts.at(0), processes.at(0));
    checkStartRecord(starts.at(1), processes.at(1));
    const qint64 mainPid = starts.at(0).value(u"pid"_s).toInteger();
    const qint64 frontPid = starts.at(1).value(u"pid"_s).toInteger();

    // The front was started only once the main accepted connections, and its own ready port is
    // its statistics interface.
    QList<QJsonObject> records = m_fx->records();
    const qsizetype mainReady = indexOfRecord(records, u"ready"_s, mainPid);
    QVERIFY(mainReady >= 0);
    QVERIFY(mainReady < indexOfRecord(records, u"start"_s, frontPid));
    const qsizetype frontReady = indexOfRecord(records, u"ready"_s, frontPid);
    QVERIFY(frontReady >= 0);
    QCOMPARE(records.at(frontReady).value(u"port"_s).toInt(), *env.clashPort);

    // The front forwards to the main's mixed port with the local accounts.
    bool forwards = false;
    for (const QJsonValue &v : processes.at(1).config.value(u"outbounds"_s).toArray()) {
        const QJsonObject out = v.toObject();
        forwards |= out.value(u"type"_s) == u"socks"_s &&
                    out.value(u"server"_s) == u"127.0.0.1"_s &&
                    out.value(u"server_port"_s).toInt() == settings.mixedPort &&
                    out.value(u"username"_s) == settings.proxyUser &&
                    out.value(u"password"_s) == settings.proxyPass;
    }
    QVERIFY2(forwards, qPrintable(indented(processes.at(1).config)));

    // The main carries traffic on its mixed port, as the front's SOCKS5 upstream would.
    const auto reply = fetch(localProxy(QNetworkProxy::Socks5Proxy, settings.mixedPort,
                                        settings.proxyUser, settings.proxyPass),
                             m_web.url(u"/page"_s));
    QVERIFY2(reply.error == QNetworkReply::NoError, qPrintable(reply.errorString));
    QCOMPARE(reply.body, kBody);

    // Statistics come from the front's Clash API and the main's metrics listener.
    const QByteArray line = firstTrafficLine(*env.clashPort, *env.clashSecret);
    QVERIFY2(QJsonDocument::fromJson(line).object().contains(u"up"_s), line.constData());
    const auto vars = fetch(QNetworkProxy::NoProxy,
                            QUrl(u"http://127.0.0.1:%1/debug/vars"_s.arg(*env.metricsPort)));
    QCOMPARE(vars.error, QNetworkReply::NoError);
    QVERIFY(QJsonDocument::fromJson(vars.body)
                .object()[u"stats"_s][u"inbound"_s][u"mixed-in"_s][u"downlink"_s]
                .toInteger() > 0);

    QSignalSpy stopped(&runner, &CoreRunner::stopped);
    runner.stop();
    QCOMPARE(stopped.size(), 1);
    checkStoppedClean(runner);

    // Last first: the front was told to quit and was gone before the main was told.
    records = m_fx->records();
    const qsizetype frontSignal = indexOfRecord(records, u"signal"_s, frontPid);
    const qsizetype frontExit = indexOfRecord(records, u"exit"_s, frontPid);
    const qsizetype mainSignal = indexOfRecord(records, u"signal"_s, mainPid);
    QVERIFY(frontSignal >= 0 && frontExit > frontSignal);
    QVERIFY(mainSignal > frontExit);
    QVERIFY(indexOfRecord(records, u"exit"_s, mainPid) > mainSignal);
}

QTEST_GUILESS_MAIN(ConnectionE2eTest)
#include "connection_e2e_test.moc"
