// The parts of a plan made from the settings and the environment alone are kept between calls
// on a thread. A connection start after any change of an input must get exactly the plan that a
// thread with nothing kept makes: each row changes one input after a plan for the unchanged
// inputs was made, then goes back to them.

#include "config/launchplan.h"

#include "testlaunchenv.h"
#include "testprofiles.h"

#include <QJsonDocument>
#include <QtTest>

#include <functional>
#include <thread>

using namespace Qt::StringLiterals;

using namespace zorta;
using namespace zorta::test;

namespace {

// Holds the three arguments of buildLaunchPlan() by value, so a copy can be changed while the base
// stays intact. The test fills it by position, so the order of the fields matters.
struct Inputs
{
    Profile profile;
    AppSettings settings;
    LaunchEnvironment env;
};

using Change = std::function<void(Inputs &)>;

// VLESS over WebSocket with TLS: both cores run it, so the preferred core decides.
Profile bothCoresProfile()
{
    Profile profile = profileAt(ProtocolId::Vless, u"vless.example"_s, 443);
    profile.uuid = kTestUuid;
    profile.tls = TlsOptions();
    // The transport has to be set before its path is written through it on the next line.
    profile.transport = transportOf(u"ws"_s);
    profile.transport->path = u"/ws"_s;
    return profile;
}

// Each list and the proxy login start out filled, so that rows which clear, append to or replace
// them make a real change. The connection mode is left out here because the test sets it for each
// round.
AppSettings baseSettings()
{
    AppSettings settings;
    settings.preferredCore = u"xray"_s;
    settings.routing = RoutingMode::BypassRu;
    settings.rulesDirect = {u"full:bank.example"_s, u"10.20.0.0/16"_s};
    settings.rulesProxy = {u"tube.example"_s};
    settings.rulesBlock = {u"ads.example"_s};
    settings.appMode = AppRoutingMode::Include;
    settings.apps = {u"firefox"_s};
    settings.proxyUser = u"user"_s;
    settings.proxyPass = u"pass"_s;
    return settings;
}

// The geosite-category-ru entry is added to what connectionEnvironment() supplies. The geoip-ru
// and hasGeoDat rows depend on that function: removing geoip-ru changes a plan only if the entry
// was there.
LaunchEnvironment baseEnv()
{
    LaunchEnvironment env = connectionEnvironment();
    env.ruleSetFiles.insert(u"geosite-category-ru"_s, u"/cores/geosite-category-ru.srs"_s);
    return env;
}

// The whole plan as text: core, and each item's core, role and configuration; or the refusal.
QByteArray planText(const Inputs &inputs)
{
    // A refusal becomes text too, so an input that turns a plan into a refusal, or alters its
    // message, counts as a difference. Other exceptions are not caught here.
    try {
        const LaunchPlan plan = buildLaunchPlan(inputs.profile, inputs.settings, inputs.env);
        QByteArray text = QByteArray::number(plan.core);
        for (const LaunchItem &item : plan.items) {
            // QJsonObject keeps its keys sorted, so equal configurations give equal bytes whatever
            // order they were filled in.
            text += '\n' + QByteArray::number(item.core) + ' ' + item.role.toUtf8() + ' ' +
                    QJsonDocument(item.config).toJson(QJsonDocument::Compact);
        }
        return text;
    } catch (const UnsupportedProfile &e) {
        return QByteArray("refused: ") + e.what();
    }
}

// The plan made on a new thread, which starts with nothing kept.
QByteArray planTextOnFreshThread(const Inputs &inputs)
{
    QByteArray text;
    // The lambda writes to a local by reference, so the join must come before the return. An
    // exception that planText() lets through would end the whole process here, since it leaves a
    // thread's function.
    std::thread thread([&] { text = planText(inputs); });
    thread.join();
    return text;
}

} // namespace

class TestLaunchPlanCache : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void changedInputGetsFreshPlan_data();
    void changedInputGetsFreshPlan();
};

