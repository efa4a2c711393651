/*
 * Pins down the whitespace rules of the zorta text helpers: which characters count as spaces,
 * which of those break a line, and what the two trimming functions cut off. The character sets are
 * checked one code unit at a time, trimming runs over a table of inputs, and a last test looks at
 * buffer sharing rather than text. The tests keep no state between them.
 */
#include "records/whitespace.h"

#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;

class TestWhitespace : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void whitespaceSets();
    void trimWhitespace_data();
    void trimWhitespace();
    void trimKeepsUntouchedText();
};

void TestWhitespace::whitespaceSets()
{
    const char16_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,
                               0x85,   0xA0,   0x1680, 0x2000, 0x2005, 0x200A,
                               0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF};
    for (char16_t u : spaces) {
        QVERIFY2(isUnicodeSpace(QChar(u)), qPrintable(QString::number(u, 16)));
        // U+0085 is the one character on which the two predicates must disagree.
        QCOMPARE(isUnicodeSpaceExceptNel(QChar(u)), u != 0x85);
    }
    // 0x08 and 0x0E sit just outside the 0x09 to 0x0D run, so a range that is off by one fails
    // here.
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

void TestWhitespace::trimWhitespace_data()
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

void TestWhitespace::trimWhitespace()
{
    QFETCH(QString, text);
    QFETCH(QString, both);
    QFETCH(QString, leading);
    // Qualified because the slot of the same name hides the free function inside this class.
    QCOMPARE(zorta::trimWhitespace(text), both);
    QCOMPARE(zorta::trimLeadingWhitespace(text), leading);
}

void TestWhitespace::trimKeepsUntouchedText()
{
    const QString text = u"untouched"_s;
    // Compares the addresses, not the characters: a result with nothing to trim must share the
    // buffer of `text`, so a copy with equal content fails.
    QCOMPARE(zorta::trimWhitespace(text).constData(), text.constData());
    QCOMPARE(zorta::trimLeadingWhitespace(text).constData(), text.constData());
}

QTEST_GUILESS_MAIN(TestWhitespace)
#include "tst_whitespace.moc"
