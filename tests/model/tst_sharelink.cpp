/*
 * Link texts are run either through parseLink() as a whole or through single steps: parseLinkUrl()
 * splits the text, makeProfile() fills the common fields, and parseTransport() and parseTls() read
 * the query. formatErrorOf() runs a callable and gives the message of the format error, or empty
 * text if there was none. Results are mostly compared as compact JSON, so a field that should not
 * be set shows up as a difference.
 */
#include "linktestutil.h"

// Scheme recognition, the finishing steps every parsed link shares, and the transport and TLS
// readers that several protocols use.

#include "model/formaterror.h"
#include "model/linkurl.h"
#include "model/sharelink.h"
#include "records/records.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;
using zorta::test::formatErrorOf;
using zorta::testjson::compact;

namespace {

const QString kUuid = u"b831381d-6324-4d53-ad4f-8cda48b30811"_s;

// The address part is fixed and valid, so the outcome of a row depends on its query alone. The
// text is appended as it stands, and rows must percent-encode whatever would otherwise split the
// query.
ParsedLink linkWithQuery(const QString &query)
{
    return parseLinkUrl(u"vless://id@example.com:443?"_s + query);
}

// Builds arrays inside each other with an empty one in the middle: nested(3) is "[[[]]]", three
// levels deep.
QString nested(int depth)
{
    return QString(depth, u'[') + QString(depth, u']');
}

} // namespace

class TestShareLink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void notShareLinks_data();
    void notShareLinks();
    void supportedSchemes();
    void schemeCaseAndWhitespace_data();
    void schemeCaseAndWhitespace();
    void idDependsOnGroupAndLinkWithoutName();
    void nameFallback_data();
    void nameFallback();
    void commonErrors_data();
    void commonErrors();
    void makeProfileFields();
    void transportNames_data();
    void transportNames();
    void transport_data();
    void transport();
    void xhttpExtra_data();
    void xhttpExtra();
    void tls_data();
    void tls();
};

void TestShareLink::notShareLinks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addRow("empty") << QString();
    QTest::addRow("white space only") << u" \t\n"_s;
    QTest::addRow("plain words") << u"hello world"_s;
    QTest::addRow("web address") << u"https://example.com/sub?token=1"_s;
    // Recognition needs the full "://", so a colon or a single slash after a known scheme is not
    // enough.
    QTest::addRow("scheme without slashes") << u"vless:id@example.com:443"_s;
    QTest::addRow("single slash") << u"vmess:/abc"_s;
    QTest::addRow("unknown scheme") << u"shadowsocksr://abc@host:1"_s;
    QTest::addRow("scheme not at start") << u"x vless://id@host:443"_s;
    QTest::addRow("digit first") << u"1vless://id@host:443"_s;
    // "naive+https" and "naive+quic" are supported schemes, but their common beginning alone is
    // not; the whole scheme has to match.
    QTest::addRow("prefix of a scheme") << u"naive://u@host:443"_s;
    QTest::addRow("application link") << u"zorta://import/abc"_s;
}

void TestShareLink::notShareLinks()
{
    QFETCH(QString, text);
    std::optional<Profile> profile;
    // Text that is no share link must give an empty optional without an error. That separates it
    // from a recognised link with broken content, which reports a message.
    const QString error = formatErrorOf([&] { profile = parseLink(text, ManualGroup); });
    QCOMPARE(error, QString());
    QVERIFY(!profile);
    QVERIFY(!isSupportedLink(text));
}

void TestShareLink::supportedSchemes()
{
    const QSet<QString> expected = {
        "vless",    "vmess", "trojan",    "ss", "socks",  "socks5", "hysteria2",   "hy2",
        "hysteria", "tuic",  "wireguard", "wg", "anytls", "ssh",    "naive+https", "naive+quic",
    };
    // The sets must be equal, so adding or removing a scheme in the parser also needs a change in
    // this list.
    QCOMPARE(supportedLinkSchemes(), expected);

    // Only the scheme is looked at: a link that would not parse is still recognised.
    for (const QString &scheme : expected) {
        QVERIFY2(isSupportedLink(scheme + u"://"_s), qPrintable(scheme));
        // Covers upper case and leading white space together, including a no-break space, with a
        // body that is no complete link.
        QVERIFY2(isSupportedLink(u"\u00a0 "_s + scheme.toUpper() + u"://x"_s), qPrintable(scheme));
    }
}

