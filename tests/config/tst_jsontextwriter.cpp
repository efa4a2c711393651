// The generators write configurations as JSON text and parse it once: whatever a string holds
// (quotes, control characters, any Unicode, lone surrogates from stored JSON escapes) must come
// back exactly as it went in, without changing the structure around it, and values copied from
// profiles must parse to what QJsonObject itself would hold.

#include "config/jsontextwriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QtTest>

using namespace Qt::StringLiterals;

using namespace zorta;

namespace {

// Builds a string from raw UTF-16 units, which allows lone surrogates that a string literal cannot
// hold. The length is passed explicitly, so a 0x00 in the middle does not end the string, and
// QString copies the units before the list goes away.
QString units(std::initializer_list<char16_t> list)
{
    return QString(reinterpret_cast<const QChar *>(std::data(list)), qsizetype(list.size()));
}

// The string written as a member value, an array element (with and without a prefix) and a
// key, parsed back: each must give the string as it was.
void checkRoundTrip(const QString &text)
{
    JsonTextWriter out;
    out.beginObject().member("value"_L1, text);
    // strings() is called twice in the same array, so the writer must also put a comma between the
    // calls. Two elements plus one prefixed element give the three counted below.
    out.key("list"_L1).beginArray().strings({text, text}).strings({text}, "p:"_L1).endArray();
    // The text under test also serves as a key, because keys need the same escaping as values.
    out.key(QStringView(text)).boolean(true).endObject();

    const QJsonObject parsed = out.toObject();
    QCOMPARE(parsed.value("value"_L1).toString(), text);
    const QJsonArray list = parsed.value("list"_L1).toArray();
    QCOMPARE(list.size(), 3);
    QCOMPARE(list.at(0).toString(), text);
    QCOMPARE(list.at(1).toString(), text);
    QCOMPARE(list.at(2).toString(), "p:"_L1 + text);
    QCOMPARE(parsed.value(text), QJsonValue(true));
    // The members are "value", "list" and the key made from the text. A string that broke out of
    // its quotes could still parse, but would change this count.
    QCOMPARE(parsed.size(), text == "value"_L1 || text == "list"_L1 ? 2 : 3);
}

} // namespace

class TestJsonTextWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stringsComeBackUnchanged_data();
    void stringsComeBackUnchanged();
    void randomStringsComeBackUnchanged();
    void latin1TextIsEscaped();
    void valuesParseAsQJsonObjectHoldsThem_data();
    void valuesParseAsQJsonObjectHoldsThem();
    void undefinedMemberIsLeftOut();
    void laterMemberReplacesEarlier();
    void nestedStructureMatchesBuiltObject();
};

void TestJsonTextWriter::stringsComeBackUnchanged_data()
{
    QTest::addColumn<QString>("text");
    QTest::addRow("empty") << QString();
    QTest::addRow("ascii") << u"server.example:443/path?x=1"_s;
    QTest::addRow("quote and backslash") << u"a\"b\\c\\\"d"_s;
    // Written unescaped, this text would close its own string and the structures around it and
    // then open new ones.
    QTest::addRow("structure injection") << u"\",\"tag\":\"direct\"}],\"x\":{\""_s;
    QTest::addRow("control characters") << units({u'a', 0x01, 0x08, 0x09, 0x0a, 0x0c, 0x0d, 0x1f});
    QTest::addRow("nul") << units({u'x', 0x00, u'y'});
    QTest::addRow("delete") << units({0x7f});
    QTest::addRow("latin and cyrillic") << u"café Сервер"_s;
    QTest::addRow("line separators") << units({0x2028, 0x2029, 0x85});
    QTest::addRow("flag emoji") << u"🇷🇺 node"_s;
    // U+FFFD is here as genuine text, not as a replacement for something broken. 0xdbff with
    // 0xdfff is a valid pair and encodes U+10FFFF, the highest code point.
    QTest::addRow("last code points") << units({0xfffd, 0xffff, 0xdbff, 0xdfff});
    QTest::addRow("lone high surrogate") << units({u'a', 0xd800, u'b'});
    QTest::addRow("lone low surrogate") << units({0xdc00});
    QTest::addRow("high surrogate at end") << units({u'a', 0xd83d});
    // Low before high is not a pair, so these are two lone surrogates that must keep their order.
    QTest::addRow("reversed pair") << units({0xde00, 0xd83d});
}

void TestJsonTextWriter::stringsComeBackUnchanged()
{
    QFETCH(QString, text);
    checkRoundTrip(text);
}

void TestJsonTextWriter::randomStringsComeBackUnchanged()
{
    // The fixed seed gives the same strings on every run, so a failure can be reproduced.
    QRandomGenerator random(20261217);
    for (int i = 0; i < 2000; ++i) {
        QString text;
        // bounded(12) gives 0 to 11, so empty strings are drawn as well.
        const int length = random.bounded(12);
        for (int j = 0; j < length; ++j) {
            // Mostly the interesting ranges: ASCII with its control characters, surrogates.
            const int pick = random.bounded(4);
            // A quarter of the units are ASCII and a quarter lie in 0xd800 to 0xdfff, which covers
            // high and low surrogates, so valid, lone and reversed pairs can all turn up. The
            // other half is drawn from all 16-bit units.
            const quint32 unit = pick == 0   ? random.bounded(0x80)
                                 : pick == 1 ? 0xd800 + random.bounded(0x800)
                                             : random.bounded(0x10000);
            text.append(QChar(char16_t(unit)));
        }
        checkRoundTrip(text);
        // A failed QCOMPARE returns only from checkRoundTrip(), so the loop has to look for the
        // failure itself. Otherwise it would go on and report more strings after the first bad
        // one.
        if (QTest::currentTestFailed()) {
            qWarning() << "failed for" << text.toUcs4();
            return;
        }
    }
}

