/*
 * Feeds share links to parseLink and checks what comes out: the JSON that would be stored, or the
 * exact error text. Each table slot fills rows that Qt Test hands one by one to the slot of the
 * same name without the suffix. Rows for good links end in checkStored, which adds the derived
 * identity fields to the expected JSON, compares whole objects and then reads the result back.
 * Rows for bad links go through formatErrorOf, which returns the message of a FormatError, or an
 * empty string when nothing was thrown. The encryption check and the field reader are called
 * directly, and a last test throws damaged links at the parser.
 */
#include "linktestutil.h"

// VLESS and VMess links, checked through the stored profile JSON, plus the post-quantum VLESS
// encryption grammar and the VMess object's field reader.

#include "model/formaterror.h"
#include "model/identifiers.h"
#include "model/linkparsers.h"
#include "model/sharelink.h"
#include "records/records.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;
using zorta::test::formatErrorOf;

namespace {

const QString kUuid = u"b831381d-6324-4d53-ad4f-8cda48b30811"_s;
// Exactly 43 characters, which is what 32 bytes take in base64 without padding. It holds both '-'
// and '_', so it also proves that the URL-safe alphabet is accepted. Rows below add or drop one
// character to get lengths 44 and 42, so its length must not change.
const QString kKey43 = u"AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde"_s;

// Takes raw bytes, so rows can also wrap text that is not valid JSON or not valid UTF-8. The
// default options give the standard alphabet with '=' padding.
QString vmessOf(const QByteArray &text,
                QByteArray::Base64Options options = QByteArray::Base64Encoding)
{
    // Base64 output is plain ASCII, so reading it as Latin-1 loses nothing.
    return u"vmess://"_s + QString::fromLatin1(text.toBase64(options));
}

QString vmessOf(const QJsonObject &object)
{
    return vmessOf(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The stored JSON that parseLink should give for link in the manual group: the expected fields
// plus the derived id and the link itself as source.
QJsonObject withIdentity(QJsonObject expected, const QString &link)
{
    const QString trimmed = link.trimmed();
    const qsizetype hash = trimmed.indexOf(u'#');
    expected.insert(u"id"_s,
                    stableId(QString(u"manual|" + (hash < 0 ? trimmed : trimmed.first(hash)))));
    expected.insert(u"groupId"_s, ManualGroup);
    expected.insert(u"source"_s, trimmed);
    return expected;
}

// Must stay the last call in a test slot: a failing check in here returns from this helper only,
// and the caller would carry on.
void checkStored(const QString &link, const QString &expectedJson)
{
    std::optional<Profile> profile;
    // Two kinds of failure are told apart. A FormatError shows up as text in error, while a link
    // that is not recognised leaves profile empty without any message and is caught by the second
    // check.
    const QString error = formatErrorOf([&] { profile = parseLink(link, ManualGroup); });
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(profile);
    const QJsonObject expected = withIdentity(testjson::obj(expectedJson), link);
    // Whole objects are compared, so a field that should have been left out, such as an empty flow
    // or a default encryption, fails the row just like a wrong value.
    const QJsonObject actual = profileToJson(*profile);
    COMPARE_JSON(actual, expected);
    // What is stored reads back as the same profile.
    QCOMPARE(profileToJson(profileFromJson(actual)), actual);
}

} // namespace

// Qt Test pairs a table with its test by name alone, so a slot and its "_data" partner have to be
// renamed together. The slots without a partner run once and build their own input.
class TestLinkVlessVmess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void vless_data();
    void vless();
    void vlessErrors_data();
    void vlessErrors();
    void vlessEncryption_data();
    void vlessEncryption();
    void vmessJson_data();
    void vmessJson();
    void vmessUrl_data();
    void vmessUrl();
    void vmessErrors_data();
    void vmessErrors();
    void vmessDeepJson();
    void fieldText_data();
    void fieldText();
    void malformedInputsNeverEscape();
};

void TestLinkVlessVmess::vless_data()
{
    // Values must be streamed in the order of these columns and with the column's exact type. That
    // is why joined strings are wrapped in QString(...): the wrapper fixes the type whatever the +
    // expression yields.
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("expected");

    // Values that mean the default leave no trace: encryption=none is not stored, and tcp with
    // headerType=none gives no transport object. Reality without an fp parameter gets "chrome"
    // filled in.
    QTest::addRow("reality vision")
        << QString("vless://" + kUuid +
                   "@example.com:443?encryption=none&flow=xtls-rprx-vision&security=reality"
                   "&sni=www.example.org&pbk=PUBKEY&sid=ab12&type=tcp&headerType=none"
                   "#My%20Server")
        << QString(R"({"name":"My Server","protocol":"vless","server":"example.com","port":443,
                       "uuid":")" +
                   kUuid + R"(","flow":"xtls-rprx-vision",
                       "tls":{"sni":"www.example.org","fp":"chrome","pbk":"PUBKEY","sid":"ab12"}})");
    // The host parameter goes to the transport only. Although sni is missing, tls gets no sni from
    // it, unlike in the VMess JSON form. The path is decoded once, so %3Fed%3D2048 becomes
    // "?ed=2048" and stays part of the path.
    QTest::addRow("tls websocket")
        << QString("vless://" + kUuid +
                   "@203.0.113.5:8443?security=tls&type=ws&host=cdn.example.com"
                   "&path=%2Fws%3Fed%3D2048&alpn=h2,http/1.1&fp=firefox&allowInsecure=1"
                   "&packetEncoding=xudp#ws")
        << QString(R"({"name":"ws","protocol":"vless","server":"203.0.113.5","port":8443,
                       "uuid":")" +
                   kUuid + R"(","packetEncoding":"xudp",
                       "tls":{"alpn":["h2","http/1.1"],"fp":"firefox","insecure":true},
                       "transport":{"type":"ws","host":"cdn.example.com","path":"/ws?ed=2048"}})");
    // Without a fragment the name is built from host and port, and an IPv6 host appears there
    // without its brackets. The escaped %40 keeps the '@' of the user id from being taken for the
    // end of the user information.
    QTest::addRow("plain, decoded uuid, IPv6")
        << u"vless://ab%2Dcd%40x@[2001:db8::1]:443"_s
        << uR"({"name":"2001:db8::1:443","protocol":"vless","server":"2001:db8::1",
                              "port":443,"uuid":"ab-cd@x"})"_s;
    // A malformed escape leaves the text as it was instead of failing the link. The upper-case
    // NONE still counts as no encryption, so nothing is stored for it.
    QTest::addRow("badly escaped uuid kept")
        << u"vless://ab%zz@h.example:1?encryption=NONE"_s
        << uR"({"name":"h.example:1","protocol":"vless","server":"h.example",
                              "port":1,"uuid":"ab%zz"})"_s;
    // Plain tls without fp stores no fingerprint, in contrast to the Reality row above. The sni is
    // stored even though it equals the server.
    QTest::addRow("post-quantum encryption stored unchanged")
        << QString("vless://" + kUuid +
                   "@h.example:443?encryption=mlkem768x25519plus.native.0rtt." + kKey43 +
                   "&security=tls&sni=h.example&type=grpc&serviceName=svc&mode=multi")
        << QString(R"({"name":"h.example:443","protocol":"vless","server":"h.example","port":443,
                       "uuid":")" +
                   kUuid + R"(","encryption":"mlkem768x25519plus.native.0rtt.)" + kKey43 +
                   R"(","tls":{"sni":"h.example"},
                       "transport":{"type":"grpc","serviceName":"svc","mode":"multi"}})");
    // The extra parameter is decoded and stored as a nested JSON object, not as text. The security
    // value xtls turns tls on, and with no details given this is stored as an empty object, which
    // differs from having no tls key.
    QTest::addRow("xhttp with extra")
        << QString("vless://" + kUuid +
                   "@h.example:443?type=xhttp&path=/x&mode=packet-up"
                   "&extra=%7B%22a%22%3A%5B1%2C2%5D%7D&security=xtls")
        << QString(R"({"name":"h.example:443","protocol":"vless","server":"h.example","port":443,
                       "uuid":")" +
                   kUuid + R"(","tls":{},
                       "transport":{"type":"xhttp","path":"/x","mode":"packet-up",
                                    "extra":{"a":[1,2]}}})");
    // With security=none the sni is dropped along with the whole tls object.
    QTest::addRow("flow empty counts as absent")
        << QString("vless://" + kUuid + "@h.example:443?flow=&security=none&sni=x")
        << QString(R"({"name":"h.example:443","protocol":"vless","server":"h.example","port":443,
                       "uuid":")" +
                   kUuid + R"("})");
}

