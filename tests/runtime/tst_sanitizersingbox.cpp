/*
 * Checks sanitizeSingbox against sing-box configurations written as JSON text: what it refuses and
 * with which message, what it drops or rewrites, and what it leaves alone. A case's text has its
 * "@DIR@" marks replaced and is parsed into a QJsonObject, which the sanitizer then edits in
 * place. Results are compared as parsed objects, so key order and spacing in the expected text do
 * not matter. Table-driven slots take their rows from the slot of the same name ending in _data.
 * The cases share one temporary directory, which initTestCase fills before they run and which
 * plays the rule-set directory.
 */
#include "runtime/sanitizersingbox.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;

namespace {

// Aborts the run through qFatal on malformed text, so a typo in a row cannot pass as an empty
// configuration. Valid JSON whose top level is not an object, such as "[]", aborts as well.
QJsonObject jsonObject(const QString &text)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        qFatal("bad test JSON: %s", qPrintable(text));
    return doc.object();
}

// A bare member without outer braces, to be spliced into expected objects. It is the log block
// that comes out when the input has none or names an unknown level.
const QString kDefaultLog = uR"("log": {"level": "warn", "timestamp": true})"_s;

} // namespace

// Qt Test finds the private slots through the meta-object and runs initTestCase first, so the rows
// can rely on the files it creates.
class TestSanitizerSingbox : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void rejected_data();
    void rejected();
    void cleaned_data();
    void cleaned();
    void hostileCorpus_data();
    void hostileCorpus();
    void generatedConfigurationsPassUnchanged_data();
    void generatedConfigurationsPassUnchanged();
    void structureFailureLeavesConfigUntouched();
    void errorOnlyWrittenOnRefusal();
    void emptyRuleSetDirRejectsEveryRuleSet();

private:
    // Runs the sanitizer on text with "@DIR@" standing for the rule-set directory.
    bool run(const QString &text, QJsonObject *out, QString *error) const;
    // Used on input and expected text alike, because the directory's name differs from run to run.
    // Taking the text by value gives replace() a copy to edit.
    QString withDir(QString text) const { return text.replace(u"@DIR@"_s, m_dir.path()); }

    // Lives as long as the test object and deletes the directory with its contents at the end.
    QTemporaryDir m_dir;
};

// A failed check here makes Qt Test skip the remaining tests, so no row runs against a half-filled
// directory.
void TestSanitizerSingbox::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // "two..dots.srs" exists so that only the name rule can refuse it.
    for (const QString &name :
         {u"geoip-ru.srs"_s, u"geosite-category-ru.srs"_s, u"two..dots.srs"_s}) {
        // The file is closed when it leaves scope at the end of the pass, so its three bytes are
        // on disk before a test looks for it.
        QFile file(m_dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("SRS");
    }
    // A directory whose name ends like a rule-set file. It sits under the path that "@DIR@" stands
    // for, so corpus cases can name it too.
    QVERIFY(QDir(m_dir.path()).mkdir(u"folder.srs"_s));
}

// Fills *out before the call, and the sanitizer then edits it in place. The directory passed is
// the one withDir puts into the text, so "@DIR@" paths point inside it. Returns the sanitizer's
// verdict: true when accepted, false when refused.
bool TestSanitizerSingbox::run(const QString &text, QJsonObject *out, QString *error) const
{
    *out = jsonObject(withDir(text));
    return sanitizeSingbox(*out, m_dir.path(), error);
}

