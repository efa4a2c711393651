/*
 * Port lists written in several styles are checked against one normal form: comma-separated items,
 * ranges with a dash, no blanks or leading zeros. Bad items are dropped one by one, and a list
 * with nothing left gives no value.
 */
#include "model/portlist.h"

#include "texttestutil.h"

#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;
using zorta::testtext::u16;

class TestPortList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void normalizePortList_data();
    void normalizePortList();
};

void TestPortList::normalizePortList_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected"); // empty: none

    QTest::addRow("single") << "443"
                            << "443";
    QTest::addRow("colon range") << "20000:30000"
                                 << "20000-30000";
    QTest::addRow("equal range") << "8443-8443"
                                 << "8443";
    QTest::addRow("leading zeros") << "0443,00080-00090"
                                   << "443,80-90";
    QTest::addRow("empty item and spaces") << u16(u"443, ,\u00A08443 ") << "443,8443";
    // 0 and 65536 are out of range, 5-1 runs backwards, -3 has no start, 1-2-3 has two dashes and
    // 123456 is too long; only 80 survives.
    QTest::addRow("invalid items dropped") << "0,65536,5-1,-3,1-2-3,80,123456,1-65536,a"
                                           << "80";
    QTest::addRow("order kept") << "9000-9100,443"
                                << "9000-9100,443";
    QTest::addRow("empty") << ""
                           << "";
    QTest::addRow("nothing valid") << "x,0"
                                   << "";
}

void TestPortList::normalizePortList()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    const auto result = zorta::normalizePortList(input);
    // An empty expected text stands for a missing optional, so a present but empty string would
    // fail here.
    if (expected.isEmpty())
        QVERIFY(!result.has_value());
    else
        QCOMPARE(result.value_or(u"<none>"_s), expected);
    QVERIFY(!zorta::normalizePortList(std::nullopt).has_value());
}

QTEST_GUILESS_MAIN(TestPortList)
#include "tst_portlist.moc"
