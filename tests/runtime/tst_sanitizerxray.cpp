#include "runtime/sanitizerxray.h"

#include "jsontestutil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <functional>

using namespace zorta;
using namespace Qt::StringLiterals;
using zorta::testjson::compact;
using zorta::testjson::obj;

namespace {

// What the configuration generator writes for a VLESS REALITY profile in proxy mode.
const char *const kGeneratedConfig = R"({
  "log": {"loglevel": "warning"},
  "dns": {"servers": ["1.1.1.1",
                      {"address": "localhost", "domains": ["domain:ru", "full:router.lan",
                        "geosite:category-ru"], "skipFallback": true}],
          "queryStrategy": "UseIPv4"},
  "inbounds": [{"tag": "mixed-in", "listen": "127.0.0.1", "port": 10808, "protocol": "mixed",
                "settings": {"udp": true},
                "sniffing": {"enabled": true, "destOverride": ["http", "tls", "quic"],
                             "routeOnly": true}}],
  "outbounds": [
    {"tag": "proxy", "protocol": "vless",
     "settings": {"vnext": [{"address": "vpn.example.com", "port": 443,
                             "users": [{"id": "0b6a9c5e-4f1e-4e6e-9a43-7c0f2f7f6a11",
                                        "encryption": "none", "flow": "xtls-rprx-vision"}]}]},
     "streamSettings": {"network": "tcp", "security": "reality",
                        "realitySettings": {"serverName": "www.example.com",
                                            "fingerprint": "chrome",
                                            "publicKey": "Zq5qZx3t2cH0YpVd3m8yL1n6r4s7u9w0x2y4z6a8b0c",
                                            "shortId": "6ba85179e30d4fc2", "spiderX": "/"}}},
    {"tag": "direct", "protocol": "freedom"},
    {"tag": "block", "protocol": "blackhole"}],
  "routing": {"domainStrategy": "IPIfNonMatch",
              "rules": [{"domain": ["domain:ads.example.com"], "outboundTag": "block"},
                        {"domain": ["domain:lan", "full:router.lan"], "outboundTag": "direct"},
                        {"ip": ["10.0.0.0/8", "192.168.0.0/16"], "outboundTag": "direct"},
                        {"ip": ["geoip:ru"], "outboundTag": "direct"}]}
})";

// The same as the core of a TUN connection: bound to an interface, with statistics, and a
// WireGuard outbound as the generator writes it.
const char *const kGeneratedBoundConfig = R"({
  "log": {"loglevel": "info"},
  "dns": {"servers": [{"address": "localhost", "domains": ["full:vpn.example.com"],
                       "queryStrategy": "UseIPv4", "skipFallback": true}, "1.1.1.1"],
          "queryStrategy": "UseIP"},
  "inbounds": [{"tag": "mixed-in", "listen": "0.0.0.0", "port": 2080, "protocol": "mixed",
                "settings": {"udp": true, "auth": "password",
                             "accounts": [{"user": "alice", "pass": "s3cret"}]},
                "sniffing": {"enabled": true, "destOverride": ["http", "tls", "quic"],
                             "routeOnly": true}}],
  "outbounds": [
    {"tag": "proxy", "protocol": "wireguard",
     "settings": {"secretKey": "cGFzc3dvcmRwYXNzd29yZHBhc3N3b3JkcGFzc3dvcmQ=",
                  "address": ["172.16.0.2/32"], "mtu": 1280, "noKernelTun": true,
                  "peers": [{"publicKey": "cHVibGljcHVibGljcHVibGljcHVibGljcHVibGljMTI=",
                             "endpoint": "wg.example.com:51820", "allowedIPs": ["0.0.0.0/0"]}]},
     "streamSettings": {"sockopt": {"interface": "eth0", "domainStrategy": "UseIPv4"}}},
    {"tag": "ws", "protocol": "vmess",
     "settings": {"vnext": [{"address": "203.0.113.7", "port": 8443,
                             "users": [{"id": "1b6a9c5e-4f1e-4e6e-9a43-7c0f2f7f6a11",
                                        "security": "auto"}]}]},
     "streamSettings": {"network": "ws", "security": "tls",
                        "tlsSettings": {"serverName": "cdn.example.com", "alpn": ["http/1.1"]},
                        "wsSettings": {"path": "/ws", "headers": {"Host": "cdn.example.com"}},
                        "sockopt": {"interface": "eth0", "domainStrategy": "UseIPv4"}}},
    {"tag": "direct", "protocol": "freedom",
     "streamSettings": {"sockopt": {"interface": "eth0", "domainStrategy": "UseIPv4"}}},
    {"tag": "block", "protocol": "blackhole"}],
  "routing": {"domainStrategy": "AsIs", "rules": []},
  "stats": {},
  "policy": {"system": {"statsInboundUplink": true, "statsInboundDownlink": true}},
  "metrics": {"tag": "metrics-out", "listen": "127.0.0.1:49152"}
})";

// A configuration that uses every block the allow-lists look into and keeps to every list, so
// that it passes unchanged; the lists' test below puts one stray key into it at a time.
const char *const kEveryListConfig = R"({
  "log": {"loglevel": "warning"},
  "inbounds": [{"tag": "in", "protocol": "mixed", "listen": "0.0.0.0", "port": 2080,
                "settings": {"auth": "password", "accounts": [{"user": "u", "pass": "p"}]},
                "sniffing": {"enabled": true}}],
  "outbounds": [{"tag": "proxy", "protocol": "vless",
                 "settings": {"vnext": [{"address": "vpn.example.com", "port": 443,
                                         "users": [{"id": "x"}]}]},
                 "streamSettings": {"network": "xhttp", "sockopt": {"tcpNoDelay": true},
                                    "xhttpSettings": {"extra": {"downloadSettings": {
                                        "echSockopt": {"interface": "eth0"}}}}},
                 "proxySettings": {"tag": "next"},
                 "mux": {"enabled": false}}],
  "routing": {"rules": [{"domain": ["domain:ru"], "outboundTag": "proxy"}],
              "balancers": [{"tag": "b", "selector": ["proxy"], "strategy": {"type": "random"}}]},
  "dns": {"servers": [{"address": "1.1.1.1", "domains": ["domain:ru"]}, "8.8.8.8"]},
  "observatory": {"subjectSelector": ["proxy"]},
  "burstObservatory": {"subjectSelector": ["proxy"], "pingConfig": {"timeout": "5s"}},
  "policy": {"levels": {"0": {"handshake": 4}}, "system": {"statsInboundUplink": true}},
  "metrics": {"tag": "m"},
  "fakedns": {"ipPool": "198.18.0.0/15", "poolSize": 65535},
  "stats": {}
})";

} // namespace