void TestLinkVlessVmess::vless()
{
    QFETCH(QString, link);
    QFETCH(QString, expected);
    checkStored(link, expected);
}

// Several rows carry two faults to pin which one is reported. The order they fix is user id, then
// encryption, then port, and TLS settings before the transport. Moving a check in the parser
// changes the message the user sees and breaks these rows.
void TestLinkVlessVmess::vlessErrors_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("message");
    const QString v = u"vless://"_s + kUuid;
    const QString noUuid = u"VLESS без UUID"_s;
    const QString badEncryption = u"VLESS: некорректный параметр encryption"_s;
    QTest::addRow("no user information") << "vless://h.example:443" << noUuid;
    QTest::addRow("empty user information") << "vless://@h.example:443" << noUuid;
    QTest::addRow("no uuid before bad port") << "vless://@h.example:0" << noUuid;
    QTest::addRow("bad encryption")
        << QString(v + "@h.example:443?encryption=aes") << badEncryption;
    // The encryption value has only three items and no key, and the port is "x". The encryption
    // message has to win.
    QTest::addRow("bad encryption before bad port")
        << QString(v + "@h.example:x?encryption=mlkem768x25519plus.native.0rtt") << badEncryption;
    QTest::addRow("bad port") << QString(v + "@h.example:x") << u"некорректный порт «x»"_s;
    QTest::addRow("reality without key") << QString(v + "@h.example:443?security=reality")
                                         << u"Reality без публичного ключа (pbk)"_s;
    QTest::addRow("tls is read before the transport")
        << QString(v + "@h.example:443?security=reality&type=foo")
        << u"Reality без публичного ключа (pbk)"_s;
    // The message repeats the transport as the link spells it, so "Foo" must not be lowered before
    // it is quoted.
    QTest::addRow("unknown transport")
        << QString(v + "@h.example:443?type=Foo") << u"неподдерживаемый транспорт «Foo»"_s;
    QTest::addRow("extra not JSON") << QString(v + "@h.example:443?type=xhttp&extra=abc")
                                    << u"XHTTP: параметр extra — не JSON"_s;
    QTest::addRow("empty server") << QString(v + "@:443") << u"в ссылке нет адреса сервера"_s;
}

