/*
 * Checks how a user-written Xray configuration is cut down to the parts the application accepts,
 * and how its outbounds are tied to a network interface. trimCustomXrayConfig and
 * bindOutboundsToInterface both edit the object they are given, so the tests pass in a mutable
 * copy and compare that same object afterwards. Rules and outbounds are tested by wrapping one row
 * in a small configuration and reading element 0 back. wholeConfiguration then runs all the
 * cleaning steps together on one input.
 */
#include "config/xraycustom.h"

#include "jsontestutil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace zorta;
using namespace Qt::StringLiterals;
using namespace zorta::testjson;

namespace {

// Stands for the tags of the inbounds the application creates; rules that named the user's own
// inbounds are expected to name these instead.
const QStringList kGenerated{u"mixed-in"_s};

} // namespace

class TestXrayCustom : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void allowedKeys();
    void unsafeReference_data();
    void unsafeReference();
    void safeReferences_data();
    void safeReferences();
    void topLevelSections_data();
    void topLevelSections();
    void wholeConfiguration();
    void retarget_data();
    void retarget();
    void outboundCleaning_data();
    void outboundCleaning();
    void bind_data();
    void bind();
};

void TestXrayCustom::allowedKeys()
{
    // Compared as a list, so the order counts as well. Sections outside it, such as "log",
    // "inbounds" and "stats", are removed, as topLevelSections shows.
    QCOMPARE(allowedXrayTopLevelKeys(),
             QStringList({u"dns"_s, u"routing"_s, u"outbounds"_s, u"observatory"_s,
                          u"burstObservatory"_s, u"policy"_s, u"fakedns"_s}));
}

// A reference is reported when it starts with an ext-type prefix and its file part contains a
// slash, a backslash or two dots in a row. A bare file name such as "custom.dat" passes.
void TestXrayCustom::unsafeReference_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("unsafe");

    QTest::addRow("climbing path") << u"ext:../../etc/passwd:tag"_s << true;
    QTest::addRow("absolute path, upper-case prefix") << u"EXT-IP:/etc/geoip.dat:cn"_s << true;
    QTest::addRow("backslash") << u"ext-site:a\\b.dat:x"_s << true;
    // Two dots are refused even inside a name without any separator, so the check looks for the
    // characters and does not resolve the path.
    QTest::addRow("two dots without slash") << u"ext-domain:a..dat:x"_s << true;
    // Leading exclamation marks and blanks, in any mixture, are skipped before the prefix is
    // compared; otherwise a negated reference would escape the check.
    QTest::addRow("negated with blanks") << u"  ! !\t ext:dir/f.dat:x"_s << true;
    QTest::addRow("after other white space") << u"\u3000\uFEFFext:/x:y"_s << true;
    QTest::addRow("bare file name and tag") << u"ext:custom.dat:ads"_s << false;
    QTest::addRow("bare file name, mixed-case prefix") << u"Ext-Site:custom.dat:ads"_s << false;
    QTest::addRow("negated bare file") << u"!ext-ip:my.dat:ru"_s << false;
    // The path looks suspicious, but geosite is not one of the checked prefixes. The two rows
    // below likewise have no ext prefix at their very start.
    QTest::addRow("geosite with a path") << u"geosite:../x"_s << false;
    QTest::addRow("prefix not at the start") << u"domain:ext:/x"_s << false;
    QTest::addRow("blank inside the prefix") << u"ext :/x"_s << false;
    QTest::addRow("plain address") << u"1.1.1.1"_s << false;
    QTest::addRow("dns url with slashes") << u"https://dns.example/dns-query"_s << false;
}

void TestXrayCustom::unsafeReference()
{
    QFETCH(QString, text);
    QFETCH(bool, unsafe);
    QCOMPARE(isUnsafeAssetReference(text), unsafe);
}