// Pairs a configuration with the exact message expected. Apart from "first failure wins", a row
// should break one rule and keep its other members valid, or a different message may come first.
// The port rows, for example, use the accepted address 127.0.0.1.
void TestSanitizerSingbox::rejected_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("error");

    // Members follow a trailing comma, so they must not be empty. The explicit return type
    // matters: with QStringBuilder enabled, + yields an expression that refers to temporaries, and
    // returning that instead of a QString would leave it dangling.
    const auto mixed = [](const QString &members) -> QString {
        return uR"({"inbounds": [{"type": "mixed", )"_s + members + u"}]}"_s;
    };
    // These rows mostly omit interface_name and rely on a missing name being accepted, which "tun
    // without name" in cleaned_data confirms.
    const auto tun = [](const QString &members) -> QString {
        return uR"({"inbounds": [{"type": "tun", )"_s + members + u"}]}"_s;
    };
    const QString listen = u"Недопустимый адрес прослушивания sing-box"_s;
    const QString port = u"Недопустимый порт прослушивания sing-box"_s;
    const QString lan = u"Доступ из локальной сети sing-box требует логин и пароль"_s;
    const QString mtu = u"Недопустимый MTU интерфейса TUN"_s;
    const QString tunAddress = u"Недопустимый адрес интерфейса TUN"_s;

    // The message quotes Mixed, so the key "Type" was recognised despite its capital, while the
    // value is compared with case: "mixed" is accepted elsewhere.
    QTest::addRow("inbound type Mixed")
        << uR"({"inbounds": [{"Type": "Mixed"}]})"_s << u"Недопустимый тип входа sing-box: Mixed"_s;
    // A missing type is reported as an empty one, so the message ends right after the colon and
    // space.
    QTest::addRow("inbound without type")
        << uR"({"inbounds": [{}]})"_s << u"Недопустимый тип входа sing-box: "_s;
    QTest::addRow("listen ::1") << mixed(uR"("listen": "::1", "listen_port": 2080)"_s) << listen;
    QTest::addRow("listen localhost")
        << mixed(uR"("listen": "localhost", "listen_port": 2080)"_s) << listen;
    QTest::addRow("no listen") << mixed(uR"("listen_port": 2080)"_s) << listen;
    // 1023 and 65536 lie just outside the accepted range. Its ends, 1024 and 65535, pass in "port
    // bounds" of cleaned_data.
    QTest::addRow("port 1023") << mixed(uR"("listen": "127.0.0.1", "listen_port": 1023)"_s) << port;
    QTest::addRow("port 65536") << mixed(uR"("listen": "127.0.0.1", "listen_port": 65536)"_s)
                                << port;
    // JSON has a single number type, so a fraction has to be caught separately. 2080.5 is refused,
    // but 65535.0 counts as a whole number and passes.
    QTest::addRow("fractional port")
        << mixed(uR"("listen": "127.0.0.1", "listen_port": 2080.5)"_s) << port;
    QTest::addRow("port as string")
        << mixed(uR"("listen": "127.0.0.1", "listen_port": "2080")"_s) << port;
    QTest::addRow("no port") << mixed(uR"("listen": "127.0.0.1")"_s) << port;
    QTest::addRow("lan without users")
        << mixed(uR"("listen": "0.0.0.0", "listen_port": 2080)"_s) << lan;
    QTest::addRow("lan with empty users")
        << mixed(uR"("listen": "0.0.0.0", "listen_port": 2080, "users": [])"_s) << lan;
    QTest::addRow("lan with empty password") << mixed(uR"("listen": "0.0.0.0", "listen_port": 2080,
                    "users": [{"username": "u", "password": ""}])"_s)
                                             << lan;
    QTest::addRow("lan with user not an object")
        << mixed(uR"("listen": "0.0.0.0", "listen_port": 2080, "users": ["u:p"])"_s) << lan;
    // The name is optional, but a given one must be the expected one. The generated configurations
    // below use RirevIZO and pass.
    QTest::addRow("tun other name")
        << tun(uR"("interface_name": "tun0")"_s) << u"Недопустимое имя интерфейса TUN"_s;
    QTest::addRow("tun stack System")
        << tun(uR"("stack": "System")"_s) << u"Недопустимый стек TUN: System"_s;
    // Text from the configuration is quoted in the message only up to 40 characters, so 100
    // letters go in and 40 come out.
    QTest::addRow("tun long stack cut to 40")
        << tun(uR"("stack": ")"_s + QString(100, u's') + u"\""_s)
        << (u"Недопустимый стек TUN: "_s + QString(40, u's'));
    // The accepted range is 1280 to 65535, so 1279 and 65536 are the nearest values outside it.
    QTest::addRow("mtu 1279") << tun(uR"("mtu": 1279)"_s) << mtu;
    QTest::addRow("mtu 65536") << tun(uR"("mtu": 65536)"_s) << mtu;
    QTest::addRow("mtu as string") << tun(uR"("mtu": "9000")"_s) << mtu;
    // A null MTU is treated as a wrong value, not as an absent one. Leaving the key out is
    // accepted.
    QTest::addRow("mtu null") << tun(uR"("mtu": null)"_s) << mtu;
    // The address may be a single string as well as an array, and both forms are checked.
    QTest::addRow("tun public address") << tun(uR"("address": "8.8.8.8/24")"_s) << tunAddress;
    QTest::addRow("tun address array with number")
        << tun(uR"("address": ["172.19.0.1/30", 5])"_s) << tunAddress;
    QTest::addRow("outbound tor") << uR"({"outbounds": [{"type": "tor"}]})"_s
                                  << u"Недопустимый тип сервера sing-box: tor"_s;
    QTest::addRow("outbound type quoted cut to 40")
        << (uR"({"outbounds": [{"type": ")"_s + QString(50, u'x') + u"\"}]}"_s)
        << (u"Недопустимый тип сервера sing-box: "_s + QString(40, u'x'));
    QTest::addRow("urltest private url")
        << uR"({"outbounds": [{"type": "urltest", "url": "https://192.168.0.1/"}]})"_s
        << u"Недопустимый адрес проверки urltest"_s;
    // v2ray-plugin is accepted on a shadowsocks outbound, so here it is the vmess type that causes
    // the refusal.
    QTest::addRow("plugin on vmess")
        << uR"({"outbounds": [{"type": "vmess", "plugin": "v2ray-plugin"}]})"_s
        << u"Недопустимый плагин Shadowsocks: v2ray-plugin"_s;
    QTest::addRow("unknown plugin")
        << uR"({"outbounds": [{"type": "shadowsocks", "plugin": "simple-obfs"}]})"_s
        << u"Недопустимый плагин Shadowsocks: simple-obfs"_s;
    // Endpoint types are compared with case: "wireguard" passes in "tun mode with rule sets".
    QTest::addRow("endpoint other type") << uR"({"endpoints": [{"type": "WireGuard"}]})"_s
                                         << u"Недопустимый тип endpoint sing-box: WireGuard"_s;
    QTest::addRow("dns without type") << uR"({"dns": {"servers": [{"server": "1.1.1.1"}]}})"_s
                                      << u"Недопустимый тип DNS-сервера sing-box: "_s;
    QTest::addRow("dns fakeip") << uR"({"dns": {"servers": [{"type": "fakeip"}]}})"_s
                                << u"Недопустимый тип DNS-сервера sing-box: fakeip"_s;
    QTest::addRow("https dns private")
        << uR"({"dns": {"servers": [{"type": "https", "server": "10.0.0.1"}]}})"_s
        << u"Недопустимый адрес DNS-сервера sing-box"_s;
    QTest::addRow("tls dns bracketed loopback")
        << uR"({"dns": {"servers": [{"type": "tls", "server": "[127.0.0.1]"}]}})"_s
        << u"Недопустимый адрес DNS-сервера sing-box"_s;
    // An IPv6 spelling that carries an IPv4 address in its last 32 bits is refused like the
    // loopback address inside it.
    QTest::addRow("https dns ipv4-compatible loopback")
        << uR"({"dns": {"servers": [{"type": "https", "server": "::127.0.0.1"}]}})"_s
        << u"Недопустимый адрес DNS-сервера sing-box"_s;
    QTest::addRow("quic dns private")
        << uR"({"dns": {"servers": [{"type": "quic", "Server": "192.168.1.1"}]}})"_s
        << u"Недопустимый адрес DNS-сервера sing-box"_s;
    QTest::addRow("clash api all interfaces")
        << uR"({"experimental": {"clash_api": {"external_controller": "0.0.0.0:9090"}}})"_s
        << u"Clash API разрешён только на 127.0.0.1"_s;
    // A bad port shares the message for a bad address. 1023 is refused here, and 1024 gets past
    // this check in the next row.
    QTest::addRow("clash api low port")
        << uR"({"experimental": {"clash_api": {"external_controller": "127.0.0.1:1023"}}})"_s
        << u"Clash API разрешён только на 127.0.0.1"_s;
    QTest::addRow("clash api without secret")
        << uR"({"experimental": {"clash_api": {"external_controller": "127.0.0.1:1024",
                "default_mode": "global"}, "cache_file": {"enabled": true}}})"_s
        << u"Clash API требует секрет"_s;
    // The raw literal keeps the backslash, so the JSON parser turns the escape into one NUL
    // character. The secret is then one character long and still counts as missing.
    QTest::addRow("clash api with a secret of a control character")
        << uR"({"experimental": {"clash_api": {"external_controller": "127.0.0.1:9090",
                "secret": "\u0000"}}})"_s
        << u"Clash API требует секрет"_s;
    // Mixes space, tab, escape, delete, next line and no-break space. Length does not help: a
    // secret made up of blanks and control characters counts as none.
    QTest::addRow("clash api with a secret of blanks and control characters")
        << uR"({"experimental": {"clash_api": {"external_controller": "127.0.0.1:9090",
                "secret": " \t\u001b\u007f\u0085\u00a0"}}})"_s
        << u"Clash API требует секрет"_s;
    QTest::addRow("clash api with non-string secret")
        << uR"({"experimental": {"clash_api": {"external_controller": "127.0.0.1:9090",
                "Secret": 5}}})"_s
        << u"Clash API требует секрет"_s;
    QTest::addRow("remote rule set")
        << uR"({"route": {"rule_set": [{"type": "remote", "url": "https://example.com/x.srs"}]}})"_s
        << u"Разрешены только локальные rule-set'ы"_s;
    QTest::addRow("rule set without srs ending")
        << uR"({"route": {"rule_set": [{"type": "local", "path": "geoip-ru.json"}]}})"_s
        << u"Rule-set вне каталога приложения"_s;
    QTest::addRow("rule set name with two dots in a row")
        << uR"({"route": {"rule_set": [{"type": "local", "path": "@DIR@/two..dots.srs"}]}})"_s
        << u"Rule-set вне каталога приложения"_s;
    QTest::addRow("rule set without path")
        << uR"({"route": {"rule_set": [{"type": "local", "tag": "x"}]}})"_s
        << u"Rule-set вне каталога приложения"_s;
    QTest::addRow("rule set name of 65 characters")
        << (uR"({"route": {"rule_set": [{"type": "local", "path": ")"_s + QString(65, u'a') +
            u".srs\"}]}}"_s)
        << u"Rule-set вне каталога приложения"_s;
    // The first failing rule wins: inbounds come before outbounds.
    QTest::addRow("first failure wins")
        << uR"({"inbounds": [{"type": "http"}], "outbounds": [{"type": "tor"}]})"_s
        << u"Недопустимый тип входа sing-box: http"_s;
}

