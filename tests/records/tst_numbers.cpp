#include "records/numbers.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

using namespace zorta;

class TestJsonText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseJsonValue_data();
    void parseJsonValue();
    void nestingLimit_data();
    void nestingLimit();
    void byteOrderMarkInsideStrings();
    void unpairedSurrogateEscapePassesValidation();
    void whitespaceSets();
    void trimWhitespace_data();
    void trimWhitespace();
    void trimKeepsUntouchedText();
    void parseInt64_data();
    void parseInt64();
    void saturatingAndClamping();
    void integralNumbers_data();
    void integralNumbers();
    void decodeUtf8Strict_data();
    void decodeUtf8Strict();
    void parseDouble_data();
    void parseDouble();
    void parseNumber();
    void caseMapping_data();
    void caseMapping();
    void formatNumber_data();
    void formatNumber();
    void formatNumberRoundTrips();
    void splitLines_data();
    void splitLines();
    void jsonToText_data();
    void jsonToText();
};

static QString units(std::initializer_list<char16_t> list)
{
    QString text;
    for (char16_t u : list)
        text.append(QChar(u));
    return text;
}

static QString nested(int depth, const QString &open, const QString &close)
{
    return open.repeated(depth) + close.repeated(depth);
}

void TestJsonText::parseJsonValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QJsonValue>("expected");

    const QJsonValue none;
    QTest::addRow("number between spaces") << u" 42 "_s << true << QJsonValue(42);
    QTest::addRow("json whitespace around") << u"\t\r\n 42\n"_s << true << QJsonValue(42);
    QTest::addRow("string") << u"\"a\""_s << true << QJsonValue(u"a"_s);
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

    QTest::addRow("trailing comma in array") << u"[1,]"_s << false << none;
    QTest::addRow("trailing comma in object") << u"{\"a\":1,}"_s << false << none;
    QTest::addRow("leading zero") << u"01"_s << false << none;
    QTest::addRow("negative leading zero") << u"-01"_s << false << none;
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
    QTest::addRow("raw tab in string") << u"\"a\tb\""_s << false << none;
    QTest::addRow("raw newline in string") << u"\"a\nb\""_s << false << none;
    QTest::addRow("short unicode escape") << u"\"\\u12\""_s << false << none;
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
    QTest::addRow("vertical tab before value") << u"\v1"_s << false << none;
    QTest::addRow("no-break space before value") << u"\u00a01"_s << false << none;
    QTest::addRow("byte-order mark before value") << u"\ufeff1"_s << false << none;
    QTest::addRow("byte-order mark after value") << u"1\ufeff"_s << false << none;
    QTest::addRow("byte-order mark between members") << u"[1,\ufeff2]"_s << false << none;
}

void TestJsonText::parseJsonValue()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QJsonValue, expected);

    const std::optional<QJsonValue> result = zorta::parseJsonValue(text);
    QCOMPARE(result.has_value(), valid);
    if (valid)
        QCOMPARE(*result, expected);
}

void TestJsonText::nestingLimit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");

    QTest::addRow("1000 arrays") << nested(1000, u"["_s, u"]"_s) << true;
    QTest::addRow("1001 arrays") << nested(1001, u"["_s, u"]"_s) << false;
    QTest::addRow("1000 objects") << nested(999, u"{\"a\":"_s, u"}"_s).insert(999 * 5, u"{}"_s)
                                  << true;
    QTest::addRow("1001 objects") << nested(1000, u"{\"a\":"_s, u"}"_s).insert(1000 * 5, u"{}"_s)
                                  << false;
    const QString mixed = nested(500, u"[{\"k\":"_s, u"}]"_s).insert(500 * 6, u'1');
    QTest::addRow("1000 mixed") << mixed << true;
    QTest::addRow("1001 mixed") << u'[' + mixed + u']' << false;
    QTest::addRow("siblings do not add up")
        << (u"["_s + QStringList(3, nested(999, u"["_s, u"]"_s)).join(u',') + u"]"_s) << true;
    QTest::addRow("hostile depth") << u"["_s.repeated(200000) << false;
}

void TestJsonText::nestingLimit()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const auto result = zorta::parseJsonValue(text);
    QCOMPARE(result.has_value(), valid);
}

