// Cost of the configuration gate on large configurations against the platform's JSON reader on the
// same bytes: the service reads and gates every start request (up to its 8 MiB input limit) on its
// one thread, so the gate must stay within a small multiple of the read and grow linearly with the
// size. Shapes: configurations built to make the gate drop or rewrite many keys of one object,
// and a generated configuration grown with more routing rules, for comparison. Each shape is
// measured at 1, 2, 4 and 8 MiB.
//
// Every Gate row also carries "vs_read": its time over the median of the JSON reader on the same
// bytes, timed in the same process just before. Both are the thread's processor time, which a
// busy shared machine disturbs less than the time on the clock.

#include "config/launchplan.h"
#include "model/sharelink.h"
#include "records/records.h"
#include "runtime/sanitizer.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

#include <time.h>

using namespace Qt::StringLiterals;

using namespace zorta;

namespace {

constexpr qsizetype kMiB = 1024 * 1024;

// One shape: which core's rules gate it and how to write it at a given size in bytes.
struct Shape
{
    const char *name;
    CoreKind core;
    std::function<QByteArray(qsizetype bytes)> make;
};

// prefix, then as many entries (entry(i) joined by ",") as fit in `bytes`, then suffix.
QByteArray filled(const QByteArray &prefix, const std::function<QByteArray(int)> &entry,
                  const QByteArray &suffix, qsizetype bytes)
{
    QByteArray out = prefix;
    out.reserve(bytes);
    for (int i = 0;; ++i) {
        const QByteArray next = QByteArray(i > 0 ? "," : "") + entry(i);
        if (out.size() + next.size() + suffix.size() > bytes)
            break;
        out += next;
    }
    return out + suffix;
}

QByteArray number(int i)
{
    return QByteArray::number(i).rightJustified(7, '0');
}

const char kXrayHead[] = R"({"inbounds":[{"protocol":"mixed","listen":"127.0.0.1","port":10808}],)"
                         R"("outbounds":[{"protocol":"freedom","tag":"direct"}])";
const char kSingBoxInbound[] =
    R"({"inbounds":[{"type":"mixed","listen":"127.0.0.1","listen_port":10808}],)";

// Keys outside the top-level allow-list.
QByteArray xrayUnknownKeys(qsizetype bytes)
{
    return filled(
        QByteArray(kXrayHead) + ',', [](int i) -> QByteArray { return "\"k" + number(i) + "\":0"; },
        "}", bytes);
}

// Keys outside the socket-options allow-list, in one socket-options object.
QByteArray xraySockoptKeys(qsizetype bytes)
{
    return filled(R"({"inbounds":[{"protocol":"mixed","listen":"127.0.0.1","port":10808}],)"
                  R"("outbounds":[{"protocol":"freedom","streamSettings":{"sockopt":{)",
                  [](int i) -> QByteArray { return "\"k" + number(i) + "\":0"; }, "}}}]}", bytes);
}

// Socket-options objects, each with a key outside their allow-list, in one transport's settings.
QByteArray xrayNestedSockopts(qsizetype bytes)
{
    return filled(R"({"inbounds":[{"protocol":"mixed","listen":"127.0.0.1","port":10808}],)"
                  R"("outbounds":[{"protocol":"freedom","streamSettings":{"xhttpSettings":{)",
                  [](int i) -> QByteArray { return "\"k" + number(i) + "sockopt\":{\"mark\":1}"; },
                  "}}}]}", bytes);
}

// Keys that name files, in one outbound.
QByteArray singBoxPathKeys(qsizetype bytes)
{
    return filled(
        QByteArray(kSingBoxInbound) + R"("outbounds":[{"type":"direct",)",
        [](int i) -> QByteArray { return "\"k" + number(i) + "_path\":0"; }, "}]}", bytes);
}

// Keys ending in "sockopt", in one outbound.
QByteArray singBoxSockoptKeys(qsizetype bytes)
{
    return filled(
        QByteArray(kSingBoxInbound) + R"("outbounds":[{"type":"direct",)",
        [](int i) -> QByteArray { return "\"k" + number(i) + "sockopt\":{}"; }, "}]}", bytes);
}

const char kVlessLink[] =
    "vless://"
    "b831381d-6324-4d53-ad4f-8cda48b30811@vless.example:443?security=reality&sni=www.example.com&"
    "pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&sid=6ba85179e30d4fc2&fp=chrome&flow=xtls-"
    "rprx-vision&type=tcp#vless";

// The program's own configuration for a VLESS profile with the given core, in proxy mode.
QJsonObject generated(const char *preferredCore)
{
    const std::optional<Profile> profile = parseLink(QString::fromLatin1(kVlessLink), u"manual"_s);
    AppSettings settings;
    settings.preferredCore = QString::fromLatin1(preferredCore);
    settings.mode = ConnectionMode::Proxy;
    settings.routing = RoutingMode::BypassRu;
    settings.rulesDirect = {"full:bank.example", "*.gov.example", "10.20.0.0/16"};
    settings.rulesProxy = {"tube.example", "keyword:stream"};
    LaunchEnvironment env;
    env.platform = u"linux"_s;
    env.clashPort = 41001;
    env.clashSecret = u"00112233445566778899aabbccddeeff"_s;
    env.metricsPort = 41002;
    if (!profile) {
        std::fprintf(stderr, "sample link not parsed\n");
        std::abort();
    }
    return buildLaunchPlan(*profile, settings, env).items.constFirst().config;
}

// The generated configuration with routing rules of 16 domains each appended to the "rules" of
// `block` for as long as the whole stays within `bytes` (compact JSON: each rule adds its own
// text and a comma).
QByteArray grownGenerated(QJsonObject config, const QString &block, const QString &outboundKey,
                          const QString &outbound, qsizetype bytes)
{
    QJsonObject routing = config.value(block).toObject();
    QJsonArray rules = routing.value(u"rules"_s).toArray();
    qsizetype size = QJsonDocument(config).toJson(QJsonDocument::Compact).size();
    for (int i = 0;; ++i) {
        QJsonArray domains;
        for (int d = 0; d < 16; ++d)
            domains.append(u"host%1-%2.example.org"_s.arg(i).arg(d));
        QJsonObject rule{{u"domain"_s, domains}, {outboundKey, outbound}};
        if (outboundKey == u"outboundTag")
            rule.insert(u"type"_s, u"field"_s);
        const qsizetype added = QJsonDocument(rule).toJson(QJsonDocument::Compact).size() + 1;
        if (size + added > bytes)
            break;
        size += added;
        rules.append(rule);
    }
    routing.insert(u"rules"_s, rules);
    config.insert(block, routing);
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
}

const std::vector<Shape> &shapes()
{
    static const std::vector<Shape> all = {
        {"xray-unknown-top-level-keys", CoreXray, xrayUnknownKeys},
        {"xray-sockopt-unknown-keys", CoreXray, xraySockoptKeys},
        {"xray-nested-sockopt-objects", CoreXray, xrayNestedSockopts},
        {"singbox-path-keys", CoreSingBox, singBoxPathKeys},
        {"singbox-sockopt-keys", CoreSingBox, singBoxSockoptKeys},
        {"xray-generated", CoreXray,
         [](qsizetype bytes) {
             return grownGenerated(generated("xray"), u"routing"_s, u"outboundTag"_s, u"direct"_s,
                                   bytes);
         }},
        {"singbox-generated", CoreSingBox,
         [](qsizetype bytes) {
             return grownGenerated(generated("sing-box"), u"route"_s, u"outbound"_s, u"direct"_s,
                                   bytes);
         }},
    };
    return all;
}

// The document of a shape at a size, made once.
const QByteArray &document(const Shape &shape, qsizetype bytes)
{
    static std::map<std::pair<const Shape *, qsizetype>, QByteArray> made;
    QByteArray &doc = made[{&shape, bytes}];
    if (doc.isEmpty())
        doc = shape.make(bytes);
    return doc;
}

QJsonObject parsed(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (!doc.isObject()) {
        std::fprintf(stderr, "benchmark document not read: %s\n",
                     error.errorString().toUtf8().constData());
        std::abort();
    }
    return doc.object();
}

// Processor time of the calling thread.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double medianReadSeconds(const QByteArray &bytes)
{
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        const double start = threadSeconds();
        QJsonDocument doc = QJsonDocument::fromJson(bytes);
        benchmark::DoNotOptimize(doc);
        times.push_back(threadSeconds() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The platform's JSON reader on the shape's bytes: the baseline.
void BM_Read(benchmark::State &state, const Shape &shape)
{
    const QByteArray &bytes = document(shape, state.range(0) * kMiB);
    for (auto _ : state) {
        QJsonDocument doc = QJsonDocument::fromJson(bytes);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

// The gate on the object read from those bytes (a fresh copy each time: the gate rewrites it).
void BM_Gate(benchmark::State &state, const Shape &shape)
{
    const QByteArray &bytes = document(shape, state.range(0) * kMiB);
    const QJsonObject config = parsed(bytes);
    {
        QJsonObject copy = config;
        QString error;
        if (!sanitizeCoreConfig(shape.core, copy, QString(), &error)) {
            state.SkipWithError(("refused: " + error.toStdString()).c_str());
            return;
        }
    }
    const double read = medianReadSeconds(bytes);
    double gate = 0;
    for (auto _ : state) {
        QJsonObject copy = config;
        QString error;
        const double start = threadSeconds();
        bool ok = sanitizeCoreConfig(shape.core, copy, QString(), &error);
        gate += threadSeconds() - start;
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(copy);
        state.PauseTiming();
        copy = QJsonObject(); // its teardown is not the gate's
        state.ResumeTiming();
    }
    state.counters["vs_read"] = gate / double(state.iterations()) / read;
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

const bool kRegistered = [] {
    for (const Shape &shape : shapes()) {
        benchmark::RegisterBenchmark((std::string("Read/") + shape.name).c_str(), BM_Read, shape)
            ->RangeMultiplier(2)
            ->Range(1, 8)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Gate/") + shape.name).c_str(), BM_Gate, shape)
            ->RangeMultiplier(2)
            ->Range(1, 8)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
