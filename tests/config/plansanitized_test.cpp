// Every shape of generated launch plan must pass the runtime's configuration gate unchanged:
// a generated configuration that the gate rewrites or refuses would fail (or silently change)
// at connect time. The exceptions are the XHTTP "extra" a share link brings and a server that
// names a local socket or a file: those are the user's own input, which the gate cleans or refuses
// like any other at run time.

#include "config/launchplan.h"
#include "model/sharelink.h"
#include "runtime/sanitizer.h"

#include "jsontestutil.h"
#include "testprofiles.h"
#include "xhttpextra.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

// Runs generated launch plans through the gate and checks what comes out. Each test slot takes its
// rows from the function of the same name ending in _data, builds a plan from a profile, settings
// and environment, hands a copy of each item's config to sanitizeCoreConfig, which edits it in
// place, and compares the copy with the untouched original. initTestCase must run first, because
// it fills the temporary directory whose path goes into every gate call. The metatype declaration
// lets a Profile be a column of the test tables.
Q_DECLARE_METATYPE(zorta::Profile)

using namespace zorta;
using namespace zorta::testjson;
using namespace zorta::test;
using namespace Qt::StringLiterals;

namespace {

// tls is dereferenced without a check, so tuicProfile() has to return a profile with TLS already
// set.
Profile singboxProfile()
{
    Profile profile = tuicProfile();
    profile.tls->sni = u"tuic.example"_s;
    return profile;
}

Profile wireguardProfile()
{
    Profile profile = profileAt(ProtocolId::Wireguard, u"wg.example"_s, 51820);
    profile.opts = obj(R"({"privateKey":"yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=",
        "peerPublicKey":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=",
        "localAddress":"10.7.0.2/32","mtu":1420})");
    return profile;
}

// A Shadowsocks plugin's options are rebuilt by the gate: the generator must already write them
// in the form the gate leaves alone.
Profile pluginProfile()
{
    // Each %3B is an escaped semicolon and %3D an equals sign, so the query holds one plugin
    // value, obfs-local;obfs=http;obfs-host=cdn.example;fast-open, whose last option has no value.
    // A link that fails to parse yields a default Profile rather than an error at this point.
    return parseLink(u"ss://YWVzLTI1Ni1nY206c2VjcmV0@ss.example:8388/"
                     "?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Dcdn.example"
                     "%3Bfast-open#ss"_s,
                     u"manual"_s)
        .value_or(Profile());
}

// A sing-box outbound of the user's own, behind a detour chain of one hop.
Profile customSingboxProfile()
{
    // The outbound's "detour" names the tag of the hop in the second argument; the two strings
    // must stay equal for the chain to connect.
    Profile profile =
        customProfile(obj(R"({"type": "vless", "tag": "mine", "server": "own.example",
            "server_port": 443, "uuid": "b831381d-6324-4d53-ad4f-8cda48b30811",
            "tls": {"enabled": true, "server_name": "own.example"}, "detour": "hop"})"),
                      QJsonArray{obj(R"({"type": "socks", "tag": "hop", "server": "hop.example",
            "server_port": 1080, "version": "5"})")});
    // customProfile is given only JSON, so the protocol is set by hand to agree with the
    // outbound's own "type".
    profile.protocol = ProtocolId::Vless;
    return profile;
}

// The name passed in is mixed case and the SNI is the same name in lower case. If the mixed
// spelling reaches the generated configuration, a gate that lower-cased it would be caught as a
// change.
Profile xrayProfile()
{
    Profile profile = xhttpVlessProfile(u"Edge.Example"_s);
    profile.tls->sni = u"edge.example"_s;
    return profile;
}

