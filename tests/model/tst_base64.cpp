#include "model/base64.h"
#include "records/keystrip.h"

#include "jsontestutil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

using namespace zorta;
using zorta::testjson::obj;

namespace {

QString u16(const char16_t *text)
{
    return QString::fromUtf16(text);
}

} // namespace

class TestTextUtil : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void base64Decode_data();
    void base64Decode();
    void percentDecode_data();
    void percentDecode();
    void stableIdShape();
    void formatBytes_data();
    void formatBytes();
    void normalizePortList_data();
    void normalizePortList();
    void dedupeFoldedKeys_data();
    void dedupeFoldedKeys();
    void stripTlsFileKeysAtAnyDepth();
    void foldKey();
    void isTruthy_data();
    void isTruthy();
    void schemeLength_data();
    void schemeLength();
    void numberReaders();
    void jsonNestingDepth_data();
    void jsonNestingDepth();
    void splitCommaList();
    void stripControls();
    void randomHexShape();
    void equalsLiteral();
};

void TestTextUtil::base64Decode_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("expected");

    QTest::addRow("no padding") << "aGVsbG8" << true << "hello";
    QTest::addRow("one =") << "aGVsbG8=" << true << "hello";
    QTest::addRow("two =") << "aGVsbG8==" << true << "hello";
    QTest::addRow("padding count not compared") << "Zg=" << true << "f";
    QTest::addRow("three =") << "Zg===" << false << "";
    QTest::addRow("url-safe") << "0K_Rjj9-" << true << u16(u"Яю?~");
    QTest::addRow("standard of same bytes") << "0K/Rjj9+" << true << u16(u"Яю?~");
    QTest::addRow("embedded line breaks and spaces") << "aGVs\r\nbG8 =" << true << "hello";
    QTest::addRow("unicode spaces") << u16(u"aGVs\u3000bG8\u00A0") << true << "hello";
    QTest::addRow("NEL is not white space") << u16(u"aGVs\u0085bG8") << false << "";
    QTest::addRow("garbage after padding") << "aGVsbG8=x" << false << "";
    QTest::addRow("inner =") << "aG=sbG8" << false << "";
    QTest::addRow("length 4k+1") << "aGVsb" << false << "";
    QTest::addRow("Zg==") << "Zg==" << true << "f";
    QTest::addRow("non-zero trailing bits, one byte") << "Zh==" << false << "";
    QTest::addRow("non-zero trailing bits, two bytes") << "Zm9=" << false << "";
    QTest::addRow("not UTF-8") << "/w==" << false << "";
    QTest::addRow("byte-order mark dropped") << "77u/QQ==" << true << "A";
    QTest::addRow("cyrillic") << "0J/RgNC40LLQtdGC" << true << u16(u"Привет");
    QTest::addRow("only =") << "=" << true << "";
    QTest::addRow("only ==") << "==" << true << "";
    QTest::addRow("only spaces") << "   " << false << "";
    QTest::addRow("empty") << "" << false << "";
}

void TestTextUtil::base64Decode()
{
    QFETCH(QString, input);
    QFETCH(bool, ok);
    QFETCH(QString, expected);
    const auto result = zorta::base64Decode(input);
    QCOMPARE(result.has_value(), ok);
    if (ok)
        QCOMPARE(*result, expected);
}

void TestTextUtil::percentDecode_data()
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
    QTest::addRow("bad escape keeps all") << "%41%zz"
                                          << "%41%zz";
    QTest::addRow("plus stays") << "a+b%20c"
                                << "a+b c";
    QTest::addRow("byte-order mark kept") << "%EF%BB%BFa" << QString(QChar(0xFEFF) + u"a"_s);
    QTest::addRow("overlong keeps all") << "x%C0%80"
                                        << "x%C0%80";
    QTest::addRow("cut sequence keeps all") << "%E2%82"
                                            << "%E2%82";
    QTest::addRow("raw non-ASCII passes") << u16(u"я%20ё") << u16(u"я ё");
    QTest::addRow("four-byte sequence and raw pair")
        << u16(u"%F0%9F%98%80 \U0001F600") << u16(u"\U0001F600 \U0001F600");
    QTest::addRow("lone surrogate")
        << QString(u16(u"%41") + QChar(0xD800)) << QString(u"A"_s + QChar(0xFFFD));
}

void TestTextUtil::percentDecode()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(zorta::percentDecode(input), expected);
}

void TestTextUtil::stableIdShape()
{
    QCOMPARE(stableId(u""), u"0000150500002b3d"_s);
    // h = 5381 * 31 + 'a', g = 11069 * 131 + 'a' + 7
    QCOMPARE(stableId(u"a"), u"00028bfc0016209f"_s);
    // Long enough for both sums to wrap at 2^30.
    QCOMPARE(stableId(u"Привет, мир! vless://"), u"1d1be60d0bab36f8"_s);
    const QRegularExpression shape(u"^[0-9a-f]{16}$"_s);
    const QString longText(5000, QChar(0xFFFF));
    for (const QString &text : {u"vless://x@h:1"_s, longText})
        QVERIFY2(shape.match(stableId(text)).hasMatch(), qPrintable(stableId(text)));
    QVERIFY(stableId(u"ab") != stableId(u"ba"));
}