void TestShareLink::schemeCaseAndWhitespace_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("source");
    const QString tail = kUuid + u"@203.0.113.5:443"_s;
    // The stored source loses the outer white space but keeps the scheme's spelling; only the
    // protocol field is lower-cased.
    QTest::addRow("capital VLESS")
        << QString("  VLESS://" + tail) << "vless" << QString("VLESS://" + tail);
    QTest::addRow("mixed vLeSs, tab and BOM")
        << QString(u"\t\ufeffvLeSs://" + tail + u"\n") << "vless" << QString("vLeSs://" + tail);
    // This is the user@host form of a VMESS link, and it has to give the same server and port as
    // the VLESS rows.
    QTest::addRow("capital VMESS url form")
        << QString(u"\u2003VMESS://" + tail) << "vmess" << QString("VMESS://" + tail);
}

void TestShareLink::schemeCaseAndWhitespace()
{
    QFETCH(QString, link);
    QFETCH(QString, protocol);
    QFETCH(QString, source);
    const std::optional<Profile> profile = parseLink(link, ManualGroup);
    QVERIFY(profile);
    QCOMPARE(profile->protocol, protocol);
    QVERIFY(profile->source);
    QCOMPARE(profile->source->toString(), source);
    QCOMPARE(profile->server, u"203.0.113.5"_s);
    QCOMPARE(profile->port, 443);
}

void TestShareLink::idDependsOnGroupAndLinkWithoutName()
{
    const QString base = u"vless://"_s + kUuid + u"@203.0.113.5:443?security=tls"_s;
    // The four links differ only in their name or group, so each comparison below isolates one of
    // the two.
    const std::optional<Profile> manual = parseLink(base + "#First", ManualGroup);
    // The fragment starts at the first "#", and a second one belongs to the name: "Second#x".
    const std::optional<Profile> renamed = parseLink(base + "#Second#x", ManualGroup);
    const std::optional<Profile> unnamed = parseLink(base, ManualGroup);
    const std::optional<Profile> subscribed = parseLink(base + "#First", u"sub-1"_s);
    QVERIFY(manual && renamed && unnamed && subscribed);

    // Derived from "<group>|<link up to its first '#'>".
    QCOMPARE(manual->id, u"0804495a218afeb6"_s);
    // The same link in another group gets another id, so both profiles can exist side by side.
    QCOMPARE(subscribed->id, u"08ce1d4e276ae0b1"_s);
    // Renaming a link, or removing its name, must not change its id; otherwise the same server
    // would look like a new profile.
    QCOMPARE(renamed->id, manual->id);
    QCOMPARE(unnamed->id, manual->id);

    QCOMPARE(manual->groupId, ManualGroup);
    QCOMPARE(subscribed->groupId, u"sub-1"_s);
    QCOMPARE(manual->name, u"First"_s);
    QCOMPARE(renamed->name, u"Second#x"_s);
    QVERIFY(renamed->source);
    // The name is left out of the id only; the stored source still carries it in full.
    QCOMPARE(renamed->source->toString(), base + "#Second#x");
}

void TestShareLink::nameFallback_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("name");
    const QString v = u"vless://"_s + kUuid;
    QTest::addRow("no fragment") << QString(v + "@203.0.113.5:443") << "203.0.113.5:443";
    QTest::addRow("empty fragment") << QString(v + "@203.0.113.5:443#") << "203.0.113.5:443";
    // The fragment decodes to a bell, a right-to-left mark, a line feed, U+0085 and a direction
    // override. All are removed, and the name left empty falls back to server and port.
    QTest::addRow("controls and direction marks only")
        << QString(v + "@203.0.113.5:443#%07%E2%80%8F%0A%C2%85%E2%80%AE") << "203.0.113.5:443";
    // Removed characters leave no gap: "A", line feed, "B", tab, "C" and a direction mark become
    // "ABC".
    QTest::addRow("controls removed inside")
        << QString(v + "@h.example:8443#A%0AB%09C%E2%80%8E") << "ABC";
    // The fallback name is for display and joins the address without brackets to the port.
    QTest::addRow("IPv6 server") << QString(v + "@[2001:db8::1]:443") << "2001:db8::1:443";
    // For "443,8443-8500" the name uses 443, the first port of the list.
    QTest::addRow("port list uses first")
        << QString(v + "@h.example:443,8443-8500") << "h.example:443";
    QTest::addRow("Cyrillic kept")
        << QString(v + "@h.example:443#%D0%9C%D0%BE%D1%81%D0%BA%D0%B2%D0%B0") << u"Москва"_s;
}