Profile customXrayProfile()
{
    // Unlike the sing-box counterpart this is a whole configuration, marked by
    // CustomConfigKind::Config, with no separate hop list. Its routing rule points at the "direct"
    // tag, so that second outbound has to stay as long as the rule does.
    Profile profile = customProfile(obj(R"({
        "outbounds": [{"tag": "out", "protocol": "vless",
                       "settings": {"vnext": [{"address": "srv.example", "port": 443,
                           "users": [{"id": "b831381d-6324-4d53-ad4f-8cda48b30811",
                                      "encryption": "none"}]}]},
                       "streamSettings": {"network": "tcp", "security": "tls",
                                          "tlsSettings": {"serverName": "srv.example"}}},
                      {"tag": "direct", "protocol": "freedom"}],
        "routing": {"domainStrategy": "AsIs",
                    "rules": [{"type": "field", "domain": ["domain:example.org"],
                               "outboundTag": "direct"}]}
    })"),
                                    std::nullopt, CustomConfigKind::Config, CoreXray);
    profile.protocol = ProtocolId::Vless;
    return profile;
}

} // namespace

// Qt Test finds the private slots through the meta-object: initTestCase runs once before the
// tests, a slot ending in _data only fills the table, and its partner then runs once per row. A
// renamed test needs its _data slot renamed with it, or it loses its rows.
class TestPlanSanitized : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void passesUnchanged_data();
    void passesUnchanged();
    void lanWithoutCredentials_data();
    void lanWithoutCredentials();
    void xhttpExtraAtTheGate_data();
    void xhttpExtraAtTheGate();
    void localAddressAtTheGate_data();
    void localAddressAtTheGate();

private:
    // Lives as long as the test object and deletes the directory with it, so the paths given to
    // the plans stay valid through all the rows.
    QTemporaryDir m_coreDir;
};

// A failed check here stops the whole test class, since Qt Test runs no test function after
// initTestCase fails.
void TestPlanSanitized::initTestCase()
{
    QVERIFY(m_coreDir.isValid());
    // The names must match the paths passesUnchanged puts into ruleSetFiles. The content is just
    // three bytes of text, enough for the files to exist and not be empty.
    for (const char *name : {"geoip-ru.srs", "geosite-category-ru.srs"}) {
        QFile file(m_coreDir.filePath(QLatin1String(name)));
        // The QFile is destroyed at the end of each pass, which flushes and closes it before a
        // test can look at it.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("srs");
    }
}

// Crosses every shape with every routing mode, with and without user rules, with and without
// statistics. Nine shapes times two times two gives 36 rows for each routing mode, so one more
// shape adds four rows per mode.
void TestPlanSanitized::passesUnchanged_data()
{
    QTest::addColumn<Profile>("profile");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("routing");
    QTest::addColumn<bool>("userRules");
    QTest::addColumn<bool>("statistics");
    // Expected number of plan items: 2 when Xray runs in TUN mode, where a front item is added to
    // the Xray one, and 1 in the other shapes.
    QTest::addColumn<int>("items");

    const struct
    {
        const char *name;
        Profile profile;
        QString mode;
        int items;
    } shapes[] = {
        {"sing-box proxy", singboxProfile(), ConnectionMode::Proxy, 1},
        {"sing-box tun", singboxProfile(), ConnectionMode::Tun, 1},
        {"sing-box endpoint tun", wireguardProfile(), ConnectionMode::Tun, 1},
        {"sing-box plugin proxy", pluginProfile(), ConnectionMode::Proxy, 1},
        {"custom sing-box outbound tun", customSingboxProfile(), ConnectionMode::Tun, 1},
        {"xray proxy", xrayProfile(), ConnectionMode::Proxy, 1},
        {"xray tun with front", xrayProfile(), ConnectionMode::Tun, 2},
        {"custom xray proxy", customXrayProfile(), ConnectionMode::Proxy, 1},
        {"custom xray tun with front", customXrayProfile(), ConnectionMode::Tun, 2},
    };
    for (const auto &shape : shapes) {
        for (const QString &routing : RoutingMode::values()) {
            for (const bool userRules : {false, true}) {
                for (const bool statistics : {false, true}) {
                    // The switches that are on are spelled out in the row name, so each
                    // combination can be picked out in a failure: "xray proxy, <routing>, rules"
                    // has user rules and no statistics.
                    QTest::addRow("%s, %s%s%s", shape.name, qPrintable(routing),
                                  userRules ? ", rules" : "", statistics ? ", stats" : "")
                        << shape.profile << shape.mode << routing << userRules << statistics
                        << shape.items;
                }
            }
        }
    }
}

