/*
 * Checks buildXrayStreamSettings on its own, apart from the outbound that normally surrounds its
 * result. The transport and the security parts are tested in separate tables, and each test slot
 * adds the constant that the other part must give: "security":"none" for transports and
 * "network":"raw" for TLS rows. Thus every comparison still covers the full object. A last table
 * checks that unknown transport types end in UnsupportedProfile, with and without Reality.
 */
#include "config/xraystream.h"

#include "jsontestutil.h"
#include "testprofiles.h"

#include <QJsonDocument>
#include <QtTest>

using namespace zorta;
using namespace Qt::StringLiterals;
using namespace zorta::testjson;
using namespace zorta::test;

namespace {

// Leaves tls unset, which is why transport() can add security "none" to every expected object.
Profile withTransport(const QString &type)
{
    Profile profile;
    profile.protocol = ProtocolId::Vless;
    profile.transport = transportOf(type);
    return profile;
}

// Leaves the transport unset, which must give the raw network that security() adds to its rows.
Profile withTls(const TlsOptions &tls)
{
    Profile profile;
    profile.protocol = ProtocolId::Vless;
    profile.tls = tls;
    return profile;
}

} // namespace

// Each table slot must keep the name of its test plus _data, since that is how Qt Test finds it.
class TestXrayStream : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void transport_data();
    void transport();
    void security_data();
    void security();
    void refusedTransport_data();
    void refusedTransport();
};

