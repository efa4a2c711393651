/*
 * Checks the filters that cut an Xray configuration down to allowed keys, one filter per top-level
 * block. Each data row names a filter and gives the input, the expected output and the paths that
 * must be reported as removed. blockFilters looks the filter up through filterNamed and runs it
 * with a list, without a list and once more on its own result. The socket option walker is also
 * called directly, for values that are not objects and for paths that begin at an array.
 */
#include "runtime/xrayallowlists.h"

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

using BlockFilter = std::function<void(QJsonObject &, QStringList *)>;

// Lets a data row hold a plain string instead of a function. The names are the test's own and need
// not equal the configuration key, as "burst" shows. An unknown name aborts the program, so a
// misspelt row cannot pass unnoticed.
BlockFilter filterNamed(const QString &name)
{
    if (name == u"outbounds")
        return filterXrayOutbounds;
    if (name == u"inbounds")
        return filterXrayInbounds;
    if (name == u"routing")
        return filterXrayRouting;
    if (name == u"dns")
        return filterXrayDns;
    if (name == u"observatory")
        return filterXrayObservatory;
    if (name == u"burst")
        return filterXrayBurstObservatory;
    if (name == u"policy")
        return filterXrayPolicy;
    if (name == u"metrics")
        return filterXrayMetrics;
    if (name == u"fakedns")
        return filterXrayFakeDns;
    // qFatal does not return, which is why no value follows it.
    qFatal("unknown filter %s", qPrintable(name));
}

} // namespace

class TestXrayAllowLists : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void blockFilters_data();
    void blockFilters();
    void sockoptWalkerLeavesScalarsAndRecordsArrayPaths();
};