void TestTextUtil::formatBytes_data()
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
    QTest::addRow("just below 100 KB") << 99.96 * 1024 << u16(u"100.0 КБ");
    QTest::addRow("100 KB") << 100.0 * 1024 << u16(u"100 КБ");
    QTest::addRow("1 GB") << 1073741824.0 << u16(u"1.0 ГБ");
    QTest::addRow("2^50") << std::ldexp(1.0, 50) << u16(u"1024 ТБ");
    QTest::addRow("1e21 TB") << 1e21 * std::ldexp(1.0, 40) << u16(u"1e+21 ТБ");
}

void TestTextUtil::formatBytes()
{
    QFETCH(double, bytes);
    QFETCH(QString, expected);
    QCOMPARE(zorta::formatBytes(bytes), expected);
}

void TestTextUtil::normalizePortList_data()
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
    QTest::addRow("invalid items dropped") << "0,65536,5-1,-3,1-2-3,80,123456,1-65536,a"
                                           << "80";
    QTest::addRow("order kept") << "9000-9100,443"
                                << "9000-9100,443";
    QTest::addRow("empty") << ""
                           << "";
    QTest::addRow("nothing valid") << "x,0"
                                   << "";
}

void TestTextUtil::normalizePortList()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    const auto result = zorta::normalizePortList(input);
    if (expected.isEmpty())
        QVERIFY(!result.has_value());
    else
        QCOMPARE(result.value_or(u"<none>"_s), expected);
    QVERIFY(!zorta::normalizePortList(std::nullopt).has_value());
}

void TestTextUtil::dedupeFoldedKeys_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    QTest::addRow("single other spelling moves") << R"({"servername":"a","x":1})"
                                                 << R"({"serverName":"a","x":1})";
    QTest::addRow("canonical present wins") << R"({"serverName":"a","SERVERNAME":"b"})"
                                            << R"({"serverName":"a"})";
    QTest::addRow("two others both dropped") << R"({"servername":"a","SERVERNAME":"b"})"
                                             << R"({})";
    QTest::addRow("kelvin and long s fold")
        << u16(u"{\"\u212Aey\":1,\"path\":2}") << R"({"key":1,"path":2})";
    QTest::addRow("canonical alone untouched") << R"({"serverName":"a"})"
                                               << R"({"serverName":"a"})";
}

void TestTextUtil::dedupeFoldedKeys()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QJsonObject object = obj(input);
    zorta::dedupeFoldedKeys(object, {u"serverName"_s, u"key"_s});
    QCOMPARE(object, obj(expected));
}

void TestTextUtil::stripTlsFileKeysAtAnyDepth()
{
    const QJsonObject input = obj(R"({
        "keyFile": "/etc/k",
        "tls": {"CertificateFile": "/c", "serverName": "x",
                "list": [{"masterkeylog": "/m", "keep": 1}, 5, "keyFile"]},
        "other": "certificateFile"
    })");
    const QJsonObject expected = obj(R"({
        "tls": {"serverName": "x", "list": [{"keep": 1}, 5, "keyFile"]},
        "other": "certificateFile"
    })");
    QCOMPARE(stripTlsFileKeys(input).toObject(), expected);
    QCOMPARE(stripTlsFileKeys(QJsonValue(7)), QJsonValue(7));
}

void TestTextUtil::foldKey()
{
    QCOMPARE(zorta::foldKey(u16(u"ServerNAME\u212A\u017F\u00C9")), u16(u"servernameks\u00C9"));
    QJsonObject object = obj(R"({"Path":1,"path":2,"PATH":3,"other":4})");
    removeFoldedKey(object, u"pATh"_s);
    QCOMPARE(object, obj(R"({"other":4})"));
}

void TestTextUtil::isTruthy_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("truthy");
    for (const char *yes : {"1", "true", "True", "yes"})
        QTest::addRow("%s", yes) << QString::fromLatin1(yes) << true;
    for (const char *no : {"TRUE", "on", "Yes", " 1", "", "0", "false"})
        QTest::addRow("'%s'", no) << QString::fromLatin1(no) << false;
}

void TestTextUtil::isTruthy()
{
    QFETCH(QString, text);
    QFETCH(bool, truthy);
    QCOMPARE(zorta::isTruthy(text), truthy);
    QCOMPARE(jsonTruthy(QJsonValue(text)), truthy);
}

