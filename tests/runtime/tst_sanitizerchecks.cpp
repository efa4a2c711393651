#include "records/ssplugins.h"
#include "runtime/sanitizerchecks.h"

#include <QJsonDocument>
#include <QTest>

using namespace zorta;

namespace {

// Any JSON value from text (the text is wrapped in an array to let scalars through).
QJsonValue json(const QString &text)
{
    QJsonParseError parseError;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + QByteArray("]"), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        qFatal("bad test JSON: %s", qPrintable(text));
    return doc.array().at(0);
}

QJsonObject jsonObject(const QString &text)
{
    return json(text).toObject();
}

// value nested inside `levels` arrays: the innermost value sits at depth `levels`.
QJsonValue nestedArrays(int levels, const QJsonValue &innermost)
{
    QJsonValue v = innermost;
    for (int i = 0; i < levels; ++i)
        v = QJsonArray{v};
    return v;
}

} // namespace

class TestSanitizerChecks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void structureDepth();
    void structure_data();
    void structure();
    void structureLeavesErrorAloneOnSuccess();
    void caseInsensitiveLookup();
    void removeAndKeepKeys();
    void stripKeyEverywhereRecordsPaths();
    void stripFileKeysAtAnyDepth();
    void windowsAbsPath_data();
    void windowsAbsPath();
    void loopbackPort_data();
    void loopbackPort();
    void privateTunCidr_data();
    void privateTunCidr();
    void unsafeExtAsset_data();
    void unsafeExtAsset();
    void publicHost_data();
    void publicHost();
    void publicHttpUrl_data();
    void publicHttpUrl();
    void passwordAuth_data();
    void passwordAuth();
    void xrayValues_data();
    void xrayValues();
    void xrayOutbound_data();
    void xrayOutbound();
    void cutKeepsSurrogatePairs();
    void shadowsocksPlugins();
};

void TestSanitizerChecks::structureDepth()
{
    // The root is depth 0, so 64 arrays around a scalar put it at depth 64.
    QString error;
    QVERIFY2(checkStructure(nestedArrays(64, 1), &error), qPrintable(error));
    QVERIFY(checkStructure(nestedArrays(63, QJsonArray{}), &error));

    const QString depthMessage = QStringLiteral("Слишком глубокая вложенность конфигурации");
    for (const QJsonValue &deepest : {QJsonValue(1), QJsonValue(u"x"_qs), QJsonValue(QJsonArray{}),
                                      QJsonValue(QJsonObject{})}) {
        error.clear();
        QVERIFY(!checkStructure(nestedArrays(65, deepest), &error));
        QCOMPARE(error, depthMessage);
    }

    // Objects count the same as arrays.
    QJsonValue objects = 1;
    for (int i = 0; i < 65; ++i)
        objects = QJsonObject{{u"k"_qs, objects}};
    error.clear();
    QVERIFY(!checkStructure(objects, &error));
    QCOMPARE(error, depthMessage);
    QVERIFY(!checkStructure(objects)); // no error pointer: no crash
}

void TestSanitizerChecks::structure_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("error");

    const QString badName = QStringLiteral("Недопустимое имя поля в конфигурации");
    const auto dup = [](const QString &key) {
        return QStringLiteral("Повторяющееся поле «%1» в конфигурации").arg(key);
    };

    QTest::addRow("case twins") << json(uR"({"Port": 1, "port": 2})"_qs) << dup(u"port"_qs);
    QTest::addRow("case twins nested in array")
        << json(uR"({"a": [1, {"TAG": 1, "tag": 2}]})"_qs) << dup(u"tag"_qs);
    QTest::addRow("same key in different objects")
        << json(uR"({"a": {"port": 1}, "b": {"Port": 2}})"_qs) << QString();
    QTest::addRow("empty key") << json(uR"({"": 1})"_qs) << QString();
    QTest::addRow("space and tilde") << json(uR"({" ~": 1})"_qs) << QString();
    QTest::addRow("tab") << json(uR"({"a\tb": 1})"_qs) << badName;
    QTest::addRow("line feed") << json(uR"({"a\nb": 1})"_qs) << badName;
    QTest::addRow("delete") << json(uR"({"a\u007f": 1})"_qs) << badName;
    QTest::addRow("cyrillic") << json(u"{\"тип\": 1}"_qs) << badName;
    // Non-ASCII twins that fold to ASCII in case-insensitive JSON readers.
    QTest::addRow("kelvin sign twin") << json(uR"({"\u212aey": 1})"_qs) << badName;
    QTest::addRow("long s twin") << json(uR"({"\u017Ferver": 1})"_qs) << badName;
    QTest::addRow("NUL in key") << json(uR"({"type\u0000": 1})"_qs) << badName;
    const QString longKey = QString(50, u'k');
    QTest::addRow("duplicate quoted key is cut")
        << QJsonValue(QJsonObject{{longKey, 1}, {longKey.toUpper(), 2}}) << dup(QString(40, u'k'));
    // Depth first, members in key order: "a" is visited before "b".
    QTest::addRow("first failure reported")
        << json(uR"({"a": {"X": 1, "x": 2}, "b": {"\t": 1}})"_qs) << dup(u"x"_qs);
    QTest::addRow("scalars") << json(u"\"text\""_qs) << QString();
}

