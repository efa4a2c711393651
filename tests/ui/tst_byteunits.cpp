/*
 * Checks the text formatBytes makes of a byte count, one table row per boundary: the data slot
 * fills the rows and the slot of the same name compares each. Zero, negative, NaN and infinite
 * input must all read as zero bytes.
 */
#include "ui/byteunits.h"

#include "texttestutil.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace zorta;
using zorta::testtext::u16;

class TestByteUnits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formatBytes_data();
    void formatBytes();
};

void TestByteUnits::formatBytes_data()
{
    QTest::addColumn<double>("bytes");
    QTest::addColumn<QString>("expected");

    QTest::addRow("zero") << 0.0 << u16(u"0 Б");
    QTest::addRow("negative") << -5.0 << u16(u"0 Б");
    QTest::addRow("NaN") << std::nan("") << u16(u"0 Б");
    QTest::addRow("infinity") << std::numeric_limits<double>::infinity() << u16(u"0 Б");
    QTest::addRow("512") << 512.0 << u16(u"512 Б");
    QTest::addRow("1023") << 1023.0 << u16(u"1023 Б");
    QTest::addRow("1024") << 1024.0 << u16(u"1.0 КБ");
    QTest::addRow("1536") << 1536.0 << u16(u"1.5 КБ");
    // 99.96 is below 100, so it keeps one decimal and rounds up to 100.0; exactly 100, in the next
    // row, drops the decimal.
    QTest::addRow("just below 100 KB") << 99.96 * 1024 << u16(u"100.0 КБ");
    QTest::addRow("100 KB") << 100.0 * 1024 << u16(u"100 КБ");
    QTest::addRow("1 GB") << 1073741824.0 << u16(u"1.0 ГБ");
    // 2^50 bytes are 1024 * 2^40. This is the largest unit, so the number grows past 1023 instead
    // of moving up a unit.
    QTest::addRow("2^50") << std::ldexp(1.0, 50) << u16(u"1024 ТБ");
    QTest::addRow("1e21 TB") << 1e21 * std::ldexp(1.0, 40) << u16(u"1e+21 ТБ");
}

void TestByteUnits::formatBytes()
{
    QFETCH(double, bytes);
    QFETCH(QString, expected);
    QCOMPARE(zorta::formatBytes(bytes), expected);
}

QTEST_GUILESS_MAIN(TestByteUnits)
#include "tst_byteunits.moc"
