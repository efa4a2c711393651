/*
 * Checks a forgiving Base64 decoder that yields either text or no value. Each row of the data slot
 * holds an input, whether decoding must succeed and the text it must give, and QTest runs the test
 * slot of the same name once per row. Failing rows carry an empty expected text that is not
 * compared.
 */
#include "model/base64.h"

#include "texttestutil.h"

#include <QTest>

using namespace zorta;
using zorta::testtext::u16;

class TestBase64 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void base64Decode_data();
    void base64Decode();
};

void TestBase64::base64Decode_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("expected");

    QTest::addRow("no padding") << "aGVsbG8" << true << "hello";
    QTest::addRow("one =") << "aGVsbG8=" << true << "hello";
    QTest::addRow("two =") << "aGVsbG8==" << true << "hello";
    // The byte 'f' needs two padding signs by the standard; one is enough here, but three fail in
    // the next row.
    QTest::addRow("padding count not compared") << "Zg=" << true << "f";
    QTest::addRow("three =") << "Zg===" << false << "";
    QTest::addRow("url-safe") << "0K_Rjj9-" << true << u16(u"Яю?~");
    QTest::addRow("standard of same bytes") << "0K/Rjj9+" << true << u16(u"Яю?~");
    QTest::addRow("embedded line breaks and spaces") << "aGVs\r\nbG8 =" << true << "hello";
    QTest::addRow("unicode spaces") << u16(u"aGVs\u3000bG8\u00A0") << true << "hello";
    // QChar::isSpace() counts U+0085 as a space, so a decoder that skipped whatever it accepts
    // would fail this row.
    QTest::addRow("NEL is not white space") << u16(u"aGVs\u0085bG8") << false << "";
    QTest::addRow("garbage after padding") << "aGVsbG8=x" << false << "";
    QTest::addRow("inner =") << "aG=sbG8" << false << "";
    QTest::addRow("length 4k+1") << "aGVsb" << false << "";
    QTest::addRow("Zg==") << "Zg==" << true << "f";
    // 'h' is 33, binary 100001: two bits complete the byte and the other four, 0001, must be zero.
    QTest::addRow("non-zero trailing bits, one byte") << "Zh==" << false << "";
    QTest::addRow("non-zero trailing bits, two bytes") << "Zm9=" << false << "";
    QTest::addRow("not UTF-8") << "/w==" << false << "";
    QTest::addRow("byte-order mark dropped") << "77u/QQ==" << true << "A";
    QTest::addRow("cyrillic") << "0J/RgNC40LLQtdGC" << true << u16(u"Привет");
    // Padding alone decodes to empty text, while empty or blank input has no result at all.
    QTest::addRow("only =") << "=" << true << "";
    QTest::addRow("only ==") << "==" << true << "";
    QTest::addRow("only spaces") << "   " << false << "";
    QTest::addRow("empty") << "" << false << "";
}

void TestBase64::base64Decode()
{
    QFETCH(QString, input);
    QFETCH(bool, ok);
    QFETCH(QString, expected);
    const auto result = zorta::base64Decode(input);
    // This returns from the slot on a mismatch, so an empty result is not dereferenced below.
    QCOMPARE(result.has_value(), ok);
    if (ok)
        QCOMPARE(*result, expected);
}

QTEST_GUILESS_MAIN(TestBase64)
#include "tst_base64.moc"