void TestLinkVlessVmess::vlessErrors()
{
    QFETCH(QString, link);
    QFETCH(QString, message);
    // A link that parses, or one that is not recognised at all, yields an empty string here and so
    // fails against the expected message.
    QCOMPARE(formatErrorOf([&] { parseLink(link, ManualGroup); }), message);
}

// The value is a dotted list: method, mode and round-trip item, then optional paddings, then one
// or more keys. An item shorter than 20 characters is read as padding and a longer one as a key,
// which must have 43 or 1579 characters. Paddings are three numbers a-b-c, and positions are
// counted from zero, so the first padding is an even one.
void TestLinkVlessVmess::vlessEncryption_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("valid");
    // Ends with a dot, so the rows can append the next item directly.
    const QString head = u"mlkem768x25519plus.native.0rtt."_s;
    const QString key1579 = QString(1579, u'k');
    QTest::addRow("one key") << QString(head + kKey43) << true;
    QTest::addRow("xorpub 1rtt") << QString("mlkem768x25519plus.xorpub.1rtt." + kKey43) << true;
    QTest::addRow("random") << QString("mlkem768x25519plus.random.0rtt." + kKey43) << true;
    QTest::addRow("two keys") << QString(head + kKey43 + "." + key1579) << true;
    QTest::addRow("padding") << QString(head + "100-111-1111." + kKey43) << true;
    // The first padding has lower bounds: a must be at least 100, and b and c at least 35. This
    // row and the next two each miss one bound by one while the other two numbers pass.
    QTest::addRow("first padding a too small") << QString(head + "99-111-1111." + kKey43) << false;
    QTest::addRow("first padding b too small") << QString(head + "100-34-1111." + kKey43) << false;
    QTest::addRow("first padding c too small") << QString(head + "100-1111-34." + kKey43) << false;
    // What counts towards the limit is the larger of b and c, not their sum: max(35, 65553) is
    // 65553 and still passes, while 65554 in the next row does not.
    QTest::addRow("first padding at the limit") << QString(head + "100-35-65553." + kKey43) << true;
    QTest::addRow("first padding over the limit")
        << QString(head + "100-35-65554." + kKey43) << false;
    // Even positions add up: 40000 from the first padding and 25554 from the third give 65554, one
    // too many. The 0-0-0 between them sits at an odd position and adds nothing. With 25553 in the
    // next row the total is exactly 65553.
    QTest::addRow("even paddings summed over the limit")
        << QString(head + "100-40000-35.0-0-0.1-35-25554." + kKey43) << false;
    QTest::addRow("even paddings summed at the limit")
        << QString(head + "100-40000-35.0-0-0.1-35-25553." + kKey43) << true;
    // Each round adds an odd padding and an even one worth 99999. With the first padding that
    // makes 21476 times 99999, or 2147578524, just above the largest 32-bit int, 2147483647. A
    // total kept in an int without an early stop could wrap to a negative number and pass the
    // limit.
    QString manyPaddings = head + u"100-99999-35"_s;
    for (int i = 0; i < 21475; ++i)
        manyPaddings += u".1-1-1.1-99999-1"_s;
    QTest::addRow("even paddings summed far past the limit")
        << QString(manyPaddings + "." + kKey43) << false;
    // The second padding has b = 0 and c = 99999, which the first position would refuse on both
    // counts.
    QTest::addRow("odd padding has no limits")
        << QString(head + "100-35-35.75-0-99999." + kKey43) << true;
    QTest::addRow("padding with six digits") << QString(head + "100-35-100000." + kKey43) << false;
    QTest::addRow("padding with two parts") << QString(head + "100-35." + kKey43) << false;
    QTest::addRow("padding with four parts") << QString(head + "100-35-35-35." + kKey43) << false;
    // Splitting at '-' still gives three parts here, so counting them is not enough; the empty
    // middle one has to be refused.
    QTest::addRow("padding with empty part") << QString(head + "100--35." + kKey43) << false;
    // A general number parser would read "+35" as 35, so the characters themselves have to be
    // checked.
    QTest::addRow("padding with sign") << QString(head + "100-+35-35." + kKey43) << false;
    // These two characters are the digits 3 and 5 in another script. If any Unicode digit were
    // accepted, the item would read as 100-35-35 and pass.
    QTest::addRow("padding with Arabic-Indic digits")
        << QString(head + u"100-35-\u0663\u0665." + kKey43) << false;
    QTest::addRow("paddings without key") << QString(head + "100-35-35.1-2-3") << false;
    // Read as numbers, 100, 35 and 3500 are within the limits, so the refusal comes from how the
    // item is written, not from its total.
    QTest::addRow("19-character item is padding")
        << QString(head + "00100-00035-0003500." + kKey43) << false;
    // One character more than the row above and therefore tried as a key, where 20 is not an
    // accepted length.
    QTest::addRow("20-character item is a key") << QString(head + QString(20, u'a')) << false;
    QTest::addRow("key of 42") << QString(head + kKey43.chopped(1)) << false;
    QTest::addRow("key of 44") << QString(head + kKey43 + "a") << false;
    // Length stays 43 in this row and the next, so only the last character is at fault: neither
    // the standard alphabet's '+' nor '=' padding belongs in a key.
    QTest::addRow("key with plus") << QString(head + kKey43.chopped(1) + "+") << false;
    QTest::addRow("key with equals") << QString(head + kKey43.chopped(1) + "=") << false;
    // Once a key has been read, only keys may follow. The next row shows that a trailing dot is an
    // error too, because it opens an empty item.
    QTest::addRow("padding after the key") << QString(head + kKey43 + ".100-35-35") << false;
    QTest::addRow("empty item after the key") << QString(head + kKey43 + ".") << false;
    QTest::addRow("third item 2rtt")
        << QString("mlkem768x25519plus.native.2rtt." + kKey43) << false;
    // The items are case-sensitive, unlike the word "none" for the whole parameter.
    QTest::addRow("third item in capitals")
        << QString("mlkem768x25519plus.native.0RTT." + kKey43) << false;
    QTest::addRow("unknown mode") << QString("mlkem768x25519plus.none.0rtt." + kKey43) << false;
    QTest::addRow("unknown method") << QString("x25519.native.0rtt." + kKey43) << false;
    QTest::addRow("three items") << u"mlkem768x25519plus.native.0rtt"_s << false;
    QTest::addRow("empty") << QString() << false;
    QTest::addRow("dots only") << u"...."_s << false;
}

