#include "config/jsonreaders.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace zorta;
using namespace Qt::StringLiterals;

using JsonList = QList<QJsonValue>;
using OptString = std::optional<QString>;

namespace {

// Parses one JSON value of any kind. A QJsonDocument holds only an object or an array, so the text
// is wrapped first: "576" becomes "[576]" and element 0 is taken. Malformed text leaves the array
// empty and at(0) then gives Undefined, so a typo in a row behaves like a missing value instead of
// failing loudly.
QJsonValue json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

} // namespace

class TestJsonReaders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reserved_data();
    void reserved();
    void mtu_data();
    void mtu();
    void mbps_data();
    void mbps();
    void fingerprint_data();
    void fingerprint();
    void keysAnyCase_data();
    void keysAnyCase();
    void objects_data();
    void objects();
    void stringFallbacks();
    void objectsOnly();
    void hostList_data();
    void hostList();
};

void TestJsonReaders::reserved_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QJsonValue>("expected"); // undefined: no value

    const QJsonValue none(QJsonValue::Undefined);
    QTest::addRow("zeros") << json("[0,0,0]") << json("[0,0,0]");
    QTest::addRow("bounds") << json("[255,0,17]") << json("[255,0,17]");
    // A whole number written with a fraction part counts as a byte. What matters is the value, so
    // 7.0 passes while 2.5 further down refuses the whole list.
    QTest::addRow("7.0 is 7") << json("[7.0,1,2]") << json("[7,1,2]");
    QTest::addRow("two") << json("[1,2]") << none;
    QTest::addRow("four") << json("[1,2,3,4]") << none;
    QTest::addRow("256") << json("[1,256,3]") << none;
    QTest::addRow("negative") << json("[1,2,-1]") << none;
    QTest::addRow("fraction") << json("[1,2.5,3]") << none;
    QTest::addRow("digit string") << json("[1,\"2\",3]") << none;
    QTest::addRow("null element") << json("[1,null,3]") << none;
    QTest::addRow("string") << json("\"1,2,3\"") << none;
    // An object with the key "0" must not be taken for an array with an element at index 0.
    QTest::addRow("object") << json("{\"0\":1}") << none;
    QTest::addRow("missing") << none << none;
}

void TestJsonReaders::reserved()
{
    QFETCH(QJsonValue, value);
    QFETCH(QJsonValue, expected);
    const std::optional<QJsonArray> result = wireguardReserved(value);
    // Presence is compared first, because the checks below dereference the result and a nullopt is
    // the right outcome for the refused rows.
    QCOMPARE(result.has_value(), !expected.isUndefined());
    if (result) {
        QCOMPARE(QJsonValue(*result), expected);
        // toInteger() gives 0 for a number that is not whole, so a 2.5 let through would compare
        // 2.5 with 0 and fail here.
        for (const QJsonValue &element : *result)
            QVERIFY(element.toDouble() == element.toInteger());
    }
}

void TestJsonReaders::mtu_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<int>("expected");
    QTest::addRow("lowest") << json("576") << 576;
    QTest::addRow("highest") << json("9000") << 9000;
    QTest::addRow("typical") << json("1280.0") << 1280;
    // One below and one above the accepted range of 576 to 9000. Both give the default and are not
    // clamped to the nearer limit.
    QTest::addRow("below") << json("575") << 1408;
    QTest::addRow("above") << json("9001") << 1408;
    QTest::addRow("fraction") << json("1400.5") << 1408;
    QTest::addRow("digit string") << json("\"1400\"") << 1408;
    QTest::addRow("null") << json("null") << 1408;
    QTest::addRow("missing") << QJsonValue(QJsonValue::Undefined) << 1408;
}

void TestJsonReaders::mtu()
{
    QFETCH(QJsonValue, value);
    QFETCH(int, expected);
    // The default 1408 is not the input of any row, so a fallback cannot be mistaken for an
    // accepted value.
    QCOMPARE(mtuOrDefault(value, 1408), expected);
}