void TestShareLink::nameFallback()
{
    QFETCH(QString, link);
    QFETCH(QString, name);
    const std::optional<Profile> profile = parseLink(link, ManualGroup);
    QVERIFY(profile);
    QCOMPARE(profile->name, name);
}

void TestShareLink::commonErrors_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("message");
    const QString v = u"vless://"_s + kUuid;
    QTest::addRow("empty server") << QString(v + "@:443") << u"в ссылке нет адреса сервера"_s;
    QTest::addRow("empty bracketed server")
        << QString(v + "@[]:443") << u"в ссылке нет адреса сервера"_s;
    // The offending port text is quoted in the message, so a missing port appears as an empty pair
    // of quotes.
    QTest::addRow("missing port") << QString(v + "@h.example") << u"некорректный порт «»"_s;
    QTest::addRow("port zero") << QString(v + "@h.example:0") << u"некорректный порт «0»"_s;
    QTest::addRow("port too big") << QString(v + "@h.example:65536")
                                  << u"некорректный порт «65536»"_s;
    QTest::addRow("port not a number")
        << QString(v + "@h.example:abc") << u"некорректный порт «abc»"_s;
    // The missing bracket is reported as a bad address, although the text also ends in what looks
    // like a port.
    QTest::addRow("unclosed IPv6")
        << QString(v + "@[2001:db8::1:443") << u"некорректный IPv6-адрес"_s;
}

void TestShareLink::commonErrors()
{
    QFETCH(QString, link);
    QFETCH(QString, message);
    QCOMPARE(formatErrorOf([&] { parseLink(link, ManualGroup); }), message);
}

void TestShareLink::makeProfileFields()
{
    // The password and the sni parameter are there to show that makeProfile() leaves them alone:
    // the expected profile has only four fields set. The decoded name " Name " must come out
    // trimmed.
    const ParsedLink link = parseLinkUrl(u"trojan://secret@[2001:db8::2]:8443?sni=x#%20Name%20"_s);
    const Profile profile = makeProfile(u"trojan"_s, link);
    Profile expected;
    expected.protocol = u"trojan"_s;
    expected.name = u"Name"_s;
    expected.server = u"2001:db8::2"_s;
    expected.port = 8443;
    QCOMPARE(profileToJson(profile), profileToJson(expected));
    // makeProfile() is given no group, and its result belongs to ManualGroup.
    QCOMPARE(profile.groupId, ManualGroup);

    QCOMPARE(
        formatErrorOf([] { makeProfile(u"trojan"_s, parseLinkUrl(u"trojan://p@host:99999"_s)); }),
        u"некорректный порт «99999»"_s);
}

void TestShareLink::transportNames_data()
{
    QTest::addColumn<std::optional<QString>>("name");
    QTest::addColumn<QString>("canonical");
    // A missing name and an empty one both mean plain TCP. The column holds an optional so that
    // the two cases can be told apart.
    QTest::addRow("absent") << std::optional<QString>() << "tcp";
    // Each alias maps to one canonical name, and case does not matter: "SplitHTTP" gives "xhttp".
    const QList<std::pair<QString, QString>> table = {
        {"", "tcp"},
        {"raw", "tcp"},
        {"RAW", "tcp"},
        {"tcp", "tcp"},
        {"ws", "ws"},
        {"WebSocket", "ws"},
        {"grpc", "grpc"},
        {"gun", "grpc"},
        {"h2", "http"},
        {"HTTP", "http"},
        {"httpupgrade", "httpupgrade"},
        {"xhttp", "xhttp"},
        {"SplitHTTP", "xhttp"},
        {"kcp", "kcp"},
        {"mkcp", "kcp"},
        {"QUIC", "quic"},
    };
    for (const auto &[name, canonical] : table)
        QTest::addRow("%s", qPrintable(name.isEmpty() ? u"empty"_s : name))
            << std::optional<QString>(name) << canonical;
}

void TestShareLink::transportNames()
{
    QFETCH(std::optional<QString>, name);
    QFETCH(QString, canonical);
    QCOMPARE(normalizeTransportName(name), canonical);
}

