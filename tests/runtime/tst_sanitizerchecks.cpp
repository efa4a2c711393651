/*
 * Pins down the small checks that configuration cleaning is built from: structure limits, key
 * lookup and removal, and tests of paths, hosts, URLs, ports and Xray values. Most slots take rows
 * from their _data partner and compare one call with the expected result. Where a row holds an
 * error text, an empty one means that the value must pass. Many rows sit in pairs on both sides of
 * a limit, so a moved limit shows up by name. The table of Shadowsocks plugins is compared at the
 * end.
 */
#include "records/ssplugins.h"
#include "runtime/sanitizerchecks.h"

#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;

namespace {

// Any JSON value from text (the text is wrapped in an array to let scalars through).
QJsonValue json(const QString &text)
{
    // Broken text aborts the run instead of giving an undefined value, which many of the checks
    // would accept.
    QJsonParseError parseError;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + QByteArray("]"), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        qFatal("bad test JSON: %s", qPrintable(text));
    return doc.array().at(0);
}

// Text that is valid JSON but not an object gives an empty object without any complaint.
QJsonObject jsonObject(const QString &text)
{
    return json(text).toObject();
}

// value nested inside `levels` arrays: the innermost value sits at depth `levels`.
QJsonValue nestedArrays(int levels, const QJsonValue &innermost)
{
    // With levels 0 the value comes back as it is; with 2, the value 1 becomes [[1]].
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
    // An empty container has a depth of its own: this one sits at 63, within the limit.
    QVERIFY(checkStructure(nestedArrays(63, QJsonArray{}), &error));

    const QString depthMessage = u"Слишком глубокая вложенность конфигурации"_s;
    // Level 65 is refused whatever sits there, so an empty array or object is no way around the
    // limit.
    for (const QJsonValue &deepest :
         {QJsonValue(1), QJsonValue(u"x"_s), QJsonValue(QJsonArray{}), QJsonValue(QJsonObject{})}) {
        error.clear();
        QVERIFY(!checkStructure(nestedArrays(65, deepest), &error));
        QCOMPARE(error, depthMessage);
    }

    // Objects count the same as arrays.
    QJsonValue objects = 1;
    for (int i = 0; i < 65; ++i)
        objects = QJsonObject{{u"k"_s, objects}};
    error.clear();
    QVERIFY(!checkStructure(objects, &error));
    QCOMPARE(error, depthMessage);
    QVERIFY(!checkStructure(objects)); // no error pointer: no crash
}

void TestSanitizerChecks::structure_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("error");

    const QString badName = u"Недопустимое имя поля в конфигурации"_s;
    // The message quotes the key in lower case, whichever spelling the configuration used.
    const auto dup = [](const QString &key) {
        return u"Повторяющееся поле «%1» в конфигурации"_s.arg(key);
    };