// Looks at the verdict and the full message but not at the object left behind.
// structureFailureLeavesConfigUntouched checks that for structural refusals.
void TestSanitizerSingbox::rejected()
{
    QFETCH(QString, config);
    QFETCH(QString, error);
    QJsonObject out;
    QString got;
    QVERIFY(!run(config, &out, &got));
    QCOMPARE(got, error);
}

// Pairs an input with the whole object expected afterwards, so a key wrongly kept fails the row
// just as a key wrongly dropped does.
void TestSanitizerSingbox::cleaned_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("expected");

    // Builds the expected text for inputs without inbounds and outbounds, which come out as empty
    // arrays. Empty members add no comma. Rows that have either list write the text out in full,
    // since using this helper would give the key twice.
    const auto result = [](const QString &members) -> QString {
        return u"{"_s + kDefaultLog + uR"(, "inbounds": [], "outbounds": [])"_s +
               (members.isEmpty() ? QString() : u", "_s + members) + u"}"_s;
    };

    QTest::addRow("empty") << u"{}"_s << result(QString());
    // Shows four effects at once: "Log" and "Level" become lower case, DEBUG becomes debug,
    // timestamp is forced to true, and the ntp and certificate blocks are dropped.
    QTest::addRow("Log block renamed and level lowered")
        << uR"({"Log": {"Level": "DEBUG", "timestamp": false}, "ntp": {}, "certificate": {}})"_s
        << uR"({"log": {"level": "debug", "timestamp": true}, "inbounds": [], "outbounds": []})"_s;
    QTest::addRow("unknown level becomes warn")
        << uR"({"log": {"level": "verbose", "output": "box.log"}})"_s << result(QString());
    QTest::addRow("port bounds")
        << uR"({"inbounds": [{"type": "mixed", "listen": "127.0.0.1", "listen_port": 1024},
                             {"type": "mixed", "listen": "127.0.0.1", "listen_port": 65535.0}]})"_s
        << (u"{"_s + kDefaultLog + uR"(, "outbounds": [], "inbounds": [
                {"type": "mixed", "listen": "127.0.0.1", "listen_port": 1024},
                {"type": "mixed", "listen": "127.0.0.1", "listen_port": 65535}]})"_s);
    QTest::addRow("loopback keeps users and sniff")
        << uR"({"inbounds": [{"type": "mixed", "tag": "m", "listen": "127.0.0.1",
                "listen_port": 2080, "users": [{"username": "u", "password": ""}],
                "sniff": true, "sniff_override_destination": true, "domain_strategy": "x"}]})"_s
        << (u"{"_s + kDefaultLog + uR"(, "outbounds": [], "inbounds": [{"type": "mixed",
                "tag": "m", "listen": "127.0.0.1", "listen_port": 2080,
                "users": [{"username": "u", "password": ""}], "sniff": true,
                "sniff_override_destination": true}]})"_s);
    QTest::addRow("tun without name, mtu bounds, ipv6 address")
        << uR"({"inbounds": [{"type": "tun", "mtu": 1280, "stack": "gvisor",
                "address": "fdfe:dcba:9876::1/126"}, {"type": "tun", "mtu": 65535,
                "address": []}]})"_s
        << (u"{"_s + kDefaultLog + uR"(, "outbounds": [], "inbounds": [{"type": "tun",
                "mtu": 1280, "stack": "gvisor", "address": "fdfe:dcba:9876::1/126"},
                {"type": "tun", "mtu": 65535, "address": []}]})"_s);
    QTest::addRow("tun address of another type not examined")
        << uR"({"inbounds": [{"type": "tun", "address": {"x": 1}}]})"_s
        << (u"{"_s + kDefaultLog +
            uR"(, "outbounds": [], "inbounds": [{"type": "tun", "address": {"x": 1}}]})"_s);
    QTest::addRow("urltest with empty url")
        << uR"({"outbounds": [{"type": "urltest", "url": "", "outbounds": ["a"]}]})"_s
        << (u"{"_s + kDefaultLog + uR"(, "inbounds": [], "outbounds": [{"type": "urltest",
                "url": "", "outbounds": ["a"]}]})"_s);
    // Options are split at semicolons and the survivors keep their order. Host=x goes while
    // host=a.com stays, so option names are matched with case, unlike JSON keys.
    QTest::addRow("v2ray-plugin options filtered in order")
        << uR"({"outbounds": [{"type": "shadowsocks", "plugin": "v2ray-plugin",
                "plugin_opts": "tls;Host=x;host=a.com;mode=websocket;path=/p\\q;mux=4;obfs=y"}]})"_s
        << (u"{"_s + kDefaultLog + uR"(, "inbounds": [], "outbounds": [{"type": "shadowsocks",
                "plugin": "v2ray-plugin", "plugin_opts": "tls;host=a.com;mode=websocket;mux=4"}]})"_s);
    // The input has no plugin_opts, yet the result has an empty one: the key is written whenever
    // an accepted plugin is present.
    QTest::addRow("plugin with no surviving option")
        << uR"({"outbounds": [{"type": "shadowsocks", "plugin": "obfs-local"}]})"_s
        << (u"{"_s + kDefaultLog + uR"(, "inbounds": [], "outbounds": [{"type": "shadowsocks",
                "plugin": "obfs-local", "plugin_opts": ""}]})"_s);
    QTest::addRow("empty endpoints left as they are")
        << uR"({"endpoints": []})"_s << result(uR"("endpoints": [])"_s);
    // The key is still lowered, but the value is not an array, so its tailscale type is not
    // examined.
    QTest::addRow("endpoints of another JSON type left as they are")
        << uR"({"Endpoints": {"type": "tailscale"}})"_s
        << result(uR"("endpoints": {"type": "tailscale"})"_s);
    QTest::addRow("dns without servers untouched")
        << uR"({"dns": {"final": "x", "strategy": "ipv4_only"}})"_s
        << result(uR"("dns": {"final": "x", "strategy": "ipv4_only"})"_s);
    // The address rule needs both an encrypted type and an address to judge. The udp server may be
    // private, the https entry has no server, and the h3 entry gives a host name.
    QTest::addRow("udp dns on private address, https without server")
        << uR"({"dns": {"servers": [{"type": "udp", "server": "192.168.1.1"},
                {"type": "https", "tag": "t"}, {"type": "h3", "server": "dns.example.com"}]}})"_s
        << result(uR"("dns": {"servers": [{"type": "udp", "server": "192.168.1.1"},
                {"type": "https", "tag": "t"}, {"type": "h3", "server": "dns.example.com"}]})"_s);
    QTest::addRow("statistics interface keeps only its address and secret")
        << uR"({"experimental": {"clash_api": {"external_controller": "127.0.0.1:1024",
                "Secret": "s", "default_mode": "global"}, "cache_file": {"enabled": true}}})"_s
        << result(uR"("experimental": {"clash_api": {"external_controller": "127.0.0.1:1024",
                "secret": "s"}})"_s);
    // Removing cache_file leaves nothing, so the whole experimental block goes too. The two route
    // rows below vanish the same way.
    QTest::addRow("experimental with only a cache file")
        << uR"({"experimental": {"cache_file": {"enabled": true, "path": "/tmp/c.db"}}})"_s
        << result(QString());
    QTest::addRow("route with only default_interface")
        << uR"({"route": {"default_interface": "eth0"}})"_s << result(QString());
    QTest::addRow("route with only file keys")
        << uR"({"route": {"process_path": "/usr/bin/x", "Geoip_File": "g.db"}})"_s
        << result(QString());
    QTest::addRow("rule set in the directory")
        << uR"({"route": {"rule_set": [{"type": "local", "tag": "geoip-ru", "format": "binary",
                "path": "@DIR@/geoip-ru.srs"}], "final": "proxy"}})"_s
        << result(uR"("route": {"rule_set": [{"type": "local", "tag": "geoip-ru",
                "format": "binary", "path": "@DIR@/geoip-ru.srs"}], "final": "proxy"})"_s);
    // Only the file name of the given path is used. /opt/other/geoip-ru.srs becomes geoip-ru.srs
    // in the rule-set directory, where initTestCase created that file.
    QTest::addRow("rule set from another directory moved")
        << uR"({"route": {"rule_set": [{"type": "local", "path": "/opt/other/geoip-ru.srs"}]}})"_s
        << result(uR"("route": {"rule_set": [{"type": "local",
                "path": "@DIR@/geoip-ru.srs"}]})"_s);
    // Matches the end of the key regardless of case, depth or value type, so a number and an array
    // go as well. The emptied tls object stays, unlike an emptied route. A key that is just "path"
    // can survive, as the ws transport in "proxy mode" shows.
    QTest::addRow("path suffix anywhere")
        << uR"({"outbounds": [{"type": "vless", "tls": {"x_path": 1, "Y_PATHS": [],
                "cert_directory": "/"}}]})"_s
        << (u"{"_s + kDefaultLog +
            uR"(, "inbounds": [], "outbounds": [{"type": "vless", "tls": {}}]})"_s);
}

