#include "config/xraycustom.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace zorta;
using namespace Qt::StringLiterals;

namespace {

QJsonObject object(const char *text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qFatal("bad JSON in test: %s", text);
    return document.object();
}

QByteArray compact(const QJsonObject &value)
{
    return QJsonDocument(value).toJson(QJsonDocument::Compact);
}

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
    QCOMPARE(allowedXrayTopLevelKeys(),
             QStringList({u"dns"_s, u"routing"_s, u"outbounds"_s, u"observatory"_s,
                          u"burstObservatory"_s, u"policy"_s, u"fakedns"_s}));
}

void TestXrayCustom::unsafeReference_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("unsafe");

    QTest::addRow("climbing path") << u"ext:../../etc/passwd:tag"_s << true;
    QTest::addRow("absolute path, upper-case prefix") << u"EXT-IP:/etc/geoip.dat:cn"_s << true;
    QTest::addRow("backslash") << u"ext-site:a\\b.dat:x"_s << true;
    QTest::addRow("two dots without slash") << u"ext-domain:a..dat:x"_s << true;
    QTest::addRow("negated with blanks") << u"  ! !\t ext:dir/f.dat:x"_s << true;
    QTest::addRow("after other white space") << u"\u3000\uFEFFext:/x:y"_s << true;
    QTest::addRow("bare file name and tag") << u"ext:custom.dat:ads"_s << false;
    QTest::addRow("bare file name, mixed-case prefix") << u"Ext-Site:custom.dat:ads"_s << false;
    QTest::addRow("negated bare file") << u"!ext-ip:my.dat:ru"_s << false;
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

void TestXrayCustom::safeReferences_data()
{
    QTest::addColumn<QJsonObject>("input");
    QTest::addColumn<bool>("safe");
    QTest::addColumn<QJsonObject>("output");

    QTest::addRow("unsafe string")
        << object(R"({"outboundTag":"! ext:x\\y"})") << false << QJsonObject();
    QTest::addRow("unsafe element dropped")
        << object(R"({"domain":["geosite:ru","ext:../../x.dat:t"],"outboundTag":"direct"})") << true
        << object(R"({"domain":["geosite:ru"],"outboundTag":"direct"})");
    QTest::addRow("only unsafe elements")
        << object(R"({"domain":["ext:../../x.dat:t"],"ip":["ext-ip:/a:b"]})") << false
        << QJsonObject();
    QTest::addRow("non-strings stay in order")
        << object(R"({"port":[443,"ext:/a:b",{"x":1},null]})") << true
        << object(R"({"port":[443,{"x":1},null]})");
    QTest::addRow("nested objects are not examined")
        << object(R"({"attrs":{"a":"ext:/etc/x:y"},"list":[["ext:/etc/x:y"]],"e":[]})") << true
        << object(R"({"attrs":{"a":"ext:/etc/x:y"},"list":[["ext:/etc/x:y"]],"e":[]})");
}

void TestXrayCustom::safeReferences()
{
    QFETCH(QJsonObject, input);
    QFETCH(bool, safe);
    QFETCH(QJsonObject, output);
    QCOMPARE(hasSafeAssetReferences(input), safe);
    if (safe)
        QVERIFY2(input == output, compact(input).constData());
}

void TestXrayCustom::topLevelSections_data()
{
    QTest::addColumn<QJsonObject>("input");
    QTest::addColumn<QJsonObject>("output");

    QTest::addRow("lone other spelling moves")
        << object(R"({"Routing":{"domainStrategy":"AsIs"},"POLICY":{"levels":{}},
                      "burstobservatory":{"subjectSelector":["p"]},"Observatory":{}})")
        << object(R"({"routing":{"domainStrategy":"AsIs"},"policy":{"levels":{}},
                      "burstObservatory":{"subjectSelector":["p"]},"observatory":{}})");
    QTest::addRow("exact spelling wins over twin")
        << object(
               R"({"routing":{"domainStrategy":"AsIs"},"ROUTING":{"domainStrategy":"IPOnDemand"}})")
        << object(R"({"routing":{"domainStrategy":"AsIs"}})");
    QTest::addRow("two twins without exact spelling both go")
        << object(R"({"DNS":{"servers":["1.1.1.1"]},"Dns":{"servers":["8.8.8.8"]},"fakedns":[]})")
        << object(R"({"fakedns":[]})");
    QTest::addRow("long s and kelvin sign fold")
        << object("{\"outbound\\u017F\":[],\"fa\\u212Aedns\":{\"ipPool\":\"198.18.0.0/15\"}}")
        << object(R"({"outbounds":[],"fakedns":{"ipPool":"198.18.0.0/15"}})");
    QTest::addRow("other sections removed")
        << object(R"({"log":{"access":"/tmp/a.log"},"inbounds":[],"stats":{},"api":{"tag":"api"},
                      "metrics":{"tag":"m"},"reverse":{"bridges":[]},"transport":{},
                      "remarks":"x","policy":{"system":{"statsInboundUplink":true}}})")
        << object(R"({"policy":{"system":{"statsInboundUplink":true}}})");
    QTest::addRow("sections of other types pass")
        << object(R"({"routing":5,"dns":"x","outbounds":{}})")
        << object(R"({"routing":5,"dns":"x","outbounds":{}})");
    QTest::addRow("empty configuration") << QJsonObject() << QJsonObject();
}