// The expected objects here leave out the security key on purpose; transport() inserts it before
// comparing.
void TestXrayStream::transport_data()
{
    QTest::addColumn<Profile>("profile");
    QTest::addColumn<QJsonObject>("expected");

    QTest::addRow("no transport record is raw") << Profile{} << obj(R"({"network":"raw"})");

    // Hosts are split at commas, trimmed, and dropped when blank, so "  one ,  , two  " gives just
    // "one" and "two". The unset path becomes the root path.
    Profile rawHttp = withTransport(u"tcp"_s);
    rawHttp.transport->headerType = u"http"_s;
    rawHttp.transport->host = u"  one ,  , two  "_s;
    QTest::addRow("raw with http header, trimmed hosts, root path")
        << rawHttp << obj(R"({"network":"raw","rawSettings":{"header":{"type":"http","request":
                     {"path":["/"],"headers":{"Host":["one","two"]}}}}})");

    // Paths follow another rule than hosts: the empty piece between the two commas is kept, so
    // "/a,,/b" gives three entries. The empty host leaves out the headers object altogether.
    Profile rawPaths = withTransport(u"tcp"_s);
    rawPaths.transport->headerType = u"http"_s;
    rawPaths.transport->host = u""_s;
    rawPaths.transport->path = u"/a,,/b"_s;
    QTest::addRow("raw http paths keep empty pieces, no hosts")
        << rawPaths << obj(R"({"network":"raw","rawSettings":{"header":{"type":"http","request":
                     {"path":["/a","","/b"]}}}})");

    // A path that is set but empty is split as well and gives one empty entry. Only an unset path
    // is replaced by "/".
    Profile rawEmptyPath = withTransport(u"tcp"_s);
    rawEmptyPath.transport->headerType = u"http"_s;
    rawEmptyPath.transport->path = u""_s;
    QTest::addRow("raw http empty path is one empty piece")
        << rawEmptyPath << obj(R"({"network":"raw","rawSettings":{"header":{"type":"http","request":
                     {"path":[""]}}}})");

    // The header type is matched by exact case, so "HTTP" does as little as "none". The host is
    // set to show that it is then dropped, with no rawSettings left behind.
    for (const QString &header : {u"HTTP"_s, u"none"_s}) {
        Profile raw = withTransport(u"tcp"_s);
        raw.transport->headerType = header;
        raw.transport->host = u"example.com"_s;
        QTest::addRow("raw with header %s", qPrintable(header))
            << raw << obj(R"({"network":"raw"})");
    }

    QTest::addRow("ws without path")
        << withTransport(u"ws"_s) << obj(R"({"network":"ws","wsSettings":{"path":"/"}})");
    // The empty path is kept as "", whereas the unset path in the row above becomes "/".
    Profile ws = withTransport(u"ws"_s);
    ws.transport->path = u""_s;
    ws.transport->host = u"cdn.example"_s;
    QTest::addRow("ws with empty path and host")
        << ws << obj(R"({"network":"ws","wsSettings":{"path":"","host":"cdn.example"}})");
    // The query part of the path is passed on as it is, and an empty host is left out instead of
    // being written as "".
    Profile wsEmptyHost = withTransport(u"ws"_s);
    wsEmptyHost.transport->path = u"/ray?ed=2048"_s;
    wsEmptyHost.transport->host = u""_s;
    QTest::addRow("ws with empty host")
        << wsEmptyHost << obj(R"({"network":"ws","wsSettings":{"path":"/ray?ed=2048"}})");

    Profile grpcMulti = withTransport(u"grpc"_s);
    grpcMulti.transport->serviceName = u"svc"_s;
    grpcMulti.transport->mode = u"multi"_s;
    grpcMulti.transport->authority = u"auth.example"_s;
    QTest::addRow("grpc multi mode with authority")
        << grpcMulti
        << obj(R"({"network":"grpc","grpcSettings":{"serviceName":"svc","multiMode":true,
                     "authority":"auth.example"}})");
    // "Multi" is not "multi", so multiMode is missing. The service name is written even when
    // unset, as "", while an empty authority is left out.
    Profile grpcOther = withTransport(u"grpc"_s);
    grpcOther.transport->mode = u"Multi"_s;
    grpcOther.transport->authority = u""_s;
    QTest::addRow("grpc mode in other case, no service name")
        << grpcOther << obj(R"({"network":"grpc","grpcSettings":{"serviceName":""}})");

    Profile upgrade = withTransport(u"httpupgrade"_s);
    upgrade.transport->host = u"h.example"_s;
    QTest::addRow("httpupgrade")
        << upgrade
        << obj(R"({"network":"httpupgrade","httpupgradeSettings":{"path":"/","host":"h.example"}})");

    QTest::addRow("xhttp defaults")
        << withTransport(u"xhttp"_s)
        << obj(R"({"network":"xhttp","xhttpSettings":{"path":"/","mode":"auto"}})");

    // Keys that name files are cut whatever their case and however deep they lie, including inside
    // the certificates array. The entry itself stays with its remaining key, so
    // {"certificateFile", "KEYFILE", "usage"} shrinks to {"usage":"x"}.
    Profile xhttpExtra = withTransport(u"xhttp"_s);
    xhttpExtra.transport->path = u"/x"_s;
    xhttpExtra.transport->mode = u"packet-up"_s;
    xhttpExtra.transport->extra = obj(
        R"({"xPaddingBytes":"100-1000","MasterKeyLog":"/tmp/keys",
            "downloadSettings":{"address":"d.example","tlsSettings":{"serverName":"d.example",
              "certificates":[{"certificateFile":"/etc/shadow","KEYFILE":"/root/k","usage":"x"}]}}})");
    QTest::addRow("xhttp extra loses file keys at any depth")
        << xhttpExtra
        << obj(R"({"network":"xhttp","xhttpSettings":{"path":"/x","mode":"packet-up","extra":
                     {"xPaddingBytes":"100-1000","downloadSettings":{"address":"d.example",
                      "tlsSettings":{"serverName":"d.example","certificates":[{"usage":"x"}]}}}}})");

    // The extra value is used only when it is a JSON object. A string is not parsed, even if its
    // text is valid JSON, and the array in the next row is left out too. The empty mode becomes
    // "auto", just like an unset one.
    Profile xhttpString = withTransport(u"xhttp"_s);
    xhttpString.transport->mode = u""_s;
    xhttpString.transport->extra = u"{\"a\":1}"_s;
    QTest::addRow("xhttp extra string is not written")
        << xhttpString << obj(R"({"network":"xhttp","xhttpSettings":{"path":"/","mode":"auto"}})");
    Profile xhttpArray = withTransport(u"xhttp"_s);
    xhttpArray.transport->extra = QJsonArray{1, 2};
    QTest::addRow("xhttp extra array is not written")
        << xhttpArray << obj(R"({"network":"xhttp","xhttpSettings":{"path":"/","mode":"auto"}})");

    // Header "none" and an empty seed add nothing, but kcpSettings is still written as an empty
    // object.
    Profile kcpBare = withTransport(u"kcp"_s);
    kcpBare.transport->headerType = u"none"_s;
    kcpBare.transport->seed = u""_s;
    QTest::addRow("kcp with header none and no seed")
        << kcpBare << obj(R"({"network":"kcp","kcpSettings":{}})");
    Profile kcp = withTransport(u"kcp"_s);
    kcp.transport->headerType = u"wechat-video"_s;
    kcp.transport->seed = u"s33d"_s;
    QTest::addRow("kcp with header and seed")
        << kcp << obj(R"({"network":"kcp","kcpSettings":{"header":{"type":"wechat-video"},
                     "seed":"s33d"}})");
}

// QFETCH gives a local copy, so adding the security key changes neither the table nor other rows.
void TestXrayStream::transport()
{
    QFETCH(Profile, profile);
    QFETCH(QJsonObject, expected);
    expected.insert(u"security"_s, u"none"_s);
    const QJsonObject actual = buildXrayStreamSettings(profile);
    COMPARE_JSON(actual, expected);
}

