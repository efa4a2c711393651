/*
 * Checks how profile TLS and transport options become sing-box JSON. The table-driven tests hand a
 * builder one set of optional options per row and compare the result with an expected object,
 * where an empty optional means that no object is produced. Each TLS row goes through both the
 * general and the QUIC builder, and transports that are refused have their own table, which
 * expects an exception. The remaining test covers a text helper that replaces one regular
 * expression match. Rows share no state beyond the local option structs they are built from.
 */
#include "config/singboxtls.h"

#include "jsontestutil.h"
#include "testprofiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace zorta;
using namespace Qt::StringLiterals;
using namespace zorta::testjson;
using namespace zorta::test;

using OptTls = std::optional<TlsOptions>;
using OptTransport = std::optional<TransportOptions>;
using OptObject = std::optional<QJsonObject>;

// Qt Test keeps column values by meta-type, so these optionals must be declared before addColumn
// and QFETCH can use them.
Q_DECLARE_METATYPE(OptTls)
Q_DECLARE_METATYPE(OptTransport)
Q_DECLARE_METATYPE(OptObject)

class TestSingboxTls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a slot with its _data slot by name: the table is built first, then the test
    // runs once per row. Renaming one without the other breaks the pairing.
    void tls_data();
    void tls();
    void quicTlsDefault();
    void transport_data();
    void transport();
    void refusedTransport_data();
    void refusedTransport();
    void firstMatch();
};

void TestSingboxTls::tls_data()
{
    // The streamed values of every row must follow this column order and these exact types. QFETCH
    // later looks the columns up by name.
    QTest::addColumn<OptTls>("options");
    QTest::addColumn<bool>("quicOnly");
    QTest::addColumn<OptObject>("expected");

    QTest::addRow("no tls") << OptTls() << false << OptObject();
    QTest::addRow("defaults") << OptTls(TlsOptions{}) << false
                              << OptObject(obj(R"({"enabled":true})"));
    {
        // Rows copy the struct when streamed, so one instance can be changed step by step. Each
        // later row therefore inherits what was set before it; reordering the rows changes their
        // input.
        TlsOptions t;
        t.insecure = true;
        QTest::addRow("insecure only")
            << OptTls(t) << false << OptObject(obj(R"({"enabled":true,"insecure":true})"));
        // A present but empty pin counts as no pin, so the insecure flag is still written.
        t.pin = QString();
        QTest::addRow("insecure with empty pin")
            << OptTls(t) << false << OptObject(obj(R"({"enabled":true,"insecure":true})"));
        t.pin = u"3b9c"_s;
        // The pin cannot be checked here, so the certificate is verified normally.
        QTest::addRow("insecure with pin")
            << OptTls(t) << false << OptObject(obj(R"({"enabled":true})"));
        QTest::addRow("insecure with pin, quic")
            << OptTls(t) << true << OptObject(obj(R"({"enabled":true})"));
    }
    {
        TlsOptions t;
        // Empty values that are present must leave no keys behind, while disable_sni is written
        // even without a server name.
        t.sni = QString();
        t.alpn = QStringList();
        t.disableSni = true;
        QTest::addRow("empty sni and alpn")
            << OptTls(t) << false << OptObject(obj(R"({"enabled":true,"disable_sni":true})"));
        t.sni = u"example.com"_s;
        t.alpn = QStringList{u"h2"_s, u"http/1.1"_s};
        QTest::addRow("sni and alpn")
            << OptTls(t) << false
            << OptObject(obj(R"({"enabled":true,"server_name":"example.com","disable_sni":true,
                                   "alpn":["h2","http/1.1"]})"));
    }
    {
        TlsOptions t;
        // Fingerprint names are matched without regard to case and written in lower case:
        // "Firefox" becomes "firefox".
        t.fp = u"Firefox"_s;
        QTest::addRow("known fingerprint")
            << OptTls(t) << false
            << OptObject(
                   obj(R"({"enabled":true,"utls":{"enabled":true,"fingerprint":"firefox"}})"));
        // An unrecognised name falls back to chrome instead of failing or being passed through; an
        // empty one, below, leaves out the utls block entirely.
        t.fp = u"netscape"_s;
        QTest::addRow("unknown fingerprint")
            << OptTls(t) << false
            << OptObject(obj(R"({"enabled":true,"utls":{"enabled":true,"fingerprint":"chrome"}})"));
        t.fp = QString();
        QTest::addRow("empty fingerprint")
            << OptTls(t) << false << OptObject(obj(R"({"enabled":true})"));
    }
    {
        TlsOptions t;
        t.sni = u"www.example.com"_s;
        // A public key switches on reality, which also brings in utls with chrome when no
        // fingerprint is given. A missing short id is written as an empty string, not omitted.
        t.pbk = u"PUBKEY"_s;
        QTest::addRow("reality without fp and sid")
            << OptTls(t) << false
            << OptObject(obj(R"({"enabled":true,"server_name":"www.example.com",
                                   "utls":{"enabled":true,"fingerprint":"chrome"},
                                   "reality":{"enabled":true,"public_key":"PUBKEY","short_id":""}})"));
        t.fp = u"safari"_s;
        t.sid = u"ab12"_s;
        // This value has no counterpart in the expected JSON, so setting it must not change the
        // output.
        t.spx = u"/spider"_s;
        QTest::addRow("reality with fp and sid")
            << OptTls(t) << false
            << OptObject(obj(R"({"enabled":true,"server_name":"www.example.com",
                                   "utls":{"enabled":true,"fingerprint":"safari"},
                                   "reality":{"enabled":true,"public_key":"PUBKEY","short_id":"ab12"}})"));
        // With quicOnly set, both utls and reality are dropped although fingerprint and key are
        // present; only the plain TLS fields remain.
        QTest::addRow("reality over quic")
            << OptTls(t) << true
            << OptObject(obj(R"({"enabled":true,"server_name":"www.example.com"})"));
        // The short id is still set here, which shows that the public key alone decides. The
        // fingerprint is cleared so that no utls block appears for another reason.
        t.pbk = QString();
        t.fp.reset();
        QTest::addRow("empty public key is not reality")
            << OptTls(t) << false
            << OptObject(obj(R"({"enabled":true,"server_name":"www.example.com"})"));
    }
}

