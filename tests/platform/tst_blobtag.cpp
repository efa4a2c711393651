#include "platform/blobtag.h"

#include <QTest>

using namespace zorta::platform;

class TestBlobTag : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void unwrap_data();
    void unwrap();
    void roundTrip_data();
    void roundTrip();
    void wasPlainMayBeNull();
};

void TestBlobTag::unwrap_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("plain");
    QTest::addRow("tag only") << QByteArray("PLAIN1") << QByteArray() << true;
    QTest::addRow("tagged json") << QByteArray("PLAIN1{\"a\":1}") << QByteArray("{\"a\":1}")
                                 << true;
    QTest::addRow("untagged json") << QByteArray("{\"a\":1}") << QByteArray() << false;
    QTest::addRow("lower-case tag") << QByteArray("plain1{}") << QByteArray() << false;
    QTest::addRow("short") << QByteArray("PLAIN") << QByteArray() << false;
    QTest::addRow("empty") << QByteArray() << QByteArray() << false;
    QTest::addRow("other tag") << QByteArray("PLAIN2{}") << QByteArray() << false;
    QTest::addRow("binary payload")
        << QByteArray("PLAIN1\0\xff\x01", 9) << QByteArray("\0\xff\x01", 3) << true;
}

void TestBlobTag::unwrap()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, payload);
    QFETCH(bool, plain);
    bool wasPlain = !plain; // must be overwritten either way
    QCOMPARE(unwrapPlain(data, &wasPlain), payload);
    QCOMPARE(wasPlain, plain);
    // Taking the bytes over gives the same.
    wasPlain = !plain;
    QCOMPARE(unwrapPlain(QByteArray(data), &wasPlain), payload);
    QCOMPARE(wasPlain, plain);
}

void TestBlobTag::roundTrip_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addRow("empty") << QByteArray();
    QTest::addRow("json") << QByteArray("{\"profiles\":[]}");
    QTest::addRow("already tagged") << QByteArray("PLAIN1PLAIN1");
    QTest::addRow("binary") << QByteArray("\0\1\2\3", 4);
}

void TestBlobTag::roundTrip()
{
    QFETCH(QByteArray, data);
    const QByteArray wrapped = wrapPlain(data);
    QVERIFY(wrapped.startsWith("PLAIN1"));
    QCOMPARE(wrapped.size(), data.size() + 6);
    bool wasPlain = false;
    QCOMPARE(unwrapPlain(wrapped, &wasPlain), data);
    QVERIFY(wasPlain);
}

void TestBlobTag::wasPlainMayBeNull()
{
    QCOMPARE(unwrapPlain("PLAIN1x"), QByteArray("x"));
    QCOMPARE(unwrapPlain("x"), QByteArray());
}

QTEST_GUILESS_MAIN(TestBlobTag)
#include "tst_blobtag.moc"
