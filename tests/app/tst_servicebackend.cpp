// ctest-label: process

// The service client against real local sockets: a QLocalServer of this test process (which runs
// as root, like the service) plays the service line by line, and a helper started as another user
// plays a foreign program that took the socket path.

#include "app/servicebackend.h"

#include "backendevents.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

using namespace Qt::StringLiterals;

using namespace zorta;

namespace {

constexpr int kWaitMs = 10000;
constexpr int kNeverMs = 3600000; // a reconnect interval that never comes within a test
constexpr qsizetype kInputLimit = 8 * 1024 * 1024;
const QString kUnavailable = u"Служба Zorta VPN недоступна"_s;
const QString kForeignWarning =
    u"Канал службы Zorta VPN открыт посторонней программой — подключение к нему "
    "отклонено, служба считается недоступной"_s;
const QByteArray kHelloCommand = R"({"cmd":"hello"})";
const QByteArray kStopCommand = R"({"cmd":"stop"})";

QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// Plays the service at a socket path: answers every hello command with `helloReply` (when set),
// keeps every line received, and lets the test write raw bytes to the newest connection.
class ServiceStandIn : public QObject
{
public:
    bool listen(const QString &path)
    {
        QLocalServer::removeServer(path);
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *socket = m_server.nextPendingConnection()) {
                ++connections;
                m_latest = socket;
                if (closeOnArrival) {
                    socket->disconnectFromServer();
                    continue;
                }
                auto *buffer = new QByteArray;
                connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
                connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    for (qsizetype end = buffer->indexOf('\n'); end >= 0;
                         end = buffer->indexOf('\n')) {
                        const QByteArray line = buffer->left(end);
                        buffer->remove(0, end + 1);
                        lines.append(line);
                        if (line == kHelloCommand && !helloReply.isEmpty())
                            socket->write(helloReply + '\n');
                    }
                });
            }
        });
        return m_server.listen(path);
    }
    void send(const QByteArray &bytes)
    {
        QVERIFY(m_latest);
        m_latest->write(bytes);
        m_latest->flush();
    }
    void closeLatest()
    {
        if (m_latest)
            m_latest->disconnectFromServer();
    }
    bool latestConnected() const
    {
        return m_latest && m_latest->state() == QLocalSocket::ConnectedState;
    }

    QByteArray helloReply;
    bool closeOnArrival = false;
    int connections = 0;
    QList<QByteArray> lines;

private:
    QLocalServer m_server;
    QPointer<QLocalSocket> m_latest;
};

// Everything the backend emits, in order, its availability and adoption included.
QStringList *recordEvents(ServiceBackend &backend)
{
    QStringList *events = zorta::test::recordBackendEvents(backend);
    QObject::connect(&backend, &ServiceBackend::availabilityChanged, [events, &backend] {
        *events << (backend.available() ? u"available"_s : u"unavailable"_s);
    });
    QObject::connect(&backend, &ServiceBackend::adopted, [events](const QJsonObject &tag) {
        *events << u"adopted "_s +
                       QString::fromUtf8(QJsonDocument(tag).toJson(QJsonDocument::Compact));
    });
    return events;
}

} // namespace

class TestServiceBackend : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void firstAttemptAtOnce();
    void helloDispatch_data();
    void helloDispatch();
    void unavailable();
    void requestsAndEvents();
    void inputLimit_data();
    void inputLimit();
    void lostConnection();
    void closedBeforeHello();
    void flushBeforeQuit();
    void foreignOwner();

private:
    QString socketPath(const QString &name) const { return m_dir->filePath(name); }
    void usePath(const QString &path) { qputenv("ZORTA_SERVICE_PIPE", path.toLocal8Bit()); }
    // A backend connected to `service` with its hello answered.
    std::unique_ptr<ServiceBackend> availableBackend(ServiceStandIn &service);

    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_savedPipe;
};