// If the input is refused, the sanitizer's own message becomes the failure text, which tells which
// rule was hit.
void TestSanitizerSingbox::cleaned()
{
    QFETCH(QString, config);
    QFETCH(QString, expected);
    QJsonObject out;
    QString error;
    QVERIFY2(run(config, &out, &error), qPrintable(error));
    QCOMPARE(out, jsonObject(withDir(expected)));
}

// Builds rows from a JSON array of cases with name, config, error and expect. A missing error
// reads as an empty string, which marks a case that must be accepted.
void TestSanitizerSingbox::hostileCorpus_data()
{
    QTest::addColumn<QJsonObject>("config");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QJsonObject>("expected");

    QFile file(QFINDTESTDATA("runtime/data/singbox-hostile.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Replacing in the raw text before parsing reaches "@DIR@" at any depth, in config and expect
    // alike.
    const QByteArray text = withDir(QString::fromUtf8(file.readAll())).toUtf8();
    const QJsonArray cases = QJsonDocument::fromJson(text).array();
    // Malformed JSON or a top level that is not an array yields an empty array here. Without this
    // check the test would get no rows from the corpus and nobody would notice.
    QVERIFY(!cases.isEmpty());
    for (const QJsonValue &item : cases) {
        const QJsonObject c = item.toObject();
        // The name goes in as an argument to "%s", so a percent sign in it is not read as a
        // format.
        QTest::addRow("%s", qPrintable(c.value(u"name"_s).toString()))
            << c.value(u"config"_s).toObject() << c.value(u"error"_s).toString()
            << c.value(u"expect"_s).toObject();
    }
}

// QFETCH gives a local copy of the configuration, so editing it in place leaves the row's data
// alone. For a refused case, expect is not compared.
void TestSanitizerSingbox::hostileCorpus()
{
    QFETCH(QJsonObject, config);
    QFETCH(QString, error);
    QFETCH(QJsonObject, expected);
    QString got;
    const bool ok = sanitizeSingbox(config, m_dir.path(), &got);
    if (!error.isEmpty()) {
        QVERIFY(!ok);
        QCOMPARE(got, error);
    } else {
        QVERIFY2(ok, qPrintable(got));
        QCOMPARE(config, expected);
    }
}

void TestSanitizerSingbox::generatedConfigurationsPassUnchanged_data()
{
    QTest::addColumn<QString>("config");

    // The shapes the configuration generators write: proxy mode with a LAN login, TUN mode with
    // the Russian bypass rule sets and a WireGuard endpoint, and the TUN front before Xray.
    QTest::addRow("proxy mode") << uR"({
        "log": {"level": "info", "timestamp": true},
        "dns": {"servers": [
            {"type": "https", "tag": "dns-remote", "server": "1.1.1.1", "detour": "proxy"},
            {"type": "local", "tag": "dns-direct"}],
          "final": "dns-remote", "strategy": "ipv4_only"},
        "inbounds": [{"type": "mixed", "tag": "mixed-in", "listen": "0.0.0.0",
          "listen_port": 2080, "users": [{"username": "user", "password": "0123abcd"}]}],
        "outbounds": [
          {"type": "vless", "tag": "proxy", "server": "example.com", "server_port": 443,
           "uuid": "b831381d-6324-4d53-ad4f-8cda48b30811", "flow": "xtls-rprx-vision",
           "tls": {"enabled": true, "server_name": "example.com",
                   "utls": {"enabled": true, "fingerprint": "chrome"},
                   "reality": {"enabled": true, "public_key": "k", "short_id": "ab"}},
           "transport": {"type": "ws", "path": "/ws", "headers": {"Host": "example.com"}}},
          {"type": "shadowsocks", "tag": "ss", "server": "198.51.100.7", "server_port": 8388,
           "method": "aes-256-gcm", "password": "p", "plugin": "obfs-local",
           "plugin_opts": "obfs=http;obfs-host=example.com"},
          {"type": "hysteria2", "tag": "hy", "server": "example.com", "server_port": 443,
           "password": "p", "tls": {"enabled": true, "alpn": ["h3"]}},
          {"type": "direct", "tag": "direct"}],
        "route": {"rules": [{"action": "sniff"}, {"protocol": "dns", "action": "hijack-dns"},
                            {"ip_is_private": true, "outbound": "direct"}],
                  "final": "proxy", "auto_detect_interface": true,
                  "default_domain_resolver": "dns-direct"},
        "experimental": {"clash_api": {"external_controller": "127.0.0.1:40123",
                                       "secret": "00112233445566778899aabbccddeeff"}}
    })"_s;
    // Needs the two .srs files from initTestCase, and their paths must already point into the
    // directory, since a path from elsewhere would be rewritten and the comparison would fail.
    QTest::addRow("tun mode with rule sets") << uR"({
        "log": {"level": "warn", "timestamp": true},
        "dns": {"servers": [
            {"type": "tls", "tag": "dns-remote", "server": "dns.google", "server_port": 853,
             "detour": "proxy"},
            {"type": "udp", "tag": "dns-direct", "server": "192.168.1.1"}],
          "rules": [{"domain_suffix": ["ru", "su", "xn--p1ai", "xn--p1acf", "xn--80adxhks",
                     "zorta"], "server": "dns-direct", "rule_set": ["geosite-category-ru"]}],
          "final": "dns-remote", "strategy": "prefer_ipv4"},
        "inbounds": [
          {"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1", "listen_port": 2080},
          {"type": "tun", "tag": "tun-in", "interface_name": "RirevIZO",
           "address": ["172.19.0.1/30", "fdfe:dcba:9876::1/126"], "mtu": 9000,
           "auto_route": true, "strict_route": true, "stack": "mixed"}],
        "outbounds": [{"type": "direct", "tag": "direct"}],
        "endpoints": [{"type": "wireguard", "tag": "proxy", "address": ["10.0.0.2/32"],
          "private_key": "k", "mtu": 1408, "peers": [{"address": "198.51.100.1",
          "port": 51820, "public_key": "p", "allowed_ips": ["0.0.0.0/0", "::/0"],
          "reserved": [1, 2, 3]}]}],
        "route": {"rules": [{"action": "sniff"}, {"protocol": "dns", "action": "hijack-dns"},
            {"process_name": ["firefox"], "outbound": "direct"},
            {"ip_is_private": true, "outbound": "direct"},
            {"domain_suffix": ["ru"], "outbound": "direct",
             "rule_set": ["geoip-ru", "geosite-category-ru"]}],
          "rule_set": [
            {"type": "local", "tag": "geoip-ru", "format": "binary",
             "path": "@DIR@/geoip-ru.srs"},
            {"type": "local", "tag": "geosite-category-ru", "format": "binary",
             "path": "@DIR@/geosite-category-ru.srs"}],
          "final": "proxy", "auto_detect_interface": true,
          "default_domain_resolver": "dns-direct"},
        "experimental": {"clash_api": {"external_controller": "127.0.0.1:40124", "secret": "s"}}
    })"_s;
    QTest::addRow("tun front before xray") << uR"({
        "log": {"level": "error", "timestamp": true},
        "dns": {"servers": [{"type": "udp", "tag": "dns-remote", "server": "8.8.8.8",
                             "server_port": 53, "detour": "proxy"},
                            {"type": "local", "tag": "dns-direct"}],
                "rules": [{"domain": ["example.com"], "server": "dns-direct"}],
                "final": "dns-remote", "strategy": "ipv4_only"},
        "inbounds": [{"type": "tun", "tag": "tun-in", "interface_name": "RirevIZO",
           "address": ["172.19.0.1/30"], "mtu": 1500, "auto_route": true,
           "strict_route": true, "stack": "system"}],
        "outbounds": [{"type": "socks", "tag": "proxy", "server": "127.0.0.1",
                       "server_port": 2080, "version": "5", "username": "u", "password": "p"},
                      {"type": "direct", "tag": "direct"}],
        "route": {"rules": [{"action": "sniff"},
                            {"process_name": ["xray.exe", "xray"], "outbound": "direct"},
                            {"protocol": "dns", "action": "hijack-dns"}],
                  "final": "proxy", "auto_detect_interface": true,
                  "default_domain_resolver": "dns-direct"},
        "experimental": {"clash_api": {"external_controller": "127.0.0.1:40125",
                                       "secret": "ffeeddccbbaa99887766554433221100"}}
    })"_s;
}