class TestSanitizerXray : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void generatedConfigurationsPassUnchanged_data();
    void generatedConfigurationsPassUnchanged();
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void refusalLeavesBadStructureUntouched();
    void wireGuardNeverGetsKernelTun_data();
    void wireGuardNeverGetsKernelTun();
    void customConfigurationLosesOnlyKeysOutsideTheLists();
    void strayKeyDroppedFromAnOtherwiseCleanConfiguration_data();
    void strayKeyDroppedFromAnOtherwiseCleanConfiguration();
};

void TestSanitizerXray::generatedConfigurationsPassUnchanged_data()
{
    QTest::addColumn<QString>("config");
    QTest::addRow("proxy mode") << QString::fromUtf8(kGeneratedConfig);
    QTest::addRow("bound, with metrics and LAN accounts")
        << QString::fromUtf8(kGeneratedBoundConfig);
    QTest::addRow("every allow-listed block") << QString::fromUtf8(kEveryListConfig);
}

void TestSanitizerXray::generatedConfigurationsPassUnchanged()
{
    QFETCH(QString, config);
    const QJsonObject source = obj(config);
    QJsonObject sanitized = source;
    QString error;
    QStringList removed;
    QVERIFY2(sanitizeXray(sanitized, &error, &removed), qPrintable(error));
    QCOMPARE(compact(sanitized), compact(source));
    QVERIFY2(removed.isEmpty(), qPrintable(removed.join(u", ")));
}

