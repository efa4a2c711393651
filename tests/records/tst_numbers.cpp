/*
 * Checks the conversions between text, JSON values, doubles and 64-bit integers. The parsers
 * return an optional that is empty for text they refuse, so the table tests compare has_value()
 * before the value. parseNumber is shown to give an integer where the text fits one and a double
 * otherwise, and formatNumber's output is fed back to parseDouble. The rows sit close to the
 * edges: the limits of qint64, the switch to exponent form, signed zero, NaN and infinity.
 */
#include "records/jsonvalidator.h"
#include "records/numbers.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

using namespace zorta;

class TestNumbers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseInt64_data();
    void parseInt64();
    void saturatingAndClamping();
    void integralNumbers_data();
    void integralNumbers();
    void parseDouble_data();
    void parseDouble();
    void parseNumber();
    void formatNumber_data();
    void formatNumber();
    void formatNumberRoundTrips();
};

void TestNumbers::parseInt64_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("expected");

    const qint64 max = std::numeric_limits<qint64>::max();
    const qint64 min = std::numeric_limits<qint64>::min();
    // White space around the number is skipped, and the no-break space counts as such, unlike in
    // JSON text.
    QTest::addRow("between spaces") << u" 42\u00a0"_s << true << qint64(42);
    QTest::addRow("plus") << u"+7"_s << true << qint64(7);
    QTest::addRow("negative hex") << u"-0x10"_s << true << qint64(-16);
    QTest::addRow("upper-case hex") << u"0XaBcD"_s << true << qint64(0xabcd);
    QTest::addRow("hex without digits") << u"0x"_s << false << qint64(0);
    // Hex digits give a 64-bit pattern and not a magnitude: sixteen f digits set every bit, which
    // is -1 in two's complement. The sign is applied afterwards, so the next row gives 1.
    QTest::addRow("sixteen f digits") << u"0xffffffffffffffff"_s << true << qint64(-1);
    QTest::addRow("negated sixteen f digits") << u"-0xFFFFFFFFFFFFFFFF"_s << true << qint64(1);
    QTest::addRow("seventeen hex digits") << u"0x10000000000000000"_s << false << qint64(0);
    // Seventeen digits as in the row above, but leading zeros do not count towards the limit, so
    // this one fits.
    QTest::addRow("hex with leading zeros") << u"0x00000000000000001"_s << true << qint64(1);
    QTest::addRow("maximum") << u"9223372036854775807"_s << true << max;
    QTest::addRow("maximum plus one") << u"9223372036854775808"_s << false << qint64(0);
    // The minimum's magnitude is one more than the maximum, so a parser that reads a positive
    // qint64 and then negates it would refuse this valid number.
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
    // A digit by Unicode's rules, which QChar::isDigit would accept; here just ASCII digits are
    // taken.
    QTest::addRow("arabic-indic digit") << u"\u0661"_s << false << qint64(0);
    QTest::addRow("empty") << QString() << false << qint64(0);
}

void TestNumbers::parseInt64()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(qint64, expected);
    const auto result = zorta::parseInt64(text);
    QCOMPARE(result.has_value(), valid);
    if (valid)
        QCOMPARE(*result, expected);
}

