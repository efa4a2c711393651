// A subscription body parsed from its bytes gives exactly what the same body read as text gives:
// the same profiles in the same order and the same messages, for bodies small and large (large
// ones are cut into runs on several threads), plain and base64, with malformed UTF-8, byte-order
// marks, CR LF, blank lines and white space beyond ASCII where the cuts fall.

#include "config/importparser.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace zorta;
using namespace Qt::StringLiterals;

namespace {

const QByteArray kUuid = "b831381d-6324-4d53-ad4f-8cda48b30811";

// One line of a varied list: share links of several kinds with raw UTF-8 names, now and then a
// line that is a comment, blank, unsupported or a failing link, and (when `malformed`) bytes that
// are no UTF-8.
QByteArray listLine(int i, bool malformed)
{
    const QByteArray n = QByteArray::number(i);
    switch (i % 16) {
    case 0:
        return "vless://" + kUuid + "@h" + n + ".example:443?security=tls&sni=s" + n +
               ".example&type=ws&path=%2Fws#Москва " + n;
    case 1:
        return "trojan://secret" + n + "@10.0." + QByteArray::number(i % 250) + ".1:8443#Резерв";
    case 2:
        return "ss://" + QByteArray("aes-256-gcm:pass" + n).toBase64() +
               "@[2a01:4f8::" + QByteArray::number(i % 9999, 16) +
               "]:" + QByteArray::number(1000 + i % 60000) + "#%F0%9F%87%A9%F0%9F%87%AA%20Германия";
    case 3:
        return "# комментарий " + n;
    case 4:
        return QByteArray();
    case 5:
        // A name cut in the middle of a character.
        return "vless://" + kUuid + "@cut" + n + ".example:443#Имя" + (malformed ? "\xD0" : "");
    case 6:
        return "\xEF\xBB\xBFtrojan://bom" + n + "@bom.example:443#BOM";
    case 7:
        return "trojan://bad@bad" + n + ".example:99999#Bad";
    case 8:
        return "  \xC2\xA0\xE3\x80\x80vmess://" + kUuid + "@vm" + n +
               ".example:443?security=tls#Space\xE2\x80\xA8" + n;
    case 9:
        return "ssr://unsupported" + n;
    case 10:
        return "hysteria2://pw" + n + "@hy.example:" + QByteArray::number(2000 + i % 999) +
               "?sni=hy.example#" + (malformed ? "\xFF\xFE" : "\xF0\x9F\x9A\x80") + "Hy";
    case 11:
        return "vless://" + kUuid + "@dup.example:443#Дубль";
    default:
        return "trojan://p" + n + "@t" + n + ".example:443?sni=t.example#Сервер%20" + n;
    }
}

// `count` lines, every third ending in CR LF.
QByteArray list(int count, bool malformed)
{
    QByteArray body;
    for (int i = 0; i < count; ++i)
        body += listLine(i, malformed) + (i % 3 == 0 ? "\r\n" : "\n");
    return body;
}

QByteArray wrapped(const QByteArray &text, int width, const QByteArray &breakBytes)
{
    QByteArray out;
    for (qsizetype at = 0; at < text.size(); at += width)
        out += text.mid(at, width) + breakBytes;
    return out;
}

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

} // namespace

class TestImportBody : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bytesReadAsText_data();
    void bytesReadAsText();
};