void TestPlanSanitized::passesUnchanged()
{
    QFETCH(Profile, profile);
    QFETCH(QString, mode);
    QFETCH(QString, routing);
    QFETCH(bool, userRules);
    QFETCH(bool, statistics);
    QFETCH(int, items);

    // The settings and environment start from their defaults in each row, so nothing carries over
    // from one combination to the next.
    AppSettings settings;
    settings.mode = mode;
    settings.routing = routing;
    settings.mixedPort = 20808;
    settings.ipv6 = true;
    if (userRules) {
        // The three lists mix the rule forms: exact, wildcard, keyword, regular expression, plain
        // domain, IPv4 and IPv6 networks, geosite and geoip. In the regular expression the doubled
        // backslash is C++ escaping; the rule itself reads ^corp\. with a literal dot.
        settings.rulesDirect = {"full:bank.example", "*.gov.example", "keyword:intra",
                                "regexp:^corp\\.",   "10.20.0.0/16",  "geosite:private"};
        settings.rulesProxy = {"tube.example", "2001:db8::/32", "geoip:us"};
        settings.rulesBlock = {"ads.example", "192.0.2.0/24", "geosite:ads"};
        settings.appMode = AppRoutingMode::Exclude;
        settings.apps = {"telegram-desktop", "steam"};
        // The login has to come with allowLan below: the gate refuses a LAN listener without
        // accounts, so these rows would fail if either half of the pair were dropped.
        settings.proxyUser = u"user"_s;
        settings.proxyPass = u"pass"_s;
        settings.allowLan = true;
    }

    LaunchEnvironment env;
    env.platform = u"linux"_s;
    env.hasGeoDat = true;
    // Keys are rule-set names without the .srs ending, values are full paths. Both files lie in
    // the directory later given to the gate as its third argument.
    env.ruleSetFiles.insert(u"geoip-ru"_s, m_coreDir.filePath("geoip-ru.srs"));
    env.ruleSetFiles.insert(u"geosite-category-ru"_s,
                            m_coreDir.filePath("geosite-category-ru.srs"));
    // The fields for both cores are filled whichever core the row uses. Without statistics they
    // keep their defaults, which covers the plans built without these ports.
    if (statistics) {
        env.clashPort = 41001;
        env.clashSecret = u"00112233445566778899aabbccddeeff"_s;
        env.metricsPort = 41002;
    }
    if (mode == ConnectionMode::Tun)
        env.outboundInterface = u"eth0"_s;

    const LaunchPlan plan = buildLaunchPlan(profile, settings, env);
    // Checked before the loop, because an empty plan would otherwise pass without a single item
    // reaching the gate.
    QCOMPARE(plan.items.size(), items);
    for (const LaunchItem &item : plan.items) {
        // The gate works on this copy; item.config stays as generated and serves as the reference
        // for the comparison below.
        QJsonObject checked = item.config;
        QString error;
        QStringList removed;
        const bool ok = sanitizeCoreConfig(item.core, checked, m_coreDir.path(), &error, &removed);
        QVERIFY2(ok, qPrintable(item.role + u": " + error + u'\n' + indented(item.config)));
        // A removal is checked apart from the comparison so that the failure message can list the
        // removed paths. The comparison further down also catches a value rewritten without being
        // reported here.
        QVERIFY2(removed.isEmpty(), qPrintable(item.role + u": " + removed.join(u", ")));
        // Both versions are printed first because the failing check below names just the role and
        // ends the function.
        if (checked != item.config) {
            qWarning().noquote() << "generated:" << indented(item.config);
            qWarning().noquote() << "after the gate:" << indented(checked);
        }
        QVERIFY2(checked == item.config, qPrintable(item.role + u" changed by the gate"));
    }
}