void TestNumbers::saturatingAndClamping()
{
    const qint64 max = std::numeric_limits<qint64>::max();
    const qint64 min = std::numeric_limits<qint64>::min();
    // NaN has no nearest integer and becomes 0.
    QCOMPARE(saturatingToInt64(std::numeric_limits<double>::quiet_NaN()), qint64(0));
    // This double is exactly 2^63, one above the maximum. A plain cast would be undefined
    // behaviour, so the limit must be tested before converting.
    QCOMPARE(saturatingToInt64(9223372036854775808.0), max);
    QCOMPARE(saturatingToInt64(std::numeric_limits<double>::infinity()), max);
    // -2^63 fits qint64 exactly, so here the limit and the true value are the same.
    QCOMPARE(saturatingToInt64(-9223372036854775808.0), min);
    QCOMPARE(saturatingToInt64(-1e300), min);
    // Fractions are cut towards zero on both sides: -2.9 gives -2, not -3.
    QCOMPARE(saturatingToInt64(-2.9), qint64(-2));
    QCOMPARE(saturatingToInt64(2.9), qint64(2));
    // This is 2^63 - 1024, the largest double below 2^63. It must convert exactly and not be
    // caught by the upper limit.
    QCOMPARE(saturatingToInt64(9223372036854774784.0), qint64(9223372036854774784));

    QCOMPARE(clampToInt32(qint64(2147483648)), 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int, and QCOMPARE wants both
    // sides to have the same type.
    QCOMPARE(clampToInt32(qint64(-2147483649)), -2147483647 - 1);
    QCOMPARE(clampToInt32(max), 2147483647);
    QCOMPARE(clampToInt32(-5), -5);
}

void TestNumbers::integralNumbers_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("integral");
    QTest::addColumn<qint64>("integer");

    // Dereferences the result unchecked, so it may be given only valid JSON.
    const auto parsed = [](const char *text) {
        return *zorta::parseJsonValue(QString::fromLatin1(text));
    };
    QTest::addRow("built from integer") << QJsonValue(qint64(1) << 60) << true << (qint64(1) << 60);
    // A double cannot hold 2^63 - 1 and would round it to 2^63, so this row passes only if the
    // parser keeps the number as an integer.
    QTest::addRow("parsed maximum")
        << parsed("9223372036854775807") << true << std::numeric_limits<qint64>::max();
    // One more no longer fits qint64. The value has no fraction, yet it is not reported as
    // integral, and reading it gives the nearest limit.
    QTest::addRow("parsed beyond 64 bits")
        << parsed("9223372036854775808") << false << std::numeric_limits<qint64>::max();
    // Not integral, but jsonToInt64 still answers with the truncated 1. A caller that must not
    // lose the fraction has to ask isIntegralNumber first.
    QTest::addRow("fraction") << QJsonValue(1.5) << false << qint64(1);
    QTest::addRow("large negative double")
        << QJsonValue(-1e300) << false << std::numeric_limits<qint64>::min();
    // A value that is not a number reads as 0, even the string "5", so a 0 alone does not tell
    // whether a number was there.
    QTest::addRow("string") << QJsonValue(u"5"_s) << false << qint64(0);
    QTest::addRow("bool") << QJsonValue(true) << false << qint64(0);
    QTest::addRow("null") << QJsonValue(QJsonValue::Null) << false << qint64(0);
}

void TestNumbers::integralNumbers()
{
    QFETCH(QJsonValue, value);
    QFETCH(bool, integral);
    QFETCH(qint64, integer);
    QCOMPARE(isIntegralNumber(value), integral);
    QCOMPARE(jsonToInt64(value), integer);
}

void TestNumbers::parseDouble_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<double>("expected");

    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Expects the sign to be kept; the test function checks it apart from the value.
    QTest::addRow("negative zero") << u"-0"_s << true << -0.0;
    QTest::addRow("negative NaN") << u"-NaN"_s << true << nan;
    QTest::addRow("NaN") << u"NaN"_s << true << nan;
    QTest::addRow("negative infinity") << u"-Infinity"_s << true << -inf;
    QTest::addRow("plus infinity") << u"+Infinity"_s << true << inf;
    // The names are matched exactly as NaN and Infinity, so other spellings that C library parsers
    // accept are refused.
    QTest::addRow("lower-case infinity") << u"infinity"_s << false << 0.0;
    QTest::addRow("inf") << u"inf"_s << false << 0.0;
    // Too large a number is not an error: it becomes infinity with its sign, and too small a one
    // becomes zero with its sign.
    QTest::addRow("overflow") << u"1e999"_s << true << inf;
    QTest::addRow("negative overflow") << u"-1e999"_s << true << -inf;
    QTest::addRow("underflow") << u"1e-999"_s << true << 0.0;
    QTest::addRow("negative underflow") << u"-1e-999"_s << true << -0.0;
    // Digits on one side of the dot are enough, which is looser than JSON.
    QTest::addRow("trailing dot") << u"1."_s << true << 1.0;
    QTest::addRow("leading dot") << u".5"_s << true << 0.5;
    QTest::addRow("dot then exponent") << u"1.e5"_s << true << 1e5;
    QTest::addRow("spaces and sign") << u"\u3000+2.5E-1 "_s << true << 0.25;
    QTest::addRow("integer") << u"42"_s << true << 42.0;
    QTest::addRow("lone dot") << u"."_s << false << 0.0;
    QTest::addRow("exponent only") << u"e5"_s << false << 0.0;
    QTest::addRow("exponent without digits") << u"1e"_s << false << 0.0;
    QTest::addRow("exponent sign only") << u"1e+"_s << false << 0.0;
    // Hex belongs to parseInt64; parseNumber accepts it, as its own test shows with -0x10.
    QTest::addRow("hex") << u"0x10"_s << false << 0.0;
    QTest::addRow("comma decimal") << u"1,5"_s << false << 0.0;
    QTest::addRow("sign only") << u"-"_s << false << 0.0;
    QTest::addRow("empty") << u" "_s << false << 0.0;
}

