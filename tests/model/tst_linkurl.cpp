/*
 * Checks the layer that cuts a link into scheme, user information, host, port text, path, query
 * and fragment before any protocol looks at it. parseLinkUrl only cuts: it keeps the port as raw
 * text, and a bad port is reported later, when port() is called on the result. The other tests
 * cover the lookup of query values under several names, the scheme detector and the error type
 * that carries the messages. Expected values come from row tables, and error texts are compared in
 * full.
 */
#include "linktestutil.h"
#include "texttestutil.h"

#include "model/formaterror.h"
#include "model/linkurl.h"

#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;
using zorta::test::formatErrorOf;
using zorta::testtext::u16;

// The comparison of parts leaves out the query, which has its own table and is compared as a whole
// map, so a surplus parameter fails as well.
class TestLinkUrl : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cuts_data();
    void cuts();
    void query_data();
    void query();
    void notALink_data();
    void notALink();
    void unclosedBracket();
    void port_data();
    void port();
    void firstQueryValue();
    void formatErrorCarriesUtf8();
    void schemeLength_data();
    void schemeLength();
};

// The rows pin the order of the cuts. The fragment goes first, so a '?' or '@' after '#' means
// nothing. The user information ends at the last '@' of what is left, and only then is the path
// split from the host.
void TestLinkUrl::cuts_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("userinfo");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("portText");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("fragment");

    // A no-break space and a byte order mark are trimmed like ordinary spaces. The scheme is
    // lowered, but the host keeps its spelling.
    QTest::addRow("spaces and upper-case scheme")
        << u16(u"\u00A0 VLESS://id@Host.Example:443 \uFEFF") << "vless"
        << "id"
        << "Host.Example"
        << "443"
        << ""
        << "";
    QTest::addRow("last @ ends userinfo") << "trojan://p@ss@host:443"
                                          << "trojan"
                                          << "p@ss"
                                          << "host"
                                          << "443"
                                          << ""
                                          << "";
    QTest::addRow("path, query and fragment")
        << "vless://id@host:443/path/x?a=1&a=2&b#%D0%98%D0%BC%D1%8F"
        << "vless"
        << "id"
        << "host"
        << "443"
        << "/path/x" << u16(u"Имя");
    // The fragment is decoded before it is trimmed to nothing, so an escaped space counts as blank
    // and no name is left.
    QTest::addRow("blank fragment") << "ss://x@h:1#  %20 "
                                    << "ss"
                                    << "x"
                                    << "h"
                                    << "1"
                                    << ""
                                    << "";
    // One bad escape does not spoil the text, and '+' is not turned into a space.
    QTest::addRow("fragment with malformed escape") << "ss://x@h:1#50%+off"
                                                    << "ss"
                                                    << "x"
                                                    << "h"
                                                    << "1"
                                                    << ""
                                                    << "50%+off";
    QTest::addRow("? and @ inside fragment") << "ss://x@h:1#a?b@c"
                                             << "ss"
                                             << "x"
                                             << "h"
                                             << "1"
                                             << ""
                                             << "a?b@c";
    // Since the '@' is searched before the path is cut, "id@host:1/p" becomes user information and
    // the host is just "q".
    QTest::addRow("@ inside path counts") << "vless://id@host:1/p@q/r"
                                          << "vless"
                                          << "id@host:1/p"
                                          << "q"
                                          << ""
                                          << "/r"
                                          << "";
    QTest::addRow("bracketed IPv6") << "vless://id@[2001:db8::1]:8443"
                                    << "vless"
                                    << "id"
                                    << "2001:db8::1"
                                    << "8443"
                                    << ""
                                    << "";
    // A port is read only if ':' follows the bracket directly. With the "x" between them the port
    // stays empty and no error is raised.
    QTest::addRow("text after bracket ignored") << "vless://id@[::1]x:5"
                                                << "vless"
                                                << "id"
                                                << "::1"
                                                << ""
                                                << ""
                                                << "";
    // Without brackets the last ':' is taken for the port separator, so "2001:db8::1" splits into
    // host "2001:db8:" and port "1".
    QTest::addRow("unbracketed IPv6 loses last group") << "vless://id@2001:db8::1"
                                                       << "vless"
                                                       << "id"
                                                       << "2001:db8:"
                                                       << "1"
                                                       << ""
                                                       << "";
    QTest::addRow("port list kept raw") << "hy2://pw@host:443,8443-8500/?sni=x"
                                        << "hy2"
                                        << "pw"
                                        << "host"
                                        << "443,8443-8500"
                                        << "/"
                                        << "";
    // A missing port gives empty text; no default for the scheme is filled in.
    QTest::addRow("no userinfo, no port") << "naive+https://host"
                                          << "naive+https"
                                          << ""
                                          << "host"
                                          << ""
                                          << ""
                                          << "";
    // Empty parts are no error at this level, so the caller has to check for a missing host or
    // user.
    QTest::addRow("empty rest") << "ss://"
                                << "ss"
                                << ""
                                << ""
                                << ""
                                << ""
                                << "";
    // The user information stays escaped, so the caller can split it at its own separators before
    // decoding. Decoding here would make an escaped '@' look like a real one.
    QTest::addRow("userinfo not decoded") << "ss://a%40b@h:1"
                                          << "ss"
                                          << "a%40b"
                                          << "h"
                                          << "1"
                                          << ""
                                          << "";
}