void TestJsonReaders::mbps_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<int>("expected"); // 0: no value
    QTest::addRow("one") << json("1") << 1;
    QTest::addRow("highest") << json("100000") << 100000;
    QTest::addRow("zero") << json("0") << 0;
    QTest::addRow("above") << json("100001") << 0;
    // 1e300 does not fit an int, and converting it would be undefined behaviour, so the range has
    // to be checked on the double before it is narrowed.
    QTest::addRow("huge") << json("1e300") << 0;
    QTest::addRow("negative") << json("-5") << 0;
    QTest::addRow("string") << json("\"100\"") << 0;
}

void TestJsonReaders::mbps()
{
    QFETCH(QJsonValue, value);
    QFETCH(int, expected);
    // value_or(0) folds an empty result into 0, which lets one int column carry both outcomes.
    // 100001 must come out as 0, not as the limit 100000.
    QCOMPARE(mbpsValue(value).value_or(0), expected);
}

void TestJsonReaders::fingerprint_data()
{
    QTest::addColumn<OptString>("fingerprint");
    QTest::addColumn<OptString>("expected");
    QTest::addRow("absent") << OptString{} << OptString{};
    // An empty string means no fingerprint, the same as an absent one. The single blank in the
    // last row is a present but unknown name and gives chrome, so emptiness is judged before any
    // trimming.
    QTest::addRow("empty") << OptString{u""_s} << OptString{};
    QTest::addRow("known") << OptString{u"firefox"_s} << OptString{u"firefox"_s};
    QTest::addRow("upper case") << OptString{u"SAFARI"_s} << OptString{u"safari"_s};
    QTest::addRow("mixed case") << OptString{u"iOS"_s} << OptString{u"ios"_s};
    QTest::addRow("360") << OptString{u"360"_s} << OptString{u"360"_s};
    QTest::addRow("random") << OptString{u"random"_s} << OptString{u"random"_s};
    QTest::addRow("randomized") << OptString{u"Randomized"_s} << OptString{u"randomized"_s};
    QTest::addRow("unknown") << OptString{u"opera"_s} << OptString{u"chrome"_s};
    QTest::addRow("padded") << OptString{u" chrome"_s} << OptString{u"chrome"_s};
    QTest::addRow("blank") << OptString{u" "_s} << OptString{u"chrome"_s};
}

void TestJsonReaders::fingerprint()
{
    QFETCH(OptString, fingerprint);
    QFETCH(OptString, expected);
    QCOMPARE(normalizeFingerprint(fingerprint), expected);
}

void TestJsonReaders::keysAnyCase_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("key");
    QTest::addColumn<JsonList>("expected");

    // Both spellings match and both values are returned. A QJsonObject keeps its keys sorted, and
    // "O" sorts before "o", so the value 2 comes first although it was written second.
    QTest::addRow("both spellings count")
        << json(R"({"outbounds":1,"Outbounds":2,"inbounds":3})") << u"OUTBOUNDS"_s
        << JsonList{2, 1}; // the object's own (sorted) order
    // U+212A folds to a plain "k" under Unicode case folding, and U+017F in the next row folds to
    // "s". The two rows put the special letter on opposite sides, so folding has to apply to the
    // object's keys and to the key asked for.
    QTest::addRow("kelvin sign in the object")
        << QJsonValue(QJsonObject{{u"\u212Aey"_s, 1}}) << u"key"_s << JsonList{1};
    QTest::addRow("long s in the key")
        << json(R"({"streamSettings":true})") << u"\u017FtreamSettings"_s << JsonList{true};
    // Apart from those two letters, case is ignored for ASCII only: "ÄBC" does not match "äbc", so
    // just the value 2 is found.
    QTest::addRow("other non-ascii compared unchanged")
        << QJsonValue(QJsonObject{{u"ÄBC"_s, 1}, {u"äbc"_s, 2}}) << u"äbc"_s << JsonList{2};
    QTest::addRow("no match") << json(R"({"a":1})") << u"b"_s << JsonList{};
    // Only the object's own keys are searched. An array is not descended into, even when an object
    // inside it holds the key.
    QTest::addRow("array input") << json(R"([{"a":1}])") << u"a"_s << JsonList{};
    QTest::addRow("string input") << json(R"("a")") << u"a"_s << JsonList{};
}