void TestJsonText::byteOrderMarkInsideStrings()
{
    const QString values[] = {u"\ufeff"_s, u"\ufeffabc"_s, u"a\ufeffb"_s, u"abc\ufeff"_s};
    for (const QString &value : values) {
        const auto result = zorta::parseJsonValue(u'"' + value + u'"');
        QVERIFY(result);
        QCOMPARE(result->toString(), value);
    }
    // As a key and inside a container as well.
    const auto object = zorta::parseJsonValue(u"{\"\ufeffk\":[\"\ufeffv\"]}"_s);
    QVERIFY(object);
    QCOMPARE(object->toObject().value(u"\ufeffk"_s).toArray().at(0).toString(), u"\ufeffv"_s);
}

void TestJsonText::unpairedSurrogateEscapePassesValidation()
{
    const QString text = u"\"\\ud800\""_s;
    JsonValidator validator(text);
    QVERIFY(validator.readValue());
    QVERIFY(validator.cursor == validator.end);
    QCOMPARE(validator.depth, 0);
    // What the platform reader makes of it is its own business; it must not crash.
    (void)zorta::parseJsonValue(text);
}

void TestJsonText::whitespaceSets()
{
    const char16_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,
                               0x85,   0xA0,   0x1680, 0x2000, 0x2005, 0x200A,
                               0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF};
    for (char16_t u : spaces) {
        QVERIFY2(isUnicodeSpace(QChar(u)), qPrintable(QString::number(u, 16)));
        QCOMPARE(isUnicodeSpaceExceptNel(QChar(u)), u != 0x85);
    }
    const char16_t others[] = {0x00,   0x08,   0x0E,   0x1F,   u'a',
                               0x180E, 0x200B, 0x200C, 0x2060, 0xFFFE};
    for (char16_t u : others) {
        QVERIFY2(!isUnicodeSpace(QChar(u)), qPrintable(QString::number(u, 16)));
        QVERIFY(!isUnicodeSpaceExceptNel(QChar(u)));
    }
    for (char16_t u : {0x0A, 0x0D, 0x2028, 0x2029})
        QVERIFY(isLineBreak(QChar(u)));
    for (char16_t u : {0x09, 0x0B, 0x0C, 0x85, 0x20})
        QVERIFY(!isLineBreak(QChar(u)));
}

void TestJsonText::trimWhitespace_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("both");
    QTest::addColumn<QString>("leading");

    QTest::addRow("byte-order mark, nbsp, ideographic")
        << u"\ufeff\u00a0 a b\u3000\ufeff"_s << u"a b"_s << u"a b\u3000\ufeff"_s;
    QTest::addRow("zero-width space stays")
        << u"\u200ba\u200b"_s << u"\u200ba\u200b"_s << u"\u200ba\u200b"_s;
    QTest::addRow("only spaces") << u" \t\u2028\u0085"_s << QString() << QString();
    QTest::addRow("empty") << QString() << QString() << QString();
    QTest::addRow("inner kept") << u"\na \u00a0b\r\n"_s << u"a \u00a0b"_s << u"a \u00a0b\r\n"_s;
}

void TestJsonText::trimWhitespace()
{
    QFETCH(QString, text);
    QFETCH(QString, both);
    QFETCH(QString, leading);
    QCOMPARE(zorta::trimWhitespace(text), both);
    QCOMPARE(zorta::trimLeadingWhitespace(text), leading);
}

void TestJsonText::trimKeepsUntouchedText()
{
    const QString text = u"untouched"_s;
    QCOMPARE(zorta::trimWhitespace(text).constData(), text.constData());
    QCOMPARE(zorta::trimLeadingWhitespace(text).constData(), text.constData());
}

