/*
 * Checks three tests on address text. Two are loose and share their rows: one takes a bare IPv4 or
 * IPv6 address, the other takes that or an address with a prefix length. The third accepts only
 * strictly written IPv6 and has its own lists of good and bad spellings.
 */
#include "model/ipliteral.h"

#include <QTest>

class TestIpLiteral : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void isIpOrCidr_data();
    void isIpOrCidr();
    void isIpv6Text_data();
    void isIpv6Text();
};

void TestIpLiteral::isIpOrCidr_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("literal");
    QTest::addColumn<bool>("cidr");

    QTest::addRow("ipv4") << "10.0.0.1" << true << true;
    // Groups are limited to three digits but not to 255, so a true result does not mean the
    // address can be used.
    QTest::addRow("values not range-checked") << "999.1.1.1" << true << true;
    QTest::addRow("three groups") << "1.2.3" << false << false;
    QTest::addRow("five groups") << "1.2.3.4.5" << false << false;
    QTest::addRow("four-digit group") << "1.2.3.1000" << false << false;
    QTest::addRow("empty group") << "1..3.4" << false << false;
    QTest::addRow("ipv6") << "::1" << true << true;
    QTest::addRow("ipv6 mapped") << "::ffff:1.2.3.4" << true << true;
    QTest::addRow("ipv6 bad letter") << "fe80::g" << false << false;
    QTest::addRow("host name") << "example.com" << false << false;
    // Only the second function accepts a prefix, and it needs digits after the slash.
    QTest::addRow("cidr v4") << "10.0.0.0/8" << false << true;
    QTest::addRow("cidr empty prefix") << "10.0.0.0/" << false << false;
    QTest::addRow("cidr v6") << "::1/128" << false << true;
    QTest::addRow("cidr bad prefix") << "1.2.3.4/x" << false << false;
    QTest::addRow("two slashes") << "1.2.3.4/8/8" << false << false;
}

void TestIpLiteral::isIpOrCidr()
{
    QFETCH(QString, text);
    QFETCH(bool, literal);
    QFETCH(bool, cidr);
    QCOMPARE(zorta::isIpLiteral(text), literal);
    QCOMPARE(zorta::isIpOrCidr(text), cidr);
}

void TestIpLiteral::isIpv6Text_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");

    for (const char *good :
         {"::", "::1", "1::", "1:2:3:4:5:6:7:8", "::ffff:1.2.3.4", "1:2:3:4:5:6:1.2.3.4",
          "1:2:3:4:5::1.2.3.4", "FFFF::abcd", "1:2:3:4:5:6:7::", "::2:3:4:5:6:7:8"})
        QTest::addRow("%s", good) << QString::fromLatin1(good) << true;
    for (const char *bad :
         {"1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8:9", "1::2::3", ":1", "1:", "12345::", "::1.2.3.04",
          "::256.1.1.1", ":", "", "1:2:3:4:5:6::1.2.3.4", "1:2:3:4:5:6:7:1.2.3.4",
          ":::", "1.2.3.4::", "::1.2.3", "::g", "1::2:", "::1.2.3.4.5", "1:2:3:4:5:6:7:8::",
          // QHostAddress takes these; the written form does not.
          "fe80::1%eth0", "::1%", " ::1", "::1 ", "[::1]", "::ffff:127.1", "::ffff:0x7f.1",
          "1:2:3:4:5:6:7:8:9::", "1:2:3:4:5:6:7:8:::", "1::2:::", "1:2::3::", "::00001"})
        QTest::addRow("'%s'", bad) << QString::fromLatin1(bad) << false;
}

void TestIpLiteral::isIpv6Text()
{
    QFETCH(QString, text);
    QTEST(zorta::isIpv6Text(text), "valid");
}

QTEST_GUILESS_MAIN(TestIpLiteral)
#include "tst_ipliteral.moc"