void TestNumbers::parseDouble()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(double, expected);
    const auto result = zorta::parseDouble(text);
    QCOMPARE(result.has_value(), valid);
    if (!valid)
        return;
    // NaN is not equal to itself, so it is tested by kind. The function returns before the sign
    // check, which leaves the sign of a parsed NaN open.
    if (std::isnan(expected)) {
        QVERIFY(std::isnan(*result));
        return;
    }
    QCOMPARE(*result, expected);
    // 0.0 and -0.0 compare equal, so the sign bit needs its own check.
    QCOMPARE(std::signbit(*result), std::signbit(expected));
}

void TestNumbers::parseNumber()
{
    const auto integer = zorta::parseNumber(u"-0x10"_s);
    QVERIFY(integer);
    QVERIFY(integer->isInteger);
    // An integer result fills both members, so value can be used without looking at isInteger.
    QCOMPARE(integer->integer, qint64(-16));
    QCOMPARE(integer->value, -16.0);

    // 2^63 is one too large for qint64, so the number comes back as a double. The integer member
    // then stays 0 and must not be read without checking isInteger.
    const auto real = zorta::parseNumber(u"9223372036854775808"_s);
    QVERIFY(real);
    QVERIFY(!real->isInteger);
    QCOMPARE(real->integer, qint64(0));
    QCOMPARE(real->value, 9223372036854775808.0);

    QVERIFY(!zorta::parseNumber(u"1e"_s));
}

void TestNumbers::formatNumber_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");

    QTest::addRow("0.1") << 0.1 << u"0.1"_s;
    // A whole number keeps ".0", which marks it as a double.
    QTest::addRow("100") << 100.0 << u"100.0"_s;
    QTest::addRow("123.45") << 123.45 << u"123.45"_s;
    // Below 1e21 the digits are written out, here a 1 and twenty zeros. The exponent form starts
    // at exactly 1e21, as the next row shows.
    QTest::addRow("1e20") << 1e20 << (u"1"_s + QString(20, u'0') + u".0"_s);
    QTest::addRow("1e21") << 1e21 << u"1e+21"_s;
    QTest::addRow("1.5e21") << 1.5e21 << u"1.5e+21"_s;
    QTest::addRow("nine integer digits") << 123456789.125 << u"123456789.125"_s;
    QTest::addRow("0.001") << 0.001 << u"0.001"_s;
    // The smallest power of ten still written out; 1e-7 below already takes the exponent form.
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
    // The digits are the fewest that lead back to the same double, hence seventeen here and a
    // single one for the smallest subnormal.
    QTest::addRow("largest") << std::numeric_limits<double>::max() << u"1.7976931348623157e+308"_s;
    QTest::addRow("smallest subnormal") << std::numeric_limits<double>::denorm_min() << u"5e-324"_s;
}

void TestNumbers::formatNumber()
{
    QFETCH(double, value);
    QFETCH(QString, expected);
    QCOMPARE(zorta::formatNumber(value), expected);
}

void TestNumbers::formatNumberRoundTrips()
{
    // Chosen to strain the digits: 0.1 + 0.2 needs seventeen, 2e-308 is subnormal,
    // 4503599627370497 is 2^52 + 1, and 9.999999999999999e20 lies just below the switch to the
    // exponent form.
    const double values[] = {0.1 + 0.2,       1.0 / 3.0,          2e-308, 6.02214076e23,
                             -123456.789e-10, 4503599627370497.0, 1e300,  9.999999999999999e20};
    for (double value : values) {
        const QString text = zorta::formatNumber(value);
        const auto back = zorta::parseDouble(text);
        QVERIFY2(back, qPrintable(text));
        QCOMPARE(*back, value);
    }
}

QTEST_GUILESS_MAIN(TestNumbers)
#include "tst_numbers.moc"