void TestPlanSanitized::lanWithoutCredentials_data()
{
    QTest::addColumn<Profile>("profile");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("refusal"); // "" when every item passes

    // The gate refuses an open LAN listener without accounts; the Xray main behind the TUN
    // front never opens one, whatever the user allowed.
    QTest::addRow("sing-box proxy") << singboxProfile() << ConnectionMode::Proxy
                                    << "Доступ из локальной сети sing-box требует логин и пароль";
    QTest::addRow("sing-box tun") << singboxProfile() << ConnectionMode::Tun
                                  << "Доступ из локальной сети sing-box требует логин и пароль";
    QTest::addRow("xray proxy") << xrayProfile() << ConnectionMode::Proxy
                                << "Доступ из локальной сети Xray требует логин и пароль";
    // A plain string streamed into a row is stored as a QString decoded from UTF-8, so it fits the
    // refusal column, Cyrillic text included.
    QTest::addRow("xray tun with front") << xrayProfile() << ConnectionMode::Tun << "";
}

void TestPlanSanitized::lanWithoutCredentials()
{
    QFETCH(Profile, profile);
    QFETCH(QString, mode);
    QFETCH(QString, refusal);

    AppSettings settings;
    settings.mode = mode;
    settings.allowLan = true;
    // Only the user name is set and the password is left at its default, so the refusal rows also
    // require that half a login does not count as credentials.
    settings.proxyUser = u"user"_s;
    LaunchEnvironment env;
    env.platform = u"linux"_s;

    const LaunchPlan plan = buildLaunchPlan(profile, settings, env);
    QString firstError;
    for (const LaunchItem &item : plan.items) {
        QJsonObject checked = item.config;
        QString error;
        // The first refusal ends the loop. Items before it must have passed unchanged, and the
        // refused copy is not compared, since the gate may have stopped halfway through it.
        if (!sanitizeCoreConfig(item.core, checked, m_coreDir.path(), &error)) {
            firstError = error;
            break;
        }
        QVERIFY2(checked == item.config, qPrintable(item.role + u" changed by the gate"));
    }
    // When nothing is refused firstError is still a null QString, which compares equal to the
    // empty string of the passing row.
    QCOMPARE(firstError, refusal);
}

namespace {

const QString kUuid = u"b831381d-6324-4d53-ad4f-8cda48b30811"_s;

// Percent-encoding keeps the JSON inside one query parameter: a bare & or # would end it early.
// {"a" becomes %7B%22a%22, and non-ASCII keys become their UTF-8 bytes in the same form, so the
// result is pure ASCII and fromLatin1 loses nothing.
QString xhttpLink(const QByteArray &extra)
{
    return u"vless://"_s + kUuid + u"@x.example:443?security=tls&type=xhttp&path=%2Fx&extra="_s +
           QString::fromLatin1(extra.toPercentEncoding());
}

QString vmessJsonLink(const QByteArray &json)
{
    return u"vmess://"_s + QString::fromLatin1(json.toBase64());
}

// The XHTTP "extra" of the one outbound that has one; undefined when none has.
QJsonValue xhttpExtraOf(const QJsonObject &config)
{
    for (const QJsonValue &outbound : config.value(u"outbounds"_s).toArray()) {
        // Indexing a QJsonValue that is not an object, or lacks the key, gives undefined instead
        // of failing, so an outbound without streamSettings falls through to the next one.
        const QJsonValue extra = outbound[u"streamSettings"_s][u"xhttpSettings"_s][u"extra"_s];
        if (!extra.isUndefined())
            return extra;
    }
    return QJsonValue(QJsonValue::Undefined);
}

using zorta::test::withoutXhttpExtra;

// True when some string inside value is the profile's server, alone or as a WireGuard endpoint
// (server:port, bracketed when it holds ':').
bool holdsServer(const QJsonValue &value, const Profile &profile)
{
    // The comparison is for the whole string, never a part of it. With server wg.example and port
    // 51820, "wg.example" and "wg.example:51820" match while "a.wg.example" does not.
    if (value.isString()) {
        const QString text = value.toString();
        const QString port = u':' + QString::number(profile.port);
        return text == profile.server || text == profile.server + port ||
               text == u'[' + profile.server + u']' + port;
    }
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::any_of(array.begin(), array.end(),
                           [&](const QJsonValue &v) { return holdsServer(v, profile); });
    }
    // A number, boolean or null becomes an empty object here, and any_of over an empty range is
    // false, which ends the recursion. Object keys are not searched, only their values.
    const QJsonObject object = value.toObject();
    return std::any_of(object.begin(), object.end(),
                       [&](const QJsonValue &v) { return holdsServer(v, profile); });
}

} // namespace