void TestSanitizerXray::accepted_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("removed");

    QTest::addRow("empty configuration gets the default log")
        << u"{}"_s << uR"({"log":{"loglevel":"warning"}})"_s << QStringList{};
    QTest::addRow("log reduced to its level")
        << uR"({"log":{"access":"/tmp/a.log","error":"/tmp/e.log","loglevel":"info","dnsLog":true}})"_s
        << uR"({"log":{"loglevel":"info"}})"_s << QStringList{};
    QTest::addRow("level not in lower case falls back")
        << uR"({"log":{"loglevel":"Debug"}})"_s << uR"({"log":{"loglevel":"warning"}})"_s
        << QStringList{};
    QTest::addRow("level none kept") << uR"({"log":{"loglevel":"none"}})"_s
                                     << uR"({"log":{"loglevel":"none"}})"_s << QStringList{};
    QTest::addRow("log key in another case rebuilt")
        << uR"({"LOG":{"LogLevel":"error"}})"_s << uR"({"log":{"loglevel":"error"}})"_s
        << QStringList{};
    QTest::addRow("log that is not an object")
        << uR"({"log":"debug"})"_s << uR"({"log":{"loglevel":"warning"}})"_s << QStringList{};
    QTest::addRow("api, reverse and transport blocks dropped")
        << uR"({"api":{"tag":"api","listen":"0.0.0.0:10085","services":["HandlerService"]},
               "reverse":{"bridges":[]},"transport":{},"Stats":{"x":1}})"_s
        << uR"({"Stats":{},"log":{"loglevel":"warning"}})"_s
        << QStringList{u".api"_s, u".reverse"_s, u".transport"_s};
    QTest::addRow("inbounds and outbounds holding objects pass through")
        << uR"({"inbounds":{"protocol":"socks"},"outbounds":{"protocol":"tun"}})"_s
        << uR"({"inbounds":{"protocol":"socks"},"outbounds":{"protocol":"tun"},
               "log":{"loglevel":"warning"}})"_s
        << QStringList{};
    QTest::addRow("port bounds and upper-case protocols")
        << uR"({"inbounds":[{"protocol":"mixed","listen":"127.0.0.1","port":1024},
                            {"protocol":"mixed","listen":"127.0.0.1","port":65535.0}],
               "outbounds":[{"protocol":"VLESS"},{"Protocol":"Freedom"}]})"_s
        << uR"({"inbounds":[{"protocol":"mixed","listen":"127.0.0.1","port":1024},
                            {"protocol":"mixed","listen":"127.0.0.1","port":65535}],
               "outbounds":[{"protocol":"VLESS"},{"Protocol":"Freedom"}],
               "log":{"loglevel":"warning"}})"_s
        << QStringList{};
    QTest::addRow("password auth in any case")
        << uR"({"inbounds":[{"protocol":"mixed","listen":"0.0.0.0","port":1080,
               "settings":{"auth":"PASSWORD","accounts":[{"user":"a","pass":"b"}]}}]})"_s
        << uR"({"inbounds":[{"protocol":"mixed","listen":"0.0.0.0","port":1080,
               "settings":{"auth":"PASSWORD","accounts":[{"user":"a","pass":"b"}]}}],
               "log":{"loglevel":"warning"}})"_s
        << QStringList{};
    QTest::addRow("metrics with only a tag, empty probe URL")
        << uR"({"metrics":{"tag":"m"},"observatory":{"probeurl":""}})"_s
        << uR"({"metrics":{"tag":"m"},"observatory":{"probeurl":""},
               "log":{"loglevel":"warning"}})"_s
        << QStringList{};
    QTest::addRow("metrics listener that is not a string")
        << uR"({"metrics":{"listen":8080}})"_s
        << uR"({"metrics":{"listen":8080},"log":{"loglevel":"warning"}})"_s << QStringList{};
    QTest::addRow("public probe targets and safe ext assets")
        << uR"({"observatory":{"probeURL":"https://www.example.com/generate_204"},
               "burstObservatory":{"pingConfig":{"destination":"http://8.8.8.8/",
                 "connectivity":"https://cp.example.com/"}},
               "routing":{"rules":[{"domain":["ext:geosite.dat:ru","!ext:my_list.dat:x"],
                                    "outboundTag":"direct"}]}})"_s
        << uR"({"observatory":{"probeURL":"https://www.example.com/generate_204"},
               "burstObservatory":{"pingConfig":{"destination":"http://8.8.8.8/",
                 "connectivity":"https://cp.example.com/"}},
               "routing":{"rules":[{"domain":["ext:geosite.dat:ru","!ext:my_list.dat:x"],
                                    "outboundTag":"direct"}]},
               "log":{"loglevel":"warning"}})"_s
        << QStringList{};
    QTest::addRow("file keys dropped without a record")
        << uR"({"outbounds":[{"protocol":"trojan","streamSettings":{"security":"tls",
               "tlsSettings":{"serverName":"a.example.com","masterKeyLog":"/tmp/k",
                 "certificates":[{"certificateFile":"/etc/shadow","keyFile":"/root/k",
                                  "usage":"verify"}]}}}]})"_s
        << uR"({"outbounds":[{"protocol":"trojan","streamSettings":{"security":"tls",
               "tlsSettings":{"serverName":"a.example.com","certificates":[{"usage":"verify"}]}}}],
               "log":{"loglevel":"warning"}})"_s
        << QStringList{};
    QTest::addRow("forbidden socket options dropped and recorded")
        << uR"({"outbounds":[{"protocol":"freedom","streamSettings":{"sockopt":{
               "interface":"eth0","mark":255,"tproxy":"tproxy","tcpcongestion":"bbr",
               "customSockopt":[{"level":"6","opt":"13","value":"1"}]}}}]})"_s
        << uR"({"outbounds":[{"protocol":"freedom","streamSettings":{"sockopt":{
               "interface":"eth0"}}}],"log":{"loglevel":"warning"}})"_s
        << QStringList{u"outbounds[0].streamSettings.sockopt.customSockopt"_s,
                       u"outbounds[0].streamSettings.sockopt.mark"_s,
                       u"outbounds[0].streamSettings.sockopt.tcpcongestion"_s,
                       u"outbounds[0].streamSettings.sockopt.tproxy"_s};
    QTest::addRow("socket options of the ECH query reduced like the others")
        << uR"({"outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"vpn.example.com",
               "port":443,"users":[{"id":"0b6a9c5e-4f1e-4e6e-9a43-7c0f2f7f6a11","encryption":"none"}]}]},
               "streamSettings":{"security":"tls","tlsSettings":{
                 "echConfigList":"example.com+udp://1.1.1.1","echSockopt":{"mark":51820,
                 "tproxy":"tproxy","customSockopt":[{"level":"1","opt":"36","value":"51820",
                 "type":"int"}]}}}}]})"_s
        << uR"({"outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"vpn.example.com",
               "port":443,"users":[{"id":"0b6a9c5e-4f1e-4e6e-9a43-7c0f2f7f6a11","encryption":"none"}]}]},
               "streamSettings":{"security":"tls","tlsSettings":{
                 "echConfigList":"example.com+udp://1.1.1.1","echSockopt":{}}}}],
               "log":{"loglevel":"warning"}})"_s
        << QStringList{u"outbounds[0].streamSettings.tlsSettings.echSockopt.customSockopt"_s,
                       u"outbounds[0].streamSettings.tlsSettings.echSockopt.mark"_s,
                       u"outbounds[0].streamSettings.tlsSettings.echSockopt.tproxy"_s};
    QTest::addRow("socket options under other names in the XHTTP download settings")
        << uR"({"outbounds":[{"protocol":"vless","streamSettings":{"network":"xhttp",
               "xhttpSettings":{"extra":{"downloadSettings":{"address":"dl.example.com",
                 "tlsSettings":{"ECHSOCKOPT":{"Interface":"eth0","Mark":7}},
                 "sockopt":{"tcpFastOpen":true,"tcpcongestion":"bbr"}}}},
               "realitySettings":{"echSockOpt":{"tproxy":"redirect"}}}}]})"_s
        << uR"({"outbounds":[{"protocol":"vless","streamSettings":{"network":"xhttp",
               "xhttpSettings":{"extra":{"downloadSettings":{"address":"dl.example.com",
                 "tlsSettings":{"ECHSOCKOPT":{"Interface":"eth0"}},
                 "sockopt":{"tcpFastOpen":true}}}},
               "realitySettings":{"echSockOpt":{}}}}],"log":{"loglevel":"warning"}})"_s
        << QStringList{u"outbounds[0].streamSettings.realitySettings.echSockOpt.tproxy"_s,
                       u"outbounds[0].streamSettings.xhttpSettings.extra.downloadSettings."
                       "sockopt.tcpcongestion"_s,
                       u"outbounds[0].streamSettings.xhttpSettings.extra.downloadSettings."
                       "tlsSettings.ECHSOCKOPT.Mark"_s};
    QTest::addRow("hostile values under dropped keys are no refusal")
        << uR"({"routing":{"bogus":"C:\\x","rules":[{"evil":"ext:../x.dat:y","outboundTag":"d"}]},
               "metrics":{"tag":"m","address":"0.0.0.0:80"}})"_s
        << uR"({"routing":{"rules":[{"outboundTag":"d"}]},"metrics":{"tag":"m"},
               "log":{"loglevel":"warning"}})"_s
        << QStringList{u"routing.bogus"_s, u"routing.rules[0].evil"_s, u"metrics.address"_s};
    QTest::addRow("ext assets the core never reads are no refusal")
        << uR"({"log":{"loglevel":"ext:../l.dat:x","access":"ext:../a:b"},
               "api":{"services":["ext:/x:y"]},
               "outbounds":[{"protocol":"freedom","settings":{"finalRules":[
                 {"action":"block","ip":["ext:geoip.dat:private","geoip:ru"]}]},
                 "streamSettings":{"tlsSettings":{"certificateFile":"ext:../c:d"}}}]})"_s
        << uR"({"outbounds":[{"protocol":"freedom","settings":{"finalRules":[
                 {"action":"block","ip":["ext:geoip.dat:private","geoip:ru"]}]},
                 "streamSettings":{"tlsSettings":{}}}],"log":{"loglevel":"warning"}})"_s
        << QStringList{u".api"_s};
    QTest::addRow("LAN accounts keep only the credentials")
        << uR"({"inbounds":[{"protocol":"mixed","listen":"0.0.0.0","port":1080,
               "settings":{"auth":"password","accounts":[{"user":"a","pass":"b","level":1}]}}]})"_s
        << uR"({"inbounds":[{"protocol":"mixed","listen":"0.0.0.0","port":1080,
               "settings":{"auth":"password","accounts":[{"user":"a","pass":"b"}]}}],
               "log":{"loglevel":"warning"}})"_s
        << QStringList{u"inbounds[0].settings.accounts.level"_s};
    QTest::addRow("kernelMode false passes")
        << uR"({"outbounds":[{"protocol":"freedom","settings":{"kernelMode":false}}]})"_s
        << uR"({"outbounds":[{"protocol":"freedom","settings":{"kernelMode":false}}],
               "log":{"loglevel":"warning"}})"_s
        << QStringList{};
}

