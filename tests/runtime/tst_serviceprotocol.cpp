// The service socket's line protocol: framing with its byte limits, and the field rules of each
// command and event as both ends read and write them.

#include "runtime/serviceprotocol.h"

#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;

// Checks the protocol functions from both ends: messages are built by the writing helpers, turned
// into one JSON line, cut out of a byte stream by ServiceLineBuffer, parsed and read back field by
// field. Qt Test runs each private slot on its own, and one with a matching _data slot runs once
// per row of that table. Several cases pin exact bytes or limits, so a change to key names, bounds
// or fallback values shows up here first.
class TestServiceProtocol : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void linesSplitAcrossReads();
    void manyLinesInOneRead();
    void inputLimit();
    void parseLine_data();
    void parseLine();
    void commandTypes_data();
    void commandTypes();
    void startCommandRoundTrip();
    void readProcessSpec_data();
    void readProcessSpec();
    void tagLimit();
    void helloEvent();
    void readEvents();
    void defaultPipePath();
};

void TestServiceProtocol::linesSplitAcrossReads()
{
    ServiceLineBuffer buffer;
    QByteArray line;
    QVERIFY(buffer.append(R"({"cmd":"hel)"));
    // Without a newline nothing comes out, and the partial bytes stay for the next append.
    QVERIFY(!buffer.takeLine(&line));
    QVERIFY(buffer.append("lo\"}\n{\"cmd\""));
    QVERIFY(buffer.takeLine(&line));
    QCOMPARE(line, QByteArray(R"({"cmd":"hello"})"));
    QVERIFY(!buffer.takeLine(&line));
    // The remainder {"cmd" is 6 bytes, so size() no longer counts the taken line or its newline.
    QCOMPARE(buffer.size(), 6);
    QVERIFY(buffer.append(":\"stop\"}\n\n"));
    QVERIFY(buffer.takeLine(&line));
    QCOMPARE(line, QByteArray(R"({"cmd":"stop"})"));
    // Two newlines in a row give an empty line, reported as true. The return value, not the
    // content, tells "blank line" from "nothing complete yet".
    QVERIFY(buffer.takeLine(&line));
    QCOMPARE(line, QByteArray());
    QVERIFY(buffer.isEmpty());
    QVERIFY(!buffer.takeLine(&line));
}

void TestServiceProtocol::manyLinesInOneRead()
{
    // A full buffer of tiny lines comes out whole and in order.
    const int count = 500000;
    // The numbers 0 to 499999 with their newlines come to 3,388,890 bytes, below the 8,388,608
    // limit, so a single append accepts them. Copying the remainder for each line taken would add
    // up to hundreds of gigabytes here.
    QByteArray data;
    for (int i = 0; i < count; ++i)
        data += QByteArray::number(i) + '\n';
    ServiceLineBuffer buffer;
    QVERIFY(buffer.append(data));
    QByteArray line;
    int taken = 0;
    while (buffer.takeLine(&line)) {
        QCOMPARE(line.toInt(), taken);
        ++taken;
    }
    QCOMPARE(taken, count);
    QVERIFY(buffer.isEmpty());
}

void TestServiceProtocol::inputLimit()
{
    // Exactly 8 MiB unprocessed passes, one byte more does not, complete lines included.
    ServiceLineBuffer buffer;
    QVERIFY(buffer.append(QByteArray(kServiceMaxInputBytes - 1, 'x')));
    QVERIFY(buffer.append("\n"));
    QCOMPARE(buffer.size(), kServiceMaxInputBytes);
    // The limit covers everything still held, not just the longest line: the buffer holds one
    // finished line, and a further byte is refused until that line is taken.
    QVERIFY(!buffer.append("y"));

    // What was taken out no longer counts.
    ServiceLineBuffer drained;
    QVERIFY(drained.append(QByteArray(kServiceMaxInputBytes - 1, 'x') + '\n'));
    QByteArray line;
    QVERIFY(drained.takeLine(&line));
    QCOMPARE(line.size(), kServiceMaxInputBytes - 1);
    // An unterminated run may fill the buffer completely, but then even its newline would not fit.
    // The longest line that can be framed is therefore one byte short of the limit.
    QVERIFY(drained.append(QByteArray(kServiceMaxInputBytes, 'z')));
    QVERIFY(!drained.append("z"));
}

void TestServiceProtocol::parseLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("expected"); // compact JSON of the result

    QTest::addRow("object") << QByteArray(R"({"cmd":"hello"})") << QByteArray(R"({"cmd":"hello"})");
    // A trailing carriage return is JSON white space, so lines ending in CR LF parse as well.
    QTest::addRow("white space") << QByteArray(" { \"a\" : 1 }\r") << QByteArray(R"({"a":1})");
    // Valid JSON that is not an object gives the same empty object as broken input; callers can't
    // tell the two apart from the result.
    QTest::addRow("array") << QByteArray("[1,2]") << QByteArray("{}");
    QTest::addRow("string") << QByteArray("\"hello\"") << QByteArray("{}");
    QTest::addRow("garbage") << QByteArray("{\"cmd\":") << QByteArray("{}");
    // The null expected value turns the comparison off. This row only requires that parsing
    // returns, whatever object it gives.
    QTest::addRow("invalid utf-8") << QByteArray("{\"a\":\"\xff\xfe\"}") << QByteArray();
    QTest::addRow("empty") << QByteArray() << QByteArray("{}");
    // Qt's JSON parser stops with an error at its nesting limit, so the 100,000 open brackets
    // don't exhaust the stack.
    QTest::addRow("deep nesting") << QByteArray(100000, '[') << QByteArray("{}");
}