void TestSingboxTls::tls()
{
    QFETCH(OptTls, options);
    QFETCH(bool, quicOnly);
    QFETCH(OptObject, expected);

    Profile profile;
    profile.tls = options;
    COMPARE_JSON(buildSingboxTls(profile, quicOnly), expected);
    // The QUIC builder differs only when there are no TLS options: it still returns an enabled
    // block where the general builder returns nothing.
    COMPARE_JSON(buildSingboxQuicTls(profile, quicOnly),
                 expected.value_or(obj(R"({"enabled":true})")));
}

void TestSingboxTls::quicTlsDefault()
{
    Profile profile;
    QCOMPARE(buildSingboxQuicTls(profile, true), obj(R"({"enabled":true})"));
    QCOMPARE(buildSingboxQuicTls(profile, false), obj(R"({"enabled":true})"));
}

void TestSingboxTls::transport_data()
{
    QTest::addColumn<OptTransport>("options");
    QTest::addColumn<OptObject>("expected");

    QTest::addRow("none") << OptTransport() << OptObject();
    QTest::addRow("plain tcp") << OptTransport(transportOf(u"tcp"_s)) << OptObject();
    {
        TransportOptions t = transportOf(u"tcp"_s);
        // With header type "none", tcp stays plain and the host is ignored.
        t.headerType = u"none"_s;
        t.host = u"cdn1"_s;
        QTest::addRow("tcp header none") << OptTransport(t) << OptObject();
        t.headerType = u"http"_s;
        // Hosts are split at commas, trimmed, and blanks dropped, so "cdn1, ,cdn2 " gives two
        // entries. Of the path list only the first item, "/x", is kept.
        t.host = u"cdn1, ,cdn2 "_s;
        t.path = u"/x,/y"_s;
        QTest::addRow("tcp header http")
            << OptTransport(t)
            << OptObject(obj(R"({"type":"http","host":["cdn1","cdn2"],"path":"/x"})"));
        t.host.reset();
        // An empty path is kept as empty, whereas an unset one in the next row becomes "/".
        t.path = QString();
        QTest::addRow("tcp header http, empty path")
            << OptTransport(t) << OptObject(obj(R"({"type":"http","path":""})"));
        t.path.reset();
        QTest::addRow("tcp header http, no path")
            << OptTransport(t) << OptObject(obj(R"({"type":"http","path":"/"})"));
        t.headerType = u"HTTP"_s;
        QTest::addRow("tcp header type is exact") << OptTransport(t) << OptObject();
    }

    // Taking an optional lets rows tell an unset path from a given one.
    auto ws = [](const std::optional<QString> &path) {
        TransportOptions t = transportOf(u"ws"_s);
        t.path = path;
        return OptTransport(t);
    };
    QTest::addRow("ws no path") << ws(std::nullopt)
                                << OptObject(obj(R"({"type":"ws","path":"/"})"));
    // The ed parameter is moved out of the path into max_early_data, together with the header
    // name. As the sole parameter it takes its question mark with it.
    QTest::addRow("ws early data")
        << ws(u"/ws?ed=2048"_s) << OptObject(obj(R"({"type":"ws","path":"/ws","max_early_data":2048,
                               "early_data_header_name":"Sec-WebSocket-Protocol"})"));
    // Removing the first parameter must leave the question mark for the next: "/ws?ed=2048&x=1"
    // becomes "/ws?x=1".
    QTest::addRow("ws early data first of two")
        << ws(u"/ws?ed=2048&x=1"_s)
        << OptObject(obj(R"({"type":"ws","path":"/ws?x=1","max_early_data":2048,
                               "early_data_header_name":"Sec-WebSocket-Protocol"})"));
    QTest::addRow("ws early data last of two")
        << ws(u"/ws?x=1&ed=2048"_s)
        << OptObject(obj(R"({"type":"ws","path":"/ws?x=1","max_early_data":2048,
                               "early_data_header_name":"Sec-WebSocket-Protocol"})"));
    QTest::addRow("ws early data in the middle")
        << ws(u"/ws?a=1&ed=10&b=2"_s)
        << OptObject(obj(R"({"type":"ws","path":"/ws?a=1&b=2","max_early_data":10,
                               "early_data_header_name":"Sec-WebSocket-Protocol"})"));
    // Zero is still cut from the path but produces no early data keys.
    QTest::addRow("ws early data zero")
        << ws(u"/ws?ed=0"_s) << OptObject(obj(R"({"type":"ws","path":"/ws"})"));
    // Twenty nines exceed even an unsigned 64-bit integer. The unusable number is treated like
    // zero: removed from the path, with no keys written.
    QTest::addRow("ws early data overflow")
        << ws(u"/ws?ed=99999999999999999999"_s) << OptObject(obj(R"({"type":"ws","path":"/ws"})"));
    // Without digits nothing matches, so the path stays untouched.
    QTest::addRow("ws ed without digits")
        << ws(u"/ws?ed=abc"_s) << OptObject(obj(R"({"type":"ws","path":"/ws?ed=abc"})"));
    // The name must match from its start; "med=5" merely ends in "ed=5" and is left alone.
    QTest::addRow("ws ed as part of a name")
        << ws(u"/ws?med=5"_s) << OptObject(obj(R"({"type":"ws","path":"/ws?med=5"})"));
    {
        TransportOptions t = transportOf(u"ws"_s);
        // For ws the host goes into a single Host header unsplit, unlike the http list.
        t.host = u"cdn1,cdn2"_s;
        t.path = u"/p"_s;
        QTest::addRow("ws host whole")
            << OptTransport(t)
            << OptObject(obj(R"({"type":"ws","path":"/p","headers":{"Host":"cdn1,cdn2"}})"));
        t.host = QString();
        QTest::addRow("ws empty host")
            << OptTransport(t) << OptObject(obj(R"({"type":"ws","path":"/p"})"));
    }
    {
        TransportOptions t = transportOf(u"grpc"_s);
        QTest::addRow("grpc no service")
            << OptTransport(t) << OptObject(obj(R"({"type":"grpc","service_name":""})"));
        t.serviceName = u"svc"_s;
        // grpc uses only the service name, so a path must have no effect.
        t.path = u"/ignored"_s;
        QTest::addRow("grpc service")
            << OptTransport(t) << OptObject(obj(R"({"type":"grpc","service_name":"svc"})"));
    }
    {
        TransportOptions t = transportOf(u"http"_s);
        // Only blanks remain after splitting, so the host key is omitted rather than written as an
        // empty list.
        t.host = u" , "_s;
        QTest::addRow("http defaults")
            << OptTransport(t) << OptObject(obj(R"({"type":"http","path":"/"})"));
        t.host = u"a.com,b.com"_s;
        // Here the path keeps its comma, while the tcp http header above cuts the same text to
        // "/x".
        t.path = u"/x,/y"_s;
        QTest::addRow("http hosts and whole path")
            << OptTransport(t)
            << OptObject(obj(R"({"type":"http","host":["a.com","b.com"],"path":"/x,/y"})"));
    }
    {
        TransportOptions t = transportOf(u"httpupgrade"_s);
        QTest::addRow("httpupgrade defaults")
            << OptTransport(t) << OptObject(obj(R"({"type":"httpupgrade","path":"/"})"));
        t.host = u"a.com,b.com"_s;
        t.path = u"/up"_s;
        QTest::addRow("httpupgrade host as one text")
            << OptTransport(t)
            << OptObject(obj(R"({"type":"httpupgrade","host":"a.com,b.com","path":"/up"})"));
    }
    {
        TransportOptions t = transportOf(u"quic"_s);
        // quic carries no further settings, so host and path are both dropped.
        t.host = u"h"_s;
        t.path = u"/p"_s;
        QTest::addRow("quic") << OptTransport(t) << OptObject(obj(R"({"type":"quic"})"));
    }
}