void TestSanitizerXray::accepted()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QFETCH(QStringList, removed);

    QJsonObject config = obj(input);
    QString error = u"untouched"_s;
    QStringList paths;
    QVERIFY2(sanitizeXray(config, &error, &paths), qPrintable(error));
    QCOMPARE(error, u"untouched"_s);
    QCOMPARE(compact(config), compact(obj(expected)));
    QCOMPARE(paths, removed);

    // The cleaned configuration is accepted again as it is.
    QJsonObject again = config;
    QStringList none;
    QVERIFY(sanitizeXray(again, nullptr, &none));
    QCOMPARE(compact(again), compact(config));
    QVERIFY(none.isEmpty());
}

void TestSanitizerXray::refused_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("message");

    const auto withInbound = [](const QString &json) -> QString {
        return uR"({"inbounds":[)"_s + json + u"]}"_s;
    };
    const auto withOutbound = [](const QString &json) -> QString {
        return uR"({"outbounds":[)"_s + json + u"]}"_s;
    };
    const QString badAddress = u"Недопустимый адрес исходящего Xray"_s;
    const QString badListen = u"Недопустимый адрес прослушивания Xray"_s;
    const QString badPort = u"Недопустимый порт прослушивания Xray"_s;
    const QString lanAuth = u"Доступ из локальной сети Xray требует логин и пароль"_s;
    const QString metricsLocal = u"Метрики Xray разрешены только на 127.0.0.1"_s;

    // Structure.
    QString deep = u"0"_s;
    for (int i = 0; i < 64; ++i)
        deep = u"["_s + deep + u"]"_s;
    QTest::addRow("nesting too deep")
        << uR"({"routing":)"_s + deep + u"}"_s << u"Слишком глубокая вложенность конфигурации"_s;
    QTest::addRow("keys equal up to case")
        << withInbound(uR"({"protocol":"mixed","listen":"127.0.0.1","Port":1,"port":1080})"_s)
        << u"Повторяющееся поле «port» в конфигурации"_s;
    QTest::addRow("key with a control character")
        << uR"({"routing":{"rules\n":[]}})"_s << u"Недопустимое имя поля в конфигурации"_s;
    // A core matches keys without regard to case (and folds some non-ASCII letters onto ASCII
    // ones), so a twin of a checked key must never reach it.
    QTest::addRow("protocol twin in another case")
        << withOutbound(uR"({"protocol":"freedom","PROTOCOL":"dokodemo-door"})"_s)
        << u"Повторяющееся поле «protocol» в конфигурации"_s;
    QTest::addRow("Kelvin-sign twin of kernelMode")
        << withOutbound(uR"({"protocol":"wireguard","settings":{"\u212aernelMode":true}})"_s)
        << u"Недопустимое имя поля в конфигурации"_s;
    QTest::addRow("long-s twin of settings")
        << withOutbound(uR"({"protocol":"freedom","\u017fettings":{"redirect":"127.0.0.1:22"}})"_s)
        << u"Недопустимое имя поля в конфигурации"_s;

    // Inbounds: only the local mixed proxy.
    QTest::addRow("protocol Mixed")
        << withInbound(uR"({"protocol":"Mixed"})"_s) << u"Недопустимый тип входа Xray: Mixed"_s;
    QTest::addRow("dokodemo-door inbound")
        << withInbound(uR"({"protocol":"dokodemo-door","listen":"127.0.0.1","port":1080})"_s)
        << u"Недопустимый тип входа Xray: dokodemo-door"_s;
    QTest::addRow("tun inbound") << withInbound(uR"({"protocol":"tun","settings":{}})"_s)
                                 << u"Недопустимый тип входа Xray: tun"_s;
    QTest::addRow("long protocol quoted by 40 characters")
        << withInbound(uR"({"protocol":")"_s + QString(30, u'a') + QString(30, u'b') + u"\"}")
        << u"Недопустимый тип входа Xray: "_s + QString(30, u'a') + QString(10, u'b');
    QTest::addRow("protocol not a string")
        << withInbound(uR"({"protocol":["mixed"]})"_s) << u"Недопустимый тип входа Xray: "_s;
    QTest::addRow("inbound not an object")
        << withInbound(uR"("mixed")"_s) << u"Недопустимый тип входа Xray: "_s;
    for (const char *listen :
         {"localhost", "::1", "127.0.0.2", "", "/run/xray.sock", "@xray", "0.0.0.0 "}) {
        QTest::addRow("listen %s", listen)
            << withInbound(uR"({"protocol":"mixed","port":1080,"listen":")"_s +
                           QString::fromUtf8(listen) + u"\"}")
            << badListen;
    }
    QTest::addRow("listen missing")
        << withInbound(uR"({"protocol":"mixed","port":1080})"_s) << badListen;
    for (const char *port : {"\"1080\"", "1023", "65536", "1080.5", "0", "-1080", "null"}) {
        QTest::addRow("port %s", port)
            << withInbound(uR"({"protocol":"mixed","listen":"127.0.0.1","port":)"_s +
                           QString::fromUtf8(port) + u"}")
            << badPort;
    }
    QTest::addRow("port missing") << withInbound(uR"({"protocol":"mixed","listen":"127.0.0.1"})"_s)
                                  << badPort;
    QTest::addRow("LAN without auth")
        << withInbound(uR"({"protocol":"mixed","listen":"0.0.0.0","port":1080,
                            "settings":{"auth":"noauth"}})"_s)
        << lanAuth;
    QTest::addRow("LAN with an empty pass among good accounts")
        << withInbound(uR"({"protocol":"mixed","listen":"0.0.0.0","port":1080,
               "settings":{"auth":"password","accounts":[{"user":"a","pass":"b"},
                                                          {"user":"c","pass":""}]}})"_s)
        << lanAuth;
    QTest::addRow("LAN with no accounts")
        << withInbound(uR"({"protocol":"mixed","listen":"0.0.0.0","port":1080,
               "settings":{"auth":"password","accounts":[]}})"_s)
        << lanAuth;

    // Outbounds: known protocols, no local sockets, no redirection.
    QTest::addRow("outbound tun") << withOutbound(uR"({"protocol":"tun"})"_s)
                                  << u"Недопустимый тип сервера Xray: tun"_s;
    QTest::addRow("outbound protocol lower-cased in the message")
        << withOutbound(uR"({"protocol":"DOKODEMO-DOOR"})"_s)
        << u"Недопустимый тип сервера Xray: dokodemo-door"_s;
    QTest::addRow("outbound that is a string")
        << withOutbound(uR"("freedom")"_s) << u"Недопустимый тип сервера Xray: "_s;
    QTest::addRow("outbound without protocol")
        << withOutbound(uR"({"tag":"x"})"_s) << u"Недопустимый тип сервера Xray: "_s;
    QTest::addRow("freedom redirect")
        << withOutbound(uR"({"protocol":"freedom","settings":{"redirect":"127.0.0.1:22"}})"_s)
        << u"Поле redirect в исходящих Xray запрещено"_s;
    QTest::addRow("unix socket address")
        << withOutbound(uR"({"protocol":"socks","settings":{"servers":[
               {"address":"/var/run/docker.sock","port":0}]}})"_s)
        << badAddress;
    QTest::addRow("abstract socket address")
        << withOutbound(uR"({"protocol":"vless","settings":{"address":"@xray-api"}})"_s)
        << badAddress;
    QTest::addRow("socket address after a space")
        << withOutbound(uR"({"protocol":"http","settings":{"servers":[{"address":" /tmp/s"}]}})"_s)
        << badAddress;
    QTest::addRow("windows pipe as address")
        << withOutbound(uR"({"protocol":"trojan","settings":{"servers":[
               {"address":"\\\\.\\pipe\\x"}]}})"_s)
        << badAddress;
    QTest::addRow("wireguard endpoint path")
        << withOutbound(uR"({"protocol":"wireguard","settings":{"peers":[
               {"endpoint":"C:\\wg"}]}})"_s)
        << badAddress;
    QTest::addRow("domainsocket network")
        << withOutbound(uR"({"protocol":"vless","streamSettings":{"network":"DomainSocket"}})"_s)
        << u"Транспорт domainsocket в Xray запрещён"_s;
    QTest::addRow("dsSettings")
        << withOutbound(uR"({"protocol":"vless","streamSettings":{"dsSettings":{"path":"/x"}}})"_s)
        << u"Транспорт domainsocket в Xray запрещён"_s;
    QTest::addRow("kernelMode true")
        << withOutbound(uR"({"protocol":"wireguard","settings":{"kernelMode":true}})"_s)
        << u"Поле kernelMode в исходящих Xray запрещено"_s;

    // Metrics stay on the loopback address.
    for (const char *listen : {"0.0.0.0:8080", "localhost:8080", "127.0.0.1:80", ":8080",
                               "[::1]:8080", "/run/metrics.sock"}) {
        QTest::addRow("metrics on %s", listen)
            << uR"({"metrics":{"tag":"m","listen":")"_s + QString::fromUtf8(listen) + u"\"}}"
            << metricsLocal;
    }

    // Geo data and Windows paths in routing, DNS and the observatories.
    QTest::addRow("ext asset escaping the core directory")
        << uR"({"routing":{"rules":[{"domain":["ext:../../etc/passwd:x"]}]}})"_s
        << u"Недопустимое значение в конфигурации Xray: ext:../../etc/passwd:x"_s;
    QTest::addRow("ext asset with an absolute path")
        << uR"({"dns":{"servers":[{"address":"1.1.1.1","domains":["ext:/etc/hosts:a"]}]}})"_s
        << u"Недопустимое значение в конфигурации Xray: ext:/etc/hosts:a"_s;
    QTest::addRow("ext asset that is not a dat file")
        << uR"({"routing":{"rules":[{"ip":["ext-ip:geoip.db:ru"]}]}})"_s
        << u"Недопустимое значение в конфигурации Xray: ext-ip:geoip.db:ru"_s;
    QTest::addRow("windows path as a DNS hosts key")
        << uR"({"dns":{"hosts":{"C:\\hosts":"1.1.1.1"}}})"_s
        << u"Недопустимое значение в конфигурации Xray: C:\\hosts"_s;
    QTest::addRow("UNC path in the observatory")
        << uR"({"observatory":{"subjectSelector":["//server/share"]}})"_s
        << u"Недопустимое значение в конфигурации Xray: //server/share"_s;
    // Xray reads geo lists elsewhere too: the same rule wherever the core reads a text.
    QTest::addRow("ext asset in a freedom outbound's final rules")
        << withOutbound(uR"({"protocol":"freedom","settings":{"finalRules":[
               {"action":"allow","ip":["ext:../../../../etc/shadow:x"]}]}})"_s)
        << u"Недопустимое значение в конфигурации Xray: ext:../../../../etc/shadow:x"_s;
    QTest::addRow("ext-domain asset in a DNS outbound, negated")
        << withOutbound(uR"({"protocol":"dns","settings":{"rules":[
               {"action":"direct","domain":[" !ext-domain:/etc/hosts:a"]}]}})"_s)
        << u"Недопустимое значение в конфигурации Xray:  !ext-domain:/etc/hosts:a"_s;
    QTest::addRow("ext asset as a key of outbound settings")
        << withOutbound(uR"({"protocol":"freedom","settings":{"ext:x.db:y":1}})"_s)
        << u"Недопустимое значение в конфигурации Xray: ext:x.db:y"_s;
    QTest::addRow("ext asset as the UDP address of the inbound")
        << withInbound(uR"({"protocol":"mixed","listen":"127.0.0.1","port":1080,
               "settings":{"ip":"EXT:a/b.dat:c"}})"_s)
        << u"Недопустимое значение в конфигурации Xray: EXT:a/b.dat:c"_s;
    QTest::addRow("long value quoted by 60 characters")
        << uR"({"routing":{"rules":[{"domain":["ext:)"_s + QString(80, u'x') + u".dat:y\"]}]}}"
        << u"Недопустимое значение в конфигурации Xray: ext:"_s + QString(56, u'x');

    // Health checks reach public hosts only.
    QTest::addRow("observatory probe on loopback")
        << uR"({"observatory":{"probeURL":"http://127.0.0.1:9090/"}})"_s
        << u"Недопустимый адрес проверки observatory"_s;
    QTest::addRow("observatory probe on the LAN, lower-case key")
        << uR"({"observatory":{"probeurl":"http://192.168.1.1/"}})"_s
        << u"Недопустимый адрес проверки observatory"_s;
    QTest::addRow("observatory probe of a file")
        << uR"({"observatory":{"probeURL":"file:///etc/passwd"}})"_s
        << u"Недопустимый адрес проверки observatory"_s;
    QTest::addRow("burst destination on the LAN")
        << uR"({"burstObservatory":{"pingConfig":{"destination":"http://10.0.0.1/"}}})"_s
        << u"Недопустимый адрес проверки burstObservatory"_s;
    QTest::addRow("burst connectivity on localhost")
        << uR"({"burstObservatory":{"pingConfig":{"destination":"https://a.example.com/",
               "connectivity":"http://localhost:8080/"}}})"_s
        << u"Недопустимый адрес проверки burstObservatory.connectivity"_s;

    // The first failing step wins.
    QTest::addRow("bad inbound hides bad outbound")
        << uR"({"outbounds":[{"protocol":"tun"}],"inbounds":[{"protocol":"socks"}]})"_s
        << u"Недопустимый тип входа Xray: socks"_s;
    QTest::addRow("bad outbound hides bad metrics")
        << uR"({"metrics":{"listen":"0.0.0.0:1"},"outbounds":[{"protocol":"tun"}]})"_s
        << u"Недопустимый тип сервера Xray: tun"_s;
    QTest::addRow("bad metrics hides bad routing value")
        << uR"({"metrics":{"listen":"0.0.0.0:1"},"routing":{"rules":[{"domain":["C:\\x"]}]}})"_s
        << metricsLocal;
    QTest::addRow("bad routing value hides bad probe")
        << uR"({"observatory":{"probeURL":"http://127.0.0.1/"},
               "routing":{"rules":[{"domain":["C:\\x"]}]}})"_s
        << u"Недопустимое значение в конфигурации Xray: C:\\x"_s;
    QTest::addRow("listen before port")
        << withInbound(uR"({"protocol":"mixed","listen":"localhost","port":"1080"})"_s)
        << badListen;
    QTest::addRow("port before LAN accounts")
        << withInbound(uR"({"protocol":"mixed","listen":"0.0.0.0","port":80})"_s) << badPort;
    QTest::addRow("outbound protocol before its safety")
        << withOutbound(uR"({"protocol":"tun","settings":{"redirect":"127.0.0.1:22"}})"_s)
        << u"Недопустимый тип сервера Xray: tun"_s;
    QTest::addRow("first outbound's safety before the second's protocol")
        << withOutbound(uR"({"protocol":"freedom","settings":{"redirect":"127.0.0.1:22"}},
                           {"protocol":"tun"})"_s)
        << u"Поле redirect в исходящих Xray запрещено"_s;
    QTest::addRow("outbound safety sees keys the allow-list would drop")
        << withOutbound(uR"({"protocol":"vless","bogus":{"address":"/run/docker.sock"}})"_s)
        << badAddress;
    QTest::addRow("routing values before DNS values")
        << uR"({"dns":{"servers":["C:\\d"]},"routing":{"rules":[{"domain":["C:\\r"]}]}})"_s
        << u"Недопустимое значение в конфигурации Xray: C:\\r"_s;
    QTest::addRow("DNS values before observatory values")
        << uR"({"observatory":{"subjectSelector":["C:\\o"]},"dns":{"servers":["C:\\d"]}})"_s
        << u"Недопустимое значение в конфигурации Xray: C:\\d"_s;
    QTest::addRow("observatory values before burst observatory values")
        << uR"({"burstObservatory":{"subjectSelector":["C:\\b"]},
               "observatory":{"subjectSelector":["C:\\o"]}})"_s
        << u"Недопустимое значение в конфигурации Xray: C:\\o"_s;
    QTest::addRow("observatory probe before burst destination")
        << uR"({"burstObservatory":{"pingConfig":{"destination":"http://10.0.0.1/"}},
               "observatory":{"probeURL":"http://127.0.0.1/"}})"_s
        << u"Недопустимый адрес проверки observatory"_s;
    QTest::addRow("burst destination before connectivity")
        << uR"({"burstObservatory":{"pingConfig":{"destination":"http://10.0.0.1/",
               "connectivity":"http://127.0.0.1/"}}})"_s
        << u"Недопустимый адрес проверки burstObservatory"_s;
    QTest::addRow("values checked before file keys go")
        << uR"({"dns":{"hosts":{"a.example.com":{"hosts_file":"C:\\hosts"}}}})"_s
        << u"Недопустимое значение в конфигурации Xray: C:\\hosts"_s;
    QTest::addRow("metrics listener found in any case")
        << uR"({"metrics":{"Listen":"0.0.0.0:8080"}})"_s << metricsLocal;
    QTest::addRow("structure before everything")
        << uR"({"inbounds":[{"protocol":"socks"}],"Log":{},"log":{}})"_s
        << u"Повторяющееся поле «log» в конфигурации"_s;
}