void TestTextUtil::schemeLength_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("length");
    QTest::addRow("vless") << "vless://x" << 5;
    QTest::addRow("naive+https") << "naive+https://x" << 11;
    QTest::addRow("dots and dashes") << "a.b-c://" << 5;
    QTest::addRow("digit first") << "1ss://x" << 0;
    QTest::addRow("one slash") << "vless:/x" << 0;
    QTest::addRow("cut off") << "vless:/" << 0;
    QTest::addRow("no scheme") << "://x" << 0;
    QTest::addRow("underscore") << "a_b://x" << 0;
}

void TestTextUtil::schemeLength()
{
    QFETCH(QString, text);
    QFETCH(int, length);
    QCOMPARE(zorta::schemeLength(text), qsizetype(length));
}

void TestTextUtil::numberReaders()
{
    QCOMPARE(parseDecimal5(u"00443"), std::optional<int>(443));
    QCOMPARE(parseDecimal5(u"99999"), std::optional<int>(99999));
    QVERIFY(!parseDecimal5(u"123456"));
    QVERIFY(!parseDecimal5(u""));
    QVERIFY(!parseDecimal5(u"+1"));
    QVERIFY(!parseDecimal5(u16(u"\uFF11"))); // full-width digit

    QCOMPARE(parseIntInRange(u"1500"_s, 576, 9000), std::optional<int>(1500));
    QVERIFY(!parseIntInRange(u"100"_s, 576, 9000));
    QVERIFY(!parseIntInRange(u"0000000001"_s, 0, 10)); // ten digits
    QVERIFY(!parseIntInRange(u"-1"_s, -5, 5));
    QVERIFY(!parseIntInRange(std::nullopt, 0, 10));

    QCOMPARE(jsonIntInRange(QJsonValue(3.0), 1, 5), std::optional<int>(3));
    QVERIFY(!jsonIntInRange(QJsonValue(3.5), 1, 5));
    QVERIFY(!jsonIntInRange(QJsonValue(6), 1, 5));
    QVERIFY(!jsonIntInRange(QJsonValue(u"3"_s), 1, 5));
    QVERIFY(!jsonIntInRange(QJsonValue(std::numeric_limits<double>::infinity()), 1, 5));

    QVERIFY(jsonTruthy(QJsonValue(true)));
    QVERIFY(jsonTruthy(QJsonValue(1)));
    QVERIFY(!jsonTruthy(QJsonValue(2)));
    QVERIFY(!jsonTruthy(QJsonValue(QJsonArray{1})));
}

void TestTextUtil::jsonNestingDepth_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("depth");
    QTest::addRow("flat") << "1" << 0;
    QTest::addRow("nested") << R"({"a":[{"b":[]}]})" << 4;
    QTest::addRow("brackets in strings") << R"({"a":"[[[{"})" << 1;
    QTest::addRow("escaped quote") << R"(["\"[[", [1]])" << 2;
    QTest::addRow("never below zero") << "]]]][" << 1;
    QTest::addRow("unterminated string") << R"([" [[[ )" << 1;
}

void TestTextUtil::jsonNestingDepth()
{
    QFETCH(QString, text);
    QFETCH(int, depth);
    QCOMPARE(zorta::jsonNestingDepth(text), depth);
}

void TestTextUtil::splitCommaList()
{
    QCOMPARE(zorta::splitCommaList(u" h2 , ,http/1.1,"_s),
             std::optional<QStringList>({u"h2"_s, u"http/1.1"_s}));
    QVERIFY(!zorta::splitCommaList(u" , "_s));
    QVERIFY(!zorta::splitCommaList(QString()));
    QVERIFY(!zorta::splitCommaList(std::nullopt));
}

void TestTextUtil::stripControls()
{
    const QString text = u16(u" \u200Ea\tb\nc\u007F\u0085\u202Ed\u2069\u0000 ");
    QCOMPARE(zorta::stripControls(text, false), u"abcd"_s);
    QCOMPARE(zorta::stripControls(text, true), u"ab\ncd"_s);
    QCOMPARE(zorta::stripControls(u"\n\n"_s, true), QString());
}

void TestTextUtil::randomHexShape()
{
    const QRegularExpression shape(u"^[0-9a-f]{32}$"_s);
    const QString first = randomHex(16);
    QVERIFY2(shape.match(first).hasMatch(), qPrintable(first));
    QVERIFY(first != randomHex(16));
    QCOMPARE(randomHex(0), QString());
}

void TestTextUtil::equalsLiteral()
{
    QVERIFY(zorta::equalsLiteral(u"tls", u"tls"));
    QVERIFY(!zorta::equalsLiteral(u"TLS", u"tls"));
    QVERIFY(!zorta::equalsLiteral(u"tls ", u"tls"));
    QVERIFY(zorta::equalsLiteral(u"", nullptr));
    QVERIFY(!zorta::equalsLiteral(u"x", nullptr));
}

QTEST_GUILESS_MAIN(TestTextUtil)
#include "tst_base64.moc"