// Reported paths mix two spellings. The block's own name is fixed, so input under "Inbounds" or
// "Routing" is reported as "inbounds[0]" or "routing", while a removed key keeps the spelling of
// the input. The output keeps the input's spelling throughout. The order of the "removed" list
// matters, because blockFilters compares it as a list.
void TestXrayAllowLists::blockFilters_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("removed");

    // Outbounds.
    QTest::addRow("outbound loses a key outside the list")
        << u"outbounds"_s
        << uR"({"outbounds":[{"tag":"proxy","protocol":"vless","sendThrough":"10.0.0.1"}]})"_s
        << uR"({"outbounds":[{"tag":"proxy","protocol":"vless"}]})"_s
        << QStringList{u"outbounds[0].sendThrough"_s};
    // Keys are matched without regard to case, so "Tag" and "DomainStrategy" stay. The index is
    // the position in the array: "Bogus" sits in the second outbound and is reported under
    // outbounds[1].
    QTest::addRow("second outbound recorded with its index")
        << u"outbounds"_s
        << uR"({"outbounds":[{"tag":"a"},{"Tag":"b","DomainStrategy":"UseIP","Bogus":1}]})"_s
        << uR"({"outbounds":[{"tag":"a"},{"Tag":"b","DomainStrategy":"UseIP"}]})"_s
        << QStringList{u"outbounds[1].Bogus"_s};
    // "bad" is dropped from the stream settings themselves, and "mark" and "tproxy" from the
    // socket options inside them. The stream settings' own key is reported first.
    QTest::addRow("socket options keep only allowed keys")
        << u"outbounds"_s << uR"({"outbounds":[{"streamSettings":{"network":"tcp","bad":1,
               "sockopt":{"interface":"eth0","mark":255,"tproxy":"redirect"}}}]})"_s
        << uR"({"outbounds":[{"streamSettings":{"network":"tcp","sockopt":{"interface":"eth0"}}}]})"_s
        << QStringList{u"outbounds[0].streamSettings.bad"_s,
                       u"outbounds[0].streamSettings.sockopt.mark"_s,
                       u"outbounds[0].streamSettings.sockopt.tproxy"_s};
    // Socket options are found at any depth, through objects and arrays alike, and an array adds
    // its index to the path, as in "extra.list[0].sockopt". "Mark" is reported before
    // "customSockopt" because QJsonObject keeps its keys sorted and capitals sort first.
    QTest::addRow("socket options nested in transport settings")
        << u"outbounds"_s
        << uR"({"outbounds":[{"streamSettings":{"xhttpSettings":{"extra":{"downloadSettings":
               {"SockOpt":{"dialerProxy":"d","Mark":1,"customSockopt":[]}},
               "list":[{"sockopt":{"tcpFastOpen":true,"tcpcongestion":"bbr"}}]}}}}]})"_s
        << uR"({"outbounds":[{"streamSettings":{"xhttpSettings":{"extra":{"downloadSettings":
               {"SockOpt":{"dialerProxy":"d"}},"list":[{"sockopt":{"tcpFastOpen":true}}]}}}}]})"_s
        << QStringList{
               u"outbounds[0].streamSettings.xhttpSettings.extra.downloadSettings.SockOpt.Mark"_s,
               u"outbounds[0].streamSettings.xhttpSettings.extra.downloadSettings.SockOpt."
               "customSockopt"_s,
               u"outbounds[0].streamSettings.xhttpSettings.extra.list[0].sockopt.tcpcongestion"_s};
    // The test is on the end of the key, in any case: "echSockopt", "dialSOCKOPT" and "xSockopt"
    // qualify, while "sockopts" and "sockoptx" do not and keep their "mark". Inside socket options
    // "customSockopt" is just a key outside the list and goes as a whole, although its own name
    // has the ending. "finalmask" is reported before "tlsSettings" despite the input's order,
    // again because keys are sorted.
    QTest::addRow("every key ending in sockopt holds socket options")
        << u"outbounds"_s
        << uR"({"outbounds":[{"streamSettings":{"tlsSettings":{"echSockopt":{"mark":1,
               "dialerProxy":"d"}},"finalmask":[{"dialSOCKOPT":{"tproxy":"tproxy"},
               "nested":[{"xSockopt":{"customSockopt":[{"opt":"36"}],"tcpNoDelay":true}}],
               "sockopts":{"mark":2},"sockoptx":{"mark":3}}]}}]})"_s
        << uR"({"outbounds":[{"streamSettings":{"tlsSettings":{"echSockopt":{"dialerProxy":"d"}},
               "finalmask":[{"dialSOCKOPT":{},"nested":[{"xSockopt":{"tcpNoDelay":true}}],
               "sockopts":{"mark":2},"sockoptx":{"mark":3}}]}}]})"_s
        << QStringList{u"outbounds[0].streamSettings.finalmask[0].dialSOCKOPT.tproxy"_s,
                       u"outbounds[0].streamSettings.finalmask[0].nested[0].xSockopt."
                       "customSockopt"_s,
                       u"outbounds[0].streamSettings.tlsSettings.echSockopt.mark"_s};
    // Only objects have keys to filter; a string under "sockopt" passes unchanged and is not
    // reported.
    QTest::addRow("socket options given as a string stay")
        << u"outbounds"_s << uR"({"outbounds":[{"streamSettings":{"sockopt":"mark=1"}}]})"_s
        << uR"({"outbounds":[{"streamSettings":{"sockopt":"mark=1"}}]})"_s << QStringList{};
    // Apart from "reverse", the content of outbound settings is not limited to a list: "vnext",
    // "address" and "id" stay. The key is matched in any case and goes with everything below it,
    // so the "tag" inside it gets no entry of its own.
    QTest::addRow("reverse removed at any depth of settings")
        << u"outbounds"_s
        << uR"({"outbounds":[{"settings":{"Reverse":{"tag":"r"},"vnext":[{"address":"a.example.com",
               "users":[{"id":"u","reverse":{"tag":"x"}}]}]}}]})"_s
        << uR"({"outbounds":[{"settings":{"vnext":[{"address":"a.example.com",
               "users":[{"id":"u"}]}]}}]})"_s
        << QStringList{u"outbounds[0].settings.Reverse"_s,
                       u"outbounds[0].settings.vnext[0].users[0].reverse"_s};
    // A string in place of settings and a boolean in place of mux are left as they are, with
    // nothing reported.
    QTest::addRow("settings of another type stay")
        << u"outbounds"_s << uR"({"outbounds":[{"settings":"x","mux":true}]})"_s
        << uR"({"outbounds":[{"settings":"x","mux":true}]})"_s << QStringList{};
    // The parts of an outbound are visited in a fixed order, not by sorted key: the path under
    // proxySettings comes before the one under mux, although "mux" sorts first.
    QTest::addRow("proxy settings and mux")
        << u"outbounds"_s
        << uR"({"outbounds":[{"proxySettings":{"tag":"t","transportLayer":true,"x":1},
               "mux":{"enabled":true,"concurrency":8,"padding":true}}]})"_s
        << uR"({"outbounds":[{"proxySettings":{"tag":"t","transportLayer":true},
               "mux":{"enabled":true,"concurrency":8}}]})"_s
        << QStringList{u"outbounds[0].proxySettings.x"_s, u"outbounds[0].mux.padding"_s};
    // Entries that are not objects still count for the index. The object comes after "raw", 1 and
    // null, so its dropped key is outbounds[3].x.
    QTest::addRow("non-object outbounds stay")
        << u"outbounds"_s << uR"({"outbounds":["raw",1,null,{"tag":"a","x":1}]})"_s
        << uR"({"outbounds":["raw",1,null,{"tag":"a"}]})"_s << QStringList{u"outbounds[3].x"_s};
    // The outbounds filter works on an array only. An object in its place keeps even "x", which
    // would go inside an array entry.
    QTest::addRow("outbounds object is left alone")
        << u"outbounds"_s << uR"({"outbounds":{"tag":"a","x":1}})"_s
        << uR"({"outbounds":{"tag":"a","x":1}})"_s << QStringList{};

    // Inbounds.
    QTest::addRow("inbound, settings, accounts and sniffing")
        << u"inbounds"_s
        << uR"({"Inbounds":[{"tag":"in","protocol":"mixed","listen":"0.0.0.0","port":1080,
               "allocate":{},"streamSettings":{},
               "settings":{"auth":"password","udp":true,"foo":1,
                 "accounts":[{"user":"u","pass":"p","level":0},{"user":"v","pass":"q","email":"e"},"s"]},
               "sniffing":{"enabled":true,"destOverride":["tls"],"bar":1}}]})"_s
        << uR"({"Inbounds":[{"tag":"in","protocol":"mixed","listen":"0.0.0.0","port":1080,
               "settings":{"auth":"password","udp":true,
                 "accounts":[{"user":"u","pass":"p"},{"user":"v","pass":"q"},"s"]},
               "sniffing":{"enabled":true,"destOverride":["tls"]}}]})"_s
        << QStringList{u"inbounds[0].allocate"_s,
                       u"inbounds[0].streamSettings"_s,
                       u"inbounds[0].settings.foo"_s,
                       u"inbounds[0].settings.accounts.level"_s,
                       u"inbounds[0].settings.accounts.email"_s,
                       u"inbounds[0].sniffing.bar"_s};

    // Routing.
    QTest::addRow("routing under a capitalised key")
        << u"routing"_s << uR"({"Routing":{"domainStrategy":"AsIs","extra":1,
               "rules":[{"domain":["a.example.com"],"outboundTag":"direct","evil":1},"r"],
               "balancers":[{"tag":"b","selector":["p"],"y":3,
                 "strategy":{"type":"leastPing","settings":{"anything":{"deep":1}},"x":2}}]}})"_s
        << uR"({"Routing":{"domainStrategy":"AsIs",
               "rules":[{"domain":["a.example.com"],"outboundTag":"direct"},"r"],
               "balancers":[{"tag":"b","selector":["p"],
                 "strategy":{"type":"leastPing","settings":{"anything":{"deep":1}}}}]}})"_s
        << QStringList{u"routing.extra"_s, u"routing.rules[0].evil"_s, u"routing.balancers[0].y"_s,
                       u"routing.balancers[0].strategy.x"_s};
    // The reverse case of the outbounds object above: routing must be an object, and an array in
    // its place stays whole.
    QTest::addRow("routing of another type stays")
        << u"routing"_s << uR"({"routing":[{"x":1}]})"_s << uR"({"routing":[{"x":1}]})"_s
        << QStringList{};

    // DNS.
    QTest::addRow("dns servers mix strings and objects")
        << u"dns"_s
        << uR"({"dns":{"servers":["1.1.1.1",{"address":"localhost","domains":["full:a"],"foo":1}],
               "queryStrategy":"UseIPv4","bar":2}})"_s
        << uR"({"dns":{"servers":["1.1.1.1",{"address":"localhost","domains":["full:a"]}],
               "queryStrategy":"UseIPv4"}})"_s
        << QStringList{u"dns.bar"_s, u"dns.servers[1].foo"_s};

    // Observatories.
    QTest::addRow("observatory")
        << u"observatory"_s
        << uR"({"observatory":{"subjectSelector":["p"],"probeURL":"https://a.example.com","x":1}})"_s
        << uR"({"observatory":{"subjectSelector":["p"],"probeURL":"https://a.example.com"}})"_s
        << QStringList{u"observatory.x"_s};
    // The input spells both names in lower case and the output keeps that, while the report uses
    // "burstObservatory" and "pingConfig".
    QTest::addRow("burst observatory and its ping configuration")
        << u"burst"_s << uR"({"burstobservatory":{"subjectSelector":[],"bar":1,
               "pingconfig":{"destination":"https://a.example.com","foo":1}}})"_s
        << uR"({"burstobservatory":{"subjectSelector":[],
               "pingconfig":{"destination":"https://a.example.com"}}})"_s
        << QStringList{u"burstObservatory.bar"_s, u"burstObservatory.pingConfig.foo"_s};

    // Policy.
    QTest::addRow("policy levels and system")
        << u"policy"_s << uR"({"policy":{"baz":1,"levels":{"0":{"handshake":4,"foo":1},"1":5},
               "system":{"statsInboundUplink":true,"bar":1}}})"_s
        << uR"({"policy":{"levels":{"0":{"handshake":4}},
               "system":{"statsInboundUplink":true}}})"_s
        << QStringList{u"policy.baz"_s, u"policy.levels.0.foo"_s, u"policy.system.bar"_s};

    // Metrics.
    QTest::addRow("metrics")
        << u"metrics"_s << uR"({"metrics":{"tag":"m","listen":"127.0.0.1:2000","pprof":true}})"_s
        << uR"({"metrics":{"tag":"m","listen":"127.0.0.1:2000"}})"_s
        << QStringList{u"metrics.pprof"_s};

    // Fake DNS.
    QTest::addRow("fakedns object")
        << u"fakedns"_s << uR"({"fakedns":{"ipPool":"198.18.0.0/15","poolSize":100,"x":1}})"_s
        << uR"({"fakedns":{"ipPool":"198.18.0.0/15","poolSize":100}})"_s
        << QStringList{u"fakedns.x"_s};
    // Array entries are reported with empty brackets, so the path does not tell which entry lost
    // "x". The entry 7 is not an object and becomes an empty object without a report, which keeps
    // the array at three entries.
    QTest::addRow("fakedns array")
        << u"fakedns"_s << uR"({"FakeDns":[{"ipPool":"198.18.0.0/15","x":1},{"poolSize":1},7]})"_s
        << uR"({"FakeDns":[{"ipPool":"198.18.0.0/15"},{"poolSize":1},{}]})"_s
        << QStringList{u"fakedns[].x"_s};
    // Unlike outbounds and routing, a fakedns value that is neither object nor array is removed
    // altogether. The removal is not reported, and other top-level keys such as "a" stay.
    QTest::addRow("fakedns string removed")
        << u"fakedns"_s << uR"({"fakedns":"on","a":1})"_s << uR"({"a":1})"_s << QStringList{};
    // A null counts as a value of the wrong type, not as a missing key, so the key is removed and
    // an empty object is left.
    QTest::addRow("fakedns null removed")
        << u"fakedns"_s << uR"({"fakedns":null})"_s << u"{}"_s << QStringList{};
}