void TestJsonReaders::keysAnyCase()
{
    QFETCH(QJsonValue, value);
    QFETCH(QString, key);
    QFETCH(JsonList, expected);
    QCOMPARE(valuesForKeyAnyCase(value, key), expected);
}

void TestJsonReaders::objects_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<JsonList>("expected");
    // Elements that are not objects are dropped and order is kept. The nested array [{}] is
    // dropped whole, so its inner object does not appear.
    QTest::addRow("mixed array") << json(R"([{"a":1},2,"s",null,true,[{}],{"b":2}])")
                                 << JsonList{json(R"({"a":1})"), json(R"({"b":2})")};
    QTest::addRow("object itself") << json(R"({"a":1})") << JsonList{};
    QTest::addRow("empty array") << json("[]") << JsonList{};
    QTest::addRow("missing") << QJsonValue(QJsonValue::Undefined) << JsonList{};
}

void TestJsonReaders::objects()
{
    QFETCH(QJsonValue, value);
    QFETCH(JsonList, expected);
    QCOMPARE(objectElements(value), expected);
}

void TestJsonReaders::stringFallbacks()
{
    const QJsonValue none(QJsonValue::Undefined);
    // The first value wins when it is a string, even an empty one. Null and undefined move on to
    // the second value and then to the fallback, while numbers and booleans become text: 443 gives
    // "443" and false gives "false".
    QCOMPARE(stringOr(QJsonValue(u""_s), QJsonValue(u"alt"_s), u"f"_s), QString(u""_s));
    QCOMPARE(stringOr(QJsonValue(QJsonValue::Null), QJsonValue(u"alt"_s), u"f"_s), u"alt"_s);
    QCOMPARE(stringOr(none, QJsonValue(443), u"f"_s), u"443"_s);
    QCOMPARE(stringOr(none, QJsonValue(QJsonValue::Null), u"f"_s), u"f"_s);
    QCOMPARE(stringOr(QJsonValue(false), none, u"f"_s), u"false"_s);
}

void TestJsonReaders::objectsOnly()
{
    QJsonArray mixed = {1, QJsonObject{{u"a"_s, 1}}, u"s"_s, QJsonObject{{u"b"_s, 2}}};
    const QList<QJsonObject> objects = objectsOfArray(mixed);
    QCOMPARE(objects.size(), 2);
    // Looks at the second object to show that the order of the array survives the filtering.
    QCOMPARE(objects.at(1).value(u"b").toInt(), 2);
    QVERIFY(objectsOfArray(QJsonObject{{u"a"_s, 1}}).isEmpty());
    QVERIFY(objectsOfArray(QJsonValue(QJsonValue::Undefined)).isEmpty());
}

void TestJsonReaders::hostList_data()
{
    QTest::addColumn<OptString>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::addRow("unset") << OptString{} << QStringList{};
    QTest::addRow("empty") << OptString{u""_s} << QStringList{};
    // The ideographic space and U+FEFF count as blank here. QString::trimmed() does not remove
    // U+FEFF, so it alone would leave an entry behind.
    QTest::addRow("commas and blanks") << OptString{u" , ,\u3000,\uFEFF"_s} << QStringList{};
    // The result is a list and not a set: nothing is sorted or merged.
    QTest::addRow("order and duplicates") << OptString{u"b,a,b"_s} << QStringList{"b", "a", "b"};
    QTest::addRow("trimmed") << OptString{u" a.com ,\u00A0b.com,,"_s}
                             << QStringList{"a.com", "b.com"};
    QTest::addRow("inner blank kept") << OptString{u"a b"_s} << QStringList{"a b"};
}

void TestJsonReaders::hostList()
{
    QFETCH(OptString, text);
    QFETCH(QStringList, expected);
    QCOMPARE(splitHostList(text), expected);
}

QTEST_GUILESS_MAIN(TestJsonReaders)
#include "tst_jsonreaders.moc"