// hasSafeAssetReferences both judges and edits: it removes refused elements from arrays and
// returns false when the whole object has to go. Rows that expect false leave the output empty
// because it is not compared.
void TestXrayCustom::safeReferences_data()
{
    QTest::addColumn<QJsonObject>("input");
    QTest::addColumn<bool>("safe");
    QTest::addColumn<QJsonObject>("output");

    // A refused value that is a plain string, not an array element, condemns the object at once.
    // The "\\" in the JSON text stands for a single backslash.
    QTest::addRow("unsafe string")
        << obj(R"({"outboundTag":"! ext:x\\y"})") << false << QJsonObject();
    QTest::addRow("unsafe element dropped")
        << obj(R"({"domain":["geosite:ru","ext:../../x.dat:t"],"outboundTag":"direct"})") << true
        << obj(R"({"domain":["geosite:ru"],"outboundTag":"direct"})");
    // An array that loses all its elements makes the result false. Keeping the rule without its
    // domain condition would let it match far more traffic than the user wrote.
    QTest::addRow("only unsafe elements")
        << obj(R"({"domain":["ext:../../x.dat:t"],"ip":["ext-ip:/a:b"]})") << false
        << QJsonObject();
    QTest::addRow("non-strings stay in order") << obj(R"({"port":[443,"ext:/a:b",{"x":1},null]})")
                                               << true << obj(R"({"port":[443,{"x":1},null]})");
    // Only direct string members and strings directly inside arrays are looked at; deeper levels
    // pass unchanged. An array that was empty from the start is not a reason to reject, unlike one
    // emptied by the check.
    QTest::addRow("nested objects are not examined")
        << obj(R"({"attrs":{"a":"ext:/etc/x:y"},"list":[["ext:/etc/x:y"]],"e":[]})") << true
        << obj(R"({"attrs":{"a":"ext:/etc/x:y"},"list":[["ext:/etc/x:y"]],"e":[]})");
}

void TestXrayCustom::safeReferences()
{
    QFETCH(QJsonObject, input);
    QFETCH(bool, safe);
    QFETCH(QJsonObject, output);
    QCOMPARE(hasSafeAssetReferences(input), safe);
    if (safe)
        COMPARE_JSON(input, output);
}

// Xray reads keys without regard to case, so sections are recognised in any spelling and written
// back under the exact one.
void TestXrayCustom::topLevelSections_data()
{
    QTest::addColumn<QJsonObject>("input");
    QTest::addColumn<QJsonObject>("output");

    QTest::addRow("lone other spelling moves")
        << obj(R"({"Routing":{"domainStrategy":"AsIs"},"POLICY":{"levels":{}},
                      "burstobservatory":{"subjectSelector":["p"]},"Observatory":{}})")
        << obj(R"({"routing":{"domainStrategy":"AsIs"},"policy":{"levels":{}},
                      "burstObservatory":{"subjectSelector":["p"]},"observatory":{}})");
    QTest::addRow("exact spelling wins over twin")
        << obj(R"({"routing":{"domainStrategy":"AsIs"},"ROUTING":{"domainStrategy":"IPOnDemand"}})")
        << obj(R"({"routing":{"domainStrategy":"AsIs"}})");
    // With two variants and no exact spelling there is no telling which one should count, so
    // neither is kept. The exact spelling in the row above settles the matter there.
    QTest::addRow("two twins without exact spelling both go")
        << obj(R"({"DNS":{"servers":["1.1.1.1"]},"Dns":{"servers":["8.8.8.8"]},"fakedns":[]})")
        << obj(R"({"fakedns":[]})");
    // U+017F folds to "s" and U+212A to "k", as they do in Go's JSON decoder, so both keys are
    // real section names to Xray. The JSON parser decodes the escapes.
    QTest::addRow("long s and kelvin sign fold")
        << obj("{\"outbound\\u017F\":[],\"fa\\u212Aedns\":{\"ipPool\":\"198.18.0.0/15\"}}")
        << obj(R"({"outbounds":[],"fakedns":{"ipPool":"198.18.0.0/15"}})");
    // An allowed section passes with its content: the statistics flag inside "policy" is left
    // alone at this stage.
    QTest::addRow("other sections removed")
        << obj(R"({"log":{"access":"/tmp/a.log"},"inbounds":[],"stats":{},"api":{"tag":"api"},
                      "metrics":{"tag":"m"},"reverse":{"bridges":[]},"transport":{},
                      "remarks":"x","policy":{"system":{"statsInboundUplink":true}}})")
        << obj(R"({"policy":{"system":{"statsInboundUplink":true}}})");
    // Values are not checked for their type. A number under "routing" stays for Xray to judge, and
    // trimming must cope with it without failing.
    QTest::addRow("sections of other types pass")
        << obj(R"({"routing":5,"dns":"x","outbounds":{}})")
        << obj(R"({"routing":5,"dns":"x","outbounds":{}})");
    QTest::addRow("empty configuration") << QJsonObject() << QJsonObject();
}