void TestPlanSanitized::xhttpExtraAtTheGate_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("refusal"); // "" when the gate lets the configuration run
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QString>("extraAfter"); // the "extra" the core runs with

    // The generator passes a link's XHTTP "extra" on (without TLS file keys) and the gate, which
    // every configuration passes before it runs, is what cleans or refuses the rest.
    const QString extraPath = u"outbounds[0].streamSettings.xhttpSettings.extra"_s;
    // 54 nested arrays; the object wrapped around them in the row below makes 55 levels.
    const QByteArray deepArrays = QByteArray(54, '[') + QByteArray(54, ']');
    for (const QString &mode : {ConnectionMode::Proxy, ConnectionMode::Tun}) {
        const QByteArray m = mode.toUtf8();
        // The keys error, cache_path and certificateFile are expected to be gone with no entry in
        // the removed list. tlsSettings loses its only key but stays as an empty object.
        QTest::addRow("file keys, %s", m.constData())
            << xhttpLink(R"({"error":"e","xmux":{"cache_path":"/tmp/x","maxConcurrency":"16-32"},
                "downloadSettings":{"tlsSettings":{"certificateFile":"/etc/ssl/x"}}})")
            << mode << QString() << QStringList()
            << R"({"xmux":{"maxConcurrency":"16-32"},"downloadSettings":{"tlsSettings":{}}})";
        // The removed paths are compared as an ordered list, so customSockopt has to come before
        // mark. tcpFastOpen shows that the rest of sockopt survives.
        QTest::addRow("socket options, %s", m.constData())
            << xhttpLink(R"({"downloadSettings":{"address":"dl.example","port":443,
                "network":"xhttp","sockopt":{"mark":255,"tcpFastOpen":true,
                "customSockopt":[{"opt":"1"}]}}})")
            << mode << QString()
            << QStringList{extraPath + u".downloadSettings.sockopt.customSockopt"_s,
                           extraPath + u".downloadSettings.sockopt.mark"_s}
            << R"({"downloadSettings":{"address":"dl.example","port":443,"network":"xhttp",
                "sockopt":{"tcpFastOpen":true}}})";
        // The "extra" sits inside five containers: the root, outbounds, the outbound,
        // streamSettings and xhttpSettings. Its 55 levels therefore reach 60 in the whole
        // configuration, which must still pass.
        QTest::addRow("55 levels, %s", m.constData())
            << xhttpLink("{\"a\":" + deepArrays + "}") << mode << QString() << QStringList()
            << u"{\"a\":"_s + QString::fromLatin1(deepArrays) + u"}"_s;

        // From this row on the gate must refuse. The last two columns are empty because the test
        // stops at the error text and does not read them.
        QTest::addRow("socket address, %s", m.constData())
            << xhttpLink(R"({"downloadSettings":{"address":"/run/x.sock","port":443}})") << mode
            << u"Недопустимый адрес исходящего Xray"_s << QStringList() << QString();
        QTest::addRow("redirect, %s", m.constData())
            << xhttpLink(R"({"redirect":"127.0.0.1:22"})") << mode
            << u"Поле redirect в исходящих Xray запрещено"_s << QStringList() << QString();
        // The value is in mixed case while the refusal is about domainsocket, so the gate has to
        // recognise the name regardless of case.
        QTest::addRow("domain socket, %s", m.constData())
            << xhttpLink(R"({"downloadSettings":{"network":"DomainSocket"}})") << mode
            << u"Транспорт domainsocket в Xray запрещён"_s << QStringList() << QString();
        // "A" and "a" are two different keys in JSON, yet the gate must treat them as a repeat.
        // Object keys are kept sorted with "A" first, so the message names the second one, "a".
        QTest::addRow("case twins, %s", m.constData())
            << xhttpLink(R"({"headers":{"A":"1","a":"2"}})") << mode
            << u"Повторяющееся поле «%1» в конфигурации"_s.arg(u"a"_s) << QStringList()
            << QString();
        QTest::addRow("non-ASCII key, %s", m.constData())
            << xhttpLink(R"({"headers":{"Ключ":"1"}})") << mode
            << u"Недопустимое имя поля в конфигурации"_s << QStringList() << QString();
        // 59 arrays inside one object make 60 levels, and the five containers around the "extra"
        // bring it to 65. The depth is counted from the root of the configuration, not from the
        // "extra" itself.
        QTest::addRow("too deep for its place, %s", m.constData())
            << xhttpLink("{\"a\":" + QByteArray(59, '[') + "1" + QByteArray(59, ']') + "}") << mode
            << u"Слишком глубокая вложенность конфигурации"_s << QStringList() << QString();
    }
}