    // QJsonObject compares keys by case and so keeps both members. Readers that ignore case would
    // see a single field with two values, which is why the pair is refused.
    QTest::addRow("case twins") << json(uR"({"Port": 1, "port": 2})"_s) << dup(u"port"_s);
    QTest::addRow("case twins nested in array")
        << json(uR"({"a": [1, {"TAG": 1, "tag": 2}]})"_s) << dup(u"tag"_s);
    // Twins are looked for within one object only; the same name may return in another.
    QTest::addRow("same key in different objects")
        << json(uR"({"a": {"port": 1}, "b": {"Port": 2}})"_s) << QString();
    QTest::addRow("empty key") << json(uR"({"": 1})"_s) << QString();
    // Space (0x20) and tilde (0x7E) are the two ends of the accepted range. The rows below step
    // outside it with control characters, delete (0x7F) and non-ASCII letters.
    QTest::addRow("space and tilde") << json(uR"({" ~": 1})"_s) << QString();
    QTest::addRow("tab") << json(uR"({"a\tb": 1})"_s) << badName;
    QTest::addRow("line feed") << json(uR"({"a\nb": 1})"_s) << badName;
    QTest::addRow("delete") << json(uR"({"a\u007f": 1})"_s) << badName;
    QTest::addRow("cyrillic") << json(u"{\"тип\": 1}"_s) << badName;
    // Non-ASCII twins that fold to ASCII in case-insensitive JSON readers.
    QTest::addRow("kelvin sign twin") << json(uR"({"\u212aey": 1})"_s) << badName;
    QTest::addRow("long s twin") << json(uR"({"\u017Ferver": 1})"_s) << badName;
    // The NUL comes after a harmless name, so a check that stopped at the end of a C string would
    // miss it.
    QTest::addRow("NUL in key") << json(uR"({"type\u0000": 1})"_s) << badName;
    const QString longKey = QString(50, u'k');
    // The key has 50 characters and the message shows the first 40.
    QTest::addRow("duplicate quoted key is cut")
        << QJsonValue(QJsonObject{{longKey, 1}, {longKey.toUpper(), 2}}) << dup(QString(40, u'k'));
    // Depth first, members in key order: "a" is visited before "b".
    QTest::addRow("first failure reported")
        << json(uR"({"a": {"X": 1, "x": 2}, "b": {"\t": 1}})"_s) << dup(u"x"_s);
    QTest::addRow("scalars") << json(u"\"text\""_s) << QString();
    // Neither spelling is the lower-case one, so looking up only the lower-case form as an exact
    // key would find nothing.
    QTest::addRow("twins that both hold capitals")
        << json(uR"({"aB": 1, "Ab": 2})"_s) << dup(u"ab"_s);
    // Past sixteen keys with capitals the earlier ones are looked up another way.
    QJsonObject manyUpper;
    // Makes Key00 to Key19: the number is padded to two digits.
    for (int i = 0; i < 20; ++i)
        manyUpper.insert(u"Key%1"_s.arg(i, 2, 10, QChar(u'0')), i);
    QTest::addRow("many keys with capitals") << QJsonValue(manyUpper) << QString();
    // One twin is all lower case and the other has capitals of its own. A capital K sorts before a
    // small k, so both are visited after the twenty other keys.
    for (const QString &twin : {u"key03"_s, u"kEY18"_s}) {
        QJsonObject withTwin = manyUpper;
        withTwin.insert(twin, 0);
        QTest::addRow("twin of %s among many keys with capitals", qPrintable(twin))
            << QJsonValue(withTwin) << dup(twin.toLower());
    }
}

void TestSanitizerChecks::structure()
{
    QFETCH(QJsonValue, value);
    QFETCH(QString, error);
    // Starts empty, so the comparison below also proves that a passing value writes no error.
    QString got;
    QCOMPARE(checkStructure(value, &got), error.isEmpty());
    QCOMPARE(got, error);
}

void TestSanitizerChecks::structureLeavesErrorAloneOnSuccess()
{
    QString error = u"untouched"_s;
    QVERIFY(checkStructure(json(u"{\"a\": [1, 2]}"_s), &error));
    QCOMPARE(error, u"untouched"_s);
    // The two Xray checks follow the same rule as checkStructure: the error is written only on
    // failure.
    QVERIFY(xrayValuesSafe(json(u"{\"a\": \"b\"}"_s), &error));
    QVERIFY(xrayOutboundSafe(json(u"{\"address\": \"example.com\"}"_s), &error));
    QCOMPARE(error, u"untouched"_s);
}

void TestSanitizerChecks::caseInsensitiveLookup()
{
    const QJsonObject o = jsonObject(uR"({"Listen": "x", "b": 2})"_s);
    // The result is the spelling stored in the object, so it can be used directly to read or
    // remove that member.
    QCOMPARE(findKeyCi(o, u"listen"_s), u"Listen"_s);
    QCOMPARE(valueCi(o, u"listen"_s).toString(), u"x"_s);
    // The test is for null rather than empty because "" is a legal key, as the structure rows
    // show.
    QVERIFY(findKeyCi(o, u"missing"_s).isNull());
    QVERIFY(valueCi(o, u"missing"_s).isUndefined());
    // The name is given in lower case; an upper-case name matches nothing.
    QVERIFY(findKeyCi(o, u"LISTEN"_s).isNull());
    // A missing member converts to empty containers and texts.
    QVERIFY(valueCi(o, u"missing"_s).toObject().isEmpty());
    QVERIFY(valueCi(o, u"missing"_s).toArray().isEmpty());
}