void TestSanitizerChecks::structure()
{
    QFETCH(QJsonValue, value);
    QFETCH(QString, error);
    QString got;
    QCOMPARE(checkStructure(value, &got), error.isEmpty());
    QCOMPARE(got, error);
}

void TestSanitizerChecks::structureLeavesErrorAloneOnSuccess()
{
    QString error = u"untouched"_qs;
    QVERIFY(checkStructure(json(u"{\"a\": [1, 2]}"_qs), &error));
    QCOMPARE(error, u"untouched"_qs);
    QVERIFY(xrayValuesSafe(json(u"{\"a\": \"b\"}"_qs), &error));
    QVERIFY(xrayOutboundSafe(json(u"{\"address\": \"example.com\"}"_qs), &error));
    QCOMPARE(error, u"untouched"_qs);
}

void TestSanitizerChecks::caseInsensitiveLookup()
{
    const QJsonObject o = jsonObject(uR"({"Listen": "x", "b": 2})"_qs);
    QCOMPARE(findKeyCi(o, u"listen"_qs), u"Listen"_qs);
    QCOMPARE(valueCi(o, u"listen"_qs).toString(), u"x"_qs);
    QVERIFY(findKeyCi(o, u"missing"_qs).isNull());
    QVERIFY(valueCi(o, u"missing"_qs).isUndefined());
    // The name is given in lower case; an upper-case name matches nothing.
    QVERIFY(findKeyCi(o, u"LISTEN"_qs).isNull());
    // A missing member converts to empty containers and texts.
    QVERIFY(valueCi(o, u"missing"_qs).toObject().isEmpty());
    QVERIFY(valueCi(o, u"missing"_qs).toArray().isEmpty());
}

void TestSanitizerChecks::removeAndKeepKeys()
{
    const KeySet keys = keySet({"routing_mark", "bind_interface"});
    QCOMPARE(keys.size(), 2);

    QJsonObject o = jsonObject(uR"({"Routing_Mark": 1, "BIND_INTERFACE": "eth0", "tag": "a"})"_qs);
    removeKeys(o, keys);
    QCOMPARE(o, jsonObject(uR"({"tag": "a"})"_qs));

    const QJsonObject in = jsonObject(uR"({"Tag": "t", "settings": {"evil": 1}, "api": {}})"_qs);
    QStringList removed;
    const QJsonObject kept =
        keepAllowedKeys(in, keySet({"tag", "settings"}), u"outbounds[0]"_qs, &removed);
    // Allowed keys keep their spelling and their value is not descended into.
    QCOMPARE(kept, jsonObject(uR"({"Tag": "t", "settings": {"evil": 1}})"_qs));
    QCOMPARE(removed, QStringList{u"outbounds[0].api"_qs});
    QCOMPARE(in.size(), 3); // input untouched
    QCOMPARE(keepAllowedKeys(in, keySet({"tag"}), u""_qs).size(), 1);
}