void TestPlanSanitized::xhttpExtraAtTheGate()
{
    QFETCH(QString, link);
    QFETCH(QString, mode);
    QFETCH(QString, refusal);
    QFETCH(QStringList, removed);
    QFETCH(QString, extraAfter);

    AppSettings settings;
    settings.mode = mode;
    // Asks for Xray, because the checks on the "extra" apply to the Xray item; in TUN mode the
    // plan also holds a front run by another core.
    settings.preferredCore = PreferredCore::Xray;
    LaunchEnvironment env;
    env.platform = u"linux"_s;

    const std::optional<Profile> profile = parseLink(link, ManualGroup);
    QVERIFY(profile);
    const LaunchPlan plan = buildLaunchPlan(*profile, settings, env);
    bool sawXray = false;
    for (const LaunchItem &item : plan.items) {
        QJsonObject checked = item.config;
        QString error;
        QStringList dropped;
        const bool ok = sanitizeCoreConfig(item.core, checked, m_coreDir.path(), &error, &dropped);
        if (item.core != CoreXray) {
            // The TUN front carries no "extra": it passes as it is.
            QVERIFY2(ok, qPrintable(item.role + u": " + error));
            QVERIFY2(dropped.isEmpty(), qPrintable(item.role + u": " + dropped.join(u", ")));
            QVERIFY2(checked == item.config, qPrintable(item.role + u" changed by the gate"));
            continue;
        }
        sawXray = true;
        // Required in the refusal rows too: if the generator had lost the "extra", a refusal would
        // say nothing about its content.
        QVERIFY2(xhttpExtraOf(item.config).isObject(), qPrintable(indented(item.config)));
        if (!refusal.isEmpty()) {
            QVERIFY2(!ok, qPrintable(indented(checked)));
            QCOMPARE(error, refusal);
            continue;
        }
        QVERIFY2(ok, qPrintable(item.role + u": " + error));
        QCOMPARE(dropped, removed);
        // The expected text is parsed and both sides are written again as compact JSON, so spacing
        // and key order in the table do not matter.
        COMPARE_JSON(xhttpExtraOf(checked), obj(extraAfter));
        // With the "extra" taken out of both sides, the remaining configuration must be identical:
        // cleaning it may not touch anything else.
        COMPARE_JSON(withoutXhttpExtra(checked), withoutXhttpExtra(item.config));
    }
    // Without this a plan that held no Xray item would skip all the checks on the "extra" and
    // pass.
    QVERIFY(sawXray);
}