void TestLinkUrl::cuts()
{
    QFETCH(QString, link);
    const ParsedLink parsed = parseLinkUrl(link);
    QTEST(parsed.scheme, "scheme");
    QTEST(parsed.userinfo, "userinfo");
    QTEST(parsed.host, "host");
    QTEST(parsed.portText, "portText");
    QTEST(parsed.path, "path");
    QTEST(parsed.fragment, "fragment");
}

void TestLinkUrl::query_data()
{
    using Query = QMap<QString, QString>;
    QTest::addColumn<QString>("link");
    QTest::addColumn<Query>("expected");

    // For repeated names the last value wins, so a is "2". Each piece is split at its first '=',
    // names are decoded like values, which turns %73ni into sni, and a '+' stays a plus.
    QTest::addRow("escapes, repeats, empty pieces")
        << "vless://id@host:443/p?a=1&&a=2&b&c=x=y&d=%zz&e=a+b%20c&%73ni=%D1%8F#n"
        << Query{{"a", "2"},   {"b", ""},      {"c", "x=y"},
                 {"d", "%zz"}, {"e", "a+b c"}, {"sni", u16(u"я")}};
    // Copied from a web page: the HTML escape separates parameters like '&'.
    QTest::addRow("html-escaped separators")
        << "vless://id@host:443?security=reality&amp;sni=example.com&amp;pbk=K&amp;type=tcp#n&amp;x"
        << Query{{"security", "reality"}, {"sni", "example.com"}, {"pbk", "K"}, {"type", "tcp"}};
    // Splitting comes before decoding. The escaped %26amp%3B therefore survives as the value
    // "&amp;" and does not act as a separator, and the empty piece between two separators is
    // skipped.
    QTest::addRow("both separators mixed")
        << "trojan://pw@host:443?a=1&amp;b=2&c=3&amp;&amp;d=%26amp%3B"
        << Query{{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "&amp;"}};
    QTest::addRow("amp without ampersand is a value")
        << "trojan://pw@host:443?a=amp;b" << Query{{"a", "amp;b"}};
}

void TestLinkUrl::query()
{
    using Query = QMap<QString, QString>;
    QFETCH(QString, link);
    // The alias is needed because the macro would split a type such as QMap<QString, QString> at
    // its comma.
    QFETCH(Query, expected);
    QCOMPARE(parseLinkUrl(link).query, expected);
}

// The whole pattern is required: a letter first, permitted characters only, then "://". Failing it
// is an error here, with one message for all cases.
void TestLinkUrl::notALink_data()
{
    QTest::addColumn<QString>("text");
    QTest::addRow("bare host") << "example.com:443";
    QTest::addRow("one slash") << "vless:/x";
    QTest::addRow("digit first") << "1vless://x";
    QTest::addRow("empty") << "";
    QTest::addRow("only spaces") << "   ";
    QTest::addRow("space inside scheme") << "vle ss://x";
}

void TestLinkUrl::notALink()
{
    QFETCH(QString, text);
    QCOMPARE(formatErrorOf([&] { parseLinkUrl(text); }), u16(u"не ссылка"));
}

