// Cost of turning one profile into its launch plan (core choice plus every generated
// configuration), for one profile of each protocol, in proxy mode and in TUN mode; and of the
// whole launch path, plan plus the configuration gate on every item, warm and as the first call
// of a fresh process.
//
// The first-call figures come from child processes: the benchmark runs itself with
// --first-call=<sample>/<mode> and the profile's stored JSON on standard input; the child reads
// the profile as the program reads its store, then times its one plan-and-gate call and prints
// the nanoseconds.

#include "config/launchplan.h"
#include "model/sharelink.h"
#include "records/records.h"
#include "runtime/sanitizer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

using namespace Qt::StringLiterals;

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

// The core directory with the rule-set files the gate looks for, made once per process.
const QString &coreDir()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        for (const char *name : {"geoip-ru.srs", "geosite-category-ru.srs"}) {
            QFile file(dir.filePath(QLatin1String(name)));
            if (!file.open(QIODevice::WriteOnly) || file.write("SRS") != 3) {
                std::fprintf(stderr, "cannot prepare the core directory\n");
                std::abort();
            }
        }
        return dir.path();
    }();
    return path;
}

LaunchEnvironment connectionEnv()
{
    LaunchEnvironment env;
    env.platform = u"linux"_s;
    env.clashPort = 41001;
    env.clashSecret = u"00112233445566778899aabbccddeeff"_s;
    env.metricsPort = 41002;
    env.hasGeoDat = true;
    const QDir cores(coreDir());
    env.ruleSetFiles.insert(u"geoip-ru"_s, cores.filePath(u"geoip-ru.srs"_s));
    env.ruleSetFiles.insert(u"geosite-category-ru"_s, cores.filePath(u"geosite-category-ru.srs"_s));
    env.outboundInterface = u"eth0"_s;
    return env;
}

// What a connection start does with a profile: the plan, then the gate on every item. Returns
// the gate's message for the first refused item, or an empty string.
QString planAndGate(const Profile &profile, const AppSettings &settings,
                    const LaunchEnvironment &env, LaunchPlan *out = nullptr)
{
    LaunchPlan plan = buildLaunchPlan(profile, settings, env);
    QString error;
    for (LaunchItem &item : plan.items) {
        if (!sanitizeCoreConfig(item.core, item.config, coreDir(), &error))
            return error.isEmpty() ? u"refused without a message"_s : error;
    }
    if (out)
        *out = std::move(plan);
    return QString();
}

std::optional<Profile> sampleProfile(const Sample &sample)
{
    return parseLink(QString::fromLatin1(sample.link), u"manual"_s);
}

std::string benchName(const char *kind, const Sample &sample, bool tun)
{
    return std::string(kind) + "/" + sample.name + (tun ? "/tun" : "/proxy");
}

void BM_BuildLaunchPlan(benchmark::State &state, const Sample &sample, bool tun)
{
    const std::optional<Profile> profile = parseLink(QString::fromLatin1(sample.link), u"manual"_s);
    if (!profile) {
        state.SkipWithError("link not parsed");
        return;
    }
    const AppSettings settings = settingsFor(sample, tun);
    const LaunchEnvironment env = connectionEnv();
    try {
        const LaunchPlan plan = buildLaunchPlan(*profile, settings, env);
        state.SetLabel(
            u"%1, %2 item(s)"_s.arg(coreName(plan.core)).arg(plan.items.size()).toStdString());
    } catch (const UnsupportedProfile &e) {
        state.SkipWithError(e.what());
        return;
    }
    for (auto _ : state) {
        LaunchPlan plan = buildLaunchPlan(*profile, settings, env);
        benchmark::DoNotOptimize(plan);
    }
}

// Sets the label to the chosen core and the item count; false (with the benchmark skipped) when
// the profile cannot run or the gate refuses one of its configurations.
bool prepareLaunch(benchmark::State &state, const std::optional<Profile> &profile,
                   const AppSettings &settings, const LaunchEnvironment &env)
{
    if (!profile) {
        state.SkipWithError("link not parsed");
        return false;
    }
    try {
        LaunchPlan plan;
        const QString refusal = planAndGate(*profile, settings, env, &plan);
        if (!refusal.isEmpty()) {
            state.SkipWithError(refusal.toStdString().c_str());
            return false;
        }
        state.SetLabel(
            u"%1, %2 item(s)"_s.arg(coreName(plan.core)).arg(plan.items.size()).toStdString());
    } catch (const UnsupportedProfile &e) {
        state.SkipWithError(e.what());
        return false;
    }
    return true;
}