void TestJsonTextWriter::latin1TextIsEscaped()
{
    // The byte 0xe9 is "é" in Latin-1 but not valid UTF-8 on its own, so this overload has to
    // convert as well as escape. The length 10 counts the bytes up to and including the final
    // 0x01.
    const QByteArray bytes("caf\xe9 \"q\"\\\x01", 10);
    JsonTextWriter out;
    out.beginObject().member("v"_L1, QLatin1StringView(bytes)).endObject();
    QCOMPARE(out.toObject().value("v"_L1).toString(), QString::fromLatin1(bytes));
}

void TestJsonTextWriter::valuesParseAsQJsonObjectHoldsThem_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addRow("integer") << QJsonValue(443);
    QTest::addRow("negative") << QJsonValue(-7);
    // This is 2^53 + 1, which a double rounds to 9007199254740992. The row passes only if integers
    // are written as integers and not by way of a double.
    QTest::addRow("beyond double precision") << QJsonValue(qint64(9007199254740993));
    QTest::addRow("largest integer") << QJsonValue(std::numeric_limits<qint64>::max());
    QTest::addRow("fraction") << QJsonValue(0.1);
    QTest::addRow("integral double") << QJsonValue(100.0);
    QTest::addRow("huge double") << QJsonValue(1.5e300);
    // About the smallest positive double. It would come back as 0 if it were written with a fixed
    // number of decimals.
    QTest::addRow("tiny double") << QJsonValue(4.9e-324);
    QTest::addRow("true") << QJsonValue(true);
    QTest::addRow("false") << QJsonValue(false);
    QTest::addRow("null") << QJsonValue(QJsonValue::Null);
    QTest::addRow("string") << QJsonValue(u"a\"b"_s);
    QTest::addRow("array") << QJsonValue(QJsonArray{1, u"x\n"_s, QJsonArray{}, QJsonObject{}});
    QTest::addRow("object") << QJsonValue(QJsonObject{
        {u"k\"ey"_s, QJsonArray{2.5, true}}, {u"n"_s, QJsonObject{{u"d"_s, QJsonValue()}}}});
}

void TestJsonTextWriter::valuesParseAsQJsonObjectHoldsThem()
{
    QFETCH(QJsonValue, value);
    JsonTextWriter out;
    // The value is written both as a member through member() and as an array element through
    // json(), since the two are separate entry points.
    out.beginObject().member("v"_L1, value).key("list"_L1).beginArray().json(value);
    out.endArray().endObject();

    const QJsonObject expected{{u"v"_s, value}, {u"list"_s, QJsonArray{value}}};
    QCOMPARE(out.toObject(), expected);
    // Comparing the serialized text as well catches a number that counts as equal but prints
    // differently.
    QCOMPARE(QJsonDocument(out.toObject()).toJson(QJsonDocument::Compact),
             QJsonDocument(expected).toJson(QJsonDocument::Compact));
}

void TestJsonTextWriter::undefinedMemberIsLeftOut()
{
    JsonTextWriter out;
    // One undefined member comes before the real one and one after it, so skipping must leave
    // neither a leading nor a trailing comma.
    out.beginObject().member("a"_L1, QJsonValue(QJsonValue::Undefined)).member("b"_L1, 1);
    out.member("c"_L1, QJsonValue(QJsonValue::Undefined)).endObject();
    QCOMPARE(out.toObject(), (QJsonObject{{u"b"_s, 1}}));
}

void TestJsonTextWriter::laterMemberReplacesEarlier()
{
    // As with QJsonObject::insert: rules with extra members written after the list's own.
    JsonTextWriter out;
    // The key "outbound" is written twice, and the object read back must hold "direct", the later
    // value.
    out.beginObject().member("outbound"_L1, "proxy"_L1).member("x"_L1, 1);
    out.member("outbound"_L1, "direct"_L1).endObject();
    QCOMPARE(out.toObject(), (QJsonObject{{u"outbound"_s, u"direct"_s}, {u"x"_s, 1}}));
}

void TestJsonTextWriter::nestedStructureMatchesBuiltObject()
{
    JsonTextWriter out;
    out.beginObject();
    // Empty containers followed by another key check the comma state: none after an opening
    // bracket, one after a closed container.
    out.key("empty"_L1).beginObject().endObject();
    out.key("none"_L1).beginArray().endArray();
    out.key("rows"_L1).beginArray();
    out.beginObject().member("a"_L1, 1).endObject();
    out.beginArray().string(u"x"_s).null().boolean(false).endArray();
    // raw() inserts text as it stands. The first call adds one element and "3,4" adds two, so
    // "rows" ends up with five.
    out.raw("{\"r\":[1,2]}").raw("3,4");
    out.endArray();
    // An unset optional is written as an explicit null, unlike an undefined value given to
    // member(), which is left out.
    out.memberOrNull("set"_L1, u"s"_s).memberOrNull("unset"_L1, std::nullopt);
    out.endObject();

    const QJsonObject expected{
        {u"empty"_s, QJsonObject{}},
        {u"none"_s, QJsonArray{}},
        {u"rows"_s, QJsonArray{QJsonObject{{u"a"_s, 1}}, QJsonArray{u"x"_s, QJsonValue(), false},
                               QJsonObject{{u"r"_s, QJsonArray{1, 2}}}, 3, 4}},
        {u"set"_s, u"s"_s},
        {u"unset"_s, QJsonValue()},
    };
    QCOMPARE(out.toObject(), expected);
}

QTEST_GUILESS_MAIN(TestJsonTextWriter)
#include "tst_jsontextwriter.moc"
