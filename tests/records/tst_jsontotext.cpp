/*
 * Checks the readable text that zorta::jsonToText makes of a JSON value. A data row pairs a value,
 * parsed from text or built directly, with the string expected for it, and the test function
 * compares the two once per row. The text is meant for reading, not for parsing back: strings and
 * keys lose their quotes, and items are joined by a comma and a space.
 */
#include "records/jsontotext.h"
#include "records/jsonvalidator.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;

class TestJsonToText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void jsonToText_data();
    void jsonToText();
};

void TestJsonToText::jsonToText_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("expected");

    // The parse result is an optional dereferenced unchecked, so the text in these rows must be
    // valid JSON.
    QTest::addRow("array") << *zorta::parseJsonValue(u"[1, 2.5, \"x\", null, true]"_s)
                           << u"[1, 2.5, x, null, true]"_s;
    // QJsonObject keeps its keys sorted, so b comes out after a although it was written first.
    QTest::addRow("object in key order")
        << *zorta::parseJsonValue(u"{\"b\":1,\"a\":[]}"_s) << u"{a: [], b: 1}"_s;
    QTest::addRow("nested") << *zorta::parseJsonValue(u"{\"k\":{\"x\":[false,{}]}}"_s)
                            << u"{k: {x: [false, {}]}}"_s;
    // The smallest qint64 must print in full digits, not in the exponent form used for 1e300
    // below.
    QTest::addRow("large integer")
        << *zorta::parseJsonValue(u"-9223372036854775808"_s) << u"-9223372036854775808"_s;
    QTest::addRow("double beyond 64 bits") << *zorta::parseJsonValue(u"1e300"_s) << u"1e+300"_s;
    QTest::addRow("small double") << QJsonValue(1e-7) << u"1e-7"_s;
    QTest::addRow("string unquoted") << QJsonValue(u"a \"b\""_s) << u"a \"b\""_s;
    QTest::addRow("false") << QJsonValue(false) << u"false"_s;
    QTest::addRow("null") << QJsonValue(QJsonValue::Null) << u"null"_s;
    // Undefined has no JSON text of its own and reads the same as null.
    QTest::addRow("undefined") << QJsonValue(QJsonValue::Undefined) << u"null"_s;
}

void TestJsonToText::jsonToText()
{
    QFETCH(QJsonValue, value);
    QFETCH(QString, expected);
    QCOMPARE(zorta::jsonToText(value), expected);
}

QTEST_GUILESS_MAIN(TestJsonToText)
#include "tst_jsontotext.moc"