// The same text is input and expected result, so a row must already be in the sanitizer's final
// form: lower-case keys, timestamp true, and both inbounds and outbounds present.
void TestSanitizerSingbox::generatedConfigurationsPassUnchanged()
{
    QFETCH(QString, config);
    QJsonObject out;
    QString error;
    QVERIFY2(run(config, &out, &error), qPrintable(error));
    QCOMPARE(out, jsonObject(withDir(config)));
}

void TestSanitizerSingbox::structureFailureLeavesConfigUntouched()
{
    QJsonValue deep = QJsonObject{{u"output"_s, u"/etc/x"_s}};
    // Wraps the object in 64 arrays. With the object itself and the configuration around it, that
    // makes 66 nested levels, which is over the limit.
    for (int i = 0; i < 64; ++i)
        deep = QJsonArray{deep};
    QJsonObject config{{u"log"_s, deep}, {u"ntp"_s, QJsonObject{}}};
    // Implicit sharing makes this a cheap copy that keeps the old content if config is changed. A
    // normal pass would drop ntp and rewrite log, so equality afterwards shows that the structure
    // check comes before any edit.
    const QJsonObject before = config;
    QString error;
    QVERIFY(!sanitizeSingbox(config, m_dir.path(), &error));
    QCOMPARE(error, u"Слишком глубокая вложенность конфигурации"_s);
    QCOMPARE(config, before);

    // Both keys would become "route" once lowered, so one would overwrite the other. The object is
    // refused, and still having two members shows that they were not merged.
    QJsonObject twins = jsonObject(uR"({"Route": {}, "route": {}})"_s);
    QVERIFY(!sanitizeSingbox(twins, m_dir.path(), nullptr)); // no error pointer
    QCOMPARE(twins.size(), 2);
}