void TestSanitizerChecks::stripKeyEverywhereRecordsPaths()
{
    const QJsonValue in = json(
        uR"({"a": [{"Reverse": 1, "k": 2}, [{"reverse": {"x": 1}}]], "b": {"REVERSE": 3}})"_qs);
    QStringList removed;
    const QJsonValue out = stripKeyEverywhere(in, u"reverse"_qs, QString(), &removed);
    QCOMPARE(out, json(uR"({"a": [{"k": 2}, [{}]], "b": {}})"_qs));
    QCOMPARE(removed, (QStringList{u".a[0].Reverse"_qs, u".a[1][0].reverse"_qs, u".b.REVERSE"_qs}));
    QCOMPARE(stripKeyEverywhere(json(u"5"_qs), u"x"_qs, QString()), json(u"5"_qs));
}

void TestSanitizerChecks::stripFileKeysAtAnyDepth()
{
    const QJsonObject in = jsonObject(uR"({
        "cache_file": {"enabled": true},
        "tls": {"Cert_Path": "/etc/shadow", "certificate": "inline", "KEY_PATH": "/x"},
        "list": [{"log_dir": "/tmp", "path": "/keep", "filename": "keep"}, "plain"],
        "Output": "/root/x", "access": "a", "error": "e", "masterKeyLog": "m",
        "external_ui": "ui", "external_ui_download_url": "u", "netns": "n", "torrc": {},
        "executable": "e", "extra_args": [], "set_system_proxy": true, "dnsLog": true,
        "keyFile": "k", "certificateFile": "c", "rule_set_paths": [], "data_directory": "d",
        "geo_file": "g", "keep": {"deeper": {"some_file": 1, "fine": 2}}
    })"_qs);
    const QJsonObject expected = jsonObject(uR"({
        "tls": {"certificate": "inline"},
        "list": [{"path": "/keep", "filename": "keep"}, "plain"],
        "keep": {"deeper": {"fine": 2}}
    })"_qs);
    QCOMPARE(stripFileKeys(in), expected);
    QCOMPARE(stripFileKeysValue(QJsonArray{in}), QJsonValue(QJsonArray{expected}));
    QCOMPARE(stripFileKeysValue(u"x_path"_qs), QJsonValue(u"x_path"_qs));
}

void TestSanitizerChecks::windowsAbsPath_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");
    QTest::addRow("drive backslash") << u"D:\\x"_qs << true;
    QTest::addRow("drive slash lower") << u"d:/x"_qs << true;
    QTest::addRow("unc") << u"\\\\server\\share"_qs << true;
    QTest::addRow("double slash") << u"//server/share"_qs << true;
    QTest::addRow("negated with spaces") << u" ! !  D:\\x"_qs << true;
    QTest::addRow("negated unc") << u"!!\\\\server"_qs << true;
    QTest::addRow("drive only") << u"D:"_qs << false;
    QTest::addRow("drive relative") << u"D:x"_qs << false;
    QTest::addRow("digit drive") << u"1:/x"_qs << false;
    QTest::addRow("non-ascii letter") << u"Д:/x"_qs << false;
    QTest::addRow("unix absolute") << u"/etc/passwd"_qs << false;
    QTest::addRow("empty") << QString() << false;
}

void TestSanitizerChecks::windowsAbsPath()
{
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(isWindowsAbsPath(text), expected);
}

void TestSanitizerChecks::loopbackPort_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");
    QTest::addRow("lowest") << u"127.0.0.1:1024"_qs << true;
    QTest::addRow("highest") << u"127.0.0.1:65535"_qs << true;
    QTest::addRow("leading zero") << u"127.0.0.1:01080"_qs << true;
    QTest::addRow("privileged") << u"127.0.0.1:1023"_qs << false;
    QTest::addRow("too high") << u"127.0.0.1:65536"_qs << false;
    QTest::addRow("no port") << u"127.0.0.1:"_qs << false;
    QTest::addRow("six digits") << u"127.0.0.1:001080"_qs << false;
    QTest::addRow("localhost") << u"localhost:1080"_qs << false;
    QTest::addRow("leading space") << u" 127.0.0.1:1080"_qs << false;
    QTest::addRow("all interfaces") << u"0.0.0.0:9090"_qs << false;
    QTest::addRow("empty host") << u":9090"_qs << false;
    QTest::addRow("ipv6 loopback") << u"[::1]:9090"_qs << false;
    QTest::addRow("other loopback") << u"127.0.0.2:9090"_qs << false;
    QTest::addRow("hex port") << u"127.0.0.1:0x50"_qs << false;
}