void TestJsonText::parseInt64_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("expected");

    const qint64 max = std::numeric_limits<qint64>::max();
    const qint64 min = std::numeric_limits<qint64>::min();
    QTest::addRow("between spaces") << u" 42\u00a0"_s << true << qint64(42);
    QTest::addRow("plus") << u"+7"_s << true << qint64(7);
    QTest::addRow("negative hex") << u"-0x10"_s << true << qint64(-16);
    QTest::addRow("upper-case hex") << u"0XaBcD"_s << true << qint64(0xabcd);
    QTest::addRow("hex without digits") << u"0x"_s << false << qint64(0);
    QTest::addRow("sixteen f digits") << u"0xffffffffffffffff"_s << true << qint64(-1);
    QTest::addRow("negated sixteen f digits") << u"-0xFFFFFFFFFFFFFFFF"_s << true << qint64(1);
    QTest::addRow("seventeen hex digits") << u"0x10000000000000000"_s << false << qint64(0);
    QTest::addRow("hex with leading zeros") << u"0x00000000000000001"_s << true << qint64(1);
    QTest::addRow("maximum") << u"9223372036854775807"_s << true << max;
    QTest::addRow("maximum plus one") << u"9223372036854775808"_s << false << qint64(0);
    QTest::addRow("minimum") << u"-9223372036854775808"_s << true << min;
    QTest::addRow("minimum minus one") << u"-9223372036854775809"_s << false << qint64(0);
    QTest::addRow("far too long") << u"1"_s.repeated(40) << false << qint64(0);
    QTest::addRow("exponent") << u"1e3"_s << false << qint64(0);
    QTest::addRow("leading zeros") << u"007"_s << true << qint64(7);
    QTest::addRow("minus zero") << u"-0"_s << true << qint64(0);
    QTest::addRow("sign only") << u"-"_s << false << qint64(0);
    QTest::addRow("double sign") << u"+-1"_s << false << qint64(0);
    QTest::addRow("inner space") << u"1 2"_s << false << qint64(0);
    QTest::addRow("space after sign") << u"- 1"_s << false << qint64(0);
    QTest::addRow("fraction") << u"1.0"_s << false << qint64(0);
    QTest::addRow("arabic-indic digit") << u"\u0661"_s << false << qint64(0);
    QTest::addRow("empty") << QString() << false << qint64(0);
}

void TestJsonText::parseInt64()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(qint64, expected);
    const auto result = zorta::parseInt64(text);
    QCOMPARE(result.has_value(), valid);
    if (valid)
        QCOMPARE(*result, expected);
}

void TestJsonText::saturatingAndClamping()
{
    const qint64 max = std::numeric_limits<qint64>::max();
    const qint64 min = std::numeric_limits<qint64>::min();
    QCOMPARE(saturatingToInt64(std::numeric_limits<double>::quiet_NaN()), qint64(0));
    QCOMPARE(saturatingToInt64(9223372036854775808.0), max);
    QCOMPARE(saturatingToInt64(std::numeric_limits<double>::infinity()), max);
    QCOMPARE(saturatingToInt64(-9223372036854775808.0), min);
    QCOMPARE(saturatingToInt64(-1e300), min);
    QCOMPARE(saturatingToInt64(-2.9), qint64(-2));
    QCOMPARE(saturatingToInt64(2.9), qint64(2));
    QCOMPARE(saturatingToInt64(9223372036854774784.0), qint64(9223372036854774784));

    QCOMPARE(clampToInt32(qint64(2147483648)), 2147483647);
    QCOMPARE(clampToInt32(qint64(-2147483649)), -2147483647 - 1);
    QCOMPARE(clampToInt32(max), 2147483647);
    QCOMPARE(clampToInt32(-5), -5);
}

void TestJsonText::integralNumbers_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("integral");
    QTest::addColumn<qint64>("integer");

    const auto parsed = [](const char *text) {
        return *zorta::parseJsonValue(QString::fromLatin1(text));
    };
    QTest::addRow("built from integer") << QJsonValue(qint64(1) << 60) << true << (qint64(1) << 60);
    QTest::addRow("parsed maximum")
        << parsed("9223372036854775807") << true << std::numeric_limits<qint64>::max();
    QTest::addRow("parsed beyond 64 bits")
        << parsed("9223372036854775808") << false << std::numeric_limits<qint64>::max();
    QTest::addRow("fraction") << QJsonValue(1.5) << false << qint64(1);
    QTest::addRow("large negative double")
        << QJsonValue(-1e300) << false << std::numeric_limits<qint64>::min();
    QTest::addRow("string") << QJsonValue(u"5"_s) << false << qint64(0);
    QTest::addRow("bool") << QJsonValue(true) << false << qint64(0);
    QTest::addRow("null") << QJsonValue(QJsonValue::Null) << false << qint64(0);
}

