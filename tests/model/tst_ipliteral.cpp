#include "model/ipliteral.h"

#include <QRandomGenerator>
#include <QTest>

namespace frozen {

// The hand-written IPv6 check that isIpv6Text replaced, kept only while the two are compared.
bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isHexDigitChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

bool isIpv4Dotted(QStringView text)
{
    qsizetype parts = 0;
    for (QStringView part : text.split(u'.')) {
        if (++parts > 4 || part.isEmpty() || part.size() > 3)
            return false;
        for (QChar c : part) {
            if (!isAsciiDigit(c))
                return false;
        }
        if (part.size() > 1 && part.front() == u'0')
            return false;
        if (part.toInt() > 255)
            return false;
    }
    return parts == 4;
}

// Counts the groups of one side of "::" (or of a whole address without it); an IPv4 tail
// counts as two groups and is allowed only where ipv4Allowed says. -1 when malformed.
int countIpv6Groups(QStringView side, bool ipv4Allowed)
{
    if (side.isEmpty())
        return 0;
    const QList<QStringView> groups = side.split(u':');
    int count = 0;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const QStringView group = groups[i];
        const bool last = i == groups.size() - 1;
        if (last && ipv4Allowed && group.contains(u'.')) {
            if (!isIpv4Dotted(group))
                return -1;
            count += 2;
            continue;
        }
        if (group.isEmpty() || group.size() > 4)
            return -1;
        for (QChar c : group) {
            if (!isHexDigitChar(c))
                return -1;
        }
        ++count;
    }
    return count;
}

bool isIpv6Text(QStringView text)
{
    if (text.size() < 2)
        return false;
    if (text.startsWith(u':') && !text.startsWith(u"::"))
        return false;
    const qsizetype gap = text.indexOf(u"::");
    if (gap < 0) {
        // Without "::" the address is written in full.
        return countIpv6Groups(text, true) == 8;
    }
    if (text.indexOf(u"::", gap + 1) >= 0)
        return false;
    const QStringView left = text.first(gap);
    const QStringView right = text.sliced(gap + 2);
    const int leftCount = countIpv6Groups(left, false);
    const int rightCount = countIpv6Groups(right, true);
    return leftCount >= 0 && rightCount >= 0 && leftCount + rightCount <= 7;
}

} // namespace frozen

class TestIpLiteral : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void isIpOrCidr_data();
    void isIpOrCidr();
    void isIpv6Text_data();
    void isIpv6Text();
    void isIpv6TextAgreesWithFrozenCheck();
};

void TestIpLiteral::isIpOrCidr_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("literal");
    QTest::addColumn<bool>("cidr");

    QTest::addRow("ipv4") << "10.0.0.1" << true << true;
    QTest::addRow("values not range-checked") << "999.1.1.1" << true << true;
    QTest::addRow("three groups") << "1.2.3" << false << false;
    QTest::addRow("five groups") << "1.2.3.4.5" << false << false;
    QTest::addRow("four-digit group") << "1.2.3.1000" << false << false;
    QTest::addRow("empty group") << "1..3.4" << false << false;
    QTest::addRow("ipv6") << "::1" << true << true;
    QTest::addRow("ipv6 mapped") << "::ffff:1.2.3.4" << true << true;
    QTest::addRow("ipv6 bad letter") << "fe80::g" << false << false;
    QTest::addRow("host name") << "example.com" << false << false;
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

void TestIpLiteral::isIpv6TextAgreesWithFrozenCheck()
{
    // Address-shaped texts: groups of hexadecimal digits, single and double colons, dotted tails
    // with leading zeros, and a stray character now and then.
    QRandomGenerator random(18);
    const QString stray = QStringLiteral(":.%gG []");
    const QString hex = QStringLiteral("0123456789abcdefABCDEF0000");
    for (int i = 0; i < 200000; ++i) {
        QString text;
        if (random.bounded(3) == 0)
            text += u':';
        const int groups = random.bounded(0, 10);
        for (int k = 0; k < groups; ++k) {
            for (int j = random.bounded(0, 6); j > 0; --j)
                text += hex.at(random.bounded(hex.size()));
            if (k + 1 < groups)
                text += random.bounded(6) == 0 ? QStringLiteral("::") : QStringLiteral(":");
        }
        if (random.bounded(3) == 0)
            text += random.bounded(2) ? QStringLiteral("::") : QStringLiteral(":");
        if (random.bounded(3) == 0) {
            const int parts = random.bounded(1, 6);
            for (int p = 0; p < parts; ++p) {
                for (int j = random.bounded(0, 5); j > 0; --j)
                    text += QChar(u'0' + (random.bounded(3) == 0 ? 0 : random.bounded(10)));
                if (p + 1 < parts)
                    text += u'.';
            }
        }
        if (random.bounded(10) == 0)
            text.insert(random.bounded(text.size() + 1), stray.at(random.bounded(stray.size())));
        QCOMPARE(zorta::isIpv6Text(text), frozen::isIpv6Text(text));
    }
}

QTEST_GUILESS_MAIN(TestIpLiteral)
#include "tst_ipliteral.moc"