void TestImportBody::bytesReadAsText_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("minProfiles"); // so that two empty results cannot pass unnoticed

    const QByteArray small = list(32, true);
    // Large enough to be cut into runs and base64 pieces on several threads.
    const QByteArray large = list(6000, true);
    // Base64 of malformed UTF-8 is read as no base64 at all: these are well-formed.
    const QByteArray smallText = list(32, false);
    const QByteArray largeText = list(6000, false);
    QTest::addRow("plain list") << small << 16;
    QTest::addRow("large plain list") << large << 3000;
    QTest::addRow("large list without CR") << QByteArray(large).replace("\r\n", "\n") << 3000;
    QTest::addRow("base64") << smallText.toBase64() << 16;
    QTest::addRow("large base64") << largeText.toBase64() << 3000;
    QTest::addRow("large url-safe base64 without padding")
        << largeText.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        << 3000;
    QTest::addRow("large base64 wrapped with CR LF")
        << wrapped(largeText.toBase64(), 76, "\r\n") << 3000;
    QTest::addRow("base64 spaced with a no-break space")
        << wrapped(smallText.toBase64(), 64, "\xC2\xA0") << 16;
    QTest::addRow("base64 spaced with NEL") << wrapped(smallText.toBase64(), 64, "\xC2\x85") << 0;
    QTest::addRow("base64 in white space and marks")
        << QByteArray("\xEF\xBB\xBF \xE3\x80\x80\n" + largeText.toBase64() + "\xC2\xA0\r\n ")
        << 3000;
    QTest::addRow("base64 of a list in marks and white space")
        << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF\xE2\x80\x83\n" + largeText + "\xE3\x80\x80")
               .toBase64()
        << 3000;
    QTest::addRow("base64 of a JSON array")
        << QByteArray(" [\"trojan://p@j.example:443#Джей\"]").toBase64() << 1;
    QTest::addRow("base64 of malformed UTF-8") << QByteArray(large + "\xC3\x28").toBase64() << 0;
    QTest::addRow("base64 of a sequence cut at the end")
        << QByteArray(smallText + "\xE2\x82").toBase64() << 0;
    QTest::addRow("list in marks and white space")
        << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF \xC2\xA0\r\n" + large + "\xE2\x80\xA9\xEF\xBB\xBF")
        << 3000;
    QTest::addRow("list after malformed bytes") << QByteArray("\xD0\xFF" + large) << 3000;
    QTest::addRow("list ending in a cut white space") << QByteArray(large + "\xE3\x80") << 3000;
    QTest::addRow("list ending in NEL") << QByteArray(small + "\xC2\x85") << 16;
    QTest::addRow("empty") << QByteArray() << 0;
    QTest::addRow("white space only") << QByteArray(" \r\n\t\xC2\xA0\xE3\x80\x80") << 0;
    QTest::addRow("byte-order marks only") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF") << 0;
    QTest::addRow("HTML") << QByteArray("\xEF\xBB\xBF <html><body>x</body></html>") << 0;
    QTest::addRow("JSON array") << QByteArray("\n[\"trojan://p@j.example:443#Джей\"]") << 1;
    QTest::addRow("Clash list late in a large body")
        << QByteArray(large + "proxies:\n" + small) << 0;
    QTest::addRow("Clash list after a line separator")
        << QByteArray(large + "x\xE2\x80\xA8proxies:  \n" + small) << 0;
    QTest::addRow("Clash key at the end before NEL")
        << QByteArray(large + "proxies: \xC2\x85") << 0;
    QTest::addRow("Clash key after a mark is no Clash list")
        << QByteArray(large + "\xEF\xBB\xBFproxies:\n" + small) << 3000;
    QTest::addRow("2 MiB of random bytes") << randomBytes(2 << 20, 20240601) << 0;
    QTest::addRow("random bytes as base64") << randomBytes(512 << 10, 7).toBase64() << 0;
}

void TestImportBody::bytesReadAsText()
{
    QFETCH(QByteArray, body);
    QFETCH(int, minProfiles);
    const ImportResult fromText = parseImport(QString::fromUtf8(body), u"sub"_s);
    const ImportResult fromBytes = parseImportBody(body, u"sub"_s);
    QVERIFY(fromText.profiles.size() >= minProfiles);
    QCOMPARE(fromBytes.profiles.size(), fromText.profiles.size());
    for (qsizetype i = 0; i < fromText.profiles.size(); ++i) {
        if (!(fromBytes.profiles.at(i) == fromText.profiles.at(i)))
            QFAIL(qPrintable(u"profile %1 differs: %2 / %3"_s.arg(i).arg(
                fromBytes.profiles.at(i).id, fromText.profiles.at(i).id)));
    }
    QCOMPARE(fromBytes.errors, fromText.errors);
}

QTEST_GUILESS_MAIN(TestImportBody)
#include "tst_importbody.moc"