void TestSingboxTls::transport()
{
    QFETCH(OptTransport, options);
    QFETCH(OptObject, expected);
    // Catching the exception reports its own message as the failure of this row.
    try {
        COMPARE_JSON(buildSingboxTransport(options), expected);
    } catch (const UnsupportedProfile &error) {
        QFAIL(qPrintable(error.message));
    }
}

void TestSingboxTls::refusedTransport_data()
{
    QTest::addColumn<QString>("type");
    QTest::addRow("xhttp") << u"xhttp"_s;
    QTest::addRow("kcp") << u"kcp"_s;
    // Transport names are case-sensitive: "WS" is refused although "ws" is accepted.
    QTest::addRow("upper-case ws") << u"WS"_s;
    QTest::addRow("empty") << QString();
}

void TestSingboxTls::refusedTransport()
{
    QFETCH(QString, type);
    try {
        buildSingboxTransport(transportOf(type));
        // Reached only when the builder does not throw, which would mean that the type was
        // accepted.
        QFAIL("transport accepted");
    } catch (const UnsupportedProfile &error) {
        // The message quotes the type exactly as given, so the empty type leaves nothing between
        // the quotation marks.
        QCOMPARE(error.message, u"Транспорт «%1» не поддерживается ядром sing-box"_s.arg(type));
        // The text is Cyrillic, so what() has to carry it as UTF-8 to survive the round trip.
        QCOMPARE(QString::fromUtf8(error.what()), error.message);
    }
}

void TestSingboxTls::firstMatch()
{
    const QRegularExpression digits(u"[0-9]+"_s);
    // Only the first run of digits changes; "22" stays. Text without a match comes back as it was.
    QCOMPARE(replaceFirstMatch(u"a1b22c"_s, digits, u"#"_s), u"a#b22c"_s);
    QCOMPARE(replaceFirstMatch(u"abc"_s, digits, u"#"_s), u"abc"_s);
    // No capture references are expanded.
    QCOMPARE(replaceFirstMatch(u"x9"_s, QRegularExpression(u"([0-9])"_s), u"\\1$1"_s), u"x\\1$1"_s);
}

// Runs without a GUI application. The moc include below is needed because the Q_OBJECT class is
// defined in a source file.
QTEST_GUILESS_MAIN(TestSingboxTls)
#include "tst_singboxtls.moc"
