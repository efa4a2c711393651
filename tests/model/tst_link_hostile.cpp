/*
 * Feeds damaged and very long links to the parser and checks that it ends in one of its allowed
 * ways. One test changes valid links at random, thousands of times, and checks the basic fields of
 * whatever profile comes out. The other builds links with one huge part and checks only how the
 * result begins.
 */
#include "linktestutil.h"

#include <QRandomGenerator>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;
using namespace zorta::test;

// Links come from subscription servers nobody vouches for: whatever the text, parsing ends in a
// profile, "not a link" or one FormatError with a message, never another exception or a crash.
class TestHostileLinks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void mutatedLinks();
    void oversizedParts_data();
    void oversizedParts();
};

namespace {

// Well-formed links covering different protocols and spellings, so that small changes reach deep
// into the parser instead of failing at the scheme.
const QStringList seeds = {
    u"ss://YWVzLTI1Ni1nY206c2VjcmV0@203.0.113.5:8388/?plugin=obfs-local%3Bobfs%3Dhttp#A"_s,
    u"ss://YWVzLTI1Ni1nY2060L/QsNGA0L7Qu9GMQDE5OC41MS4xMDAuNzo4Mzg4/#B"_s,
    u"ss://aes-128-gcm:p%40ss@[2001:db8::1]:8388?plugin=simple-obfs#C"_s,
    u"hy2://p%40ss@h.example:443,20000-30000?sni=s&obfs=salamander&up=50#D"_s,
    u"hysteria://u@h.example:443?protocol=udp&auth=a&upmbps=10&obfsParam=x#E"_s,
    u"anytls://pw@h.example:443?sni=s&alpn=h2,h3&fp=chrome&insecure=1#F"_s,
    u"naive+quic://us%3Aer:pw@h.example:443?sni=s#G"_s,
    u"ssh://root:pw@h.example:22?key=x#H"_s,
    u"trojan://pw@h.example:443?security=reality&pbk=K&type=xhttp&extra=%7B%7D#I"_s,
    u"socks5://YWxpY2U6d29uZGVy@h.example:1080#J"_s,
    u"tuic://id:pw@h.example:443?alpn=h3&congestion_control=bbr#K"_s,
    u"wg://k%2B1@h.example:51820?publickey=k2&address=10.1.0.2,fd00::2&reserved=1,2,3#L"_s,
};

// Characters that mean something to the splitter or the decoders.
const QString specials = u":@/?#&=%;,[]+-_ \t.\u00A0\uFEFF\u0000\u200F"_s;

// Works on its own copy, so the seed stays intact for the next round and changes do not pile up
// between rounds.
QString mutate(QString text, QRandomGenerator &random)
{
    // Gives one to four changes, as bounded(4) returns 0 to 3.
    const int steps = 1 + int(random.bounded(4));
    for (int i = 0; i < steps; ++i) {
        // The position may equal the length, meaning the very end, where an insertion appends.
        const qsizetype at = text.isEmpty() ? 0 : random.bounded(int(text.size()) + 1);
        switch (random.bounded(5)) {
        case 0: // drop a piece
            // Removes up to seven units; zero is possible and leaves the text as it was.
            text.remove(at, random.bounded(8));
            break;
        case 1: // insert a special character
            text.insert(at, specials.at(random.bounded(int(specials.size()))));
            break;
        case 2: // replace with any UTF-16 unit, lone surrogates included
            // At the very end there is no unit to replace.
            if (at < text.size())
                text[at] = QChar(char16_t(random.bounded(0x10000)));
            break;
        case 3: // cut the tail
            text.truncate(at);
            break;
        default: // repeat a piece
            text.insert(at, text.mid(random.bounded(int(text.size()) + 1), 6));
            break;
        }
    }
    return text;
}

} // namespace

void TestHostileLinks::mutatedLinks()
{
    // The fixed seed gives the same links on each run, so a failure can be repeated.
    QRandomGenerator random(20240611);
    int profiles = 0;
    int errors = 0;
    // With twelve seeds this makes 36,000 links.
    for (int round = 0; round < 3000; ++round) {
        for (const QString &seed : seeds) {
            const QString link = mutate(seed, random);
            // Only FormatError is caught. Another exception leaves the slot and fails the test,
            // which is the point of the loop.
            try {
                const std::optional<Profile> profile = parseLink(link, ManualGroup);
                // No value means the text is not a link. That is allowed and counted in neither
                // total.
                if (profile) {
                    ++profiles;
                    QVERIFY2(!profile->server.isEmpty(), qPrintable(link));
                    // A port of 0 or above 65535 must end in an error and not in a profile.
                    QVERIFY2(profile->port >= 1 && profile->port <= 65535, qPrintable(link));
                    QVERIFY2(!profile->name.isEmpty(), qPrintable(link));
                }
            } catch (const FormatError &error) {
                ++errors;
                QVERIFY2(!error.message.isEmpty(), qPrintable(link));
            }
        }
    }
    // Both outcomes must have been reached, or the mutations test nothing.
    QVERIFY(profiles > 0);
    QVERIFY(errors > 0);
}

void TestHostileLinks::oversizedParts_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("expectedStart");

    // 262,144 characters, all from the Base64 alphabet, so the decoder has to work through the
    // complete text.
    const QString big(1 << 18, u'A');
    QTest::addRow("ss huge older form")
        << u"ss://"_s + big << "error: Shadowsocks: нет шифра/пароля";
    QTest::addRow("ss huge userinfo")
        << u"ss://"_s + big + u"@h.example:1"_s << "error: Shadowsocks: нет шифра/пароля";
    // 30,000 extra ranges follow the first port, which must still supply the name.
    QTest::addRow("hy2 huge port list")
        << u"hy2://pw@h.example:443"_s + u",1-2"_s.repeated(30000) << R"({"name":"h.example:443")";
    QTest::addRow("wg huge address list")
        << u"wg://k@h.example:1?publickey=p&address="_s + u"10.0.0.1,"_s.repeated(30000)
        << R"({"name":"h.example:1")";
    // Unescapes to 100,000 letters "A" as user information.
    QTest::addRow("socks huge escapes")
        << u"socks://"_s + u"%41"_s.repeated(100000) + u"@h.example:1080"_s
        << R"({"name":"h.example:1080")";
    // The message quotes the mode, so the row checks only its first letters.
    QTest::addRow("hysteria huge mode")
        << u"hysteria://h.example:1?protocol="_s + big << "error: Hysteria: режим «AAAA";
}

void TestHostileLinks::oversizedParts()
{
    QFETCH(QString, link);
    QFETCH(QString, expectedStart);
    const QString result = parsedText(link);
    // The failure text is cut to 200 characters, since a result may be as long as the link.
    QVERIFY2(result.startsWith(expectedStart), qPrintable(result.left(200)));
}

QTEST_GUILESS_MAIN(TestHostileLinks)
#include "tst_link_hostile.moc"