void TestSanitizerXray::refused()
{
    QFETCH(QString, input);
    QFETCH(QString, message);

    QJsonObject config = obj(input);
    QString error;
    QVERIFY(!sanitizeXray(config, &error, nullptr));
    QCOMPARE(error, message);

    // Without an error string the answer is the same.
    QJsonObject silent = obj(input);
    QVERIFY(!sanitizeXray(silent));
}

void TestSanitizerXray::refusalLeavesBadStructureUntouched()
{
    const QJsonObject source =
        obj(uR"({"api":{"listen":"0.0.0.0:1"},"routing":{"Rules":[],"rules":[]},"x":1})"_s);
    QJsonObject config = source;
    QStringList removed;
    QString error;
    QVERIFY(!sanitizeXray(config, &error, &removed));
    QCOMPARE(error, u"Повторяющееся поле «rules» в конфигурации"_s);
    QCOMPARE(config, source);
    QVERIFY(removed.isEmpty());
}

void TestSanitizerXray::wireGuardNeverGetsKernelTun_data()
{
    QTest::addColumn<QString>("outbound");
    QTest::addColumn<QString>("expected");

    const QString peers = uR"("peers":[{"publicKey":"k","endpoint":"wg.example.com:51820"}])"_s;
    QTest::addRow("flag missing")
        << uR"({"protocol":"wireguard","settings":{"secretKey":"s",)"_s + peers + u"}}"
        << uR"({"protocol":"wireguard","settings":{"secretKey":"s","noKernelTun":true,)"_s + peers +
               u"}}";
    QTest::addRow("flag false") << uR"({"protocol":"WireGuard","settings":{"noKernelTun":false}})"_s
                                << uR"({"protocol":"WireGuard","settings":{"noKernelTun":true}})"_s;
    QTest::addRow("flag in another case, given as a string")
        << uR"({"Protocol":"WIREGUARD","Settings":{"NoKernelTUN":"false"}})"_s
        << uR"({"Protocol":"WIREGUARD","Settings":{"NoKernelTUN":true}})"_s;
    QTest::addRow("settings missing")
        << uR"({"protocol":"wireguard","tag":"wg"})"_s
        << uR"({"protocol":"wireguard","tag":"wg","settings":{"noKernelTun":true}})"_s;
    QTest::addRow("settings null")
        << uR"({"protocol":"wireguard","settings":null})"_s
        << uR"({"protocol":"wireguard","settings":{"noKernelTun":true}})"_s;
    QTest::addRow("settings not an object")
        << uR"({"protocol":"wireguard","settings":[1]})"_s
        << uR"({"protocol":"wireguard","settings":{"noKernelTun":true}})"_s;
    QTest::addRow("other protocols untouched")
        << uR"({"protocol":"freedom","settings":{"noKernelTun":false}})"_s
        << uR"({"protocol":"freedom","settings":{"noKernelTun":false}})"_s;
}

