/*
 * Each slot checks value readers from model/paramvalues.h with literal inputs and shares no state
 * with the others. The truthiness rows are sent through both the text reader and the JSON reader,
 * so the two must agree on every listed string. Readers that can fail are expected to give an
 * empty optional, never a default value.
 */
#include "model/paramvalues.h"

#include "texttestutil.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;

using namespace zorta;
using zorta::testtext::u16;

class TestParamValues : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void isTruthy_data();
    void isTruthy();
    void numberReaders();
    void splitCommaList();
    void equalsLiteral();
};

void TestParamValues::isTruthy_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("truthy");
    for (const char *yes : {"1", "true", "True", "yes"})
        QTest::addRow("%s", yes) << QString::fromLatin1(yes) << true;
    // The quotes in the row name keep the entries "" and " 1" readable in test output.
    for (const char *no : {"TRUE", "on", "Yes", " 1", "", "0", "false"})
        QTest::addRow("'%s'", no) << QString::fromLatin1(no) << false;
}

void TestParamValues::isTruthy()
{
    QFETCH(QString, text);
    QFETCH(bool, truthy);
    QCOMPARE(zorta::isTruthy(text), truthy);
    QCOMPARE(jsonTruthy(QJsonValue(text)), truthy);
}

void TestParamValues::numberReaders()
{
    QCOMPARE(parseDecimal5(u"00443"), std::optional<int>(443));
    QCOMPARE(parseDecimal5(u"99999"), std::optional<int>(99999));
    QVERIFY(!parseDecimal5(u"123456"));
    QVERIFY(!parseDecimal5(u""));
    QVERIFY(!parseDecimal5(u"+1"));
    // QChar::isDigit() accepts U+FF11, so this fails if parsing stops being limited to ASCII
    // digits.
    QVERIFY(!parseDecimal5(u16(u"\uFF11"))); // full-width digit

    QCOMPARE(parseIntInRange(u"1500"_s, 576, 9000), std::optional<int>(1500));
    QVERIFY(!parseIntInRange(u"100"_s, 576, 9000));
    // The value 1 lies inside 0 to 10, so the length alone causes the rejection.
    QVERIFY(!parseIntInRange(u"0000000001"_s, 0, 10)); // ten digits
    // -1 lies inside -5 to 5; the minus sign is what rejects it.
    QVERIFY(!parseIntInRange(u"-1"_s, -5, 5));
    QVERIFY(!parseIntInRange(std::nullopt, 0, 10));

    QCOMPARE(jsonIntInRange(QJsonValue(3.0), 1, 5), std::optional<int>(3));
    QVERIFY(!jsonIntInRange(QJsonValue(3.5), 1, 5));
    QVERIFY(!jsonIntInRange(QJsonValue(6), 1, 5));
    QVERIFY(!jsonIntInRange(QJsonValue(u"3"_s), 1, 5));
    // Converting infinity to int is undefined in C++, so the reader has to reject it before any
    // cast.
    QVERIFY(!jsonIntInRange(QJsonValue(std::numeric_limits<double>::infinity()), 1, 5));

    QVERIFY(jsonTruthy(QJsonValue(true)));
    QVERIFY(jsonTruthy(QJsonValue(1)));
    QVERIFY(!jsonTruthy(QJsonValue(2)));
    QVERIFY(!jsonTruthy(QJsonValue(QJsonArray{1})));
}

void TestParamValues::splitCommaList()
{
    QCOMPARE(zorta::splitCommaList(u" h2 , ,http/1.1,"_s),
             std::optional<QStringList>({u"h2"_s, u"http/1.1"_s}));
    // When no item remains the result is no value, not an empty list.
    QVERIFY(!zorta::splitCommaList(u" , "_s));
    QVERIFY(!zorta::splitCommaList(QString()));
    QVERIFY(!zorta::splitCommaList(std::nullopt));
}

void TestParamValues::equalsLiteral()
{
    QVERIFY(zorta::equalsLiteral(u"tls", u"tls"));
    QVERIFY(!zorta::equalsLiteral(u"TLS", u"tls"));
    QVERIFY(!zorta::equalsLiteral(u"tls ", u"tls"));
    // A null literal acts as empty text.
    QVERIFY(zorta::equalsLiteral(u"", nullptr));
    QVERIFY(!zorta::equalsLiteral(u"x", nullptr));
}

QTEST_GUILESS_MAIN(TestParamValues)
#include "tst_paramvalues.moc"