void TestXrayAllowLists::blockFilters()
{
    QFETCH(QString, filter);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QFETCH(QStringList, removed);

    // The temporary byte array lives until the end of this statement, so the pointer is valid just
    // for the call to obj.
    const QJsonObject source = obj(input.toUtf8().constData());
    const QJsonObject wanted = obj(expected.toUtf8().constData());
    const BlockFilter apply = filterNamed(filter);

    // The filter changes its argument in place. Working on a copy keeps source intact for the run
    // without a list.
    QJsonObject config = source;
    QStringList paths;
    apply(config, &paths);
    QCOMPARE(compact(config), compact(wanted));
    // The whole list is compared, so a missing path, an extra one or a different order fails the
    // row.
    QCOMPARE(paths, removed);

    // Without a list the result is the same.
    QJsonObject unrecorded = source;
    // A null list is allowed and must affect the reporting only, not which keys are dropped.
    apply(unrecorded, nullptr);
    QCOMPARE(compact(unrecorded), compact(wanted));

    // A second pass finds nothing more to drop.
    QStringList again;
    // config already holds the filtered result here. Anything reported now would mean that the
    // first pass left a key it should have dropped, or added one that is not allowed.
    apply(config, &again);
    QCOMPARE(compact(config), compact(wanted));
    QVERIFY2(again.isEmpty(), qPrintable(again.join(u", ")));
}