void TestSanitizerChecks::removeAndKeepKeys()
{
    // The set is written in lower case, and the object's keys are matched without regard to case.
    // Names in capitals would not follow the rule that caseInsensitiveLookup shows for findKeyCi.
    const KeySet keys = keySet({"routing_mark", "bind_interface"});
    QCOMPARE(keys.size(), 2);

    QJsonObject o = jsonObject(uR"({"Routing_Mark": 1, "BIND_INTERFACE": "eth0", "tag": "a"})"_s);
    removeKeys(o, keys);
    QCOMPARE(o, jsonObject(uR"({"tag": "a"})"_s));

    const QJsonObject in = jsonObject(uR"({"Tag": "t", "settings": {"evil": 1}, "api": {}})"_s);
    QStringList removed;
    // The third argument is the path of the object itself; a dropped key is recorded as that path,
    // a dot and the key, here outbounds[0].api.
    const QJsonObject kept =
        keepAllowedKeys(in, keySet({"tag", "settings"}), u"outbounds[0]"_s, &removed);
    // Allowed keys keep their spelling and their value is not descended into.
    QCOMPARE(kept, jsonObject(uR"({"Tag": "t", "settings": {"evil": 1}})"_s));
    QCOMPARE(removed, QStringList{u"outbounds[0].api"_s});
    QCOMPARE(in.size(), 3); // input untouched
    // The list of removed keys may be left out.
    QCOMPARE(keepAllowedKeys(in, keySet({"tag"}), u""_s).size(), 1);
}

void TestSanitizerChecks::stripKeyEverywhereRecordsPaths()
{
    const QJsonValue in =
        json(uR"({"a": [{"Reverse": 1, "k": 2}, [{"reverse": {"x": 1}}]], "b": {"REVERSE": 3}})"_s);
    QStringList removed;
    const QJsonValue out = stripKeyEverywhere(in, u"reverse"_s, QString(), &removed);
    // Objects that lose their last member stay as {}, so array positions do not shift and the
    // recorded indexes still fit the input.
    QCOMPARE(out, json(uR"({"a": [{"k": 2}, [{}]], "b": {}})"_s));
    // Paths keep the original spelling of the key and come in the order of the walk. In
    // .a[1][0].reverse, the second item of "a" is itself an array, and its first item held the
    // key.
    QCOMPARE(removed, (QStringList{u".a[0].Reverse"_s, u".a[1][0].reverse"_s, u".b.REVERSE"_s}));
    // A scalar at the root has no keys and comes back unchanged.
    QCOMPARE(stripKeyEverywhere(json(u"5"_s), u"x"_s, QString()), json(u"5"_s));
}

void TestSanitizerChecks::stripFileKeysAtAnyDepth()
{
    // Keys are judged by name alone: a match goes with its whole value, be it text, number, list
    // or object. Near misses stand beside them: "certificate" stays while "certificateFile" goes,
    // and plain "path" and "filename" stay.
    const QJsonObject in = jsonObject(uR"({
        "cache_file": {"enabled": true},
        "tls": {"Cert_Path": "/etc/shadow", "certificate": "inline", "KEY_PATH": "/x"},
        "list": [{"log_dir": "/tmp", "path": "/keep", "filename": "keep"}, "plain"],
        "Output": "/root/x", "access": "a", "error": "e", "masterKeyLog": "m",
        "external_ui": "ui", "external_ui_download_url": "u", "netns": "n", "torrc": {},
        "executable": "e", "extra_args": [], "set_system_proxy": true, "dnsLog": true,
        "keyFile": "k", "certificateFile": "c", "rule_set_paths": [], "data_directory": "d",
        "geo_file": "g", "keep": {"deeper": {"some_file": 1, "fine": 2}}
    })"_s);
    const QJsonObject expected = jsonObject(uR"({
        "tls": {"certificate": "inline"},
        "list": [{"path": "/keep", "filename": "keep"}, "plain"],
        "keep": {"deeper": {"fine": 2}}
    })"_s);
    QCOMPARE(stripFileKeys(in), expected);
    // The form for any value also walks arrays, so objects inside a list are cleaned in the same
    // way.
    QCOMPARE(stripFileKeysValue(QJsonArray{in}), QJsonValue(QJsonArray{expected}));
    // The text looks like a file key but is a value, and values are not judged.
    QCOMPARE(stripFileKeysValue(u"x_path"_s), QJsonValue(u"x_path"_s));
}