void TestServiceProtocol::parseLine()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, expected);
    const QJsonObject object = parseServiceLine(line);
    // isNull(), not isEmpty(): only a default-constructed expected value skips the check.
    if (!expected.isNull())
        QCOMPARE(QJsonDocument(object).toJson(QJsonDocument::Compact), expected);
}

void TestServiceProtocol::commandTypes_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("type");
    QTest::addRow("hello") << QByteArray(R"({"cmd":"hello"})") << int(ServiceCommandType::Hello);
    QTest::addRow("start") << QByteArray(R"({"cmd":"start"})") << int(ServiceCommandType::Start);
    QTest::addRow("stop, extra keys")
        << QByteArray(R"({"x":1,"cmd":"stop"})") << int(ServiceCommandType::Stop);
    QTest::addRow("upper case") << QByteArray(R"({"cmd":"HELLO"})")
                                << int(ServiceCommandType::Unknown);
    // A value of the wrong type is not converted; it ends as Unknown, just like a missing key.
    QTest::addRow("not a string") << QByteArray(R"({"cmd":1})") << int(ServiceCommandType::Unknown);
    QTest::addRow("missing") << QByteArray("{}") << int(ServiceCommandType::Unknown);
}

void TestServiceProtocol::commandTypes()
{
    QFETCH(QByteArray, line);
    QFETCH(int, type);
    QCOMPARE(int(serviceCommandType(parseServiceLine(line))), type);
}

void TestServiceProtocol::startCommandRoundTrip()
{
    CoreProcessSpec xray{CoreXray, u"main"_s, QJsonObject{{u"log"_s, QJsonObject()}}, 20808};
    CoreProcessSpec front{CoreSingBox, u"front"_s, QJsonObject(), 0};
    const QJsonObject tag{{u"profileId"_s, u"abc"_s}};

    const QByteArray line = serviceLine(startCommand({xray, front}, tag));
    QVERIFY(line.endsWith('\n'));
    // The newline is the frame separator, so a second one inside the message would split it in two
    // for the reader.
    QCOMPARE(line.count('\n'), 1);
    // Holds because the JSON is compact and no string in this message contains a space.
    QVERIFY(!line.contains(' '));

    const QJsonObject message = parseServiceLine(line.chopped(1));
    QCOMPARE(serviceCommandType(message), ServiceCommandType::Start);
    const ServiceStartRequest request = readStartCommand(message);
    QCOMPARE(request.tag, tag);
    QCOMPARE(request.processes.size(), 2);
    // The zorta:: prefix is required: inside the class, the test slot of the same name hides the
    // free function. The request keeps its processes as raw JSON values, and each is converted
    // separately here.
    const auto first = zorta::readProcessSpec(request.processes.at(0));
    const auto second = zorta::readProcessSpec(request.processes.at(1));
    // Both optionals must be filled before they are dereferenced below.
    QVERIFY(first && second);
    QCOMPARE(first->core, CoreXray);
    QCOMPARE(first->role, u"main"_s);
    QCOMPARE(first->config, xray.config);
    QCOMPARE(first->readyPort, 20808);
    QCOMPARE(second->core, CoreSingBox);
    QCOMPARE(second->role, u"front"_s);
    QCOMPARE(second->readyPort, 0);

    // Mistyped fields read as empty.
    const ServiceStartRequest odd = readStartCommand(
        parseServiceLine(R"({"cmd":"start","processes":{"core":"xray"},"tag":[1]})"));
    // Here processes is an object instead of an array and tag is an array instead of an object.
    // Neither is wrapped or converted, and the request is still returned.
    QVERIFY(odd.processes.isEmpty());
    QVERIFY(odd.tag.isEmpty());
}