void TestServiceBackend::init()
{
    m_savedPipe = qgetenv("ZORTA_SERVICE_PIPE");
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestServiceBackend::cleanup()
{
    if (m_savedPipe.isNull())
        qunsetenv("ZORTA_SERVICE_PIPE");
    else
        qputenv("ZORTA_SERVICE_PIPE", m_savedPipe);
    m_dir.reset();
}

std::unique_ptr<ServiceBackend> TestServiceBackend::availableBackend(ServiceStandIn &service)
{
    service.helloReply = R"({"event":"hello","version":"0.5.8","running":false,"ready":false,)"
                         R"("busy":false,"cores":{}})";
    if (!service.listen(socketPath(u"service.sock"_s)))
        return nullptr;
    usePath(socketPath(u"service.sock"_s));
    auto backend = std::make_unique<ServiceBackend>();
    backend->setReconnectIntervalMs(kNeverMs);
    if (!QTest::qWaitFor([&] { return backend->available(); }, kWaitMs))
        return nullptr;
    return backend;
}

// Right after construction the backend connects without waiting for its timer, asks hello, and
// keeps what the service answered.
void TestServiceBackend::firstAttemptAtOnce()
{
    ServiceStandIn service;
    service.helloReply = R"({"event":"hello","version":"0.5.8","running":false,"ready":false,)"
                         R"("busy":true,"cores":{"xray":"Xray 25.1.1"}})";
    QVERIFY(service.listen(socketPath(u"service.sock"_s)));
    usePath(socketPath(u"service.sock"_s));

    ServiceBackend backend;
    backend.setReconnectIntervalMs(kNeverMs);
    QStringList *events = recordEvents(backend);
    QVERIFY(!backend.available());
    QVERIFY(QTest::qWaitFor([&] { return backend.available(); }, kWaitMs));
    QCOMPARE(*events, QStringList{u"available"_s});
    QCOMPARE(backend.hello(), object(service.helloReply));
    QCOMPARE(service.lines, QList<QByteArray>{kHelloCommand});
    QCOMPARE(service.connections, 1);
}

void TestServiceBackend::helloDispatch_data()
{
    QTest::addColumn<QByteArray>("hello");
    QTest::addColumn<QStringList>("events"); // after "available"
    QTest::addColumn<bool>("sendsStop");

    QTest::addRow("nothing runs") << QByteArray(R"({"event":"hello","running":false})")
                                  << QStringList() << false;
    QTest::addRow("half-started run is stopped")
        << QByteArray(R"({"event":"hello","running":true,"ready":false,"tag":{"a":1}})")
        << QStringList() << true;
    QTest::addRow("ready run is adopted with its tag")
        << QByteArray(R"({"event":"hello","running":true,"ready":true,"tag":{"core":"xray"}})")
        << QStringList{uR"(adopted {"core":"xray"})"_s} << false;
    QTest::addRow("ready without a tag")
        << QByteArray(R"({"event":"hello","running":true,"ready":true})")
        << QStringList{u"adopted {}"_s} << false;
    QTest::addRow("a tag that is no object")
        << QByteArray(R"({"event":"hello","running":true,"ready":true,"tag":[1]})")
        << QStringList{u"adopted {}"_s} << false;
    QTest::addRow("flags that are no booleans")
        << QByteArray(R"({"event":"hello","running":"true","ready":1})") << QStringList() << false;
}

// The hello is stored before availability is announced, and availability comes before adoption
// or the stop of a half-started run.
void TestServiceBackend::helloDispatch()
{
    QFETCH(QByteArray, hello);
    QFETCH(QStringList, events);
    QFETCH(bool, sendsStop);

    ServiceStandIn service;
    service.helloReply = hello;
    QVERIFY(service.listen(socketPath(u"service.sock"_s)));
    usePath(socketPath(u"service.sock"_s));

    ServiceBackend backend;
    backend.setReconnectIntervalMs(kNeverMs);
    QStringList *seen = recordEvents(backend);
    QJsonObject helloAtSignal;
    connect(&backend, &ServiceBackend::availabilityChanged, this,
            [&] { helloAtSignal = backend.hello(); });
    QVERIFY(QTest::qWaitFor([&] { return backend.available(); }, kWaitMs));
    QCOMPARE(helloAtSignal, object(hello));

    const QList<QByteArray> expectedLines = sendsStop
                                                ? QList<QByteArray>{kHelloCommand, kStopCommand}
                                                : QList<QByteArray>{kHelloCommand};
    QTRY_COMPARE_WITH_TIMEOUT(service.lines, expectedLines, kWaitMs);
    QCOMPARE(*seen, QStringList{u"available"_s} + events);

    if (sendsStop) {
        service.send(R"({"event":"stopped"})"
                     "\n");
        QTRY_COMPARE_WITH_TIMEOUT(seen->constLast(), u"stopped"_s, kWaitMs);
    }
    QTest::qWait(100);
    QCOMPARE(service.lines, expectedLines);
}

// Without a service, start fails and stop reports stopped before the call returns.
void TestServiceBackend::unavailable()
{
    usePath(socketPath(u"nobody-listens.sock"_s));
    ServiceBackend backend;
    QStringList *events = recordEvents(backend);
    QTest::qWait(50); // the first attempt has failed by now
    backend.start({CoreProcessSpec{}}, {});
    QCOMPARE(*events, QStringList{u"failed: "_s + kUnavailable});
    backend.stop();
    QCOMPARE(events->constLast(), u"stopped"_s);
    QCOMPARE(events->size(), 2);
}

// A start goes out as one compact line with every process in order; the service's events come
// back as the backend's signals, whole or split over reads, with malformed lines and unknown
// events skipped.
void TestServiceBackend::requestsAndEvents()
{
    ServiceStandIn service;
    const auto backend = availableBackend(service);
    QVERIFY(backend);
    QStringList *events = recordEvents(*backend);

    CoreProcessSpec main;
    main.core = CoreXray;
    main.role = u"main"_s;
    main.config = object(R"({"inbounds":[{"protocol":"mixed","port":20808}]})");
    main.readyPort = 20808;
    CoreProcessSpec front;
    front.core = CoreSingBox;
    front.role = u"front"_s;
    front.config = object(R"({"inbounds":[{"type":"tun"}]})");
    const QJsonObject tag = object(R"({"core":"xray","secret":"0123abcd","mode":"tun"})");
    backend->start({main, front}, tag);
    QTRY_COMPARE_WITH_TIMEOUT(service.lines.size(), 2, kWaitMs);
    const QByteArray start = service.lines.at(1);
    QCOMPARE(QJsonDocument::fromJson(start).toJson(QJsonDocument::Compact), start); // compact
    QCOMPARE(object(start), object(R"({"cmd":"start","processes":[)"
                                   R"({"core":"xray","role":"main","readyPort":20808,)"
                                   R"("config":{"inbounds":[{"protocol":"mixed","port":20808}]}},)"
                                   R"({"core":"sing-box","role":"front","readyPort":0,)"
                                   R"("config":{"inbounds":[{"type":"tun"}]}}],)"
                                   R"("tag":{"core":"xray","secret":"0123abcd","mode":"tun"}})"));

    service.send(R"({"event":"log","source":"xray","text":"Xray started"})"
                 "\n"
                 "not json\n"
                 "[]\n"
                 "\n"
                 R"({"event":"restarted"})"
                 "\n"
                 R"({"source":"app","text":"no event"})"
                 "\n"
                 R"({"event":"sta)");
    QTRY_COMPARE_WITH_TIMEOUT(events->size(), 1, kWaitMs);
    service.send(R"(rted"})"
                 "\n"
                 R"x({"event":"failed","error":"Ядро xray завершилось (код 1)"})x"
                 "\n"
                 R"({"event":"log","source":"app"})"
                 "\n");
    QTRY_COMPARE_WITH_TIMEOUT(events->size(), 4, kWaitMs);
    QCOMPARE(*events, (QStringList{u"log xray: Xray started"_s, u"started"_s,
                                   u"failed: Ядро xray завершилось (код 1)"_s, u"log app: "_s}));

    backend->stop();
    QTRY_COMPARE_WITH_TIMEOUT(service.lines.size(), 3, kWaitMs);
    QCOMPARE(service.lines.at(2), kStopCommand);
    QCOMPARE(events->size(), 4); // stopped comes from the service, not from the call
    service.send(R"({"event":"stopped"})"
                 "\n");
    QTRY_COMPARE_WITH_TIMEOUT(events->constLast(), u"stopped"_s, kWaitMs);
}