void TestShareLink::transport_data()
{
    // expected: the stored transport JSON, "none" for plain TCP, or "error: <message>".
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("expected");
    QTest::addRow("no parameters") << ""
                                   << "none";
    // After "RAW" is read as tcp there is no HTTP header type, so nothing is stored and host and
    // path are dropped.
    QTest::addRow("RAW") << "type=RAW&host=h&path=/p"
                         << "none";
    // An empty type counts as absent and lets net decide.
    QTest::addRow("empty type falls to net") << "type=&net=ws&host=h"
                                             << R"({"host":"h","type":"ws"})";
    QTest::addRow("type wins over net") << "type=grpc&net=ws&path=svc"
                                        << R"({"serviceName":"svc","type":"grpc"})";
    // The HTTP header type is what makes plain TCP worth storing; host and path are kept only with
    // it.
    QTest::addRow("tcp http header")
        << "type=tcp&headerType=http&host=a.example&path=/x"
        << R"({"headerType":"http","host":"a.example","path":"/x","type":"tcp"})";
    // Header types are matched with case, unlike transport names, so "HTTP" here leaves plain TCP.
    QTest::addRow("tcp HTTP header in capitals") << "type=tcp&headerType=HTTP&host=a"
                                                 << "none";
    QTest::addRow("tcp header none") << "headerType=none&host=a"
                                     << "none";
    // For gRPC the path stands in for a missing service name, and host is not stored.
    QTest::addRow("grpc path as service name")
        << "type=gun&path=svc&host=ignored&mode=multi&authority=auth.example"
        << R"({"authority":"auth.example","mode":"multi","serviceName":"svc","type":"grpc"})";
    QTest::addRow("grpc serviceName wins") << "type=grpc&serviceName=a&path=b"
                                           << R"({"serviceName":"a","type":"grpc"})";
    // Decoding happens after the query is split, so the encoded "?" and "=" become part of the
    // path and do not start new parameters.
    QTest::addRow("websocket") << "type=websocket&host=cdn.example&path=%2Fws%3Fed%3D2048"
                               << R"({"host":"cdn.example","path":"/ws?ed=2048","type":"ws"})";
    // Mode is dropped here but kept in the splithttp row: each transport stores only the
    // parameters it uses.
    QTest::addRow("h2") << "type=h2&host=h&path=/p&mode=x"
                        << R"({"host":"h","path":"/p","type":"http"})";
    QTest::addRow("httpupgrade") << "net=httpupgrade&path=/u"
                                 << R"({"path":"/u","type":"httpupgrade"})";
    QTest::addRow("splithttp") << "type=splithttp&host=h&path=/x&mode=auto"
                               << R"({"host":"h","mode":"auto","path":"/x","type":"xhttp"})";
    QTest::addRow("mkcp") << "type=mkcp&headerType=wechat-video&seed=s&path=/p"
                          << R"({"headerType":"wechat-video","seed":"s","type":"kcp"})";
    QTest::addRow("quic") << "type=quic&headerType=srtp&host=h"
                          << R"({"headerType":"srtp","type":"quic"})";
    // The broken extra value shows the order of checks: the unknown transport is reported before
    // extra is read. The message quotes the name as written, not lower-cased.
    QTest::addRow("unknown keeps case")
        << "type=Foo&extra=[[[" << u"error: неподдерживаемый транспорт «Foo»"_s;
    QTest::addRow("unknown net") << "net=tcp2" << u"error: неподдерживаемый транспорт «tcp2»"_s;
}

void TestShareLink::transport()
{
    QFETCH(QString, query);
    QFETCH(QString, expected);
    const ParsedLink link = linkWithQuery(query);
    std::optional<TransportOptions> result;
    const QString error = formatErrorOf([&] { result = parseTransport(link); });
    // The marker "error: " is 7 characters long, and the rest is the exact message.
    if (expected.startsWith(u"error: "_s)) {
        QCOMPARE(error, expected.sliced(7));
        return;
    }
    QCOMPARE(error, QString());
    if (expected == u"none") {
        QVERIFY(!result);
        return;
    }
    QVERIFY(result);
    // Compared separately from the JSON below: none of these rows passes extra to XHTTP, so the
    // field must be undefined rather than null.
    QVERIFY(result->extra.isUndefined());
    // QJsonObject keeps its keys sorted, so expected texts must list them alphabetically.
    QCOMPARE(compact(transportToJson(*result)), expected);
}