void TestJsonText::integralNumbers()
{
    QFETCH(QJsonValue, value);
    QFETCH(bool, integral);
    QFETCH(qint64, integer);
    QCOMPARE(isIntegralNumber(value), integral);
    QCOMPARE(jsonToInt64(value), integer);
}

void TestJsonText::decodeUtf8Strict_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("expected");

    QTest::addRow("ascii with NUL") << QByteArray("a\0b", 3) << true << units({u'a', 0, u'b'});
    QTest::addRow("byte-order mark skipped") << QByteArray("\xEF\xBB\xBF"
                                                           "A")
                                             << true << u"A"_s;
    QTest::addRow("lone byte-order mark") << QByteArray("\xEF\xBB\xBF") << true << QString();
    QTest::addRow("second byte-order mark kept")
        << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF") << true << u"\ufeff"_s;
    QTest::addRow("empty") << QByteArray() << true << QString();
    QTest::addRow("two to four bytes")
        << QByteArray("\xD0\x96\xE2\x82\xAC\xF0\x9F\x98\x80") << true << u"Ж€\U0001F600"_s;
    QTest::addRow("edges") << QByteArray("\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80"
                                         "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF")
                           << true << u"\u0080\u07ff\u0800\ud7ff\ue000\U00010000\U0010FFFF"_s;
    QTest::addRow("overlong NUL") << QByteArray("\xC0\x80") << false << QString();
    QTest::addRow("overlong C1") << QByteArray("\xC1\xBF") << false << QString();
    QTest::addRow("overlong three bytes") << QByteArray("\xE0\x9F\xBF") << false << QString();
    QTest::addRow("overlong four bytes") << QByteArray("\xF0\x8F\xBF\xBF") << false << QString();
    QTest::addRow("encoded surrogate") << QByteArray("\xED\xA0\x80") << false << QString();
    QTest::addRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false << QString();
    QTest::addRow("lead F5") << QByteArray("\xF5\x80\x80\x80") << false << QString();
    QTest::addRow("lone continuation") << QByteArray("a\x80") << false << QString();
    QTest::addRow("cut off") << QByteArray("\xE2\x82") << false << QString();
    QTest::addRow("bad second continuation") << QByteArray("\xE2\x82\x41") << false << QString();
    QTest::addRow("bad third continuation") << QByteArray("\xF0\x9F\x98\xC0") << false << QString();
    QTest::addRow("FF") << QByteArray("\xFF") << false << QString();
}

void TestJsonText::decodeUtf8Strict()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QFETCH(QString, expected);
    const auto result = zorta::decodeUtf8Strict(bytes);
    QCOMPARE(result.has_value(), valid);
    if (valid)
        QCOMPARE(*result, expected);
}

void TestJsonText::parseDouble_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<double>("expected");

    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::addRow("negative zero") << u"-0"_s << true << -0.0;
    QTest::addRow("negative NaN") << u"-NaN"_s << true << nan;
    QTest::addRow("NaN") << u"NaN"_s << true << nan;
    QTest::addRow("negative infinity") << u"-Infinity"_s << true << -inf;
    QTest::addRow("plus infinity") << u"+Infinity"_s << true << inf;
    QTest::addRow("lower-case infinity") << u"infinity"_s << false << 0.0;
    QTest::addRow("inf") << u"inf"_s << false << 0.0;
    QTest::addRow("overflow") << u"1e999"_s << true << inf;
    QTest::addRow("negative overflow") << u"-1e999"_s << true << -inf;
    QTest::addRow("underflow") << u"1e-999"_s << true << 0.0;
    QTest::addRow("negative underflow") << u"-1e-999"_s << true << -0.0;
    QTest::addRow("trailing dot") << u"1."_s << true << 1.0;
    QTest::addRow("leading dot") << u".5"_s << true << 0.5;
    QTest::addRow("dot then exponent") << u"1.e5"_s << true << 1e5;
    QTest::addRow("spaces and sign") << u"\u3000+2.5E-1 "_s << true << 0.25;
    QTest::addRow("integer") << u"42"_s << true << 42.0;
    QTest::addRow("lone dot") << u"."_s << false << 0.0;
    QTest::addRow("exponent only") << u"e5"_s << false << 0.0;
    QTest::addRow("exponent without digits") << u"1e"_s << false << 0.0;
    QTest::addRow("exponent sign only") << u"1e+"_s << false << 0.0;
    QTest::addRow("hex") << u"0x10"_s << false << 0.0;
    QTest::addRow("comma decimal") << u"1,5"_s << false << 0.0;
    QTest::addRow("sign only") << u"-"_s << false << 0.0;
    QTest::addRow("empty") << u" "_s << false << 0.0;
}

