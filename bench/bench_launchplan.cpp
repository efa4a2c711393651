// Cost of turning one profile into its launch plan (core choice plus every generated
// configuration), for one profile of each protocol, in proxy mode and in TUN mode.

#include "config/launchplan.h"
#include "model/sharelink.h"

#include <QString>

#include <benchmark/benchmark.h>

#include <optional>

using namespace zorta;

namespace {

struct Sample
{
    const char *name;
    const char *link;
    const char *preferredCore;
};

// The preferred core picks Xray where both cores run a profile, so both generators are measured.
const Sample kSamples[] = {
    {"vless-reality",
     "vless://"
     "b831381d-6324-4d53-ad4f-8cda48b30811@vless.example:443?security=reality&sni=www.example.com&"
     "pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&sid=6ba85179e30d4fc2&fp=chrome&flow=xtls-"
     "rprx-vision&type=tcp#vless",
     "sing-box"},
    {"vless-xhttp",
     "vless://"
     "b831381d-6324-4d53-ad4f-8cda48b30811@xhttp.example:443?security=tls&sni=xhttp.example&type="
     "xhttp&path=%2Fx#xhttp",
     "auto"},
    {"vmess-ws",
     "vmess://"
     "b831381d-6324-4d53-ad4f-8cda48b30811@vmess.example:443?security=tls&type=ws&path=%2Fws&host="
     "vmess.example#vmess",
     "xray"},
    {"trojan", "trojan://secret@trojan.example:443?sni=trojan.example#trojan", "sing-box"},
    {"shadowsocks", "ss://YWVzLTI1Ni1nY206c2VjcmV0@ss.example:8388#ss", "xray"},
    {"socks", "socks://dXNlcjpwYXNz@socks.example:1080#socks", "sing-box"},
    {"hysteria2",
     "hysteria2://secret@hy2.example:443?sni=hy2.example&obfs=salamander&obfs-password=x#hy2",
     "sing-box"},
    {"hysteria", "hysteria://hy.example:443?auth=secret&peer=hy.example&upmbps=50&downmbps=100#hy",
     "auto"},
    {"tuic",
     "tuic://"
     "b831381d-6324-4d53-ad4f-8cda48b30811:secret@tuic.example:443?sni=tuic.example&congestion_"
     "control=bbr#tuic",
     "auto"},
    {"wireguard",
     "wireguard://"
     "yAnz5TF%2BlXXJte14tji3zlMNq%2Bhd2rYUIgJBgB3fBmk%3D@wg.example:51820?publickey="
     "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg%3D&address=10.7.0.2%2F32#wg",
     "sing-box"},
    {"anytls", "anytls://secret@anytls.example:443?sni=anytls.example#anytls", "auto"},
    {"ssh", "ssh://user:pass@ssh.example:22#ssh", "auto"},
    {"naive", "naive+https://user:pass@naive.example:443#naive", "auto"},
};

AppSettings settingsFor(const Sample &sample, bool tun)
{
    AppSettings settings;
    settings.preferredCore = QString::fromLatin1(sample.preferredCore);
    settings.mode = tun ? ConnectionMode::Tun : ConnectionMode::Proxy;
    settings.routing = RoutingMode::BypassRu;
    settings.rulesDirect = {"full:bank.example", "*.gov.example", "10.20.0.0/16"};
    settings.rulesProxy = {"tube.example", "keyword:stream"};
    settings.rulesBlock = {"ads.example", "geosite:ads"};
    return settings;
}

LaunchEnvironment connectionEnv()
{
    LaunchEnvironment env;
    env.platform = QStringLiteral("linux");
    env.clashPort = 41001;
    env.clashSecret = QStringLiteral("00112233445566778899aabbccddeeff");
    env.metricsPort = 41002;
    env.hasGeoDat = true;
    env.ruleSetFiles.insert(QStringLiteral("geoip-ru"), QStringLiteral("/opt/cores/geoip-ru.srs"));
    env.ruleSetFiles.insert(QStringLiteral("geosite-category-ru"),
                            QStringLiteral("/opt/cores/geosite-category-ru.srs"));
    env.outboundInterface = QStringLiteral("eth0");
    return env;
}

void BM_BuildLaunchPlan(benchmark::State &state, const Sample &sample, bool tun)
{
    const std::optional<Profile> profile =
        parseLink(QString::fromLatin1(sample.link), QStringLiteral("manual"));
    if (!profile) {
        state.SkipWithError("link not parsed");
        return;
    }
    const AppSettings settings = settingsFor(sample, tun);
    const LaunchEnvironment env = connectionEnv();
    try {
        const LaunchPlan plan = buildLaunchPlan(*profile, settings, env);
        state.SetLabel(QStringLiteral("%1, %2 item(s)")
                           .arg(coreName(plan.core))
                           .arg(plan.items.size())
                           .toStdString());
    } catch (const UnsupportedProfile &e) {
        state.SkipWithError(e.what());
        return;
    }
    for (auto _ : state) {
        LaunchPlan plan = buildLaunchPlan(*profile, settings, env);
        benchmark::DoNotOptimize(plan);
    }
}

const bool kRegistered = [] {
    for (const Sample &sample : kSamples) {
        for (const bool tun : {false, true}) {
            benchmark::RegisterBenchmark(
                (std::string("BuildLaunchPlan/") + sample.name + (tun ? "/tun" : "/proxy")).c_str(),
                BM_BuildLaunchPlan, sample, tun);
        }
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