void TestShareLink::xhttpExtra_data()
{
    QTest::addColumn<QString>("extra"); // percent-encoded as it appears in the link
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("message");
    const QString notJson = u"XHTTP: параметр extra — не JSON"_s;
    const QString tooDeep = u"XHTTP: в параметре extra слишком глубокая вложенность JSON"_s;
    // Any JSON value is accepted, not just an object, so a bare number is stored as a number.
    QTest::addRow("number") << "5" << QJsonValue(5) << QString();
    QTest::addRow("object")
        << "%7B%22xPaddingBytes%22%3A%22100-1000%22%2C%22noGRPCHeader%22%3Atrue%7D"
        << QJsonValue(QJsonObject{{"xPaddingBytes", "100-1000"}, {"noGRPCHeader", true}})
        << QString();
    QTest::addRow("string") << "%22s%22" << QJsonValue(u"s"_s) << QString();
    // An explicit null is a value and must stay distinct from the undefined result of an absent
    // parameter.
    QTest::addRow("null") << "null" << QJsonValue(QJsonValue::Null) << QString();
    QTest::addRow("surrounding space") << "%20%5B1%5D%20" << QJsonValue(QJsonArray{1}) << QString();
    // The deepest nesting allowed. Undefined is only a filler in this row; the test checks the
    // value by unwrapping it.
    QTest::addRow("64 levels") << nested(64) << QJsonValue(QJsonValue::Undefined) << QString();
    QTest::addRow("empty is absent") << "" << QJsonValue(QJsonValue::Undefined) << QString();
    // Rows with a message never reach the value comparison, so their value column is a default.
    QTest::addRow("word") << "abc" << QJsonValue() << notJson;
    QTest::addRow("two values") << "1%202" << QJsonValue() << notJson;
    QTest::addRow("trailing comma") << "%5B1%2C%5D" << QJsonValue() << notJson;
    QTest::addRow("65 levels") << nested(65) << QJsonValue() << tooDeep;
    // The text is both unclosed and too deep, and the depth message must win. The depth therefore
    // has to be established without relying on a successful parse.
    QTest::addRow("unclosed deep") << QString(200000, u'{') << QJsonValue() << tooDeep;
    // A hundred brackets exceed the limit of 64, but inside a JSON string they are ordinary
    // characters and add no depth.
    QTest::addRow("brackets inside a string do not count")
        << QString("%22" + QString(100, u'[') + "%22") << QJsonValue(QString(100, u'['))
        << QString();
}

void TestShareLink::xhttpExtra()
{
    QFETCH(QString, extra);
    QFETCH(QJsonValue, value);
    QFETCH(QString, message);
    const ParsedLink link = linkWithQuery(u"type=xhttp&path=/x&extra="_s + extra);
    std::optional<TransportOptions> result;
    QCOMPARE(formatErrorOf([&] { result = parseTransport(link); }), message);
    if (!message.isEmpty())
        return;
    QVERIFY(result);
    QCOMPARE(result->type, u"xhttp"_s);
    QCOMPARE(result->path, u"/x"_s);
    if (extra == nested(64)) {
        QJsonValue inner = result->extra;
        // Of 64 nested arrays, 63 steps inward reach the innermost one, which must be empty.
        // Checking isArray() at each step makes a lost level fail there.
        for (int i = 0; i < 63; ++i) {
            QVERIFY(inner.isArray());
            inner = inner.toArray().first();
        }
        QCOMPARE(inner, QJsonValue(QJsonArray()));
        return;
    }
    QCOMPARE(result->extra, value);
}