void TestLaunchPlanCache::changedInputGetsFreshPlan_data()
{
    QTest::addColumn<Change>("change");
    // Whether the input shapes any of the plans; the others are read by other parts.
    QTest::addColumn<bool>("shapesPlan");

    // Taking the parameter as Change converts each lambda to the exact type of the column. QTest
    // checks that type when a value is streamed in, so a bare lambda would not fit.
    const auto row = [](const char *name, Change change, bool shapesPlan) {
        QTest::addRow("%s", name) << change << shapesPlan;
    };
    row(
        "profile server", [](Inputs &i) { i.profile.server = u"other.example"_s; }, true);
    row(
        "preferredCore", [](Inputs &i) { i.settings.preferredCore = u"sing-box"_s; }, true);
    // The mode is flipped instead of set, because the base runs in both modes: a fixed Tun would
    // change nothing in the rounds that already use Tun.
    row(
        "mode",
        [](Inputs &i) {
            i.settings.mode = i.settings.mode == ConnectionMode::Tun ? ConnectionMode::Proxy
                                                                     : ConnectionMode::Tun;
        },
        true);
    row(
        "mixedPort", [](Inputs &i) { i.settings.mixedPort = 2099; }, true);
    row(
        "allowLan", [](Inputs &i) { i.settings.allowLan = true; }, true);
    row(
        "routing", [](Inputs &i) { i.settings.routing = RoutingMode::Global; }, true);
    row(
        "rulesDirect", [](Inputs &i) { i.settings.rulesDirect.append(u"shop.example"_s); }, true);
    row(
        "rulesProxy", [](Inputs &i) { i.settings.rulesProxy.append(u"192.0.2.0/24"_s); }, true);
    row(
        "rulesBlock", [](Inputs &i) { i.settings.rulesBlock.clear(); }, true);
    row(
        "dnsRemote", [](Inputs &i) { i.settings.dnsRemote = u"8.8.8.8"_s; }, true);
    row(
        "dnsDirect", [](Inputs &i) { i.settings.dnsDirect = u"77.88.8.8"_s; }, true);
    row(
        "ipv6", [](Inputs &i) { i.settings.ipv6 = true; }, true);
    row(
        "tunStack", [](Inputs &i) { i.settings.tunStack = TunStack::Gvisor; }, true);
    row(
        "tunMtu", [](Inputs &i) { i.settings.tunMtu = 1500; }, true);
    row(
        "logLevel", [](Inputs &i) { i.settings.logLevel = LogLevel::Debug; }, true);
    row(
        "appMode", [](Inputs &i) { i.settings.appMode = AppRoutingMode::Exclude; }, true);
    row(
        "apps", [](Inputs &i) { i.settings.apps = {u"chromium"_s}; }, true);
    row(
        "proxyUser", [](Inputs &i) { i.settings.proxyUser = u"other"_s; }, true);
    row(
        "proxyPass", [](Inputs &i) { i.settings.proxyPass = u"other"_s; }, true);
    // Rows marked false must leave the plan unchanged in all four rounds, while a row marked true
    // needs a difference in just one.
    row(
        "autoConnect", [](Inputs &i) { i.settings.autoConnect = true; }, false);
    row(
        "autoStart", [](Inputs &i) { i.settings.autoStart = true; }, false);
    row(
        "startMinimized", [](Inputs &i) { i.settings.startMinimized = true; }, false);
    row(
        "hwidEnabled", [](Inputs &i) { i.settings.hwidEnabled = false; }, false);
    row(
        "subUserAgent", [](Inputs &i) { i.settings.subUserAgent = u"agent"_s; }, false);
    row(
        "subUpdateHours", [](Inputs &i) { i.settings.subUpdateHours = 1; }, false);
    row(
        "language", [](Inputs &i) { i.settings.language = Language::En; }, false);
    row(
        "env platform", [](Inputs &i) { i.env.platform = u"windows"_s; }, false);
    row(
        "env clashPort", [](Inputs &i) { i.env.clashPort = 40011; }, true);
    row(
        "env clashSecret", [](Inputs &i) { i.env.clashSecret = u"ffeeddccbbaa"_s; }, true);
    row(
        "env metricsPort", [](Inputs &i) { i.env.metricsPort = 40012; }, true);
    row(
        "env ruleSetFiles", [](Inputs &i) { i.env.ruleSetFiles.remove(u"geoip-ru"_s); }, true);
    // The key stays and only its path is replaced, so comparing the names of the rule sets alone
    // would miss this change.
    row(
        "env ruleSetFile path",
        [](Inputs &i) { i.env.ruleSetFiles.insert(u"geoip-ru"_s, u"/elsewhere/geoip-ru.srs"_s); },
        true);
    row(
        "env hasGeoDat", [](Inputs &i) { i.env.hasGeoDat = false; }, true);
    // Expected to have no effect while baseSettings() supplies a proxy user and password.
    row(
        "env localProxyPassword", [](Inputs &i) { i.env.localProxyPassword = u"pw"_s; }, false);
    row(
        "env outboundInterface", [](Inputs &i) { i.env.outboundInterface = u"wlan0"_s; }, true);
}

// Runs each row over two profiles and two modes, four rounds in all. Every plan made on this
// thread is compared with one from a fresh thread, which has nothing to reuse.
void TestLaunchPlanCache::changedInputGetsFreshPlan()
{
    QFETCH(Change, change);
    QFETCH(bool, shapesPlan);

    bool changedAny = false;
    for (const Profile &profile : {bothCoresProfile(), tuicProfile()}) {
        for (const QString &mode : {ConnectionMode::Proxy, ConnectionMode::Tun}) {
            Inputs base{profile, baseSettings(), baseEnv()};
            base.settings.mode = mode;
            Inputs changed = base;
            change(changed);

            // The order matters: this call leaves the parts for the unchanged inputs behind on
            // this thread, so the call for the changed inputs meets stale ones.
            const QByteArray before = planText(base);
            QCOMPARE(before, planTextOnFreshThread(base));
            const QByteArray after = planText(changed);
            QCOMPARE(after, planTextOnFreshThread(changed));
            // Going back catches parts of the changed plan that would be reused for the old
            // inputs.
            QCOMPARE(planText(base), before);
            changedAny = changedAny || after != before;
        }
    }
    // Checked after the loops because an input may show in only one mode or for one profile. It
    // also fails a row marked true whose change has no effect, which would otherwise pass without
    // testing anything.
    QCOMPARE(changedAny, shapesPlan);
}

QTEST_GUILESS_MAIN(TestLaunchPlanCache)
#include "tst_launchplancache.moc"