void TestSanitizerChecks::loopbackPort()
{
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(isLoopbackPort(text), expected);
}

void TestSanitizerChecks::privateTunCidr_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");
    QTest::addRow("generated ipv4") << u"172.19.0.1/30"_qs << true;
    QTest::addRow("cgnat /24") << u"100.64.0.1/24"_qs << true;
    QTest::addRow("ten") << u"10.1.2.3/28"_qs << true;
    QTest::addRow("192.168") << u"192.168.7.1/24"_qs << true;
    QTest::addRow("prefix 31") << u"172.19.0.1/31"_qs << false;
    QTest::addRow("prefix 23") << u"172.19.0.1/23"_qs << false;
    QTest::addRow("public") << u"8.8.8.8/24"_qs << false;
    QTest::addRow("loopback") << u"127.0.0.1/24"_qs << false;
    QTest::addRow("no prefix") << u"10.0.0.1"_qs << false;
    QTest::addRow("no address") << u"/24"_qs << false;
    QTest::addRow("empty prefix") << u"10.0.0.1/"_qs << false;
    QTest::addRow("two slashes") << u"10.0.0.1/24/1"_qs << false;
    QTest::addRow("172.32 is public") << u"172.32.0.1/24"_qs << false;
    QTest::addRow("generated ipv6") << u"fdfe:dcba:9876::1/126"_qs << true;
    QTest::addRow("ipv6 prefix 127") << u"fdfe:dcba:9876::1/127"_qs << false;
    QTest::addRow("ipv6 prefix 63") << u"fd00::1/63"_qs << false;
    QTest::addRow("ipv6 global") << u"2001:db8::1/64"_qs << false;
    QTest::addRow("ipv4-mapped private") << u"::ffff:10.0.0.1/120"_qs << false;
    QTest::addRow("garbage") << u"tun0/24"_qs << false;
}

void TestSanitizerChecks::privateTunCidr()
{
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(isPrivateTunCidr(text), expected);
}

void TestSanitizerChecks::unsafeExtAsset_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");
    QTest::addRow("plain") << u"ext:geoip.dat:ru"_qs << false;
    QTest::addRow("suffix and case") << u"EXT-custom:My_List.DAT:tag"_qs << false;
    QTest::addRow("no list") << u"ext:geosite.dat"_qs << false;
    QTest::addRow("empty") << u"ext:"_qs << true;
    QTest::addRow("empty name") << u"ext::ru"_qs << true;
    QTest::addRow("wrong ending") << u"ext:geoip.db:ru"_qs << true;
    QTest::addRow("parent dir") << u"ext:../a.dat:b"_qs << true;
    QTest::addRow("sub dir") << u"ext:dir/a.dat:b"_qs << true;
    QTest::addRow("backslash") << u"ext:dir\\a.dat:b"_qs << true;
    QTest::addRow("absolute") << u"ext:/etc/a.dat:b"_qs << true;
    QTest::addRow("dots in list") << u"ext:a.dat:..b"_qs << true;
    QTest::addRow("64 chars") << (u"ext:"_qs + QString(64, u'a') + u".dat:x"_qs) << false;
    QTest::addRow("65 chars") << (u"ext:"_qs + QString(65, u'a') + u".dat:x"_qs) << true;
    QTest::addRow("no ext reference") << u"geoip:ru"_qs << false;
    QTest::addRow("negated valid") << u"!ext:a.dat:b"_qs << false;
    QTest::addRow("negated unsafe") << u" ! ext:../a.dat:b"_qs << true;
    QTest::addRow("digit suffix not ext") << u"ext-1:x"_qs << false;
}

void TestSanitizerChecks::unsafeExtAsset()
{
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(isUnsafeExtAsset(text), expected);
}