void TestLinkVlessVmess::vlessEncryption()
{
    QFETCH(QString, value);
    QFETCH(bool, valid);
    QCOMPARE(isValidVlessEncryption(value), valid);
}

void TestLinkVlessVmess::vmessJson_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("expected");

    // Holds competing fields on purpose. The method comes from scy, not security. The empty sni
    // counts as missing and is replaced by host. One of allowInsecure and skip-cert-verify being
    // true is enough, so false and "1" together give insecure.
    const QJsonObject full{
        {"v", "2"},
        {"ps", "Amsterdam"},
        {"add", "vm.example.com"},
        {"port", "443"},
        {"id", kUuid},
        {"aid", "0"},
        {"scy", "aes-128-gcm"},
        {"net", "ws"},
        {"type", "none"},
        {"host", "h.example.com"},
        {"path", "/p"},
        {"tls", "tls"},
        {"sni", ""},
        {"alpn", "h2,http/1.1"},
        {"fp", "chrome"},
        {"allowInsecure", false},
        {"skip-cert-verify", "1"},
        {"security", "ignored"},
    };
    QTest::addRow("full ws tls") << vmessOf(full)
                                 << QString(R"({"name":"Amsterdam","protocol":"vmess",
                                    "server":"vm.example.com","port":443,"uuid":")" +
                                            kUuid + R"(","method":"aes-128-gcm","alterId":0,
                                    "transport":{"type":"ws","host":"h.example.com","path":"/p"},
                                    "tls":{"sni":"h.example.com","alpn":["h2","http/1.1"],
                                           "fp":"chrome","insecure":true}})");

    // The smallest object that parses. Entries in more are inserted over the base ones, so a row
    // can replace the port as well as add fields.
    const auto minimal = [](std::initializer_list<std::pair<QString, QJsonValue>> more) {
        QJsonObject object{{"add", "203.0.113.5"}, {"port", 443}, {"id", "u-1"}};
        for (const auto &[key, value] : more)
            object.insert(key, value);
        return object;
    };
    // The fields expected for the minimal object, kept without braces so that expect can append to
    // them. The method "auto" and alterId 0 are stored even when the link does not give them,
    // whereas transport and tls are left out.
    const QString base =
        uR"("name":"203.0.113.5:443","protocol":"vmess","server":"203.0.113.5","port":443,
           "uuid":"u-1","method":"auto","alterId":0)"_s;
    const auto expect = [&base](const QString &more) {
        return QString(u'{' + base + (more.isEmpty() ? QString() : u',' + more) + u'}');
    };

    // In the JSON form the name comes from ps. "#Other" is not used even though ps is missing, so
    // the name falls back to host and port.
    QTest::addRow("numeric port, defaults, fragment ignored")
        << QString(vmessOf(minimal({})) + "#Other") << expect({});
    // The search text ends with the quote after ":443", so it matches the name and leaves the
    // server field alone. The stored name has lost both the spaces and the invisible direction
    // mark.
    QTest::addRow("query after body ignored")
        << QString(vmessOf(minimal({{"ps", " Name\u200f "}})) + "?remarks=x#y")
        << QString(expect({}).replace(u"203.0.113.5:443\""_s, u"Name\""_s));
    // The low six bits of '?' are 63 and those of '>' are 62, the two values where the alphabets
    // differ. One of three neighbouring bytes always falls third in a base64 group and puts its
    // low six bits there unchanged, so the body is sure to contain '-' or '_'.
    QTest::addRow("url-safe base64 without padding")
        << vmessOf(QJsonDocument(minimal({{"ps", "?>?"}})).toJson(QJsonDocument::Compact),
                   QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        << QString(expect({}).replace(u"203.0.113.5:443\""_s, u"?>?\""_s));
    QTest::addRow("leading white space in JSON")
        << vmessOf(QByteArray(" \n\t") + QJsonDocument(minimal({})).toJson()) << expect({});
    // Two replacements are needed because the port appears twice: "443," matches the port field
    // and ":443" with a closing quote matches the generated name.
    QTest::addRow("port with spaces")
        << vmessOf(minimal({{"port", " 8443 "}}))
        << expect({}).replace(u"443,"_s, u"8443,"_s).replace(u":443\""_s, u":8443\""_s);
    // An alterId that is no number becomes 0 rather than an error. The next rows show that
    // negative values are kept and that values too large for an int stop at 2147483647.
    QTest::addRow("aid text") << vmessOf(minimal({{"aid", "x"}})) << expect({});
    QTest::addRow("aid negative") << vmessOf(minimal({{"aid", "-5"}}))
                                  << QString(expect({}).replace(u"\"alterId\":0"_s,
                                                                u"\"alterId\":-5"_s));
    QTest::addRow("aid number") << vmessOf(minimal({{"aid", 64}}))
                                << QString(
                                       expect({}).replace(u"\"alterId\":0"_s, u"\"alterId\":64"_s));
    QTest::addRow("aid clamped") << vmessOf(minimal({{"aid", "99999999999"}}))
                                 << QString(expect({}).replace(u"\"alterId\":0"_s,
                                                               u"\"alterId\":2147483647"_s));
    // The generic fields change meaning with the transport: for grpc, path is the service name and
    // type is the mode, while host is not used.
    QTest::addRow("grpc") << vmessOf(minimal({{"net", "grpc"},
                                              {"path", "svc"},
                                              {"type", "multi"},
                                              {"host", "h"},
                                              {"authority", "a.example"}}))
                          << expect(R"("transport":{"type":"grpc","serviceName":"svc",
                                       "mode":"multi","authority":"a.example"})");
    QTest::addRow("tcp without http header")
        << vmessOf(minimal({{"net", "tcp"}, {"type", "none"}, {"host", "h"}})) << expect({});
    // The name raw is stored as tcp. Host and path survive only because the header type is http;
    // in the row above, with type none, the host is dropped and no transport is stored.
    QTest::addRow("tcp http header")
        << vmessOf(minimal({{"net", "raw"}, {"type", "http"}, {"host", "h"}, {"path", "/p"}}))
        << expect(R"("transport":{"type":"tcp","headerType":"http","host":"h","path":"/p"})");
    // For kcp the path carries the seed. The quic row below has a path as well, but there it is
    // dropped.
    QTest::addRow("kcp")
        << vmessOf(minimal(
               {{"net", "mkcp"}, {"type", "wechat-video"}, {"path", "seed1"}, {"host", "h"}}))
        << expect(R"("transport":{"type":"kcp","headerType":"wechat-video",
                                      "seed":"seed1"})");
    QTest::addRow("quic") << vmessOf(minimal({{"net", "quic"}, {"type", "srtp"}, {"path", "p"}}))
                          << expect(R"("transport":{"type":"quic","headerType":"srtp"})");
    QTest::addRow("h2") << vmessOf(minimal(
                               {{"net", "h2"}, {"host", "h"}, {"path", "/p"}, {"type", "x"}}))
                        << expect(R"("transport":{"type":"http","host":"h","path":"/p"})");
    // The old name splithttp is stored as xhttp, and an extra object with nothing in it is left
    // out.
    QTest::addRow("xhttp") << vmessOf(
                                  minimal({{"net", "splithttp"}, {"path", "/x"}, {"extra", "{}"}}))
                           << expect(R"("transport":{"type":"xhttp","path":"/x"})");
    QTest::addRow("empty net is tcp")
        << vmessOf(minimal({{"net", ""}, {"type", "http"}}))
        << expect(R"("transport":{"type":"tcp","headerType":"http"})");
    QTest::addRow("tls sni wins over host")
        << vmessOf(minimal(
               {{"tls", "tls"}, {"sni", "s.example"}, {"host", "h.example"}, {"net", "ws"}}))
        << expect(R"("transport":{"type":"ws","host":"h.example"},"tls":{"sni":"s.example"})");
    // The value is matched exactly, so capitals leave TLS off and the sni is dropped with it.
    QTest::addRow("TLS in capitals is no tls")
        << vmessOf(minimal({{"tls", "TLS"}, {"sni", "s"}})) << expect({});
    // This form has no Reality support: pbk and sid are dropped, no fingerprint is filled in, and
    // what remains is tls with default settings.
    QTest::addRow("reality reads as plain tls")
        << vmessOf(minimal({{"tls", "reality"}, {"pbk", "KEY"}, {"sid", "1"}}))
        << expect(R"("tls":{})");
    // Blank and null elements are skipped, leaving h2 and x in their order. If nothing is left, as
    // in the next row, the alpn key is omitted instead of being stored as an empty list.
    QTest::addRow("alpn as an array of names")
        << vmessOf(
               minimal({{"tls", "tls"}, {"alpn", QJsonArray{"h2", " ", QJsonValue::Null, "x"}}}))
        << expect(R"("tls":{"alpn":["h2","x"]})");
    QTest::addRow("alpn as an empty array")
        << vmessOf(minimal({{"tls", "tls"}, {"alpn", QJsonArray{}}})) << expect(R"("tls":{})");
    QTest::addRow("insecure from boolean")
        << vmessOf(minimal({{"tls", "tls"}, {"allowInsecure", true}}))
        << expect(R"("tls":{"insecure":true})");
    // The "0" in the first field does not settle the question; the second field is still looked
    // at.
    QTest::addRow("insecure from skip-cert-verify number")
        << vmessOf(minimal({{"tls", "tls"}, {"allowInsecure", "0"}, {"skip-cert-verify", 1}}))
        << expect(R"("tls":{"insecure":true})");
    QTest::addRow("insecure word not truthy")
        << vmessOf(minimal({{"tls", "tls"}, {"allowInsecure", "TRUE"}})) << expect(R"("tls":{})");
    QTest::addRow("null fields read as missing") << vmessOf(minimal({{"ps", QJsonValue::Null},
                                                                     {"scy", QJsonValue::Null},
                                                                     {"net", QJsonValue::Null},
                                                                     {"tls", QJsonValue::Null}}))
                                                 << expect({});
    // Values that are not strings are turned into text, so true ends up as the method "true".
    // Method names are not checked against a list here.
    QTest::addRow("number fields read as text")
        << vmessOf(minimal({{"ps", 7}, {"scy", true}}))
        << QString(expect({})
                       .replace(u"\"203.0.113.5:443\""_s, u"\"7\""_s)
                       .replace(u"\"auto\""_s, u"\"true\""_s));
}