void TestXrayCustom::topLevelSections()
{
    QFETCH(QJsonObject, input);
    QFETCH(QJsonObject, output);
    trimCustomXrayConfig(input, kGenerated);
    QVERIFY2(input == output, compact(input).constData());
}

void TestXrayCustom::wholeConfiguration()
{
    QJsonObject config = object(R"({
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

    trimCustomXrayConfig(config, {u"mixed-in"_s, u"extra-in"_s});

    const QJsonObject expected = object(R"({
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
    QVERIFY2(config == expected, compact(config).constData());
}

void TestXrayCustom::retarget_data()
{
    QTest::addColumn<QJsonObject>("input");
    QTest::addColumn<QJsonObject>("output");

    // Every row declares the custom inbounds "own-a" and "own-b".
    QTest::addRow("string naming an own inbound")
        << object(R"({"inboundTag":"own-a"})") << object(R"({"inboundTag":["mixed-in"]})");
    QTest::addRow("string naming another tag stays a string")
        << object(R"({"inboundTag":"elsewhere"})") << object(R"({"inboundTag":"elsewhere"})");
    QTest::addRow("array keeps foreign tags first")
        << object(R"({"inboundTag":["own-a","keep",7,"own-b"]})")
        << object(R"({"inboundTag":["keep",7,"mixed-in"]})");
    QTest::addRow("generated tag not repeated") << object(R"({"inboundTag":["mixed-in","own-b"]})")
                                                << object(R"({"inboundTag":["mixed-in"]})");
    QTest::addRow("each spelling handled by itself")
        << object(R"({"InboundTag":"own-a","inboundtag":["other"]})")
        << object(R"({"InboundTag":["mixed-in"],"inboundtag":["other"]})");
    QTest::addRow("other value types untouched")
        << object(R"({"inboundTag":{"own-a":1}})") << object(R"({"inboundTag":{"own-a":1}})");
    QTest::addRow("tags compared exactly")
        << object(R"({"inboundTag":["OWN-A"]})") << object(R"({"inboundTag":["OWN-A"]})");
}

void TestXrayCustom::retarget()
{
    QFETCH(QJsonObject, input);
    QFETCH(QJsonObject, output);
    QJsonObject config = object(R"({"inbounds":[{"tag":"own-a"},{"Tag":"own-b"},{"tag":5}]})");
    config.insert(u"routing"_s, QJsonObject{{u"rules"_s, QJsonArray{input}}});
    trimCustomXrayConfig(config, kGenerated);
    const QJsonObject rule =
        config.value(u"routing"_s).toObject().value(u"rules"_s).toArray().at(0).toObject();
    QVERIFY2(rule == output, compact(rule).constData());
}

void TestXrayCustom::outboundCleaning_data()
{
    QTest::addColumn<QJsonObject>("input");
    QTest::addColumn<QJsonObject>("output");

    QTest::addRow("settings twin moved, reverse gone")
        << object(R"({"SETTINGS":{"reverse":{},"Reverse":{},"servers":[]}})")
        << object(R"({"settings":{"servers":[]}})");
    QTest::addRow("settings twins with exact spelling")
        << object(R"({"settings":{"a":1},"Settings":{"b":2}})")
        << object(R"({"settings":{"a":1}})");
    QTest::addRow("vnext and users twins moved")
        << object(
               R"({"settings":{"VNext":[{"Users":[{"id":"u","REVERSE":1},"x"],"reverse":1},3]}})")
        << object(R"({"settings":{"vnext":[{"users":[{"id":"u"},"x"]},3]}})");
    QTest::addRow("file keys at any depth")
        << object(R"({"streamSettings":{"tlsSettings":{"certificates":[{"CertificateFile":"/a",
                      "keyfile":"/b","certificate":["x"]}]},"xhttpSettings":{"extra":
                      {"downloadSettings":{"tlsSettings":{"masterKeyLog":"/k"}}}}}})")
        << object(R"({"streamSettings":{"tlsSettings":{"certificates":[{"certificate":["x"]}]},
                      "xhttpSettings":{"extra":{"downloadSettings":{"tlsSettings":{}}}}}})");
    QTest::addRow("settings of another type")
        << object(R"({"settings":"x","Reverse":{}})") << object(R"({"settings":"x","Reverse":{}})");
}