void TestServiceProtocol::readProcessSpec_data()
{
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<bool>("known");
    QTest::addColumn<QString>("role");
    QTest::addColumn<int>("readyPort");

    // Ports 1 to 65535 are kept. Anything else reads as 0 and the spec stays valid, so a bad port
    // alone does not reject a process.
    QTest::addRow("port 65535") << QByteArray(R"({"core":"xray","readyPort":65535})") << true
                                << "main" << 65535;
    QTest::addRow("port 1") << QByteArray(R"({"core":"xray","readyPort":1})") << true << "main"
                            << 1;
    QTest::addRow("port 65536") << QByteArray(R"({"core":"xray","readyPort":65536})") << true
                                << "main" << 0;
    QTest::addRow("port -1") << QByteArray(R"({"core":"xray","readyPort":-1})") << true << "main"
                             << 0;
    QTest::addRow("port 0") << QByteArray(R"({"core":"xray","readyPort":0})") << true << "main"
                            << 0;
    QTest::addRow("port as string")
        << QByteArray(R"({"core":"xray","readyPort":"443"})") << true << "main" << 0;
    // 443.5 becomes 0 and is not cut down to 443.
    QTest::addRow("port fraction")
        << QByteArray(R"({"core":"xray","readyPort":443.5})") << true << "main" << 0;
    // 1e300 fits no integer type, and casting such a double to int is undefined in C++, so the
    // range has to be checked before the conversion.
    QTest::addRow("port huge") << QByteArray(R"({"core":"xray","readyPort":1e300})") << true
                               << "main" << 0;
    QTest::addRow("port missing") << QByteArray(R"({"core":"sing-box"})") << true << "main" << 0;
    QTest::addRow("front") << QByteArray(R"({"core":"sing-box","role":"front"})") << true << "front"
                           << 0;
    // Only the exact lower-case "front" selects that role; other text, or no role at all, falls
    // back to "main".
    QTest::addRow("FRONT is main")
        << QByteArray(R"({"core":"sing-box","role":"FRONT"})") << true << "main" << 0;
    QTest::addRow("other role is main")
        << QByteArray(R"({"core":"sing-box","role":"../x"})") << true << "main" << 0;
    // The core name, unlike role and port, has no fallback: an inexact, missing or mistyped one
    // yields no spec. The role and port columns of these rows are never compared.
    QTest::addRow("Xray") << QByteArray(R"({"core":"Xray"})") << false << "" << 0;
    QTest::addRow("singbox") << QByteArray(R"({"core":"singbox"})") << false << "" << 0;
    QTest::addRow("core missing") << QByteArray(R"({"role":"main"})") << false << "" << 0;
    QTest::addRow("core a number") << QByteArray(R"({"core":1})") << false << "" << 0;
    QTest::addRow("not an object") << QByteArray(R"(["xray"])") << false << "" << 0;
}

void TestServiceProtocol::readProcessSpec()
{
    QFETCH(QByteArray, element);
    QFETCH(bool, known);
    QFETCH(QString, role);
    QFETCH(int, readyPort);
    // Wrapping the text in an array lets a row hold any kind of JSON value, including one that is
    // not an object.
    const QJsonValue value = QJsonDocument::fromJson("[" + element + "]").array().at(0);
    const auto spec = zorta::readProcessSpec(value);
    QCOMPARE(spec.has_value(), known);
    if (!spec)
        return;
    QCOMPARE(spec->role, role);
    QCOMPARE(spec->readyPort, readyPort);
}

void TestServiceProtocol::tagLimit()
{
    // {"k":"..."} is 8 bytes around the value.
    const auto tagOf = [](qsizetype bytes) {
        // For 4096 bytes the value is 4088 letters. Each 'a' takes one byte and needs no escaping,
        // so the size is exact; bytes must be at least 8.
        return QJsonObject{{u"k"_s, QString(bytes - 8, QLatin1Char('a'))}};
    };
    QCOMPARE(QJsonDocument(tagOf(4096)).toJson(QJsonDocument::Compact).size(), 4096);
    QVERIFY(serviceTagWithinLimit(tagOf(4096)));
    // The bound is inclusive and applies to the compact JSON of the whole tag: 4096 passes, 4097
    // does not.
    QVERIFY(!serviceTagWithinLimit(tagOf(4097)));
    QVERIFY(serviceTagWithinLimit(QJsonObject()));
}