void TestXrayCustom::topLevelSections()
{
    QFETCH(QJsonObject, input);
    QFETCH(QJsonObject, output);
    trimCustomXrayConfig(input, kGenerated);
    COMPARE_JSON(input, output);
}

void TestXrayCustom::wholeConfiguration()
{
    // In the outbounds, "reverse" has to vanish from the settings, the server entry and the user
    // entry in any spelling, and keys naming files on disk go as well. The certificate entry
    // itself stays with its "usage", and the string among the outbounds is left in place.
    QJsonObject config = obj(R"({
      "log": {"loglevel": "debug", "access": "/var/log/x.log"},
      "inbounds": [{"tag": "socks-in", "protocol": "socks", "port": 1080},
                   {"TAG": "http-in", "protocol": "http", "port": 8080}],
      "outbounds": [
        {"tag": "proxy", "protocol": "vless",
         "settings": {"vnext": [{"address": "a.example", "port": 443, "Reverse": {"tag": "r"},
                                 "users": [{"id": "u", "reverse": {"tag": "r"}, "flow": ""}]}]},
         "streamSettings": {"security": "tls",
                            "tlsSettings": {"serverName": "a.example",
                                            "certificates": [{"certificateFile": "/etc/ssl/k.pem",
                                                              "usage": "verify"}],
                                            "masterKeyLog": "/tmp/keys"}}},
        {"tag": "bridge", "protocol": "freedom", "Settings": {"REVERSE": {}, "domainStrategy": "UseIP"}},
        "not an object"
      ],
      "Routing": {
        "script": "rm -rf /",
        "rules": [
          {"inboundTag": "socks-in", "outboundTag": "proxy"},
          {"inboundTag": ["http-in", "api-in"], "outboundTag": "proxy"},
          {"inboundTag": ["api-in"], "outboundTag": "direct"},
          {"domain": ["geosite:ru", "ext:../../etc/shadow:x"], "outboundTag": "direct", "webhook": {"url": "http://x"}},
          {"domain": ["ext:/etc/passwd:x"], "outboundTag": "block"},
          {"outboundTag": "!ext:a\\b", "network": "tcp"},
          {"domain": ["ext:custom.dat:ads"], "outboundTag": "block"},
          42
        ]
      },
      "dns": {
        "Script": "x",
        "Servers": ["1.1.1.1", {"address": "8.8.8.8", "domains": ["ext-site:/etc/passwd:x"]},
                    {"address": "9.9.9.9", "domains": ["geosite:google", "ext:../x:y"]}],
        "hosts": {"ext:/etc/hosts:x": "1.2.3.4", "ext:hosts.dat:x": "5.6.7.8", "a.example": "ext:/x"}
      },
      "observatory": {"subjectSelector": ["proxy"], "probeURL": "https://www.example.com/generate_204"}
    })");

    // The user's inbound tags, "socks-in" and "http-in", have to be known to rewrite the rules,
    // yet the "inbounds" section itself is removed. Two generated tags are passed to show that all
    // of them are inserted, in order.
    trimCustomXrayConfig(config, {u"mixed-in"_s, u"extra-in"_s});

    const QJsonObject expected = obj(R"({
      "outbounds": [
        {"tag": "proxy", "protocol": "vless",
         "settings": {"vnext": [{"address": "a.example", "port": 443,
                                 "users": [{"id": "u", "flow": ""}]}]},
         "streamSettings": {"security": "tls",
                            "tlsSettings": {"serverName": "a.example",
                                            "certificates": [{"usage": "verify"}]}}},
        {"tag": "bridge", "protocol": "freedom", "settings": {"domainStrategy": "UseIP"}},
        "not an object"
      ],
      "routing": {
        "rules": [
          {"inboundTag": ["mixed-in", "extra-in"], "outboundTag": "proxy"},
          {"inboundTag": ["api-in", "mixed-in", "extra-in"], "outboundTag": "proxy"},
          {"inboundTag": ["api-in"], "outboundTag": "direct"},
          {"domain": ["geosite:ru"], "outboundTag": "direct"},
          {"domain": ["ext:custom.dat:ads"], "outboundTag": "block"},
          42
        ]
      },
      "dns": {
        "servers": ["1.1.1.1", {"address": "9.9.9.9", "domains": ["geosite:google"]}],
        "hosts": {"ext:hosts.dat:x": "5.6.7.8", "a.example": "ext:/x"}
      },
      "observatory": {"subjectSelector": ["proxy"], "probeURL": "https://www.example.com/generate_204"}
    })");
    COMPARE_JSON(config, expected);
}