void TestSanitizerChecks::publicHost_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("expected");
    QTest::addRow("domain") << u"example.com"_qs << true;
    QTest::addRow("upper with dot") << u"EXAMPLE.COM."_qs << true;
    QTest::addRow("public ipv4") << u"8.8.8.8"_qs << true;
    QTest::addRow("class e") << u"240.0.0.1"_qs << true;
    QTest::addRow("public ipv6") << u"2606:4700:4700::1111"_qs << true;
    QTest::addRow("single label") << u"router"_qs << false;
    QTest::addRow("lan") << u"router.lan"_qs << false;
    QTest::addRow("home.arpa") << u"printer.home.arpa"_qs << false;
    QTest::addRow("localhost") << u"localhost"_qs << false;
    QTest::addRow("localhost dot") << u"localhost."_qs << false;
    QTest::addRow("sub of localhost") << u"a.LOCALHOST"_qs << false;
    QTest::addRow("corp") << u"git.corp"_qs << false;
    QTest::addRow("internal") << u"svc.internal"_qs << false;
    QTest::addRow("suffix word is not label") << u"mylan.com"_qs << true;
    QTest::addRow("empty") << QString() << false;
    QTest::addRow("only dots") << u"..."_qs << false;
    QTest::addRow("cgnat") << u"100.64.1.1"_qs << false;
    QTest::addRow("private") << u"192.168.1.1"_qs << false;
    QTest::addRow("ten") << u"10.0.0.1"_qs << false;
    QTest::addRow("172.16/12") << u"172.31.255.255"_qs << false;
    QTest::addRow("loopback") << u"127.0.0.1"_qs << false;
    QTest::addRow("loopback short form") << u"127.1"_qs << false;
    QTest::addRow("zero net") << u"0.0.0.0"_qs << false;
    QTest::addRow("link local") << u"169.254.169.254"_qs << false;
    QTest::addRow("multicast") << u"224.0.0.1"_qs << false;
    QTest::addRow("broadcast") << u"255.255.255.255"_qs << false;
    QTest::addRow("mapped private") << u"::ffff:192.168.1.1"_qs << false;
    QTest::addRow("mapped loopback") << u"::ffff:127.0.0.1"_qs << false;
    QTest::addRow("nat64") << u"64:ff9b::808:808"_qs << false;
    QTest::addRow("ipv6 link local") << u"fe80::1"_qs << false;
    QTest::addRow("ipv6 unique local") << u"fd00::1"_qs << false;
    QTest::addRow("ipv6 site local") << u"fec0::1"_qs << false;
    QTest::addRow("ipv6 loopback") << u"::1"_qs << false;
    QTest::addRow("ipv6 unspecified") << u"::"_qs << false;
    QTest::addRow("ipv6 multicast") << u"ff02::1"_qs << false;
    // Brackets: the cores unwrap them, so the address inside decides.
    QTest::addRow("bracketed loopback") << u"[127.0.0.1]"_qs << false;
    QTest::addRow("bracketed private") << u"[192.168.1.1]."_qs << false;
    QTest::addRow("bracketed mapped loopback") << u"[::ffff:127.0.0.1]"_qs << false;
    QTest::addRow("bracketed ipv6 loopback") << u"[::1]"_qs << false;
    QTest::addRow("bracketed public") << u"[8.8.8.8]"_qs << true;
    QTest::addRow("bracketed public ipv6") << u"[2606:4700:4700::1111]"_qs << true;
    QTest::addRow("bracketed name") << u"[example.com]"_qs << false;
    // The IPv4-compatible form carries an IPv4 address that the IPv4 ranges judge.
    QTest::addRow("compatible loopback") << u"::127.0.0.1"_qs << false;
    QTest::addRow("compatible loopback hex") << u"::7f00:1"_qs << false;
    QTest::addRow("compatible private") << u"::10.0.0.1"_qs << false;
    QTest::addRow("compatible public") << u"::8.8.8.8"_qs << true;
}

void TestSanitizerChecks::publicHost()
{
    QFETCH(QString, host);
    QFETCH(bool, expected);
    QCOMPARE(isPublicHost(host), expected);
}

