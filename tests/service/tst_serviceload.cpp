// ctest-label: process

// The service under load: 24 clients of 8 users (the most it keeps) send valid commands and
// garbage at once for several seconds while one user's connection runs. The service must stay up,
// answer every client afterwards, and never let anyone but the owner stop or replace the run.
// Prints the figures (lines sent, answers, lines per second) for the record. And one client's
// start of the largest size the service reads, built to keep its configuration gate as busy as
// possible, must not leave another client unanswered for long.

#include "servicefixture.h"

#include "freeport.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

using namespace zorta::test;

namespace {

constexpr int kUsers = 8;
constexpr int kPerUser = 3;
constexpr qint64 kLoadMs = 8000;

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject startOf(int port, const QJsonObject &tag)
{
    return QJsonObject{{u"cmd"_s, u"start"_s},
                       {u"processes"_s, QJsonArray{QJsonObject{{u"core"_s, u"sing-box"_s},
                                                               {u"config"_s, singBoxConfig(port)},
                                                               {u"readyPort"_s, port}}}},
                       {u"tag"_s, tag}};
}

// One line of load: a command a user may send, or something no client should.
QByteArray loadLine(QRandomGenerator &random, bool owner, int port)
{
    switch (random.bounded(owner ? 6 : 12)) {
    case 0:
        return R"({"cmd":"hello"})";
    case 1: {
        QByteArray bytes(int(random.bounded(1, 400)), '\0');
        for (char &c : bytes) {
            c = char(random.bounded(256));
            if (c == '\n')
                c = ' ';
        }
        return bytes;
    }
    case 2:
        return "{}";
    case 3:
        return R"([{"cmd":"stop"}])";
    case 4:
        return QByteArray(int(random.bounded(1, 2000)), '[');
    case 5:
        return R"({"cmd":"Stop"})";
    // Only the others below: each would end or replace the run if the owner sent it.
    case 6:
    case 7:
        return R"({"cmd":"stop"})";
    case 8:
        return compact(startOf(port, QJsonObject{{u"intruder"_s, true}}));
    case 9:
        return R"({"cmd":"start","processes":[{"core":"xray","config":{"log":{}}},)"
               R"({"core":"sing-box"},{"core":"sing-box"}]})";
    case 10:
        return R"({"cmd":"start","processes":[{"core":"sing-box","config":)"
               R"({"inbounds":[{"type":"tun","interface_name":"../../etc"}]}}]})";
    default:
        return "{\"cmd\":\"start\",\"tag\":{\"x\":\"" + QByteArray(65536, 'x') + "\"}}";
    }
}

// The most the service reads as one line, its line feed included.
constexpr qsizetype kMaxLineBytes = 8 * 1024 * 1024;

// A start line of kMaxLineBytes whose Xray configuration holds as many top-level keys outside
// the allow-list as fit, every one of them for the gate to drop, and then a metrics listener the
// gate refuses at a later step, so that no core starts.
QByteArray hostileStartLine()
{
    QByteArray line = R"({"cmd":"start","processes":[{"core":"xray","config":)"
                      R"({"metrics":{"listen":"0.0.0.0:1"})";
    const QByteArray end = "}}]}\n";
    for (int i = 0;; ++i) {
        const QByteArray key = ",\"k" + QByteArray::number(i).rightJustified(7, '0') + "\":0";
        if (line.size() + key.size() + end.size() > kMaxLineBytes)
            break;
        line += key;
    }
    line += QByteArray(kMaxLineBytes - line.size() - end.size(), ' ');
    return line + end;
}

} // namespace

class TestServiceLoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void manyClientsCannotStopTheOwner();
    void largestHostileStartLeavesOthersAnswered();
};