void TestLinkVlessVmess::vmessJson()
{
    QFETCH(QString, link);
    QFETCH(QString, expected);
    checkStored(link, expected);
}

void TestLinkVlessVmess::vmessUrl_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("expected");
    // When both are given, encryption beats scy. For VMess this parameter names the cipher and is
    // stored as method, so the VLESS encryption grammar does not apply to it.
    QTest::addRow("full")
        << QString("vmess://" + kUuid +
                   "@vm.example.com:443?encryption=aes-128-gcm&scy=none&aid=3&security=tls"
                   "&sni=s.example&type=grpc&serviceName=svc#Name")
        << QString(R"({"name":"Name","protocol":"vmess","server":"vm.example.com","port":443,
                       "uuid":")" +
                   kUuid + R"(","method":"aes-128-gcm","alterId":3,
                       "tls":{"sni":"s.example"},"transport":{"type":"grpc","serviceName":"svc"}})");
    // An empty alterId and a non-numeric aid both lead to 0 instead of an error.
    QTest::addRow("defaults") << u"vmess://u%201@h.example:80?alterId=&aid=x"_s
                              << uR"({"name":"h.example:80","protocol":"vmess","server":"h.example",
                              "port":80,"uuid":"u 1","method":"auto","alterId":0})"_s;
    // The alterId parameter beats aid, and a 0x prefix is understood, so 0x10 is stored as 16.
    QTest::addRow("scy and alterId")
        << u"vmess://u@h.example:80?scy=zero&alterId=0x10&aid=1"_s
        << uR"({"name":"h.example:80","protocol":"vmess","server":"h.example",
                              "port":80,"uuid":"u","method":"zero","alterId":16})"_s;
    // "e30" is base64 of "{}"; the '@' and ':' make the whole body undecodable.
    QTest::addRow("base64-looking user id")
        << u"vmess://e30@h.example:80"_s
        << uR"({"name":"h.example:80","protocol":"vmess","server":"h.example",
                              "port":80,"uuid":"e30","method":"auto","alterId":0})"_s;
}