void TestSanitizerXray::wireGuardNeverGetsKernelTun()
{
    QFETCH(QString, outbound);
    QFETCH(QString, expected);

    QJsonObject config = obj(uR"({"outbounds":[{"protocol":"freedom"},)"_s + outbound + u"]}"_s);
    QString error;
    QStringList removed;
    QVERIFY2(sanitizeXray(config, &error, &removed), qPrintable(error));
    const QJsonArray outbounds = config.value(u"outbounds"_s).toArray();
    QCOMPARE(outbounds.size(), 2);
    QCOMPARE(compact(outbounds.at(1).toObject()), compact(obj(expected)));
    QCOMPARE(compact(outbounds.at(0).toObject()), uR"({"protocol":"freedom"})"_s);
    QVERIFY(removed.isEmpty());
}

void TestSanitizerXray::customConfigurationLosesOnlyKeysOutsideTheLists()
{
    // A whole configuration as a user might paste it, already trimmed to allowed blocks, with
    // keys a core started by this program must not see.
    QJsonObject config = obj(QString::fromUtf8(kGeneratedBoundConfig));
    const QJsonObject clean = config;

    QJsonArray outbounds = config.value(u"outbounds"_s).toArray();
    QJsonObject proxy = outbounds.at(1).toObject();
    proxy.insert(u"sendThrough"_s, u"0.0.0.0"_s);
    QJsonObject stream = proxy.value(u"streamSettings"_s).toObject();
    QJsonObject sockopt = stream.value(u"sockopt"_s).toObject();
    sockopt.insert(u"mark"_s, 255);
    stream.insert(u"sockopt"_s, sockopt);
    proxy.insert(u"streamSettings"_s, stream);
    outbounds.replace(1, proxy);
    config.insert(u"outbounds"_s, outbounds);

    QJsonObject dns = config.value(u"dns"_s).toObject();
    dns.insert(u"fallbackStrategy"_s, u"x"_s);
    config.insert(u"dns"_s, dns);
    QJsonObject policy = config.value(u"policy"_s).toObject();
    policy.insert(u"levels"_s, obj(uR"({"0":{"handshake":4,"connIdle":300,"x":1}})"_s));
    config.insert(u"policy"_s, policy);
    config.insert(u"api"_s, obj(uR"({"tag":"api","listen":"127.0.0.1:10085"})"_s));

    QString error;
    QStringList removed;
    QVERIFY2(sanitizeXray(config, &error, &removed), qPrintable(error));

    QJsonObject expected = clean;
    QJsonObject expectedPolicy = expected.value(u"policy"_s).toObject();
    expectedPolicy.insert(u"levels"_s, obj(uR"({"0":{"handshake":4,"connIdle":300}})"_s));
    expected.insert(u"policy"_s, expectedPolicy);
    QCOMPARE(compact(config), compact(expected));
    QCOMPARE(removed, (QStringList{u".api"_s, u"outbounds[1].sendThrough"_s,
                                   u"outbounds[1].streamSettings.sockopt.mark"_s,
                                   u"dns.fallbackStrategy"_s, u"policy.levels.0.x"_s}));
}