void TestSanitizerChecks::publicHttpUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("expected");
    QTest::addRow("https") << u"https://www.example.com/generate_204"_qs << true;
    QTest::addRow("http with spaces") << u"  http://example.com/x  "_qs << true;
    QTest::addRow("upper scheme") << u"HTTPS://example.com"_qs << true;
    QTest::addRow("ftp") << u"ftp://example.com/"_qs << false;
    QTest::addRow("private") << u"http://192.168.1.1/"_qs << false;
    QTest::addRow("loopback") << u"http://127.0.0.1:9090/"_qs << false;
    QTest::addRow("ipv6 loopback") << u"http://[::1]/"_qs << false;
    QTest::addRow("ipv4-compatible loopback") << u"http://[::127.0.0.1]:9090/"_qs << false;
    QTest::addRow("localhost") << u"http://localhost/"_qs << false;
    QTest::addRow("encoded dot") << u"http://127.0.0.1%2E/"_qs << false;
    QTest::addRow("hex host") << u"http://0x7f000001/"_qs << false;
    QTest::addRow("user info") << u"http://example.com@127.0.0.1/"_qs << false;
    QTest::addRow("no host") << u"http:///x"_qs << false;
    QTest::addRow("file") << u"file:///etc/passwd"_qs << false;
    QTest::addRow("empty") << QString() << false;
}

void TestSanitizerChecks::publicHttpUrl()
{
    QFETCH(QString, url);
    QFETCH(bool, expected);
    QCOMPARE(isPublicHttpUrl(url), expected);
}

void TestSanitizerChecks::passwordAuth_data()
{
    QTest::addColumn<QString>("inbound");
    QTest::addColumn<bool>("expected");
    QTest::addRow("one account")
        << uR"({"settings": {"auth": "Password", "accounts": [{"user": "u", "pass": "p"}]}})"_qs
        << true;
    QTest::addRow("keys in other case")
        << uR"({"Settings": {"AUTH": "PASSWORD", "Accounts": [{"User": "u", "PASS": "p"}]}})"_qs
        << true;
    QTest::addRow("noauth") << uR"({"settings": {"auth": "noauth"}})"_qs << false;
    QTest::addRow("no settings") << uR"({})"_qs << false;
    QTest::addRow("empty accounts")
        << uR"({"settings": {"auth": "password", "accounts": []}})"_qs << false;
    QTest::addRow("account not object")
        << uR"({"settings": {"auth": "password", "accounts": ["u:p"]}})"_qs << false;
    QTest::addRow("numeric pass")
        << uR"({"settings": {"auth": "password", "accounts": [{"user": "u", "pass": 1}]}})"_qs
        << false;
    QTest::addRow("one bad among good") << uR"({"settings": {"auth": "password", "accounts":
               [{"user": "u", "pass": "p"}, {"user": "v", "pass": ""}]}})"_qs
                                        << false;
}

void TestSanitizerChecks::passwordAuth()
{
    QFETCH(QString, inbound);
    QFETCH(bool, expected);
    QCOMPARE(inboundHasPasswordAuth(jsonObject(inbound)), expected);
}

void TestSanitizerChecks::xrayValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("error");
    const auto msg = [](const QString &t) {
        return QStringLiteral("Недопустимое значение в конфигурации Xray: %1").arg(t);
    };
    QTest::addRow("clean") << uR"({"rules": [{"domain": ["ext:geosite.dat:ru", "geoip:ru"]}]})"_qs
                           << QString();
    QTest::addRow("windows path value") << uR"({"a": ["x", "C:\\w"]})"_qs << msg(u"C:\\w"_qs);
    QTest::addRow("key itself") << uR"({"\\\\srv\\share": 1})"_qs << msg(u"\\\\srv\\share"_qs);
    QTest::addRow("first in key order")
        << uR"({"a": "ext:../a.dat:x", "b": "D:/y"})"_qs << msg(u"ext:../a.dat:x"_qs);
    const QString longValue = u"ext:"_qs + QString(96, u'a');
    QTest::addRow("quoted value cut to 60")
        << (uR"({"x": ")"_qs + longValue + u"\"}"_qs) << msg(longValue.left(60));
    QTest::addRow("numbers and null") << uR"([1, true, null, {"n": 2}])"_qs << QString();
}

void TestSanitizerChecks::xrayValues()
{
    QFETCH(QString, value);
    QFETCH(QString, error);
    QString got;
    QCOMPARE(xrayValuesSafe(json(value), &got), error.isEmpty());
    QCOMPARE(got, error);
}