void TestLinkVlessVmess::vmessUrl()
{
    QFETCH(QString, link);
    QFETCH(QString, expected);
    checkStored(link, expected);
}

// As for VLESS, rows with two faults fix the order of checks: port, then user id, then transport.
// Most rows change one field of a good object, so a wrong message points straight at that field.
void TestLinkVlessVmess::vmessErrors_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("message");
    const QString badPort = u"VMess: некорректный порт"_s;
    const QString corrupt = u"VMess: повреждённый JSON"_s;
    const QString noUuid = u"VMess без UUID"_s;
    const QString noUrl = u"VMess: не удалось разобрать ссылку"_s;
    const QJsonObject good{{"add", "h.example"}, {"port", "443"}, {"id", "u"}};
    // An undefined value takes the key out, while null is written into the object. This keeps
    // "missing" and "null" as two separate inputs that must give the same error.
    const auto with = [&good](const QString &key, const QJsonValue &value) {
        QJsonObject object = good;
        if (value.isUndefined())
            object.remove(key);
        else
            object.insert(key, value);
        return vmessOf(object);
    };
    QTest::addRow("port missing") << with("port", QJsonValue::Undefined) << badPort;
    QTest::addRow("port null") << with("port", QJsonValue::Null) << badPort;
    QTest::addRow("port zero") << with("port", 0) << badPort;
    QTest::addRow("port 65536") << with("port", "65536") << badPort;
    // The number is 443, but six digits are refused even when the extra ones are zeros.
    QTest::addRow("port six digits") << with("port", "000443") << badPort;
    QTest::addRow("port fractional") << with("port", 443.5) << badPort;
    QTest::addRow("port negative") << with("port", -443) << badPort;
    // The JSON form takes a single port only, whereas the port reader for URL links accepts such a
    // list and uses its first number.
    QTest::addRow("port list") << with("port", "443,8443") << badPort;
    QTest::addRow("port before uuid")
        << vmessOf(QJsonObject{{"add", "h"}, {"port", "x"}}) << badPort;
    QTest::addRow("id missing") << with("id", QJsonValue::Undefined) << noUuid;
    QTest::addRow("id null") << with("id", QJsonValue::Null) << noUuid;
    // The second character is an ideographic space, so trimming has to cover Unicode white space
    // and not just ASCII.
    QTest::addRow("id blank") << with("id", " \u3000") << noUuid;
    QTest::addRow("uuid before transport")
        << vmessOf(QJsonObject{{"add", "h"}, {"port", 1}, {"net", "foo"}}) << noUuid;
    QTest::addRow("unknown net keeps case")
        << with("net", "Foo") << u"неподдерживаемый транспорт «Foo»"_s;
    QTest::addRow("server missing")
        << with("add", QJsonValue::Undefined) << u"в ссылке нет адреса сервера"_s;
    QTest::addRow("server blank") << with("add", "  ") << u"в ссылке нет адреса сервера"_s;
    // These bodies decode to text that starts with '{', which commits the parser to the JSON form.
    // From there on a fault is reported as corrupt JSON and the URL form is not tried.
    QTest::addRow("broken JSON") << vmessOf(QByteArray(R"({"add":"h",)")) << corrupt;
    QTest::addRow("trailing text") << vmessOf(QByteArray(R"({"add":"h"} x)")) << corrupt;
    QTest::addRow("two objects") << vmessOf(QByteArray("{}{}")) << corrupt;
    QTest::addRow("single quotes") << vmessOf(QByteArray("{'add':'h'}")) << corrupt;
    // Here the body is not base64 of a JSON object, so the link is read as a URL. That fails too,
    // since there is no user part, and the general message is given.
    QTest::addRow("body not base64, no user") << u"vmess://h.example:443"_s << noUrl;
    QTest::addRow("empty body") << u"vmess://"_s << noUrl;
    QTest::addRow("empty body with name") << u"vmess://#name"_s << noUrl;
    QTest::addRow("decodes to non-JSON text") << u"vmess://YWJj"_s << noUrl;
    QTest::addRow("decodes to an array") << vmessOf(QByteArray("[1]")) << noUrl;
    // The byte 0xFF cannot occur in UTF-8, so the body does not count as JSON text at all, even
    // though it starts with a brace.
    QTest::addRow("not UTF-8") << vmessOf(QByteArray("{\"a\":\"\xff\"}")) << noUrl;
    // In the URL form the port error is the shared one that quotes the text, not the VMess wording
    // used for JSON.
    QTest::addRow("url form bad port") << u"vmess://u@h.example:0"_s << u"некорректный порт «0»"_s;
    QTest::addRow("url form reality without key")
        << u"vmess://u@h.example:1?security=reality"_s << u"Reality без публичного ключа (pbk)"_s;
}