namespace {

// The value at a path of member names and array indexes ("outbounds/0/mux"), with `change`
// applied to it and stored back along the way.
void changeAt(QJsonValue &value, QStringList path, const std::function<void(QJsonValue &)> &change)
{
    if (path.isEmpty()) {
        change(value);
        return;
    }
    const QString step = path.takeFirst();
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        QJsonValue element = array.at(step.toInt());
        changeAt(element, path, change);
        array.replace(step.toInt(), element);
        value = array;
    } else {
        QJsonObject object = value.toObject();
        QJsonValue member = object.value(step);
        changeAt(member, path, change);
        object.insert(step, member);
        value = object;
    }
}

} // namespace

void TestSanitizerXray::strayKeyDroppedFromAnOtherwiseCleanConfiguration_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("removedPath");

    // One row per list: a clean configuration is walked once and its filters are left out, so
    // a stray key anywhere must still be noticed.
    QTest::addRow("top level") << u""_s << u".bogus"_s;
    QTest::addRow("inbound") << u"inbounds/0"_s << u"inbounds[0].bogus"_s;
    QTest::addRow("inbound settings")
        << u"inbounds/0/settings"_s << u"inbounds[0].settings.bogus"_s;
    QTest::addRow("account") << u"inbounds/0/settings/accounts/0"_s
                             << u"inbounds[0].settings.accounts.bogus"_s;
    QTest::addRow("sniffing") << u"inbounds/0/sniffing"_s << u"inbounds[0].sniffing.bogus"_s;
    QTest::addRow("outbound") << u"outbounds/0"_s << u"outbounds[0].bogus"_s;
    QTest::addRow("stream settings")
        << u"outbounds/0/streamSettings"_s << u"outbounds[0].streamSettings.bogus"_s;
    QTest::addRow("socket options") << u"outbounds/0/streamSettings/sockopt"_s
                                    << u"outbounds[0].streamSettings.sockopt.bogus"_s;
    QTest::addRow("socket options deep in the transport")
        << u"outbounds/0/streamSettings/xhttpSettings/extra/downloadSettings/echSockopt"_s
        << u"outbounds[0].streamSettings.xhttpSettings.extra.downloadSettings.echSockopt.bogus"_s;
    QTest::addRow("proxy settings")
        << u"outbounds/0/proxySettings"_s << u"outbounds[0].proxySettings.bogus"_s;
    QTest::addRow("mux") << u"outbounds/0/mux"_s << u"outbounds[0].mux.bogus"_s;
    QTest::addRow("routing") << u"routing"_s << u"routing.bogus"_s;
    QTest::addRow("rule") << u"routing/rules/0"_s << u"routing.rules[0].bogus"_s;
    QTest::addRow("balancer") << u"routing/balancers/0"_s << u"routing.balancers[0].bogus"_s;
    QTest::addRow("balancer strategy")
        << u"routing/balancers/0/strategy"_s << u"routing.balancers[0].strategy.bogus"_s;
    QTest::addRow("dns") << u"dns"_s << u"dns.bogus"_s;
    QTest::addRow("dns server") << u"dns/servers/0"_s << u"dns.servers[0].bogus"_s;
    QTest::addRow("observatory") << u"observatory"_s << u"observatory.bogus"_s;
    QTest::addRow("burst observatory") << u"burstObservatory"_s << u"burstObservatory.bogus"_s;
    QTest::addRow("ping config") << u"burstObservatory/pingConfig"_s
                                 << u"burstObservatory.pingConfig.bogus"_s;
    QTest::addRow("policy") << u"policy"_s << u"policy.bogus"_s;
    QTest::addRow("policy level") << u"policy/levels/0"_s << u"policy.levels.0.bogus"_s;
    QTest::addRow("system policy") << u"policy/system"_s << u"policy.system.bogus"_s;
    QTest::addRow("metrics") << u"metrics"_s << u"metrics.bogus"_s;
    QTest::addRow("fake DNS pool") << u"fakedns"_s << u"fakedns.bogus"_s;
}

void TestSanitizerXray::strayKeyDroppedFromAnOtherwiseCleanConfiguration()
{
    QFETCH(QString, where);
    QFETCH(QString, removedPath);

    const QJsonObject clean = obj(QString::fromUtf8(kEveryListConfig));
    QJsonValue stray = clean;
    changeAt(stray, where.isEmpty() ? QStringList() : where.split(u'/'), [](QJsonValue &value) {
        QJsonObject object = value.toObject();
        object.insert(u"bogus"_s, u"x"_s);
        value = object;
    });
    QJsonObject config = stray.toObject();
    QString error;
    QStringList removed;
    QVERIFY2(sanitizeXray(config, &error, &removed), qPrintable(error));
    QCOMPARE(removed, QStringList{removedPath});
    QCOMPARE(compact(config), compact(clean));
}

QTEST_GUILESS_MAIN(TestSanitizerXray)
#include "tst_sanitizerxray.moc"