void TestLinkUrl::unclosedBracket()
{
    // Without its own check the text could be cut at the last ':' and give a wrong host and port
    // "1" instead of an error.
    QCOMPARE(formatErrorOf([] { parseLinkUrl(u"vless://id@[2001:db8::1"_s); }),
             u16(u"некорректный IPv6-адрес"));
    // The closing bracket is looked for in the host part only, not in the path.
    QCOMPARE(formatErrorOf([] { parseLinkUrl(u"vless://id@[::1/]"_s); }),
             u16(u"некорректный IPv6-адрес"));
}

void TestLinkUrl::port_data()
{
    QTest::addColumn<QString>("portText");
    QTest::addColumn<int>("port"); // 0: throws

    // A port has one to five digits and a value from 1 to 65535. So "00443" is fine while "000443"
    // is not, though both mean 443.
    QTest::addRow("plain") << "443" << 443;
    QTest::addRow("leading zeros") << "00443" << 443;
    QTest::addRow("lowest") << "1" << 1;
    QTest::addRow("highest") << "65535" << 65535;
    // Reading stops at the first ',' or '-', and that first number is the port. A leading dash
    // leaves nothing before it and fails, and ':' does not separate ranges.
    QTest::addRow("list") << "443,8443-8500" << 443;
    QTest::addRow("range") << "20000-30000" << 20000;
    QTest::addRow("zero") << "0" << 0;
    QTest::addRow("too large") << "65536" << 0;
    QTest::addRow("letters") << "abc" << 0;
    QTest::addRow("six digits") << "000443" << 0;
    QTest::addRow("empty") << "" << 0;
    QTest::addRow("leading range dash") << "-443" << 0;
    QTest::addRow("sign") << "+443" << 0;
    QTest::addRow("colon range") << "20000:30000" << 0;
}

void TestLinkUrl::port()
{
    QFETCH(QString, portText);
    QFETCH(int, port);
    // Only the port text is set, so the test also shows that port() needs no other part of the
    // link.
    ParsedLink link;
    link.portText = portText;
    if (port != 0) {
        QCOMPARE(link.port(), port);
        return;
    }
    // The message quotes the complete text: a list or an empty value appears between the quotes as
    // it was given.
    QCOMPARE(formatErrorOf([&] { link.port(); }), u16(u"некорректный порт «%1»").arg(portText));
}

void TestLinkUrl::firstQueryValue()
{
    const ParsedLink link = parseLinkUrl(u"vless://id@h:1?sni=&peer=x&SNI=y"_s);
    // The function is qualified because this slot has the same name and would hide it. An empty
    // value counts as missing, so the search goes past "sni=" to peer. Names are case-sensitive,
    // which is why SNI finds "y" in the next line.
    QCOMPARE(zorta::firstQueryValue(link, {u"sni"_s, u"peer"_s}), std::optional<QString>(u"x"_s));
    QCOMPARE(zorta::firstQueryValue(link, {u"SNI"_s, u"peer"_s}), std::optional<QString>(u"y"_s));
    // One name is present but empty and the other is absent; together they give no value, not an
    // empty string.
    QVERIFY(!zorta::firstQueryValue(link, {u"sni"_s, u"host"_s}));
    QVERIFY(!zorta::firstQueryValue(link, {}));
}

void TestLinkUrl::formatErrorCarriesUtf8()
{
    try {
        throw FormatError(u16(u"некорректный порт «x»"));
    } catch (const std::exception &error) {
        QCOMPARE(QString::fromUtf8(error.what()), u16(u"некорректный порт «x»"));
        QCOMPARE(dynamic_cast<const FormatError &>(error).message, u16(u"некорректный порт «x»"));
    }
}

void TestLinkUrl::schemeLength_data()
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

void TestLinkUrl::schemeLength()
{
    QFETCH(QString, text);
    QFETCH(int, length);
    // Qualified for the same reason as above, since the slot hides the function. The cast is
    // needed because both sides of the comparison must have the same type and the column holds an
    // int.
    QCOMPARE(zorta::schemeLength(text), qsizetype(length));
}

QTEST_GUILESS_MAIN(TestLinkUrl)
#include "tst_linkurl.moc"
