/*
 * Checks two sources of hexadecimal names: a repeatable 16-digit one computed from text, and a
 * random one whose length follows the requested byte count.
 */
#include "model/identifiers.h"

#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;

class TestIdentifiers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stableIdShape();
    void randomHexShape();
};

void TestIdentifiers::stableIdShape()
{
    // Empty text leaves both starting sums as they are: 5381 is 0x1505 and 11069 is 0x2b3d, each
    // padded to eight digits.
    QCOMPARE(stableId(u""), u"0000150500002b3d"_s);
    // h = 5381 * 31 + 'a', g = 11069 * 131 + 'a' + 7
    QCOMPARE(stableId(u"a"), u"00028bfc0016209f"_s);
    // Long enough for both sums to wrap at 2^30.
    QCOMPARE(stableId(u"Привет, мир! vless://"), u"1d1be60d0bab36f8"_s);
    const QRegularExpression shape(u"^[0-9a-f]{16}$"_s);
    const QString longText(5000, QChar(0xFFFF));
    for (const QString &text : {u"vless://x@h:1"_s, longText})
        QVERIFY2(shape.match(stableId(text)).hasMatch(), qPrintable(stableId(text)));
    // Same letters in another order must differ, which a plain sum of units would not ensure.
    QVERIFY(stableId(u"ab") != stableId(u"ba"));
}

void TestIdentifiers::randomHexShape()
{
    const QRegularExpression shape(u"^[0-9a-f]{32}$"_s);
    const QString first = randomHex(16);
    // Sixteen bytes give 32 digits, two for each byte.
    QVERIFY2(shape.match(first).hasMatch(), qPrintable(first));
    QVERIFY(first != randomHex(16));
    QCOMPARE(randomHex(0), QString());
}

QTEST_GUILESS_MAIN(TestIdentifiers)
#include "tst_identifiers.moc"