// Plan plus gate, warm: the figure a connection start pays once the process has made one.
void BM_PlanAndGate(benchmark::State &state, const Sample &sample, bool tun)
{
    const std::optional<Profile> profile = sampleProfile(sample);
    const AppSettings settings = settingsFor(sample, tun);
    const LaunchEnvironment env = connectionEnv();
    if (!prepareLaunch(state, profile, settings, env))
        return;
    for (auto _ : state) {
        QString refusal = planAndGate(*profile, settings, env);
        benchmark::DoNotOptimize(refusal);
    }
}

// The gate alone on the items of a plan made once.
void BM_Gate(benchmark::State &state, const Sample &sample, bool tun)
{
    const std::optional<Profile> profile = sampleProfile(sample);
    const AppSettings settings = settingsFor(sample, tun);
    const LaunchEnvironment env = connectionEnv();
    if (!prepareLaunch(state, profile, settings, env))
        return;
    const LaunchPlan plan = buildLaunchPlan(*profile, settings, env);
    for (auto _ : state) {
        for (const LaunchItem &item : plan.items) {
            QJsonObject config = item.config;
            QString error;
            bool ok = sanitizeCoreConfig(item.core, config, coreDir(), &error);
            benchmark::DoNotOptimize(ok);
            benchmark::DoNotOptimize(config);
        }
    }
}

// Plan plus gate as the first call of a fresh process (child processes, see the top).
void BM_PlanAndGateFirstCall(benchmark::State &state, const Sample &sample, bool tun)
{
    const std::optional<Profile> profile = sampleProfile(sample);
    if (!prepareLaunch(state, profile, settingsFor(sample, tun), connectionEnv()))
        return;
    const QByteArray stored = QJsonDocument(profileToJson(*profile)).toJson(QJsonDocument::Compact);
    const QString argument = u"--first-call=%1/%2"_s.arg(
        QLatin1String(sample.name), tun ? QLatin1String("tun") : QLatin1String("proxy"));
    for (auto _ : state) {
        QProcess child;
        child.start(u"/proc/self/exe"_s, {argument});
        child.write(stored);
        child.closeWriteChannel();
        bool parsed = false;
        double nanoseconds = 0;
        if (child.waitForFinished(30000) && child.exitCode() == 0)
            nanoseconds = child.readAllStandardOutput().trimmed().toDouble(&parsed);
        if (!parsed) {
            state.SkipWithError(child.readAllStandardError().toStdString().c_str());
            return;
        }
        state.SetIterationTime(nanoseconds / 1e9);
    }
}

// The child side of BM_PlanAndGateFirstCall: the profile's JSON on standard input; prints the
// nanoseconds of one plan-and-gate call.
int runFirstCall(const std::string &which)
{
    const std::string input((std::istreambuf_iterator<char>(std::cin)),
                            std::istreambuf_iterator<char>());
    for (const Sample &sample : kSamples) {
        for (const bool tun : {false, true}) {
            if (which != std::string(sample.name) + (tun ? "/tun" : "/proxy"))
                continue;
            const Profile profile =
                profileFromJson(QJsonDocument::fromJson(QByteArray::fromStdString(input)).object());
            const AppSettings settings = settingsFor(sample, tun);
            const LaunchEnvironment env = connectionEnv();
            const auto start = std::chrono::steady_clock::now();
            const QString refusal = planAndGate(profile, settings, env);
            const auto elapsed = std::chrono::steady_clock::now() - start;
            if (!refusal.isEmpty()) {
                std::fprintf(stderr, "%s\n", refusal.toUtf8().constData());
                return 1;
            }
            std::printf("%lld\n",
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()));
            return 0;
        }
    }
    std::fprintf(stderr, "no sample %s\n", which.c_str());
    return 1;
}

const bool kRegistered = [] {
    for (const Sample &sample : kSamples) {
        for (const bool tun : {false, true}) {
            benchmark::RegisterBenchmark(benchName("BuildLaunchPlan", sample, tun).c_str(),
                                         BM_BuildLaunchPlan, sample, tun);
        }
    }
    for (const Sample &sample : kSamples) {
        for (const bool tun : {false, true}) {
            benchmark::RegisterBenchmark(benchName("PlanAndGate", sample, tun).c_str(),
                                         BM_PlanAndGate, sample, tun);
            benchmark::RegisterBenchmark(benchName("Gate", sample, tun).c_str(), BM_Gate, sample,
                                         tun);
        }
    }
    for (const Sample &sample : kSamples) {
        for (const bool tun : {false, true}) {
            benchmark::RegisterBenchmark(benchName("PlanAndGateFirstCall", sample, tun).c_str(),
                                         BM_PlanAndGateFirstCall, sample, tun)
                ->UseManualTime()
                ->Iterations(20)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    return true;
}();

} // namespace

int main(int argc, char **argv)
{
    constexpr const char *kFirstCall = "--first-call=";
    if (argc == 2 && std::strncmp(argv[1], kFirstCall, std::strlen(kFirstCall)) == 0)
        return runFirstCall(argv[1] + std::strlen(kFirstCall));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