// Calls the walker without a surrounding outbound. The second argument is the path that stands in
// front of whatever is reported.
void TestXrayAllowLists::sockoptWalkerLeavesScalarsAndRecordsArrayPaths()
{
    QStringList removed;
    QCOMPARE(filterSockoptKeys(u"text"_s, u"p"_s, &removed), QJsonValue(u"text"_s));
    QCOMPARE(filterSockoptKeys(42, u"p"_s, &removed), QJsonValue(42));
    QCOMPARE(filterSockoptKeys(QJsonValue::Null, u"p"_s, &removed), QJsonValue(QJsonValue::Null));
    // One list serves all three scalar calls, and it must still be empty here for the exact
    // comparison at the end to hold.
    QVERIFY(removed.isEmpty());

    const QJsonArray array{QJsonObject{{u"sockopt"_s, QJsonObject{{u"mark"_s, 1}}}}, u"s"_s};
    const QJsonValue walked = filterSockoptKeys(array, u"root"_s, &removed);
    // Socket options that lose their last key stay as an empty object instead of disappearing, and
    // the string beside them is untouched.
    QCOMPARE(walked, QJsonValue(QJsonArray{QJsonObject{{u"sockopt"_s, QJsonObject{}}}, u"s"_s}));
    // The path is put together step by step: "root", then "[0]" for the array entry, ".sockopt"
    // for the key and ".mark" for the option removed.
    QCOMPARE(removed, QStringList{u"root[0].sockopt.mark"_s});
}

QTEST_GUILESS_MAIN(TestXrayAllowLists)
#include "tst_xrayallowlists.moc"