// On success the error string keeps its old value, so a caller must go by the return value and not
// by whether the string is empty.
void TestSanitizerSingbox::errorOnlyWrittenOnRefusal()
{
    QJsonObject config;
    QString error = u"untouched"_s;
    QVERIFY(sanitizeSingbox(config, m_dir.path(), &error));
    QCOMPARE(error, u"untouched"_s);
}

// The path names an existing file that is accepted when the directory is given, so the empty
// directory argument alone causes the refusal.
void TestSanitizerSingbox::emptyRuleSetDirRejectsEveryRuleSet()
{
    QJsonObject config = jsonObject(withDir(
        uR"({"route": {"rule_set": [{"type": "local", "path": "@DIR@/geoip-ru.srs"}]}})"_s));
    QString error;
    QVERIFY(!sanitizeSingbox(config, QString(), &error));
    QCOMPARE(error, u"Rule-set вне каталога приложения"_s);
    // A route without rule sets needs no directory.
    QJsonObject plain = jsonObject(uR"({"route": {"final": "proxy"}})"_s);
    // error still holds the message from the refusal above, so only the return value is checked.
    QVERIFY(sanitizeSingbox(plain, QString(), &error));
}

// Supplies main() with a QCoreApplication, so the test needs no display. The moc include after it
// is required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSanitizerSingbox)
#include "tst_sanitizersingbox.moc"