void TestServiceBackend::inputLimit_data()
{
    QTest::addColumn<qsizetype>("unprocessed"); // bytes sent without reading them as a line
    QTest::addColumn<bool>("aborted");
    QTest::addRow("exactly the limit") << kInputLimit << false;
    QTest::addRow("one byte more") << kInputLimit + 1 << true;
}

// More than 8 MiB of unprocessed input ends the connection, and with it the availability.
void TestServiceBackend::inputLimit()
{
    QFETCH(qsizetype, unprocessed);
    QFETCH(bool, aborted);

    ServiceStandIn service;
    const auto backend = availableBackend(service);
    QVERIFY(backend);
    QStringList *events = recordEvents(*backend);

    // One line whose line feed is the last byte: it is complete only when everything is there.
    service.send(QByteArray(unprocessed - 1, 'x') + '\n');
    if (aborted) {
        QTRY_VERIFY_WITH_TIMEOUT(!service.latestConnected(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(*events, QStringList{u"unavailable"_s}, kWaitMs);
        QVERIFY(!backend->available());
        QVERIFY(backend->hello().isEmpty());
        return;
    }
    // Still connected and reading: the next event arrives.
    service.send(R"({"event":"started"})"
                 "\n");
    QTRY_COMPARE_WITH_TIMEOUT(*events, QStringList{u"started"_s}, kWaitMs);
    QVERIFY(service.latestConnected());
    QVERIFY(backend->available());
}

// A lost connection makes the service unavailable until the next hello; what the old connection
// left half-sent does not run into the first line of the new one.
void TestServiceBackend::lostConnection()
{
    ServiceStandIn service;
    const auto backend = availableBackend(service);
    QVERIFY(backend);
    QStringList *events = recordEvents(*backend);
    const QByteArray helloReply = service.helloReply;

    service.helloReply.clear(); // the next connection is answered by hand
    service.send(R"({"event":"sta)");
    service.closeLatest();
    QTRY_COMPARE_WITH_TIMEOUT(*events, QStringList{u"unavailable"_s}, kWaitMs);
    QVERIFY(backend->hello().isEmpty());

    backend->setReconnectIntervalMs(50);
    QTRY_COMPARE_WITH_TIMEOUT(service.lines.size(), 2, kWaitMs);
    QCOMPARE(service.lines.constLast(), kHelloCommand);
    service.send(R"(rted"})"
                 "\n" +
                 helloReply + "\n");
    QTRY_COMPARE_WITH_TIMEOUT(events->size(), 2, kWaitMs);
    QCOMPARE(*events, (QStringList{u"unavailable"_s, u"available"_s}));
    QCOMPARE(service.connections, 2);
}

