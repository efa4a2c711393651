// The store's text cut into the root without its servers and each server on its own must hold
// exactly what the whole text holds: whenever the pieces parse, the whole parses to the same
// object, and whenever a piece does not, neither does the whole.

#include "app/storeparts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace zorta;

namespace {

// The object the pieces make, or nothing when one of them is not JSON.
std::optional<QJsonObject> joinPieces(const StoreParts &parts)
{
    QJsonParseError error;
    QJsonObject root = QJsonDocument::fromJson(parts.rest, &error).object();
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    QJsonArray profiles;
    for (QByteArrayView piece : parts.profiles) {
        const QJsonArray one =
            QJsonDocument::fromJson('[' + piece.toByteArray() + ']', &error).array();
        if (error.error != QJsonParseError::NoError || one.size() != 1)
            return std::nullopt;
        profiles.append(one.first());
    }
    root.insert(u"profiles"_s, profiles);
    return root;
}

} // namespace

class TestStoreParts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void piecesHoldWhatTheWholeHolds_data();
    void piecesHoldWhatTheWholeHolds();
    void deepTextIsLeftWhole();
    void cutOnThreadsIsTheCutOnOne_data();
    void cutOnThreadsIsTheCutOnOne();
};

void TestStoreParts::piecesHoldWhatTheWholeHolds_data()
{
    QTest::addColumn<QByteArray>("json");
    // -1: the text is left whole; otherwise the number of pieces the list of servers gives.
    QTest::addColumn<int>("pieces");

    QTest::newRow("as written")
        << QByteArray(
               R"({"localAuthAuto":false,"profiles":[{"id":"a","opts":{"x":[1,{"y":"}"}]}},{"id":"b"}],"selectedId":"a","settings":{"mode":"tun"},"version":1})")
        << 2;
    QTest::newRow("no servers") << QByteArray(R"({"profiles":[],"version":1})") << 0;
    QTest::newRow("spaced out") << QByteArray(" \r\n{ \"profiles\" :\t[ {\"id\":\"a\"} , 5 ,"
                                              "\n\"s\" ] , \"v\" : [ 1 ] }  \n")
                                << 3;
    QTest::newRow("brackets and escapes in strings")
        << QByteArray("{\"profiles\":[{\"id\":\"]\\\"},{\\\"\"},{\"id\":\"\\\\\"},\"\\\"]\"]}")
        << 3;
    QTest::newRow("elements of every kind")
        << QByteArray(R"({"profiles":[null,true,false,-0.5e+3,"x",[],{},[[{"id":"a"}]]]})") << 8;
    QTest::newRow("profiles nested elsewhere")
        << QByteArray(R"({"a":{"profiles":[1]},"profiles":[2],"b":["profiles",[3]]})") << 1;

    // Broken where the cut passes.
    QTest::newRow("trailing comma") << QByteArray(R"({"profiles":[{"id":"a"},]})") << -1;
    QTest::newRow("no comma") << QByteArray(R"({"profiles":[{"id":"a"} {"id":"b"}]})") << -1;
    QTest::newRow("closed twice") << QByteArray(R"({"profiles":[{"id":"a"}},{"id":"b"}]})") << -1;
    QTest::newRow("unterminated string") << QByteArray(R"({"profiles":[{"id":"a}]})") << -1;
    QTest::newRow("unclosed list") << QByteArray(R"({"profiles":[{"id":"a"})") << -1;
    QTest::newRow("empty element") << QByteArray(R"({"profiles":[,{"id":"a"}]})") << -1;
    QTest::newRow("member without value") << QByteArray(R"({"x":,"profiles":[]})") << -1;
    // Broken inside a piece or after the object: the cut passes and the parser refuses.
    QTest::newRow("broken server") << QByteArray(R"({"profiles":[{"id":"a",}]})") << 1;
    QTest::newRow("bad literal") << QByteArray(R"({"profiles":[tru,{"id":"a"}]})") << 2;
    QTest::newRow("mismatched brackets") << QByteArray(R"({"profiles":[{"id":[1}]]})") << 1;
    QTest::newRow("text after the object") << QByteArray(R"({"profiles":[1]} x)") << 1;
    QTest::newRow("control character in a string")
        << QByteArray("{\"profiles\":[{\"id\":\"a\x01\"}]}") << 1;

    // Left whole: the parser alone knows which list counts, or there is none.
    QTest::newRow("repeated key") << QByteArray(R"({"profiles":[1],"profiles":[2]})") << -1;
    QTest::newRow("escaped key") << QByteArray("{\"profiles\":[1],\"profil\\u0065s\":[2]}") << -1;
    QTest::newRow("not a list") << QByteArray(R"({"profiles":{"id":"a"}})") << -1;
    QTest::newRow("no profiles") << QByteArray(R"({"selectedId":"a"})") << -1;
    QTest::newRow("empty object") << QByteArray("{}") << -1;
    QTest::newRow("array") << QByteArray(R"([{"profiles":[]}])") << -1;
    QTest::newRow("empty") << QByteArray() << -1;
}