void TestSanitizerChecks::windowsAbsPath_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");
    QTest::addRow("drive backslash") << u"D:\\x"_s << true;
    QTest::addRow("drive slash lower") << u"d:/x"_s << true;
    QTest::addRow("unc") << u"\\\\server\\share"_s << true;
    QTest::addRow("double slash") << u"//server/share"_s << true;
    // Blanks and exclamation marks before the path are skipped in any mixture, so a negated rule
    // cannot hide a path.
    QTest::addRow("negated with spaces") << u" ! !  D:\\x"_s << true;
    QTest::addRow("negated unc") << u"!!\\\\server"_s << true;
    QTest::addRow("drive only") << u"D:"_s << false;
    // Without a slash or backslash after the colon the path is relative to the drive's current
    // directory, so it is not absolute.
    QTest::addRow("drive relative") << u"D:x"_s << false;
    QTest::addRow("digit drive") << u"1:/x"_s << false;
    // The letter is Cyrillic; only ASCII letters count as a drive.
    QTest::addRow("non-ascii letter") << u"Д:/x"_s << false;
    // One leading slash is not enough. Two are, because Windows reads them as the start of a
    // network path.
    QTest::addRow("unix absolute") << u"/etc/passwd"_s << false;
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
    // The rows at 1023, 1024, 65535 and 65536 fix both ends of the accepted port range.
    QTest::addRow("lowest") << u"127.0.0.1:1024"_s << true;
    QTest::addRow("highest") << u"127.0.0.1:65535"_s << true;
    QTest::addRow("leading zero") << u"127.0.0.1:01080"_s << true;
    QTest::addRow("privileged") << u"127.0.0.1:1023"_s << false;
    QTest::addRow("too high") << u"127.0.0.1:65536"_s << false;
    QTest::addRow("no port") << u"127.0.0.1:"_s << false;
    // The value would be 1080, but the text may have five digits at most; 01080 with one leading
    // zero still fits.
    QTest::addRow("six digits") << u"127.0.0.1:001080"_s << false;
    QTest::addRow("localhost") << u"localhost:1080"_s << false;
    QTest::addRow("leading space") << u" 127.0.0.1:1080"_s << false;
    QTest::addRow("all interfaces") << u"0.0.0.0:9090"_s << false;
    QTest::addRow("empty host") << u":9090"_s << false;
    QTest::addRow("ipv6 loopback") << u"[::1]:9090"_s << false;
    // The host is compared as exact text, so other loopback addresses and names are refused along
    // with outside ones.
    QTest::addRow("other loopback") << u"127.0.0.2:9090"_s << false;
    QTest::addRow("hex port") << u"127.0.0.1:0x50"_s << false;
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
    // IPv4 prefixes from 24 to 30 are the accepted range: the rows with 23 and 31 fail although
    // their address is the same private one.
    QTest::addRow("generated ipv4") << u"172.19.0.1/30"_s << true;
    QTest::addRow("cgnat /24") << u"100.64.0.1/24"_s << true;
    QTest::addRow("ten") << u"10.1.2.3/28"_s << true;
    QTest::addRow("192.168") << u"192.168.7.1/24"_s << true;
    QTest::addRow("prefix 31") << u"172.19.0.1/31"_s << false;
    QTest::addRow("prefix 23") << u"172.19.0.1/23"_s << false;
    QTest::addRow("public") << u"8.8.8.8/24"_s << false;
    QTest::addRow("loopback") << u"127.0.0.1/24"_s << false;
    QTest::addRow("no prefix") << u"10.0.0.1"_s << false;
    QTest::addRow("no address") << u"/24"_s << false;
    QTest::addRow("empty prefix") << u"10.0.0.1/"_s << false;
    QTest::addRow("two slashes") << u"10.0.0.1/24/1"_s << false;
    QTest::addRow("172.32 is public") << u"172.32.0.1/24"_s << false;
    QTest::addRow("generated ipv6") << u"fdfe:dcba:9876::1/126"_s << true;
    // For IPv6 a prefix of 126 passes while 127 and 63 fail, each with a unique local address, so
    // the prefix alone decides.
    QTest::addRow("ipv6 prefix 127") << u"fdfe:dcba:9876::1/127"_s << false;
    QTest::addRow("ipv6 prefix 63") << u"fd00::1/63"_s << false;
    QTest::addRow("ipv6 global") << u"2001:db8::1/64"_s << false;
    QTest::addRow("ipv4-mapped private") << u"::ffff:10.0.0.1/120"_s << false;
    QTest::addRow("garbage") << u"tun0/24"_s << false;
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
    // The sense is reversed against the other tables: true means that the reference must be
    // refused.
    QTest::addColumn<bool>("expected");
    QTest::addRow("plain") << u"ext:geoip.dat:ru"_s << false;
    // A suffix of letters after "ext-" and any mixture of case still make it an ext reference, and
    // this one has an acceptable file name.
    QTest::addRow("suffix and case") << u"EXT-custom:My_List.DAT:tag"_s << false;
    QTest::addRow("no list") << u"ext:geosite.dat"_s << false;
    QTest::addRow("empty") << u"ext:"_s << true;
    QTest::addRow("empty name") << u"ext::ru"_s << true;
    QTest::addRow("wrong ending") << u"ext:geoip.db:ru"_s << true;
    QTest::addRow("parent dir") << u"ext:../a.dat:b"_s << true;
    QTest::addRow("sub dir") << u"ext:dir/a.dat:b"_s << true;
    QTest::addRow("backslash") << u"ext:dir\\a.dat:b"_s << true;
    QTest::addRow("absolute") << u"ext:/etc/a.dat:b"_s << true;
    // The part after the file name is checked too: two dots are refused there as well.
    QTest::addRow("dots in list") << u"ext:a.dat:..b"_s << true;
    // The name may have 64 characters, not counting the ending .dat; the next row has one more.
    QTest::addRow("64 chars") << (u"ext:"_s + QString(64, u'a') + u".dat:x"_s) << false;
    QTest::addRow("65 chars") << (u"ext:"_s + QString(65, u'a') + u".dat:x"_s) << true;
    // False here only says that this is no ext reference at all. The function passes no judgement
    // on other kinds of text.
    QTest::addRow("no ext reference") << u"geoip:ru"_s << false;
    QTest::addRow("negated valid") << u"!ext:a.dat:b"_s << false;
    QTest::addRow("negated unsafe") << u" ! ext:../a.dat:b"_s << true;
    QTest::addRow("digit suffix not ext") << u"ext-1:x"_s << false;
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
    QTest::addRow("domain") << u"example.com"_s << true;
    // Case is ignored and one dot at the end, the root of the DNS, does not count.
    QTest::addRow("upper with dot") << u"EXAMPLE.COM."_s << true;
    QTest::addRow("public ipv4") << u"8.8.8.8"_s << true;
    QTest::addRow("class e") << u"240.0.0.1"_s << true;
    QTest::addRow("public ipv6") << u"2606:4700:4700::1111"_s << true;
    // A name without a dot is usually completed by the local resolver, so it can point into the
    // local network.
    QTest::addRow("single label") << u"router"_s << false;
    QTest::addRow("lan") << u"router.lan"_s << false;
    QTest::addRow("home.arpa") << u"printer.home.arpa"_s << false;
    QTest::addRow("localhost") << u"localhost"_s << false;
    QTest::addRow("localhost dot") << u"localhost."_s << false;
    QTest::addRow("sub of localhost") << u"a.LOCALHOST"_s << false;
    QTest::addRow("corp") << u"git.corp"_s << false;
    QTest::addRow("internal") << u"svc.internal"_s << false;
    // Local endings are compared as whole labels; letters inside a longer label do not matter.
    QTest::addRow("suffix word is not label") << u"mylan.com"_s << true;
    QTest::addRow("empty") << QString() << false;
    QTest::addRow("only dots") << u"..."_s << false;
    QTest::addRow("cgnat") << u"100.64.1.1"_s << false;
    QTest::addRow("private") << u"192.168.1.1"_s << false;
    QTest::addRow("ten") << u"10.0.0.1"_s << false;
    QTest::addRow("172.16/12") << u"172.31.255.255"_s << false;
    QTest::addRow("loopback") << u"127.0.0.1"_s << false;
    QTest::addRow("loopback short form") << u"127.1"_s << false;
    QTest::addRow("zero net") << u"0.0.0.0"_s << false;
    QTest::addRow("link local") << u"169.254.169.254"_s << false;
    QTest::addRow("multicast") << u"224.0.0.1"_s << false;
    QTest::addRow("broadcast") << u"255.255.255.255"_s << false;
    QTest::addRow("mapped private") << u"::ffff:192.168.1.1"_s << false;
    QTest::addRow("mapped loopback") << u"::ffff:127.0.0.1"_s << false;
    // The last 32 bits, 808:808, are 8.8.8.8. The address is refused although that IPv4 address
    // alone would pass.
    QTest::addRow("nat64") << u"64:ff9b::808:808"_s << false;
    QTest::addRow("ipv6 link local") << u"fe80::1"_s << false;
    QTest::addRow("ipv6 unique local") << u"fd00::1"_s << false;
    QTest::addRow("ipv6 site local") << u"fec0::1"_s << false;
    QTest::addRow("ipv6 loopback") << u"::1"_s << false;
    QTest::addRow("ipv6 unspecified") << u"::"_s << false;
    QTest::addRow("ipv6 multicast") << u"ff02::1"_s << false;
    // Brackets: the cores unwrap them, so the address inside decides.
    QTest::addRow("bracketed loopback") << u"[127.0.0.1]"_s << false;
    // The dot after the bracket is dropped first, so it does not keep the brackets from being
    // removed.
    QTest::addRow("bracketed private") << u"[192.168.1.1]."_s << false;
    QTest::addRow("bracketed mapped loopback") << u"[::ffff:127.0.0.1]"_s << false;
    QTest::addRow("bracketed ipv6 loopback") << u"[::1]"_s << false;
    QTest::addRow("bracketed public") << u"[8.8.8.8]"_s << true;
    QTest::addRow("bracketed public ipv6") << u"[2606:4700:4700::1111]"_s << true;
    // Brackets are valid only around an address; the same name without them passes.
    QTest::addRow("bracketed name") << u"[example.com]"_s << false;
    // The IPv4-compatible form carries an IPv4 address that the IPv4 ranges judge.
    QTest::addRow("compatible loopback") << u"::127.0.0.1"_s << false;
    QTest::addRow("compatible loopback hex") << u"::7f00:1"_s << false;
    QTest::addRow("compatible private") << u"::10.0.0.1"_s << false;
    QTest::addRow("compatible public") << u"::8.8.8.8"_s << true;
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
    QTest::addRow("https") << u"https://www.example.com/generate_204"_s << true;
    // Spaces around the URL are ignored.
    QTest::addRow("http with spaces") << u"  http://example.com/x  "_s << true;
    QTest::addRow("upper scheme") << u"HTTPS://example.com"_s << true;
    QTest::addRow("ftp") << u"ftp://example.com/"_s << false;
    QTest::addRow("private") << u"http://192.168.1.1/"_s << false;
    QTest::addRow("loopback") << u"http://127.0.0.1:9090/"_s << false;
    QTest::addRow("ipv6 loopback") << u"http://[::1]/"_s << false;
    QTest::addRow("ipv4-compatible loopback") << u"http://[::127.0.0.1]:9090/"_s << false;
    QTest::addRow("localhost") << u"http://localhost/"_s << false;
    QTest::addRow("encoded dot") << u"http://127.0.0.1%2E/"_s << false;
    QTest::addRow("hex host") << u"http://0x7f000001/"_s << false;
    // The text before @ is the user name; the real host is 127.0.0.1.
    QTest::addRow("user info") << u"http://example.com@127.0.0.1/"_s << false;
    QTest::addRow("no host") << u"http:///x"_s << false;
    QTest::addRow("file") << u"file:///etc/passwd"_s << false;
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
        << uR"({"settings": {"auth": "Password", "accounts": [{"user": "u", "pass": "p"}]}})"_s
        << true;
    // Both the key names and the word "password" are matched without regard to case.
    QTest::addRow("keys in other case")
        << uR"({"Settings": {"AUTH": "PASSWORD", "Accounts": [{"User": "u", "PASS": "p"}]}})"_s
        << true;
    QTest::addRow("noauth") << uR"({"settings": {"auth": "noauth"}})"_s << false;
    QTest::addRow("no settings") << uR"({})"_s << false;
    // Password mode without a single account does not count as protected.
    QTest::addRow("empty accounts")
        << uR"({"settings": {"auth": "password", "accounts": []}})"_s << false;
    QTest::addRow("account not object")
        << uR"({"settings": {"auth": "password", "accounts": ["u:p"]}})"_s << false;
    // The password must be a JSON string; a number is not converted.
    QTest::addRow("numeric pass")
        << uR"({"settings": {"auth": "password", "accounts": [{"user": "u", "pass": 1}]}})"_s
        << false;
    // Each account must have a password, so one empty entry spoils the whole list. The line break
    // inside the raw string is plain white space to the JSON parser.
    QTest::addRow("one bad among good") << uR"({"settings": {"auth": "password", "accounts":
               [{"user": "u", "pass": "p"}, {"user": "v", "pass": ""}]}})"_s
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
        return u"Недопустимое значение в конфигурации Xray: %1"_s.arg(t);
    };
    QTest::addRow("clean") << uR"({"rules": [{"domain": ["ext:geosite.dat:ru", "geoip:ru"]}]})"_s
                           << QString();
    QTest::addRow("windows path value") << uR"({"a": ["x", "C:\\w"]})"_s << msg(u"C:\\w"_s);
    // Keys are checked in the same way as values.
    QTest::addRow("key itself") << uR"({"\\\\srv\\share": 1})"_s << msg(u"\\\\srv\\share"_s);
    // Both members are bad. "a" comes before "b" in key order, so its value is the one reported.
    QTest::addRow("first in key order")
        << uR"({"a": "ext:../a.dat:x", "b": "D:/y"})"_s << msg(u"ext:../a.dat:x"_s);
    // The value has 4 + 96 = 100 characters; the message keeps the first 60.
    const QString longValue = u"ext:"_s + QString(96, u'a');
    QTest::addRow("quoted value cut to 60")
        << (uR"({"x": ")"_s + longValue + u"\"}"_s) << msg(longValue.left(60));
    QTest::addRow("numbers and null") << uR"([1, true, null, {"n": 2}])"_s << QString();
    // Blanks (any Unicode space) and negations before the text do not hide it.
    QTest::addRow("negated drive path after blanks")
        << uR"([" ! !C:\\w"])"_s << msg(u" ! !C:\\w"_s);
    QTest::addRow("negated UNC path") << uR"(["!//srv/x"])"_s << msg(u"!//srv/x"_s);
    QTest::addRow("ext reference after a tab")
        << uR"(["\t!EXT:a/b.dat"])"_s << msg(u"\t!EXT:a/b.dat"_s);
    // This is an ordinary literal, not a raw one, so the compiler puts the no-break space itself
    // into the JSON text.
    QTest::addRow("drive path after a no-break space")
        << u"[\"\u00A0D:/x\"]"_s << msg(u"\u00A0D:/x"_s);
    // A drive letter or ext prefix counts only at the start of the text. The one-character texts
    // check that looking for the next character does not run past the end.
    QTest::addRow("colon later in the text")
        << uR"(["xC:\\w", "geosite:ext", "e", "!"])"_s << QString();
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
    const QString redirect = u"Поле redirect в исходящих Xray запрещено"_s;
    const QString ds = u"Транспорт domainsocket в Xray запрещён"_s;
    const QString kernel = u"Поле kernelMode в исходящих Xray запрещено"_s;
    const QString address = u"Недопустимый адрес исходящего Xray"_s;

    QTest::addRow("ordinary")
        << uR"({"protocol": "vless", "settings": {"vnext": [{"address": "example.com",
               "port": 443}]}, "streamSettings": {"network": "tcp"}})"_s
        << QString();
    // The key is refused at any depth and in any spelling.
    QTest::addRow("redirect deep") << uR"({"settings": {"a": [{"Redirect": "x"}]}})"_s << redirect;
    QTest::addRow("dsSettings") << uR"({"streamSettings": {"DSSettings": {}}})"_s << ds;
    QTest::addRow("network domainsocket")
        << uR"({"streamSettings": {"network": "DomainSocket"}})"_s << ds;
    QTest::addRow("kernelMode true") << uR"({"settings": {"kernelMode": true}})"_s << kernel;
    QTest::addRow("kernelMode false") << uR"({"settings": {"kernelMode": false}})"_s << QString();
    // Only the boolean true is refused; the text "true" and the value false pass.
    QTest::addRow("kernelMode string") << uR"({"settings": {"kernelMode": "true"}})"_s << QString();
    QTest::addRow("unix socket address")
        << uR"({"settings": {"address": "/run/x.sock"}})"_s << address;
    // Leading blanks are skipped before the first character is judged, so they cannot hide a
    // socket path.
    QTest::addRow("space then slash")
        << uR"({"settings": {"Address": " /run/x.sock"}})"_s << address;
    QTest::addRow("abstract socket") << uR"({"settings": {"server": "@abstract"}})"_s << address;
    QTest::addRow("backslash") << uR"({"settings": {"endpoint": "\\x"}})"_s << address;
    QTest::addRow("windows path") << uR"({"settings": {"server": "c:/x"}})"_s << address;
    QTest::addRow("NUL") << uR"({"settings": {"address": "a\u0000b"}})"_s << address;
    // A slash is refused only under keys that name an address, so an ordinary request path still
    // passes.
    QTest::addRow("slash under other key") << uR"({"settings": {"path": "/ws"}})"_s << QString();
    QTest::addRow("port number walked") << uR"({"settings": {"port": 443}})"_s << QString();
    // An array is walked item by item, and the value of redirect does not matter: its presence is
    // enough.
    QTest::addRow("array of outbounds") << uR"([{"tag": "a"}, {"redirect": 1}])"_s << redirect;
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
    QCOMPARE(cutForMessage(u"abcdef"_s, 3), u"abc"_s);
    QCOMPARE(cutForMessage(u"ab"_s, 3), u"ab"_s);
    const QString emoji = QString::fromUtf8("ab\xF0\x9F\x98\x80"); // a, b, one surrogate pair
    // The text has four UTF-16 units and the pair fills the last two. A limit of 3 would split it,
    // so the cut moves back to 2; a limit of 4 keeps everything.
    QCOMPARE(cutForMessage(emoji, 3), u"ab"_s);
    QCOMPARE(cutForMessage(emoji, 4), emoji);
}

