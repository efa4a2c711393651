/*
 * Every row gives one input and the exact text percentDecode() must return. Decoding is all or
 * nothing: a malformed escape or invalid UTF-8 anywhere returns the input unchanged, including
 * escapes that were valid by themselves.
 */
#include "model/percentdecode.h"

#include "texttestutil.h"

#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;
using zorta::testtext::u16;

class TestPercentDecode : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void percentDecode_data();
    void percentDecode();
};

void TestPercentDecode::percentDecode_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    QTest::addRow("cyrillic") << "%D0%BF" << u16(u"п");
    QTest::addRow("lower-case hex") << "%d0%bf" << u16(u"п");
    QTest::addRow("no percent") << "plain text"
                                << "plain text";
    QTest::addRow("trailing percent") << "100%"
                                      << "100%";
    QTest::addRow("one digit at end") << "a%4"
                                      << "a%4";
    // %41 alone would become "A", but the bad %zz after it leaves both escapes as written.
    QTest::addRow("bad escape keeps all") << "%41%zz"
                                          << "%41%zz";
    QTest::addRow("plus stays") << "a+b%20c"
                                << "a+b c";
    QTest::addRow("byte-order mark kept") << "%EF%BB%BFa" << QString(QChar(0xFEFF) + u"a"_s);
    // C0 80 is an overlong form of U+0000, which UTF-8 forbids.
    QTest::addRow("overlong keeps all") << "x%C0%80"
                                        << "x%C0%80";
    QTest::addRow("cut sequence keeps all") << "%E2%82"
                                            << "%E2%82";
    QTest::addRow("raw non-ASCII passes") << u16(u"я%20ё") << u16(u"я ё");
    // U+1F600 takes two UTF-16 units in a QString, so the raw pair must be handled as one
    // character.
    QTest::addRow("four-byte sequence and raw pair")
        << u16(u"%F0%9F%98%80 \U0001F600") << u16(u"\U0001F600 \U0001F600");
    // A lone surrogate has no UTF-8 form. It becomes U+FFFD and, unlike a bad escape, does not
    // stop %41 from decoding.
    QTest::addRow("lone surrogate")
        << QString(u16(u"%41") + QChar(0xD800)) << QString(u"A"_s + QChar(0xFFFD));
}

void TestPercentDecode::percentDecode()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(zorta::percentDecode(input), expected);
}

QTEST_GUILESS_MAIN(TestPercentDecode)
#include "tst_percentdecode.moc"