void TestStoreParts::piecesHoldWhatTheWholeHolds()
{
    QFETCH(QByteArray, json);
    QFETCH(int, pieces);

    const std::optional<StoreParts> parts = splitStoreText(json);
    QCOMPARE(parts.has_value(), pieces >= 0);
    if (!parts)
        return;
    QCOMPARE(parts->profiles.size(), pieces);
    for (QByteArrayView piece : parts->profiles) {
        QVERIFY(piece.data() >= json.constData());
        QVERIFY(piece.data() + piece.size() <= json.constData() + json.size());
    }

    QJsonParseError error;
    const QJsonObject whole = QJsonDocument::fromJson(json, &error).object();
    const bool wholeParses = error.error == QJsonParseError::NoError;
    const std::optional<QJsonObject> joined = joinPieces(*parts);
    QCOMPARE(joined.has_value(), wholeParses);
    if (joined)
        QCOMPARE(*joined, whole);
}

// Nesting the parser refuses in the whole text could pass in a piece, two levels up; such text
// is left to the parser whole.
void TestStoreParts::deepTextIsLeftWhole()
{
    const QByteArray deep = QByteArray(2000, '[') + QByteArray(2000, ']');
    QVERIFY(!splitStoreText(QByteArray("{\"profiles\":[" + deep + "]}")).has_value());
    QVERIFY(!splitStoreText(QByteArray("{\"x\":" + deep + ",\"profiles\":[]}")).has_value());
    const QByteArray shallow = QByteArray(100, '[') + QByteArray(100, ']');
    QVERIFY(splitStoreText(QByteArray("{\"profiles\":[" + shallow + "]}")).has_value());
}

void TestStoreParts::cutOnThreadsIsTheCutOnOne_data()
{
    QTest::addColumn<QByteArray>("json");

    // The list of servers made of `count` copies of the element, N in it replaced by the copy's
    // number, between the given separators.
    const auto store = [](const QByteArray &element, int count, const QByteArray &separator = ",",
                          const QByteArray &end = "]}") -> QByteArray {
        QByteArray list;
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                list += separator;
            list += QByteArray(element).replace("N", QByteArray::number(i));
        }
        return R"({"localAuthAuto":false,"profiles":[)" + list + end;
    };
    QTest::newRow("as written") << store(
        R"({"id":"iN","name":"n","tls":{"sni":"s"},"transport":{"type":"ws"}})", 200);
    QTest::newRow("guesses inside strings")
        << store(R"({"id":"iN","name":"},{\"},{\\\\\",{}},{"})", 150);
    QTest::newRow("guesses inside nested lists")
        << store(R"({"id":"iN","opts":{"l":[{},{"a":[{},{}]},{}]}})", 150);
    QTest::newRow("mixed") << store(R"({"id":"N"},{"n":"},{"},{"o":[{},{}]},7,"},{",[{},{}])", 60);
    QTest::newRow("spaced out") << store(R"({"id":"iN"})", 200, " ,\n ");
    QTest::newRow("one server") << store(R"({"id":"iN"})", 1);
    QTest::newRow("list not closed") << store(R"({"id":"iN"})", 200, ",", "");
    QTest::newRow("text after the list") << store(R"({"id":"iN"})", 200, ",", "] x");
    QTest::newRow("trailing comma") << store(R"({"id":"iN"})", 200, ",", ",]}");
    QTest::newRow("missing comma in the middle")
        << store(R"({"id":"iN"})", 200).replace(R"({"id":"i100"},)", R"({"id":"i100"} )");
    QTest::newRow("unterminated string in the middle")
        << store(R"({"id":"iN"})", 200).replace(R"("i100")", R"("i100)");
    QTest::newRow("brackets mismatched in the middle")
        << store(R"({"id":"iN"})", 200).replace(R"({"id":"i100"})", R"({"id":"i100"]})");
    QTest::newRow("closed early")
        << store(R"({"id":"iN"})", 200).replace(R"(},{"id":"i150")", R"(}],{"id":"i150")");
}

// Cut on several threads, from guessed starts of servers, the text gives the pieces the cut on
// one thread gives, wherever the guesses fall: between servers, inside strings, inside a server's
// own lists, or in text that is broken.
void TestStoreParts::cutOnThreadsIsTheCutOnOne()
{
    QFETCH(QByteArray, json);
    const std::optional<StoreParts> one = splitStoreText(json, 1);
    for (const qsizetype threads : {2, 3, 5, 8, 64}) {
        const std::optional<StoreParts> many = splitStoreText(json, threads);
        QCOMPARE(many.has_value(), one.has_value());
        if (!one)
            continue;
        QCOMPARE(many->rest, one->rest);
        QCOMPARE(many->profiles.size(), one->profiles.size());
        for (qsizetype i = 0; i < one->profiles.size(); ++i) {
            QCOMPARE(many->profiles.at(i).data(), one->profiles.at(i).data());
            QCOMPARE(many->profiles.at(i).size(), one->profiles.at(i).size());
        }
    }
}

QTEST_GUILESS_MAIN(TestStoreParts)
#include "tst_storeparts.moc"