// The expected objects leave out the network key, which security() adds.
void TestXrayStream::security_data()
{
    QTest::addColumn<Profile>("profile");
    QTest::addColumn<QJsonObject>("expected");

    QTest::addRow("empty tls record")
        << withTls(TlsOptions{}) << obj(R"({"security":"tls","tlsSettings":{}})");

    // An empty pbk does not select Reality, so this stays plain TLS. The fingerprint is lowered
    // from "Firefox" to "firefox", and sid, insecure and disableSni are set to show that they
    // leave nothing in the output.
    TlsOptions full;
    full.sni = u"sni.example"_s;
    full.alpn = QStringList{u"h2"_s, u"http/1.1"_s};
    full.fp = u"Firefox"_s;
    full.pin = u"c2hhMjU2"_s;
    full.pbk = u""_s;
    full.sid = u"ab"_s;
    full.insecure = true;
    full.disableSni = true;
    QTest::addRow("tls with empty pbk, every field")
        << withTls(full) << obj(R"({"security":"tls","tlsSettings":{"serverName":"sni.example",
                     "alpn":["h2","http/1.1"],"fingerprint":"firefox",
                     "pinnedPeerCertSha256":"c2hhMjU2"}})");

    TlsOptions emptyFields;
    emptyFields.sni = u""_s;
    emptyFields.alpn = QStringList{};
    emptyFields.fp = u""_s;
    emptyFields.pin = u""_s;
    QTest::addRow("tls with empty fields")
        << withTls(emptyFields) << obj(R"({"security":"tls","tlsSettings":{}})");

    // A fingerprint outside the known set is replaced and not dropped, while the empty one in the
    // row above leaves the key out.
    TlsOptions unknownFp;
    unknownFp.fp = u"msedge"_s;
    QTest::addRow("unknown fingerprint becomes chrome")
        << withTls(unknownFp)
        << obj(R"({"security":"tls","tlsSettings":{"fingerprint":"chrome"}})");

    // Reality writes more defaults than TLS: fingerprint "chrome" and an empty shortId appear
    // although neither was set. The unset server name and spx are still left out.
    TlsOptions realityBare;
    realityBare.pbk = u"PUBKEY"_s;
    QTest::addRow("reality defaults")
        << withTls(realityBare)
        << obj(R"({"security":"reality","realitySettings":{"fingerprint":"chrome",
                     "publicKey":"PUBKEY","shortId":""}})");

    // ALPN and pin are filled in only to prove that they do not reach realitySettings. The
    // fingerprint is lowered here too, from "IOS" to "ios".
    TlsOptions reality;
    reality.pbk = u"PUBKEY"_s;
    reality.sni = u"www.example.com"_s;
    reality.sid = u"0123abcd"_s;
    reality.spx = u"/probe"_s;
    reality.fp = u"IOS"_s;
    reality.alpn = QStringList{u"h2"_s};
    reality.pin = u"pin"_s;
    QTest::addRow("reality writes no alpn or pin")
        << withTls(reality)
        << obj(R"({"security":"reality","realitySettings":{"serverName":"www.example.com",
                     "fingerprint":"ios","publicKey":"PUBKEY","shortId":"0123abcd",
                     "spiderX":"/probe"}})");
}

void TestXrayStream::security()
{
    QFETCH(Profile, profile);
    QFETCH(QJsonObject, expected);
    expected.insert(u"network"_s, u"raw"_s);
    const QJsonObject actual = buildXrayStreamSettings(profile);
    COMPARE_JSON(actual, expected);
}

// Types are matched exactly, so "WS" is refused, and so is "raw", because a profile calls that
// transport "tcp". An empty type is refused as well, unlike a missing transport record, which
// means raw. The reality flag shows that refusal does not depend on the security layer.
void TestXrayStream::refusedTransport_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("reality");

    QTest::addRow("http/2") << u"http"_s << false;
    QTest::addRow("quic under reality") << u"quic"_s << true;
    QTest::addRow("type in other case") << u"WS"_s << false;
    QTest::addRow("raw by its core name") << u"raw"_s << false;
    QTest::addRow("empty type") << u""_s << true;
}

void TestXrayStream::refusedTransport()
{
    QFETCH(QString, type);
    QFETCH(bool, reality);
    Profile profile = withTransport(type);
    // The non-empty key is what selects Reality; the record alone would give plain TLS.
    if (reality) {
        profile.tls = TlsOptions{};
        profile.tls->pbk = u"PUBKEY"_s;
    }
    // The result is dropped because only the exception matters; a normal return runs into QFAIL.
    try {
        buildXrayStreamSettings(profile);
        QFAIL("the transport was accepted");
    } catch (const UnsupportedProfile &refusal) {
        // The message repeats the type as the profile gave it, so "WS" keeps its capitals and the
        // empty type leaves nothing between the quotes.
        QCOMPARE(refusal.message, u"Транспорт «%1» не поддерживается ядром Xray"_s.arg(type));
    }
}

// Defines a main() of its own, so this test has to be linked as a separate program from any other
// test source that does the same.
QTEST_GUILESS_MAIN(TestXrayStream)
#include "tst_xraystream.moc"