void TestXrayCustom::retarget_data()
{
    QTest::addColumn<QJsonObject>("input");
    QTest::addColumn<QJsonObject>("output");

    // Every row declares the custom inbounds "own-a" and "own-b".
    QTest::addRow("string naming an own inbound")
        << obj(R"({"inboundTag":"own-a"})") << obj(R"({"inboundTag":["mixed-in"]})");
    QTest::addRow("string naming another tag stays a string")
        << obj(R"({"inboundTag":"elsewhere"})") << obj(R"({"inboundTag":"elsewhere"})");
    // Foreign entries keep their order, the number included, and the generated tag goes to the
    // end: own-a, keep, 7, own-b becomes keep, 7, mixed-in.
    QTest::addRow("array keeps foreign tags first")
        << obj(R"({"inboundTag":["own-a","keep",7,"own-b"]})")
        << obj(R"({"inboundTag":["keep",7,"mixed-in"]})");
    // The generated tag is already present, so removing "own-b" adds no second copy of it.
    QTest::addRow("generated tag not repeated")
        << obj(R"({"inboundTag":["mixed-in","own-b"]})") << obj(R"({"inboundTag":["mixed-in"]})");
    // Unlike section names, the spellings of this key are not merged. Each one is rewritten where
    // it stands and keeps its own form.
    QTest::addRow("each spelling handled by itself")
        << obj(R"({"InboundTag":"own-a","inboundtag":["other"]})")
        << obj(R"({"InboundTag":["mixed-in"],"inboundtag":["other"]})");
    QTest::addRow("other value types untouched")
        << obj(R"({"inboundTag":{"own-a":1}})") << obj(R"({"inboundTag":{"own-a":1}})");
    // Case is ignored for keys but not for tag values, so "OWN-A" does not name the inbound
    // "own-a".
    QTest::addRow("tags compared exactly")
        << obj(R"({"inboundTag":["OWN-A"]})") << obj(R"({"inboundTag":["OWN-A"]})");
}

void TestXrayCustom::retarget()
{
    QFETCH(QJsonObject, input);
    QFETCH(QJsonObject, output);
    // "own-b" is declared under "Tag" to show that the key is found in any spelling. The inbound
    // with the number 5 as its tag adds no name, which is why the 7 in a rule is never mistaken
    // for one.
    QJsonObject config = obj(R"({"inbounds":[{"tag":"own-a"},{"Tag":"own-b"},{"tag":5}]})");
    config.insert(u"routing"_s, QJsonObject{{u"rules"_s, QJsonArray{input}}});
    trimCustomXrayConfig(config, kGenerated);
    const QJsonObject rule =
        config.value(u"routing"_s).toObject().value(u"rules"_s).toArray().at(0).toObject();
    COMPARE_JSON(rule, output);
}

void TestXrayCustom::outboundCleaning_data()
{
    QTest::addColumn<QJsonObject>("input");
    QTest::addColumn<QJsonObject>("output");

    QTest::addRow("settings twin moved, reverse gone")
        << obj(R"({"SETTINGS":{"reverse":{},"Reverse":{},"servers":[]}})")
        << obj(R"({"settings":{"servers":[]}})");
    // The exact spelling wins and the other object is discarded whole; "b" is not merged in.
    QTest::addRow("settings twins with exact spelling")
        << obj(R"({"settings":{"a":1},"Settings":{"b":2}})") << obj(R"({"settings":{"a":1}})");
    // Cleaning goes down through the settings, each server entry and each user, and "reverse" is
    // removed on every one of these levels. The entries "x" and 3 are not objects and are passed
    // over.
    QTest::addRow("vnext and users twins moved")
        << obj(R"({"settings":{"VNext":[{"Users":[{"id":"u","REVERSE":1},"x"],"reverse":1},3]}})")
        << obj(R"({"settings":{"vnext":[{"users":[{"id":"u"},"x"]},3]}})");
    // File keys are removed however deep they are nested, here under downloadSettings as well. The
    // inline "certificate" text remains, because it names no file.
    QTest::addRow("file keys at any depth")
        << obj(R"({"streamSettings":{"tlsSettings":{"certificates":[{"CertificateFile":"/a",
                      "keyfile":"/b","certificate":["x"]}]},"xhttpSettings":{"extra":
                      {"downloadSettings":{"tlsSettings":{"masterKeyLog":"/k"}}}}}})")
        << obj(R"({"streamSettings":{"tlsSettings":{"certificates":[{"certificate":["x"]}]},
                      "xhttpSettings":{"extra":{"downloadSettings":{"tlsSettings":{}}}}}})");
    // A string under "settings" offers nothing to clean. The "Reverse" beside it stays, since the
    // key is removed only inside the settings.
    QTest::addRow("settings of another type")
        << obj(R"({"settings":"x","Reverse":{}})") << obj(R"({"settings":"x","Reverse":{}})");
}

