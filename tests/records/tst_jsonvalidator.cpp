/*
 * Checks which texts zorta::parseJsonValue accepts as JSON and how zorta::jsonNestingDepth counts
 * brackets. parseJsonValue returns an optional that is empty for refused text, so the table tests
 * compare has_value() first and look at the value only for accepted text. Further tests cover the
 * nesting limit, byte-order marks inside strings and an escape that JsonValidator, driven directly
 * here, lets through. jsonNestingDepth is tested apart, since it also gives an answer for broken
 * text.
 */
#include "records/jsonvalidator.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;

// Qt Test pairs a slot with the slot of the same name ending in _data, which fills its table, so
// the two must be renamed together.
class TestJsonValidator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseJsonValue_data();
    void parseJsonValue();
    void nestingLimit_data();
    void nestingLimit();
    void byteOrderMarkInsideStrings();
    void unpairedSurrogateEscapePassesValidation();
    void jsonNestingDepth_data();
    void jsonNestingDepth();
};

// Puts nothing between the opening and closing halves: nested(2, "[", "]") gives "[[]]". Where the
// innermost level needs content, the caller inserts it at depth times the length of the opening
// text.
static QString nested(int depth, const QString &open, const QString &close)
{
    return open.repeated(depth) + close.repeated(depth);
}

