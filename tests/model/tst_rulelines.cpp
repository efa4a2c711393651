/*
 * Rule lines go through parseRuleList(), which sorts them into the lists of a RuleSet. The
 * table-driven test turns the result into text with describe(), so one comparison covers all seven
 * lists and also catches a line that landed in the wrong one. The last test reads the lists
 * directly to check order and repeats.
 */
#include "model/rulelines.h"

#include <QtTest>

using namespace zorta;
using namespace Qt::StringLiterals;

namespace {

// Compact form of a RuleSet for comparison: one "list=a|b" entry per non-empty list.
QStringList describe(const RuleSet &rules)
{
    QStringList out;
    const auto add = [&out](const char *name, const QStringList &list) {
        if (!list.isEmpty())
            out << QLatin1String(name) + u'=' + list.join(u'|');
    };
    // The order of these calls fixes the order of the entries, and expected lists in the rows must
    // follow it, whatever the order of the input lines.
    add("domain", rules.domain);
    add("full", rules.full);
    add("keyword", rules.keyword);
    add("regexp", rules.regexp);
    add("ip", rules.ip);
    add("geosite", rules.geosite);
    add("geoip", rules.geoip);
    return out;
}

} // namespace

class TestRuleLines : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sorting_data();
    void sorting();
    void keepsOrderAndDuplicates();
};

void TestRuleLines::sorting_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("expected");

    QTest::addRow("empty list") << QStringList{} << QStringList{};
    // The third line holds only an ideographic space and a byte-order mark and still counts as
    // blank. In "#geoip:ru" the comment sign wins over the prefix behind it.
    QTest::addRow("blanks and comments")
        << QStringList{"", "   ", u"\u3000\uFEFF"_s, "# comment", "  #indented", "#geoip:ru"}
        << QStringList{};

    QTest::addRow("geosite in capitals")
        << QStringList{"GEOSITE:Category-Ads"} << QStringList{"geosite=category-ads"};
    QTest::addRow("geoip in capitals") << QStringList{"GeoIP:RU"} << QStringList{"geoip=ru"};
    QTest::addRow("full lower-cased")
        << QStringList{"Full:WWW.Example.COM"} << QStringList{"full=www.example.com"};
    QTest::addRow("keyword lower-cased")
        << QStringList{"KEYWORD:Google"} << QStringList{"keyword=google"};
    // Lower-casing a pattern would change what it matches: [A-Z] would turn into [a-z].
    QTest::addRow("regexp keeps case")
        << QStringList{"RegExp:^Ads\\.[A-Z]+$"} << QStringList{"regexp=^Ads\\.[A-Z]+$"};

    QTest::addRow("ipv4 cidr") << QStringList{"10.0.0.0/8"} << QStringList{"ip=10.0.0.0/8"};
    QTest::addRow("ipv6 kept as written")
        << QStringList{"2001:DB8::1"} << QStringList{"ip=2001:DB8::1"};
    QTest::addRow("ipv6 cidr") << QStringList{"::1/128"} << QStringList{"ip=::1/128"};

    QTest::addRow("bare domain") << QStringList{"Example.COM"} << QStringList{"domain=example.com"};
    // The scheme, the port and everything from the first slash of the path are removed, then the
    // host is lower-cased.
    QTest::addRow("https url") << QStringList{"HTTPS://Sub.Example.COM:8443/path/x?q=1#f"}
                               << QStringList{"domain=sub.example.com"};
    QTest::addRow("wildcard") << QStringList{"*.Example.com"} << QStringList{"domain=example.com"};
    QTest::addRow("leading dot") << QStringList{".example.com"}
                                 << QStringList{"domain=example.com"};
    QTest::addRow("domain prefix")
        << QStringList{"DOMAIN:Example.com"} << QStringList{"domain=example.com"};
    QTest::addRow("domain prefix with ip goes to domain")
        << QStringList{"domain:1.2.3.4"} << QStringList{"domain=1.2.3.4"};
    // The query in the URL row above disappears only because it follows a slash; "?" and "#" end
    // nothing by themselves.
    QTest::addRow("query without slash is not cut")
        << QStringList{"example.com?x#y"} << QStringList{"domain=example.com?x#y"};
    // The digit keeps "socks5" from being read as a URL scheme, so the line is treated as a bare
    // domain and only the text before the first colon remains.
    QTest::addRow("scheme with digit not a url")
        << QStringList{"socks5://1.2.3.4:1080"} << QStringList{"domain=socks5"};
    QTest::addRow("port cut") << QStringList{"example.com:443"}
                              << QStringList{"domain=example.com"};
    // Removing the wildcard leaves an empty domain, so the line is dropped just like an empty
    // prefix value.
    QTest::addRow("only wildcard") << QStringList{"*."} << QStringList{};
    QTest::addRow("only slash") << QStringList{"/"} << QStringList{};

    // An empty value after a prefix would match every domain; such lines are dropped.
    QTest::addRow("empty full") << QStringList{"full:"} << QStringList{};
    QTest::addRow("empty keyword") << QStringList{"keyword:"} << QStringList{};
    QTest::addRow("empty regexp") << QStringList{"regexp:"} << QStringList{};
    QTest::addRow("empty domain") << QStringList{"domain:"} << QStringList{};
    QTest::addRow("blank values") << QStringList{"keyword:  ", u"full:\u00A0"_s, "regexp:\t",
                                                 "domain: "}
                                  << QStringList{};
    // An empty category or country names no list, so it cannot widen a rule to every domain or
    // address: these entries are kept as written.
    QTest::addRow("empty geosite and geoip kept")
        << QStringList{"geosite:", "GEOIP:", "geosite: cn"}
        << QStringList{"geosite=| cn", "geoip="};
    // The domain line comes last in the input but first in the result, following describe().
    // Blanks after these four prefixes are trimmed, whereas "geosite: cn" in the row above keeps
    // its blank.
    QTest::addRow("blank after prefix trimmed")
        << QStringList{"full: Example.com", "keyword:  ads", "regexp: ^a$", "domain: Example.org"}
        << QStringList{"domain=example.org", "full=example.com", "keyword=ads", "regexp=^a$"};
}

void TestRuleLines::sorting()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, expected);
    QCOMPARE(describe(parseRuleList(lines)), expected);
}

void TestRuleLines::keepsOrderAndDuplicates()
{
    // The lines for three lists are interleaved, so each list must keep the relative order of its
    // own lines. The second "b.com" must survive, and the blanks around "geoip:cn" must not reach
    // the value.
    const RuleSet rules = parseRuleList(
        {"b.com", "  geoip:cn  ", "a.com", "b.com", "1.1.1.1", "geoip:ru", "8.8.8.8/32"});
    QCOMPARE(rules.domain, (QStringList{"b.com", "a.com", "b.com"}));
    QCOMPARE(rules.geoip, (QStringList{"cn", "ru"}));
    QCOMPARE(rules.ip, (QStringList{"1.1.1.1", "8.8.8.8/32"}));
    // The other four lists must stay empty, which shows that no line was stored twice under
    // different kinds.
    QVERIFY(rules.full.isEmpty() && rules.keyword.isEmpty() && rules.regexp.isEmpty() &&
            rules.geosite.isEmpty());
}

QTEST_GUILESS_MAIN(TestRuleLines)
#include "tst_rulelines.moc"