void TestSanitizerChecks::shadowsocksPlugins()
{
    const ShadowsocksPluginTable &table = shadowsocksPluginTable();
    // The exact count makes this test fail when a plugin is added, so the new entry has to be
    // considered here too.
    QCOMPARE(table.size(), 2);
    QCOMPARE(table.value(u"obfs-local"_s), (QSet<QString>{u"obfs"_s, u"obfs-host"_s}));
    QCOMPARE(table.value(u"v2ray-plugin"_s),
             (QSet<QString>{u"mode"_s, u"tls"_s, u"host"_s, u"path"_s, u"mux"_s}));
    // Names match exactly: case and surrounding blanks are not forgiven, unlike the configuration
    // keys above.
    QVERIFY(!table.contains(u"OBFS-LOCAL"_s));
    QVERIFY(!table.contains(u" obfs-local"_s));
    QVERIFY(!table.contains(u"obfs-local "_s));
    // Options belong to one plugin each; an option of the other is not accepted.
    QVERIFY(!table.value(u"obfs-local"_s).contains(u"mux"_s));
    QVERIFY(!table.value(u"v2ray-plugin"_s).contains(u"obfs"_s));
    QVERIFY(!table.value(u"v2ray-plugin"_s).contains(u"Host"_s));
}

QTEST_GUILESS_MAIN(TestSanitizerChecks)
#include "tst_sanitizerchecks.moc"