void TestJsonValidator::parseJsonValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QJsonValue>("expected");

    // Fills the expected column of the refused rows. The test does not read it there, because a
    // refused text has no value to compare.
    const QJsonValue none;
    QTest::addRow("number between spaces") << u" 42 "_s << true << QJsonValue(42);
    QTest::addRow("json whitespace around") << u"\t\r\n 42\n"_s << true << QJsonValue(42);
    QTest::addRow("string") << u"\"a\""_s << true << QJsonValue(u"a"_s);
    // The backslashes are doubled for C++, so the parser sees the two-character escapes
    // themselves. The hex digits come in both cases, e9 and E9, and must give the same letter,
    // while an escaped slash gives a plain slash.
    QTest::addRow("escapes") << u"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\u00E9\""_s << true
                             << QJsonValue(u"\"\\/\b\f\n\r\t\u00e9\u00e9"_s);
    QTest::addRow("true") << u"true"_s << true << QJsonValue(true);
    QTest::addRow("false") << u"false"_s << true << QJsonValue(false);
    QTest::addRow("null") << u"null"_s << true << QJsonValue(QJsonValue::Null);
    QTest::addRow("negative fraction exponent") << u"-1.5E-3"_s << true << QJsonValue(-1.5e-3);
    QTest::addRow("exponent with plus") << u"2e+2"_s << true << QJsonValue(200);
    QTest::addRow("zero") << u"0"_s << true << QJsonValue(0);
    QTest::addRow("empty array") << u"[ ]"_s << true << QJsonValue(QJsonArray());
    QTest::addRow("empty object") << u"{ }"_s << true << QJsonValue(QJsonObject());
    QTest::addRow("array") << u"[1, \"x\" ,null,[]]"_s << true
                           << QJsonValue(QJsonArray{1, u"x"_s, QJsonValue(QJsonValue::Null),
                                                    QJsonArray()});
    QTest::addRow("object") << u"{ \"a\" : {\"b\":[true]} , \"c\":1}"_s << true
                            << QJsonValue(QJsonObject{
                                   {u"a"_s, QJsonObject{{u"b"_s, QJsonArray{true}}}}, {u"c"_s, 1}});
    QTest::addRow("raw non-ascii in string")
        << u"\"Привет \U0001F600\""_s << true << QJsonValue(u"Привет \U0001F600"_s);

    // From here on the text must be refused. The rows are near misses of valid JSON, so a check
    // that is loosened shows up as one named row.
    QTest::addRow("trailing comma in array") << u"[1,]"_s << false << none;
    QTest::addRow("trailing comma in object") << u"{\"a\":1,}"_s << false << none;
    QTest::addRow("leading zero") << u"01"_s << false << none;
    QTest::addRow("negative leading zero") << u"-01"_s << false << none;
    // JSON wants digits on both sides of the dot. zorta::parseDouble accepts this form and the
    // next one, so it cannot stand in for the JSON number check.
    QTest::addRow("dot without fraction") << u"1."_s << false << none;
    QTest::addRow("fraction without integer") << u".5"_s << false << none;
    QTest::addRow("plus sign") << u"+1"_s << false << none;
    QTest::addRow("lone minus") << u"-"_s << false << none;
    QTest::addRow("minus then space") << u"- 1"_s << false << none;
    QTest::addRow("exponent without digits") << u"1e"_s << false << none;
    QTest::addRow("exponent sign without digits") << u"1e+"_s << false << none;
    QTest::addRow("cut literal") << u"tru"_s << false << none;
    QTest::addRow("literal with tail") << u"truex"_s << false << none;
    QTest::addRow("capital literal") << u"True"_s << false << none;
    QTest::addRow("NaN") << u"NaN"_s << false << none;
    QTest::addRow("array then junk") << u"[1] x"_s << false << none;
    QTest::addRow("two values") << u"1 2"_s << false << none;
    QTest::addRow("empty text") << QString() << false << none;
    QTest::addRow("only spaces") << u"   "_s << false << none;
    // A control character may appear in a JSON string only as an escape; the raw tab here differs
    // from the \t accepted in the escapes row.
    QTest::addRow("raw tab in string") << u"\"a\tb\""_s << false << none;
    QTest::addRow("raw newline in string") << u"\"a\nb\""_s << false << none;
    QTest::addRow("short unicode escape") << u"\"\\u12\""_s << false << none;
    // The text ends in the middle of the four hex digits, so a reader must check for the end
    // before taking each digit.
    QTest::addRow("unicode escape cut by end") << u"\"\\u12"_s << false << none;
    QTest::addRow("non-hex unicode escape") << u"\"\\u12g4\""_s << false << none;
    QTest::addRow("unknown escape") << u"\"\\x41\""_s << false << none;
    QTest::addRow("unterminated string") << u"\"abc"_s << false << none;
    QTest::addRow("single quotes") << u"'a'"_s << false << none;
    QTest::addRow("missing colon") << u"{\"a\" 1}"_s << false << none;
    QTest::addRow("unquoted key") << u"{a:1}"_s << false << none;
    QTest::addRow("missing comma") << u"[1 2]"_s << false << none;
    QTest::addRow("unclosed array") << u"[1,2"_s << false << none;
    QTest::addRow("comment") << u"[1] // c"_s << false << none;
    // JSON counts just space, tab, line feed and carriage return as white space. A wider Unicode
    // test such as QChar::isSpace would let this row and the next one through.
    QTest::addRow("vertical tab before value") << u"\v1"_s << false << none;
    QTest::addRow("no-break space before value") << u"\u00a01"_s << false << none;
    // Outside a string the mark is refused in any of these three positions; inside a string it is
    // ordinary text, as byteOrderMarkInsideStrings checks.
    QTest::addRow("byte-order mark before value") << u"\ufeff1"_s << false << none;
    QTest::addRow("byte-order mark after value") << u"1\ufeff"_s << false << none;
    QTest::addRow("byte-order mark between members") << u"[1,\ufeff2]"_s << false << none;
}

void TestJsonValidator::parseJsonValue()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QJsonValue, expected);

    const std::optional<QJsonValue> result = zorta::parseJsonValue(text);
    // QCOMPARE leaves the function when it fails, so the dereference below is reached only when
    // result and valid agree.
    QCOMPARE(result.has_value(), valid);
    if (valid)
        QCOMPARE(*result, expected);
}