void TestXrayCustom::outboundCleaning()
{
    QFETCH(QJsonObject, input);
    QFETCH(QJsonObject, output);
    QJsonObject config{{u"outbounds"_s, QJsonArray{input}}};
    trimCustomXrayConfig(config, kGenerated);
    const QJsonObject outbound = config.value(u"outbounds"_s).toArray().at(0).toObject();
    QVERIFY2(outbound == output, compact(outbound).constData());
}

void TestXrayCustom::bind_data()
{
    QTest::addColumn<QJsonObject>("input");
    QTest::addColumn<QJsonObject>("output");

    QTest::addRow("proxy and service outbounds") << object(R"({"outbounds":[
             {"protocol":"vless","tag":"proxy"},
             {"Protocol":"DNS","tag":"dns-out"},
             {"protocol":"blackhole"},
             {"protocol":"Loopback"},
             {"protocol":"freedom","streamSettings":{"sockopt":{"mark":255,"interface":"old0"},
                                                     "network":"raw"}},
             "text",
             {"protocol":5}]})") << object(R"({"outbounds":[
             {"protocol":"vless","tag":"proxy","streamSettings":{"sockopt":{"interface":"eth0"}}},
             {"Protocol":"DNS","tag":"dns-out"},
             {"protocol":"blackhole"},
             {"protocol":"Loopback"},
             {"protocol":"freedom","streamSettings":{"sockopt":{"mark":255,"interface":"eth0"},
                                                     "network":"raw"}},
             "text",
             {"protocol":5,"streamSettings":{"sockopt":{"interface":"eth0"}}}]})");
    QTest::addRow("other spellings merged")
        << object(R"({"outbounds":[{"protocol":"trojan","StreamSettings":{"SockOpt":
                      {"Interface":"old0","tcpFastOpen":true}}}]})")
        << object(R"({"outbounds":[{"protocol":"trojan","streamSettings":{"sockopt":
                      {"interface":"eth0","tcpFastOpen":true}}}]})");
    QTest::addRow("one protocol spelling marks a service outbound")
        << object(R"({"outbounds":[{"protocol":"freedom","PROTOCOL":"dns"}]})")
        << object(R"({"outbounds":[{"protocol":"freedom","PROTOCOL":"dns"}]})");
    QTest::addRow("levels of another type replaced")
        << object(R"({"outbounds":[{"protocol":"socks","streamSettings":{"sockopt":[1]}},
                                   {"protocol":"http","streamSettings":"x"}]})")
        << object(
               R"({"outbounds":[{"protocol":"socks","streamSettings":{"sockopt":{"interface":"eth0"}}},
                                   {"protocol":"http","streamSettings":{"sockopt":{"interface":"eth0"}}}]})");
    QTest::addRow("no outbounds array")
        << object(R"({"Outbounds":[{"protocol":"vless"}],"routing":{}})")
        << object(R"({"Outbounds":[{"protocol":"vless"}],"routing":{}})");
}

void TestXrayCustom::bind()
{
    QFETCH(QJsonObject, input);
    QFETCH(QJsonObject, output);
    bindOutboundsToInterface(input, u"eth0"_s);
    QVERIFY2(input == output, compact(input).constData());
}

QTEST_GUILESS_MAIN(TestXrayCustom)
#include "tst_xraycustom.moc"