void TestShareLink::tls_data()
{
    // expected: the stored TLS JSON, "none" for no TLS, or "error: <message>".
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("defaultSecurity");
    QTest::addColumn<QString>("expected");
    // Without a security parameter the caller's default applies; with "none" the sni value alone
    // does not switch TLS on.
    QTest::addRow("none by default") << "sni=a"
                                     << "none"
                                     << "none";
    QTest::addRow("tls by default") << "sni=a"
                                    << "tls"
                                    << R"({"sni":"a"})";
    QTest::addRow("empty security uses default") << "security=&sni=a"
                                                 << "tls"
                                                 << R"({"sni":"a"})";
    // An explicit "none" overrides the default, while an empty value, as in the row above, does
    // not.
    QTest::addRow("security none beats default") << "security=none&sni=a"
                                                 << "tls"
                                                 << "none";
    // An unknown security value gives no TLS and no error, in contrast to an unknown transport.
    QTest::addRow("unknown security") << "security=ssl&sni=a"
                                      << "none"
                                      << "none";
    // "{}" means TLS is on with no options set, which differs from "none", where no options object
    // exists.
    QTest::addRow("TLS in capitals") << "security=TLS"
                                     << "none"
                                     << "{}";
    // The Reality parameters pbk, sid and spx are ignored unless security is "reality".
    QTest::addRow("xtls reads as tls") << "security=xtls&pbk=k&sid=1&spx=/s"
                                       << "none"
                                       << "{}";
    // Aliases are used throughout: peer wins over servername, the blank item in alpn is dropped,
    // and the encoded colon in pcs is decoded.
    QTest::addRow("all tls fields")
        << "security=tls&peer=p.example&servername=s.example&alpn=h2,%20,http/1.1"
           "&fingerprint=safari&allow_insecure=true&pcs=AB%3ACD"
        << "none"
        << R"({"alpn":["h2","http/1.1"],"fp":"safari","insecure":true,"pin":"AB:CD","sni":"p.example"})";
    QTest::addRow("sni precedence") << "security=tls&servername=d&serverName=c&peer=b&sni=a"
                                    << "none"
                                    << R"({"sni":"a"})";
    // The result follows the precedence of the names, not their position in the query: pcs comes
    // first here and still loses.
    QTest::addRow("pinSHA256 before pcs") << "security=tls&pcs=2&pinSHA256=1"
                                          << "none"
                                          << R"({"pin":"1"})";
    // An empty value is skipped and the next alias, insecure=1, is read.
    QTest::addRow("empty allowInsecure counts as absent")
        << "security=tls&allowInsecure=&insecure=1"
        << "none"
        << R"({"insecure":true})";
    // A present value ends the search even when it is false, so insecure=1 is never considered.
    QTest::addRow("allowInsecure=0 decides") << "security=tls&allowInsecure=0&insecure=1"
                                             << "none"
                                             << "{}";
    QTest::addRow("skip-cert-verify last") << "security=tls&skip-cert-verify=yes"
                                           << "none"
                                           << R"({"insecure":true})";
    QTest::addRow("TRUE is not truthy") << "security=tls&insecure=TRUE"
                                        << "none"
                                        << "{}";
    // With no usable item the alpn field is left out instead of being stored as an empty list.
    QTest::addRow("alpn of commas only") << "security=tls&alpn=,,"
                                         << "none"
                                         << "{}";
    // The fp default applies to Reality only; the plain TLS rows above have no fp unless the link
    // gives one.
    QTest::addRow("reality defaults fp to chrome")
        << "security=reality&pbk=KEY&sid=ab12&spx=%2Fspider&sni=www.example.org"
        << "none"
        << R"({"fp":"chrome","pbk":"KEY","sid":"ab12","sni":"www.example.org","spx":"/spider"})";
    // Long names such as publicKey and shortId end up in the same fields as pbk and sid.
    QTest::addRow("reality keeps fp") << "security=REALITY&publicKey=KEY&shortId=01&fp=firefox"
                                      << "none"
                                      << R"({"fp":"firefox","pbk":"KEY","sid":"01"})";
    QTest::addRow("reality without key")
        << "security=reality&sid=1"
        << "none" << u"error: Reality без публичного ключа (pbk)"_s;
    // Both spellings are present but empty, which counts the same as a missing key.
    QTest::addRow("reality with empty key")
        << "security=reality&pbk=&publicKey="
        << "none" << u"error: Reality без публичного ключа (pbk)"_s;
}

void TestShareLink::tls()
{
    QFETCH(QString, query);
    QFETCH(QString, defaultSecurity);
    QFETCH(QString, expected);
    const ParsedLink link = linkWithQuery(query);
    std::optional<TlsOptions> result;
    // The assignment happens inside the callable, so when an error is raised the result stays
    // empty and only the message is compared.
    const QString error = formatErrorOf([&] { result = parseTls(link, defaultSecurity); });
    if (expected.startsWith(u"error: "_s)) {
        QCOMPARE(error, expected.sliced(7));
        return;
    }
    QCOMPARE(error, QString());
    if (expected == u"none") {
        QVERIFY(!result);
        return;
    }
    QVERIFY(result);
    // No row asks for SNI to be disabled, so the flag must keep its false value.
    QVERIFY(!result->disableSni);
    QCOMPARE(compact(tlsToJson(*result)), expected);
}

QTEST_GUILESS_MAIN(TestShareLink)
#include "tst_sharelink.moc"