void TestLinkVlessVmess::vmessErrors()
{
    QFETCH(QString, link);
    QFETCH(QString, message);
    QCOMPARE(formatErrorOf([&] { parseLink(link, ManualGroup); }), message);
}

void TestLinkVlessVmess::vmessDeepJson()
{
    const QString tooDeep = u"VMess: слишком глубокая вложенность JSON"_s;
    // Adds depth - 1 nested arrays under one key, so objectWithDepth(64) is one object plus 63
    // arrays. Level 64 is accepted and level 65 refused, which pins the limit from both sides.
    const auto objectWithDepth = [](int depth) -> QByteArray {
        // The object itself is the first level.
        return QByteArray(R"({"add":"h","port":1,"id":"u","x":)") + QByteArray(depth - 1, '[') +
               QByteArray(depth - 1, ']') + '}';
    };
    QCOMPARE(formatErrorOf([&] { parseLink(vmessOf(objectWithDepth(64)), ManualGroup); }),
             QString());
    QCOMPARE(formatErrorOf([&] { parseLink(vmessOf(objectWithDepth(65)), ManualGroup); }), tooDeep);
    // Unclosed nesting far beyond any limit is refused before it is parsed.
    QCOMPARE(formatErrorOf([&] {
                 // The text is also unfinished JSON, so getting the depth message rather than the
                 // corrupt one shows that depth is checked first.
                 parseLink(vmessOf(QByteArray("{") + QByteArray(500000, '[')), ManualGroup);
             }),
             tooDeep);
}