void TestSanitizerChecks::xrayOutbound_data()
{
    QTest::addColumn<QString>("outbound");
    QTest::addColumn<QString>("error");
    const QString redirect = QStringLiteral("Поле redirect в исходящих Xray запрещено");
    const QString ds = QStringLiteral("Транспорт domainsocket в Xray запрещён");
    const QString kernel = QStringLiteral("Поле kernelMode в исходящих Xray запрещено");
    const QString address = QStringLiteral("Недопустимый адрес исходящего Xray");

    QTest::addRow("ordinary")
        << uR"({"protocol": "vless", "settings": {"vnext": [{"address": "example.com",
               "port": 443}]}, "streamSettings": {"network": "tcp"}})"_qs
        << QString();
    QTest::addRow("redirect deep") << uR"({"settings": {"a": [{"Redirect": "x"}]}})"_qs << redirect;
    QTest::addRow("dsSettings") << uR"({"streamSettings": {"DSSettings": {}}})"_qs << ds;
    QTest::addRow("network domainsocket")
        << uR"({"streamSettings": {"network": "DomainSocket"}})"_qs << ds;
    QTest::addRow("kernelMode true") << uR"({"settings": {"kernelMode": true}})"_qs << kernel;
    QTest::addRow("kernelMode false") << uR"({"settings": {"kernelMode": false}})"_qs << QString();
    QTest::addRow("kernelMode string")
        << uR"({"settings": {"kernelMode": "true"}})"_qs << QString();
    QTest::addRow("unix socket address")
        << uR"({"settings": {"address": "/run/x.sock"}})"_qs << address;
    QTest::addRow("space then slash")
        << uR"({"settings": {"Address": " /run/x.sock"}})"_qs << address;
    QTest::addRow("abstract socket") << uR"({"settings": {"server": "@abstract"}})"_qs << address;
    QTest::addRow("backslash") << uR"({"settings": {"endpoint": "\\x"}})"_qs << address;
    QTest::addRow("windows path") << uR"({"settings": {"server": "c:/x"}})"_qs << address;
    QTest::addRow("NUL") << uR"({"settings": {"address": "a\u0000b"}})"_qs << address;
    QTest::addRow("slash under other key") << uR"({"settings": {"path": "/ws"}})"_qs << QString();
    QTest::addRow("port number walked") << uR"({"settings": {"port": 443}})"_qs << QString();
    QTest::addRow("array of outbounds") << uR"([{"tag": "a"}, {"redirect": 1}])"_qs << redirect;
}

void TestSanitizerChecks::xrayOutbound()
{
    QFETCH(QString, outbound);
    QFETCH(QString, error);
    QString got;
    QCOMPARE(xrayOutboundSafe(json(outbound), &got), error.isEmpty());
    QCOMPARE(got, error);
}

void TestSanitizerChecks::cutKeepsSurrogatePairs()
{
    QCOMPARE(cutForMessage(u"abcdef"_qs, 3), u"abc"_qs);
    QCOMPARE(cutForMessage(u"ab"_qs, 3), u"ab"_qs);
    const QString emoji = QString::fromUtf8("ab\xF0\x9F\x98\x80"); // a, b, one surrogate pair
    QCOMPARE(cutForMessage(emoji, 3), u"ab"_qs);
    QCOMPARE(cutForMessage(emoji, 4), emoji);
}

void TestSanitizerChecks::shadowsocksPlugins()
{
    const ShadowsocksPluginTable &table = shadowsocksPluginTable();
    QCOMPARE(table.size(), 2);
    QCOMPARE(table.value(u"obfs-local"_qs), (QSet<QString>{u"obfs"_qs, u"obfs-host"_qs}));
    QCOMPARE(table.value(u"v2ray-plugin"_qs),
             (QSet<QString>{u"mode"_qs, u"tls"_qs, u"host"_qs, u"path"_qs, u"mux"_qs}));
    QVERIFY(!table.contains(u"OBFS-LOCAL"_qs));
    QVERIFY(!table.contains(u" obfs-local"_qs));
    QVERIFY(!table.contains(u"obfs-local "_qs));
    QVERIFY(!table.value(u"obfs-local"_qs).contains(u"mux"_qs));
    QVERIFY(!table.value(u"v2ray-plugin"_qs).contains(u"obfs"_qs));
    QVERIFY(!table.value(u"v2ray-plugin"_qs).contains(u"Host"_qs));
}

QTEST_GUILESS_MAIN(TestSanitizerChecks)
#include "tst_sanitizerchecks.moc"
