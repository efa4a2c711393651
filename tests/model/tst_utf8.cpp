#include "model/utf8.h"

#include <QByteArray>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;

class TestUtf8 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodeUtf8Strict_data();
    void decodeUtf8Strict();
};

static QString units(std::initializer_list<char16_t> list)
{
    QString text;
    for (char16_t u : list)
        text.append(QChar(u));
    return text;
}

void TestUtf8::decodeUtf8Strict_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("expected");

    QTest::addRow("ascii with NUL") << QByteArray("a\0b", 3) << true << units({u'a', 0, u'b'});
    QTest::addRow("byte-order mark skipped") << QByteArray("\xEF\xBB\xBF"
                                                           "A")
                                             << true << u"A"_s;
    QTest::addRow("lone byte-order mark") << QByteArray("\xEF\xBB\xBF") << true << QString();
    QTest::addRow("second byte-order mark kept")
        << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF") << true << u"\ufeff"_s;
    QTest::addRow("empty") << QByteArray() << true << QString();
    QTest::addRow("two to four bytes")
        << QByteArray("\xD0\x96\xE2\x82\xAC\xF0\x9F\x98\x80") << true << u"Ж€\U0001F600"_s;
    QTest::addRow("edges") << QByteArray("\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80"
                                         "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF")
                           << true << u"\u0080\u07ff\u0800\ud7ff\ue000\U00010000\U0010FFFF"_s;
    QTest::addRow("overlong NUL") << QByteArray("\xC0\x80") << false << QString();
    QTest::addRow("overlong C1") << QByteArray("\xC1\xBF") << false << QString();
    QTest::addRow("overlong three bytes") << QByteArray("\xE0\x9F\xBF") << false << QString();
    QTest::addRow("overlong four bytes") << QByteArray("\xF0\x8F\xBF\xBF") << false << QString();
    QTest::addRow("encoded surrogate") << QByteArray("\xED\xA0\x80") << false << QString();
    QTest::addRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false << QString();
    QTest::addRow("lead F5") << QByteArray("\xF5\x80\x80\x80") << false << QString();
    QTest::addRow("lone continuation") << QByteArray("a\x80") << false << QString();
    QTest::addRow("cut off") << QByteArray("\xE2\x82") << false << QString();
    QTest::addRow("bad second continuation") << QByteArray("\xE2\x82\x41") << false << QString();
    QTest::addRow("bad third continuation") << QByteArray("\xF0\x9F\x98\xC0") << false << QString();
    QTest::addRow("FF") << QByteArray("\xFF") << false << QString();
}

void TestUtf8::decodeUtf8Strict()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QFETCH(QString, expected);
    const auto result = zorta::decodeUtf8Strict(bytes);
    QCOMPARE(result.has_value(), valid);
    if (valid)
        QCOMPARE(*result, expected);
}

QTEST_GUILESS_MAIN(TestUtf8)
#include "tst_utf8.moc"