void TestServiceProtocol::helloEvent()
{
    ServiceHello hello;
    hello.version = u"0.5.8"_s;
    hello.busy = true;
    // QJsonObject keeps its keys sorted, which makes this byte comparison stable. The empty tag is
    // left out entirely, while empty cores are still written as {}.
    QCOMPARE(serviceLine(zorta::helloEvent(hello)),
             QByteArray(R"({"busy":true,"cores":{},"event":"hello","ready":false,)"
                        R"("running":false,"version":"0.5.8"})"
                        "\n"));

    hello.busy = false;
    hello.running = hello.ready = true;
    hello.cores = QJsonObject{{u"xray"_s, u"25.1.1"_s}};
    hello.tag = QJsonObject{{u"mode"_s, u"tun"_s}};
    // Every flag is now the reverse of the first message, so a reader that mixed up fields or
    // returned defaults would fail.
    const ServiceEvent read = readServiceEvent(zorta::helloEvent(hello));
    QCOMPARE(read.type, ServiceEventType::Hello);
    QCOMPARE(read.hello.version, hello.version);
    QVERIFY(read.hello.running && read.hello.ready && !read.hello.busy);
    QCOMPARE(read.hello.cores, hello.cores);
    QCOMPARE(read.hello.tag, hello.tag);
}

void TestServiceProtocol::readEvents()
{
    QCOMPARE(readServiceEvent(startedEvent()).type, ServiceEventType::Started);
    QCOMPARE(readServiceEvent(stoppedEvent()).type, ServiceEventType::Stopped);
    const ServiceEvent failed = readServiceEvent(failedEvent(u"Неизвестное ядро"_s));
    QCOMPARE(failed.type, ServiceEventType::Failed);
    QCOMPARE(failed.error, u"Неизвестное ядро"_s);
    const ServiceEvent log = readServiceEvent(logEvent(u"xray"_s, u"l"_s));
    QCOMPARE(log.type, ServiceEventType::Log);
    QCOMPARE(log.source, u"xray"_s);
    QCOMPARE(log.text, u"l"_s);
    // JSON escapes the line break inside the text, so the only raw newline is the one that ends
    // the frame.
    QCOMPARE(serviceLine(logEvent(u"app"_s, u"a\nb"_s)).count('\n'), 1);

    // A hello without a tag or flags reads with the defaults.
    const ServiceEvent bare = readServiceEvent(parseServiceLine(R"({"event":"hello","ready":1})"));
    QCOMPARE(bare.type, ServiceEventType::Hello);
    // The number 1 does not count as true; only a JSON boolean sets the flag.
    QVERIFY(!bare.hello.ready);
    QCOMPARE(bare.hello.tag, QJsonObject());
    QCOMPARE(readServiceEvent(parseServiceLine(R"({"event":"bye"})")).type,
             ServiceEventType::Unknown);
    // Commands and events use different keys, so a command read as an event is Unknown even though
    // "hello" is a name in both.
    QCOMPARE(readServiceEvent(parseServiceLine(R"({"cmd":"hello"})")).type,
             ServiceEventType::Unknown);
}

void TestServiceProtocol::defaultPipePath()
{
    // qgetenv returns a null array for an unset variable and an empty one for a variable set to
    // nothing. The restore at the end relies on that difference.
    const QByteArray saved = qgetenv("ZORTA_SERVICE_PIPE");
    qunsetenv("ZORTA_SERVICE_PIPE");
    QCOMPARE(zorta::defaultPipePath(), u"/run/zorta-vpn/service.sock"_s);
    // Set but empty counts as unset, so the built-in path is used and not an empty one.
    qputenv("ZORTA_SERVICE_PIPE", "");
    QCOMPARE(zorta::defaultPipePath(), u"/run/zorta-vpn/service.sock"_s);
    qputenv("ZORTA_SERVICE_PIPE", "/tmp/x.sock");
    QCOMPARE(zorta::defaultPipePath(), u"/tmp/x.sock"_s);
    if (saved.isNull())
        qunsetenv("ZORTA_SERVICE_PIPE");
    else
        qputenv("ZORTA_SERVICE_PIPE", saved);
}

// Creates only a QCoreApplication, so the test runs without a display. The .moc include after it
// is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestServiceProtocol)
#include "tst_serviceprotocol.moc"