void TestJsonText::parseDouble()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(double, expected);
    const auto result = zorta::parseDouble(text);
    QCOMPARE(result.has_value(), valid);
    if (!valid)
        return;
    if (std::isnan(expected)) {
        QVERIFY(std::isnan(*result));
        return;
    }
    QCOMPARE(*result, expected);
    QCOMPARE(std::signbit(*result), std::signbit(expected));
}

void TestJsonText::parseNumber()
{
    const auto integer = zorta::parseNumber(u"-0x10"_s);
    QVERIFY(integer);
    QVERIFY(integer->isInteger);
    QCOMPARE(integer->integer, qint64(-16));
    QCOMPARE(integer->value, -16.0);

    const auto real = zorta::parseNumber(u"9223372036854775808"_s);
    QVERIFY(real);
    QVERIFY(!real->isInteger);
    QCOMPARE(real->integer, qint64(0));
    QCOMPARE(real->value, 9223372036854775808.0);

    QVERIFY(!zorta::parseNumber(u"1e"_s));
}

void TestJsonText::caseMapping_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("upper");
    QTest::addColumn<QString>("lower");

    QTest::addRow("ascii") << u"VLess-1"_s << u"VLESS-1"_s << u"vless-1"_s;
    QTest::addRow("dotted capital I") << u"\u0130"_s << u"\u0130"_s << u"i"_s;
    QTest::addRow("dotless small i") << u"\u0131"_s << u"I"_s << u"\u0131"_s;
    QTest::addRow("sigma") << u"\u03a3\u03c3\u03c2"_s << u"\u03a3\u03a3\u03a3"_s
                           << u"\u03c3\u03c3\u03c2"_s;
    QTest::addRow("sharp s stays one unit") << u"\u00df"_s << u"\u00df"_s << u"\u00df"_s;
    QTest::addRow("cyrillic") << u"Привет"_s << u"ПРИВЕТ"_s << u"привет"_s;
    QTest::addRow("supplementary plane")
        << u"\U00010428\U00010400"_s << u"\U00010400\U00010400"_s << u"\U00010428\U00010428"_s;
    QTest::addRow("unpaired surrogates copied")
        << units({u'a', 0xD801, u'b', 0xDC00}) << units({u'A', 0xD801, u'B', 0xDC00})
        << units({u'a', 0xD801, u'b', 0xDC00});
}

void TestJsonText::caseMapping()
{
    QFETCH(QString, text);
    QFETCH(QString, upper);
    QFETCH(QString, lower);
    QCOMPARE(toUpperInvariant(text), upper);
    QCOMPARE(toLowerInvariant(text), lower);
}

void TestJsonText::formatNumber_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");

    QTest::addRow("0.1") << 0.1 << u"0.1"_s;
    QTest::addRow("100") << 100.0 << u"100.0"_s;
    QTest::addRow("123.45") << 123.45 << u"123.45"_s;
    QTest::addRow("1e20") << 1e20 << (u"1"_s + QString(20, u'0') + u".0"_s);
    QTest::addRow("1e21") << 1e21 << u"1e+21"_s;
    QTest::addRow("1.5e21") << 1.5e21 << u"1.5e+21"_s;
    QTest::addRow("nine integer digits") << 123456789.125 << u"123456789.125"_s;
    QTest::addRow("0.001") << 0.001 << u"0.001"_s;
    QTest::addRow("1e-6") << 1e-6 << u"0.000001"_s;
    QTest::addRow("1.25e-6") << 1.25e-6 << u"0.00000125"_s;
    QTest::addRow("1e-7") << 1e-7 << u"1e-7"_s;
    QTest::addRow("1.5e-7") << 1.5e-7 << u"1.5e-7"_s;
    QTest::addRow("-2.5") << -2.5 << u"-2.5"_s;
    QTest::addRow("-1e-7") << -1e-7 << u"-1e-7"_s;
    QTest::addRow("zero") << 0.0 << u"0.0"_s;
    QTest::addRow("negative zero") << -0.0 << u"-0.0"_s;
    QTest::addRow("NaN") << std::numeric_limits<double>::quiet_NaN() << u"NaN"_s;
    QTest::addRow("infinity") << std::numeric_limits<double>::infinity() << u"Infinity"_s;
    QTest::addRow("negative infinity")
        << -std::numeric_limits<double>::infinity() << u"-Infinity"_s;
    QTest::addRow("largest") << std::numeric_limits<double>::max() << u"1.7976931348623157e+308"_s;
    QTest::addRow("smallest subnormal") << std::numeric_limits<double>::denorm_min() << u"5e-324"_s;
}