// Missing, null, empty and blank values must all give no value, not an empty string; the optional
// type in the second column keeps those two results apart.
void TestLinkVlessVmess::fieldText_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<std::optional<QString>>("text");
    QTest::addRow("missing") << QJsonValue(QJsonValue::Undefined) << std::optional<QString>();
    QTest::addRow("null") << QJsonValue(QJsonValue::Null) << std::optional<QString>();
    QTest::addRow("empty") << QJsonValue("") << std::optional<QString>();
    QTest::addRow("white space") << QJsonValue(" \u00a0\t") << std::optional<QString>();
    QTest::addRow("trimmed") << QJsonValue(" a b ") << std::optional<QString>("a b");
    QTest::addRow("integer") << QJsonValue(443) << std::optional<QString>("443");
    QTest::addRow("fraction") << QJsonValue(1.5) << std::optional<QString>("1.5");
    QTest::addRow("false") << QJsonValue(false) << std::optional<QString>("false");
    // The text form of an array has no quotes around strings and a space after each comma, so it
    // is not the JSON spelling.
    QTest::addRow("array") << QJsonValue(QJsonArray{"h2", 1}) << std::optional<QString>("[h2, 1]");
    QTest::addRow("empty object") << QJsonValue(QJsonObject()) << std::optional<QString>("{}");
}

void TestLinkVlessVmess::fieldText()
{
    QFETCH(QJsonValue, value);
    QFETCH(std::optional<QString>, text);
    // The unrelated key keeps the object from being empty, so the missing case tests a failed
    // lookup. An undefined value is not inserted at all.
    QJsonObject object{{"other", "x"}};
    if (!value.isUndefined())
        object.insert(u"key"_s, value);
    QCOMPARE(jsonFieldText(object, QLatin1String("key")), text);
}

void TestLinkVlessVmess::malformedInputsNeverEscape()
{
    // Every prefix and a few thousand byte-level mutations of well-formed links end either in a
    // profile, in "not a link", or in a FormatError; nothing else escapes.
    const QStringList seeds = {
        QString("vless://" + kUuid +
                "@[2001:db8::1]:443?security=reality&pbk=K&sid=1&type=xhttp&extra=%7B%22a%22%3A"
                "%5B1%5D%7D&encryption=mlkem768x25519plus.native.0rtt.100-35-35." +
                kKey43 + "#n"),
        vmessOf(QJsonObject{{"add", "h"},
                            {"port", 443},
                            {"id", "u"},
                            {"net", "grpc"},
                            {"tls", "tls"},
                            {"alpn", "h2"},
                            {"aid", "-1"}}),
        u"vmess://u@h:1?type=kcp&security=tls&alterId=2"_s,
    };
    // The fixed seed makes every run try the same inputs, so a failure can be repeated. Adding a
    // draw or changing the alphabet shifts all the mutations after it.
    QRandomGenerator random(20240611);
    // Mostly characters that separate or escape parts of a link, since those move the cuts. The
    // last three are a no-break space, a direction mark and a byte order mark, which test the
    // trimming.
    const QString alphabet = u"@:/?#&=[]{}%.-_,+ \"aZ09\u00a0\u200f\ufeff"_s;
    int profiles = 0;
    for (const QString &seed : seeds) {
        QStringList inputs;
        // Runs from the empty string up to the complete seed, both included.
        for (qsizetype n = 0; n <= seed.size(); ++n)
            inputs.append(seed.first(n));
        for (int i = 0; i < 1500; ++i) {
            QString mutated = seed;
            // One to four edits, as the upper bound of bounded() is exclusive.
            const int edits = 1 + int(random.bounded(4));
            // Removals can use up the string, and there is no valid position to draw from an empty
            // one, so the loop stops there.
            for (int e = 0; e < edits && !mutated.isEmpty(); ++e) {
                const qsizetype at = random.bounded(int(mutated.size()));
                const QChar c = alphabet[random.bounded(int(alphabet.size()))];
                switch (random.bounded(3)) {
                case 0:
                    mutated[at] = c;
                    break;
                case 1:
                    mutated.insert(at, c);
                    break;
                default:
                    mutated.remove(at, 1);
                    break;
                }
            }
            inputs.append(mutated);
        }
        for (const QString &input : std::as_const(inputs)) {
            // Only FormatError is caught. Any other exception leaves the slot and fails the test,
            // which is the point of it.
            try {
                const std::optional<Profile> profile = parseLink(input, ManualGroup);
                // An empty result means "not a link" and is accepted silently. When there is a
                // profile it must be usable: a server, a port in range, a name, which falls back
                // to host and port if the link has none, and an id of 16 characters.
                if (profile) {
                    ++profiles;
                    QVERIFY(!profile->server.isEmpty());
                    QVERIFY(profile->port >= 1 && profile->port <= 65535);
                    QVERIFY(!profile->name.isEmpty());
                    QCOMPARE(profile->id.size(), 16);
                }
            } catch (const FormatError &e) {
                QVERIFY2(!e.message.isEmpty(), qPrintable(input));
            }
        }
    }
    // Without this the test would still pass if the parser refused every input, and the checks on
    // profiles would never run.
    QVERIFY(profiles > 0);
}

// Runs without a GUI application object, so no display is needed. The class with Q_OBJECT is
// defined in this source file, so the generated moc code has to be included after it.
QTEST_GUILESS_MAIN(TestLinkVlessVmess)
#include "tst_link_vless_vmess.moc"