void TestPlanSanitized::localAddressAtTheGate_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("server"); // what the link is read as
    QTest::addColumn<QString>("core");
    QTest::addColumn<QString>("mode");

    // A server that can only name a local socket or a file is read like any other; the gate,
    // which every configuration passes before a core runs it, is what stops Xray from dialling
    // it. sing-box has no such dialler and runs the configuration as it was generated.
    const struct
    {
        const char *name;
        // The _s suffix keeps the literal's full length, so a \0 stays inside the string. A
        // QString made from a bare pointer would end there, and the host would shrink to "x.ex".
        QString link;
        // The expected reading is spelled out because it can differ from the text in the link: "
        // @abs" is read as "@abs" without its leading space, while "! //srv/share" keeps its inner
        // one. In C:\x:443 the last colon separates the port, leaving C:\x as the server.
        QString server;
    } links[] = {
        {"NUL in the host", u"vless://"_s + kUuid + u"@x.ex\0ample:443?security=tls"_s,
         u"x.ex\0ample"_s},
        {"NUL in a shadowsocks host", u"ss://YWVzLTI1Ni1nY206cHc@ss.ex\0ample:8388"_s,
         u"ss.ex\0ample"_s},
        {"UNC host", u"vless://"_s + kUuid + u"@\\\\srv:443?security=tls"_s, u"\\\\srv"_s},
        {"drive-letter host", u"trojan://pw@C:\\x:443"_s, u"C:\\x"_s},
        {"vmess socket path", vmessJsonLink(R"({"add":"/run/x.sock","port":443,"id":"b831381d"})"),
         u"/run/x.sock"_s},
        {"vmess abstract socket", vmessJsonLink(R"({"add":" @abs","port":443,"id":"b831381d"})"),
         u"@abs"_s},
        {"NUL in a wireguard endpoint",
         u"wg://wg.ex\0ample:51820?privatekey=yAnz5TF%2BlXXJte14tji3zlMNq%2Bhd2rYUIgJBgB3fBmk%3D"
         u"&publickey=xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg%3D&ip=10.0.0.5"_s,
         u"wg.ex\0ample"_s},
        {"vmess negated UNC",
         vmessJsonLink(R"({"add":"! //srv/share","port":443,"id":"b831381d"})"),
         u"! //srv/share"_s},
    };
    // Eight links in two modes with two cores give 32 rows; each link is expected to be refused
    // for Xray and to pass for sing-box.
    for (const auto &link : links) {
        for (const QString &mode : {ConnectionMode::Proxy, ConnectionMode::Tun}) {
            const QByteArray m = mode.toUtf8();
            QTest::addRow("%s, xray refused, %s", link.name, m.constData())
                << link.link << link.server << PreferredCore::Xray << mode;
            QTest::addRow("%s, sing-box passes unchanged, %s", link.name, m.constData())
                << link.link << link.server << PreferredCore::SingBox << mode;
        }
    }
}

void TestPlanSanitized::localAddressAtTheGate()
{
    QFETCH(QString, link);
    QFETCH(QString, server);
    QFETCH(QString, core);
    QFETCH(QString, mode);

    const std::optional<Profile> profile = parseLink(link, ManualGroup);
    QVERIFY(profile);
    // Settles that the odd host survived parsing as it is; a server trimmed or cut short here
    // would make the gate's verdict about a different address.
    QCOMPARE(profile->server, server);

    AppSettings settings;
    settings.mode = mode;
    settings.preferredCore = core;
    LaunchEnvironment env;
    env.platform = u"linux"_s;
    const LaunchPlan plan = buildLaunchPlan(*profile, settings, env);
    const CoreKind wantedCore = core == PreferredCore::Xray ? CoreXray : CoreSingBox;
    // The preference has to take effect, otherwise a row meant for one core would be testing the
    // other.
    QCOMPARE(plan.core, wantedCore);
    bool sawServer = false;
    for (const LaunchItem &item : plan.items) {
        QJsonObject checked = item.config;
        QString error;
        QStringList dropped;
        const bool ok = sanitizeCoreConfig(item.core, checked, m_coreDir.path(), &error, &dropped);
        // Decided by the item's own core, not by wantedCore: an Xray plan in TUN mode also has a
        // front that must pass unchanged while the Xray item is refused.
        if (item.core == CoreXray) {
            QVERIFY2(!ok, qPrintable(item.role + u" passed:\n"_s + indented(item.config)));
            QCOMPARE(error, u"Недопустимый адрес исходящего Xray"_s);
        } else {
            QVERIFY2(ok, qPrintable(item.role + u": " + error));
            QVERIFY2(dropped.isEmpty(), qPrintable(item.role + u": " + dropped.join(u", ")));
            QVERIFY2(checked == item.config, qPrintable(item.role + u" changed by the gate"));
        }
        // Looks at the generated config, not the copy the gate may have edited, and only at items
        // of the wanted core, so a mention of the server in the TUN front does not count.
        if (item.core == wantedCore && holdsServer(item.config, *profile))
            sawServer = true;
    }
    // The refusal (or the pass) above is about the server from the link, not some other item.
    QVERIFY2(sawServer, qPrintable(indented(plan.items.constFirst().config)));
}

// Starts the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestPlanSanitized)
#include "plansanitized_test.moc"