void TestJsonText::formatNumber()
{
    QFETCH(double, value);
    QFETCH(QString, expected);
    QCOMPARE(zorta::formatNumber(value), expected);
}

void TestJsonText::formatNumberRoundTrips()
{
    const double values[] = {0.1 + 0.2,       1.0 / 3.0,          2e-308, 6.02214076e23,
                             -123456.789e-10, 4503599627370497.0, 1e300,  9.999999999999999e20};
    for (double value : values) {
        const QString text = zorta::formatNumber(value);
        const auto back = zorta::parseDouble(text);
        QVERIFY2(back, qPrintable(text));
        QCOMPARE(*back, value);
    }
}

void TestJsonText::splitLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");

    QTest::addRow("mixed breaks") << u"a\r\nb\rc\n\nd"_s
                                  << QStringList{u"a"_s, u"b"_s, u"c"_s, QString(), u"d"_s};
    QTest::addRow("trailing LF") << u"a\n"_s << QStringList{u"a"_s};
    QTest::addRow("lone LF") << u"\n"_s << QStringList{QString()};
    QTest::addRow("LF CR is two breaks") << u"a\n\rb"_s << QStringList{u"a"_s, QString(), u"b"_s};
    QTest::addRow("trailing CR LF") << u"a\r\n"_s << QStringList{u"a"_s};
    QTest::addRow("empty") << QString() << QStringList();
    QTest::addRow("unicode separators kept")
        << u"a\u2028b\u2029c"_s << QStringList{u"a\u2028b\u2029c"_s};
    QTest::addRow("spaces kept") << u" a \n b "_s << QStringList{u" a "_s, u" b "_s};
}

void TestJsonText::splitLines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(zorta::splitLines(text), lines);
}

void TestJsonText::jsonToText_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("expected");

    QTest::addRow("array") << *zorta::parseJsonValue(u"[1, 2.5, \"x\", null, true]"_s)
                           << u"[1, 2.5, x, null, true]"_s;
    QTest::addRow("object in key order")
        << *zorta::parseJsonValue(u"{\"b\":1,\"a\":[]}"_s) << u"{a: [], b: 1}"_s;
    QTest::addRow("nested") << *zorta::parseJsonValue(u"{\"k\":{\"x\":[false,{}]}}"_s)
                            << u"{k: {x: [false, {}]}}"_s;
    QTest::addRow("large integer")
        << *zorta::parseJsonValue(u"-9223372036854775808"_s) << u"-9223372036854775808"_s;
    QTest::addRow("double beyond 64 bits") << *zorta::parseJsonValue(u"1e300"_s) << u"1e+300"_s;
    QTest::addRow("small double") << QJsonValue(1e-7) << u"1e-7"_s;
    QTest::addRow("string unquoted") << QJsonValue(u"a \"b\""_s) << u"a \"b\""_s;
    QTest::addRow("false") << QJsonValue(false) << u"false"_s;
    QTest::addRow("null") << QJsonValue(QJsonValue::Null) << u"null"_s;
    QTest::addRow("undefined") << QJsonValue(QJsonValue::Undefined) << u"null"_s;
}

void TestJsonText::jsonToText()
{
    QFETCH(QJsonValue, value);
    QFETCH(QString, expected);
    QCOMPARE(zorta::jsonToText(value), expected);
}

QTEST_GUILESS_MAIN(TestJsonText)
#include "tst_numbers.moc"