// A service that closes before answering hello (too many connections) was never available: no
// availability signal, however often it happens.
void TestServiceBackend::closedBeforeHello()
{
    ServiceStandIn service;
    service.closeOnArrival = true;
    QVERIFY(service.listen(socketPath(u"service.sock"_s)));
    usePath(socketPath(u"service.sock"_s));
    ServiceBackend backend;
    backend.setReconnectIntervalMs(30);
    QStringList *events = recordEvents(backend);
    QTRY_VERIFY_WITH_TIMEOUT(service.connections >= 4, kWaitMs);
    QVERIFY(events->isEmpty());
    QVERIFY(!backend.available());
}

// On quit the controller stops and flushes, and the program may end right after: the stop must
// have left before the backend is gone.
void TestServiceBackend::flushBeforeQuit()
{
    ServiceStandIn service;
    auto backend = availableBackend(service);
    QVERIFY(backend);
    backend->stop();
    backend->flush();
    backend.reset();
    QTRY_COMPARE_WITH_TIMEOUT(service.lines, (QList<QByteArray>{kHelloCommand, kStopCommand}),
                              kWaitMs);
}

// A socket path taken by a program of another user: the backend warns once however often it
// retries, sends that program nothing and never counts the service as available. After a
// connection to a root service has succeeded, a new foreign owner is warned about again.
void TestServiceBackend::foreignOwner()
{
    // The helper runs as "nobody": it must be able to run its copy and create its socket.
    const QString helper = m_dir->filePath(u"foreign-socket-server"_s);
    QVERIFY(QFile::copy(QStringLiteral(ZORTA_FOREIGN_SOCKET_SERVER), helper));
    const auto readExec = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                          QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    QVERIFY(QFile::setPermissions(helper, readExec));
    QVERIFY(QFile::setPermissions(m_dir->path(), readExec | QFileDevice::WriteOwner));
    const QString foreignDir = m_dir->filePath(u"foreign"_s);
    QVERIFY(QDir().mkdir(foreignDir));
    QVERIFY(::chown(QFile::encodeName(foreignDir).constData(), 65534, 65534) == 0);
    const QString foreignPath = foreignDir + u"/service.sock"_s;

    QProcess foreign;
    foreign.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    foreign.start(u"setpriv"_s, {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s,
                                 helper, foreignPath});
    QByteArray said;
    auto heard = [&](const QByteArray &what) {
        said += foreign.readAllStandardOutput();
        return said.count(QByteArray(what + '\n'));
    };
    QTRY_VERIFY_WITH_TIMEOUT(heard("listening") == 1, kWaitMs);

    usePath(foreignPath);
    ServiceBackend backend;
    backend.setReconnectIntervalMs(30);
    QStringList *events = recordEvents(backend);
    QTRY_VERIFY_WITH_TIMEOUT(heard("accepted") >= 4, kWaitMs);
    QCOMPARE(*events, QStringList{u"log app: "_s + kForeignWarning});
    QVERIFY(!backend.available());

    // A root service at another path: accepted, and the warning is armed again.
    ServiceStandIn service;
    service.helloReply = R"({"event":"hello","running":false,"ready":false})";
    QVERIFY(service.listen(socketPath(u"service.sock"_s)));
    usePath(socketPath(u"service.sock"_s));
    QTRY_VERIFY_WITH_TIMEOUT(backend.available(), kWaitMs);
    usePath(foreignPath);
    const int before = heard("accepted");
    service.closeLatest();
    QTRY_VERIFY_WITH_TIMEOUT(heard("accepted") >= before + 3, kWaitMs);
    QCOMPARE(*events, (QStringList{u"log app: "_s + kForeignWarning, u"available"_s,
                                   u"unavailable"_s, u"log app: "_s + kForeignWarning}));

    // Not one byte went to the foreign program.
    QCOMPARE(heard("received"), 0);
    foreign.kill();
    foreign.waitForFinished(5000);
}

QTEST_GUILESS_MAIN(TestServiceBackend)
#include "tst_servicebackend.moc"