void TestXrayCustom::outboundCleaning()
{
    QFETCH(QJsonObject, input);
    QFETCH(QJsonObject, output);
    QJsonObject config{{u"outbounds"_s, QJsonArray{input}}};
    trimCustomXrayConfig(config, kGenerated);
    const QJsonObject outbound = config.value(u"outbounds"_s).toArray().at(0).toObject();
    COMPARE_JSON(outbound, output);
}

void TestXrayCustom::bind_data()
{
    QTest::addColumn<QJsonObject>("input");
    QTest::addColumn<QJsonObject>("output");

    // Outbounds of type dns, blackhole and loopback are skipped, whatever the case of the key or
    // the value. The freedom outbound keeps its mark while "old0" is overwritten, and the numeric
    // protocol matches no skipped type and is therefore bound.
    QTest::addRow("proxy and service outbounds") << obj(R"({"outbounds":[
             {"protocol":"vless","tag":"proxy"},
             {"Protocol":"DNS","tag":"dns-out"},
             {"protocol":"blackhole"},
             {"protocol":"Loopback"},
             {"protocol":"freedom","streamSettings":{"sockopt":{"mark":255,"interface":"old0"},
                                                     "network":"raw"}},
             "text",
             {"protocol":5}]})") << obj(R"({"outbounds":[
             {"protocol":"vless","tag":"proxy","streamSettings":{"sockopt":{"interface":"eth0"}}},
             {"Protocol":"DNS","tag":"dns-out"},
             {"protocol":"blackhole"},
             {"protocol":"Loopback"},
             {"protocol":"freedom","streamSettings":{"sockopt":{"mark":255,"interface":"eth0"},
                                                     "network":"raw"}},
             "text",
             {"protocol":5,"streamSettings":{"sockopt":{"interface":"eth0"}}}]})");
    QTest::addRow("other spellings merged")
        << obj(R"({"outbounds":[{"protocol":"trojan","StreamSettings":{"SockOpt":
                      {"Interface":"old0","tcpFastOpen":true}}}]})")
        << obj(R"({"outbounds":[{"protocol":"trojan","streamSettings":{"sockopt":
                      {"interface":"eth0","tcpFastOpen":true}}}]})");
    // It takes only one spelling of the key to name a skipped type, so "PROTOCOL":"dns" wins over
    // "protocol":"freedom" and the outbound is not bound.
    QTest::addRow("one protocol spelling marks a service outbound")
        << obj(R"({"outbounds":[{"protocol":"freedom","PROTOCOL":"dns"}]})")
        << obj(R"({"outbounds":[{"protocol":"freedom","PROTOCOL":"dns"}]})");
    // A sockopt array or a streamSettings string cannot hold the interface, so it is replaced by a
    // new object instead of leaving the outbound unbound.
    QTest::addRow("levels of another type replaced")
        << obj(R"({"outbounds":[{"protocol":"socks","streamSettings":{"sockopt":[1]}},
                                   {"protocol":"http","streamSettings":"x"}]})")
        << obj(
               R"({"outbounds":[{"protocol":"socks","streamSettings":{"sockopt":{"interface":"eth0"}}},
                                   {"protocol":"http","streamSettings":{"sockopt":{"interface":"eth0"}}}]})");
    // Only the exact key "outbounds" is looked up here. Other spellings must already have been
    // moved by trimCustomXrayConfig, which therefore has to run before the binding.
    QTest::addRow("no outbounds array")
        << obj(R"({"Outbounds":[{"protocol":"vless"}],"routing":{}})")
        << obj(R"({"Outbounds":[{"protocol":"vless"}],"routing":{}})");
}

void TestXrayCustom::bind()
{
    QFETCH(QJsonObject, input);
    QFETCH(QJsonObject, output);
    bindOutboundsToInterface(input, u"eth0"_s);
    COMPARE_JSON(input, output);
}

QTEST_GUILESS_MAIN(TestXrayCustom)
#include "tst_xraycustom.moc"