void TestServiceLoad::manyClientsCannotStopTheOwner()
{
    if (!canSwitchUsers())
        QSKIP("clients of other users need root to make them");
    std::vector<std::unique_ptr<TestUser>> users;
    for (int i = 0; i < kUsers; ++i) {
        users.push_back(std::make_unique<TestUser>(u"ztsvc-load-%1"_s.arg(i)));
        QVERIFY(users.back()->isValid());
    }
    ServiceProcess service;
    QVERIFY2(service.isValid(), qPrintable(service.error()));
    QVERIFY(service.setSystemd(true));
    // The owner and half of the others are logged in; the rest are refused for that as well.
    for (int i = 0; i < kUsers; ++i)
        QVERIFY(service.setLoggedIn(users.at(i)->uid(), i % 2 == 0));
    QVERIFY(service.start());

    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < kUsers * kPerUser; ++i) {
        clients.push_back(
            std::make_unique<TestClient>(service.socketPath(), users.at(i / kPerUser).get()));
        QVERIFY(clients.back()->hello());
    }
    TestClient &owner = *clients.front();
    const int port = freeLocalPort();
    const QJsonObject tag{{u"owner"_s, true}};
    QVERIFY(owner.send(startOf(port, tag)));
    QVERIFY(owner.take(u"started"_s));
    for (const auto &client : clients)
        client->clear();

    QRandomGenerator random(20261217);
    QElapsedTimer clock;
    clock.start();
    qint64 lines = 0;
    qint64 bytes = 0;
    while (clock.elapsed() < kLoadMs) {
        for (int i = 0; i < int(clients.size()); ++i) {
            QByteArray batch;
            for (int n = 0; n < 20; ++n) {
                batch += loadLine(random, i < kPerUser, port) + '\n';
                ++lines;
            }
            bytes += batch.size();
            QVERIFY(clients.at(i)->sendRaw(batch));
        }
    }

    // Every client is still served, after everything it sent before.
    int answers = 0;
    for (const auto &client : clients) {
        QVERIFY(!client->isClosed());
        QVERIFY(client->hello(30000));
        answers += client->pending().size() + 1;
    }
    const qint64 elapsed = clock.elapsed();
    QVERIFY(service.process().state() == QProcess::Running);

    // The owner's run went on untouched: one start, no signal, and the owner still adopts it.
    QCOMPARE(service.cores().records(u"start"_s).size(), 1);
    QVERIFY(service.cores().records(u"signal"_s).isEmpty());
    QCOMPARE(service.cores().runningPids().size(), 1);
    const auto hello = owner.hello();
    QVERIFY(hello);
    QCOMPARE(hello->value(u"ready"_s), QJsonValue(true));
    QCOMPARE(hello->value(u"tag"_s).toObject(), tag);
    for (const QJsonObject &event : owner.pending())
        QCOMPARE(event.value(u"event"_s).toString(), u"hello"_s);

    qInfo("load: %d clients, %lld lines (%lld bytes) in %lld ms: %.0f lines/s, %d answers",
          int(clients.size()), lines, bytes, elapsed, double(lines) * 1000.0 / double(elapsed),
          answers);
    QCOMPARE(service.terminate(), 0);
}

void TestServiceLoad::largestHostileStartLeavesOthersAnswered()
{
    ServiceProcess service;
    QVERIFY2(service.isValid(), qPrintable(service.error()));
    QVERIFY(service.start());
    TestClient sender(service.socketPath());
    TestClient other(service.socketPath());
    QVERIFY(sender.hello());
    QVERIFY(other.hello());

    const QByteArray line = hostileStartLine();
    QCOMPARE(line.size(), kMaxLineBytes);
    QVERIFY(sender.sendRaw(line));
    // Until the start is answered, every hello of the other client is answered within a second.
    QElapsedTimer clock;
    clock.start();
    int hellos = 0;
    std::optional<QJsonObject> answer;
    while (!(answer = sender.take(u"failed"_s, 0))) {
        QVERIFY2(clock.elapsed() < 120000, "the start was never answered");
        QVERIFY2(other.hello(1000), qPrintable(u"hello %1, sent %2 ms after the start, not "
                                               "answered within a second"_s.arg(hellos + 1)
                                                   .arg(clock.elapsed())));
        ++hellos;
    }
    QCOMPARE(answer->value(u"error"_s).toString(), u"Метрики Xray разрешены только на 127.0.0.1"_s);
    qInfo("hostile start of %lld bytes answered after %lld ms; %d hellos answered meanwhile",
          qint64(line.size()), clock.elapsed(), hellos);
    QVERIFY(service.cores().records(u"start"_s).isEmpty());
    QVERIFY(other.hello());
    QCOMPARE(service.terminate(), 0);
}

QTEST_GUILESS_MAIN(TestServiceLoad)
#include "tst_serviceload.moc"