void TestJsonValidator::nestingLimit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");

    // The limit is inclusive: 1000 open containers pass and one more fails. Arrays, objects and a
    // mix of both are tried at the same two depths.
    QTest::addRow("1000 arrays") << nested(1000, u"["_s, u"]"_s) << true;
    QTest::addRow("1001 arrays") << nested(1001, u"["_s, u"]"_s) << false;
    // The opening text is five characters long, so 999 * 5 is the place right after the last one.
    // The {} put there is the 1000th object and also gives the innermost key the value it needs.
    QTest::addRow("1000 objects") << nested(999, u"{\"a\":"_s, u"}"_s).insert(999 * 5, u"{}"_s)
                                  << true;
    QTest::addRow("1001 objects") << nested(1000, u"{\"a\":"_s, u"}"_s).insert(1000 * 5, u"{}"_s)
                                  << false;
    // Each repeat opens an array and an object, so 500 repeats make 1000 levels. The opening text
    // has six characters, which puts the number at 3000; a number adds no level of its own.
    const QString mixed = nested(500, u"[{\"k\":"_s, u"}]"_s).insert(500 * 6, u'1');
    QTest::addRow("1000 mixed") << mixed << true;
    QTest::addRow("1001 mixed") << u'[' + mixed + u']' << false;
    // The text holds 1 + 3 * 999 = 2998 arrays but is never more than 1000 deep. It passes only if
    // the depth goes down again at each closing bracket.
    QTest::addRow("siblings do not add up")
        << (u"["_s + QStringList(3, nested(999, u"["_s, u"]"_s)).join(u',') + u"]"_s) << true;
    // Without a limit, a reader that recurses per bracket could run out of stack here. The
    // brackets are also never closed, so the text would be invalid even without the depth rule.
    QTest::addRow("hostile depth") << u"["_s.repeated(200000) << false;
}

void TestJsonValidator::nestingLimit()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const auto result = zorta::parseJsonValue(text);
    QCOMPARE(result.has_value(), valid);
}

void TestJsonValidator::byteOrderMarkInsideStrings()
{
    // The mark alone, first, in the middle and last: trimming at either end or dropping it
    // anywhere would change one of these.
    const QString values[] = {u"\ufeff"_s, u"\ufeffabc"_s, u"a\ufeffb"_s, u"abc\ufeff"_s};
    for (const QString &value : values) {
        // Wrapping the value in quotes is enough, as none of the values holds a character that
        // JSON needs escaped.
        const auto result = zorta::parseJsonValue(u'"' + value + u'"');
        QVERIFY(result);
        QCOMPARE(result->toString(), value);
    }
    // As a key and inside a container as well.
    const auto object = zorta::parseJsonValue(u"{\"\ufeffk\":[\"\ufeffv\"]}"_s);
    QVERIFY(object);
    QCOMPARE(object->toObject().value(u"\ufeffk"_s).toArray().at(0).toString(), u"\ufeffv"_s);
}

void TestJsonValidator::unpairedSurrogateEscapePassesValidation()
{
    const QString text = u"\"\\ud800\""_s;
    // The validator checks the form of the escape, four hex digits, and not whether the code unit
    // has its partner.
    JsonValidator validator(text);
    QVERIFY(validator.readValue());
    // A true result says that one value was read. Comparing the cursor with the end shows that no
    // text was left over.
    QVERIFY(validator.cursor == validator.end);
    QCOMPARE(validator.depth, 0);
    // What the platform reader makes of it is its own business; it must not crash.
    (void)zorta::parseJsonValue(text);
}

void TestJsonValidator::jsonNestingDepth_data()
{
    // The rows include text that is not valid JSON, because the count has to work without a
    // successful parse.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("depth");
    QTest::addRow("flat") << "1" << 0;
    // The four opening brackets {, [, { and [ are open at once, which gives 4.
    QTest::addRow("nested") << R"({"a":[{"b":[]}]})" << 4;
    // Brackets between quotes are text, so just the outer brace counts.
    QTest::addRow("brackets in strings") << R"({"a":"[[[{"})" << 1;
    // The escaped quote does not end the string. If it did, the two brackets after it would be
    // counted and the result would be more than 2.
    QTest::addRow("escaped quote") << R"(["\"[[", [1]])" << 2;
    // Closing brackets at depth zero are ignored. Counting them would lead to -4, and the last
    // opening bracket would then reach only -3 instead of 1.
    QTest::addRow("never below zero") << "]]]][" << 1;
    // The string runs to the end of the text, so its three brackets stay uncounted.
    QTest::addRow("unterminated string") << R"([" [[[ )" << 1;
}

void TestJsonValidator::jsonNestingDepth()
{
    QFETCH(QString, text);
    QFETCH(int, depth);
    QCOMPARE(zorta::jsonNestingDepth(text), depth);
}

QTEST_GUILESS_MAIN(TestJsonValidator)
#include "tst_jsonvalidator.moc"
