// Throughput of importing whole subscription bodies with parseImport, next to the baseline it is
// held to: QJsonDocument::fromJson of a JSON server list of the same byte count, measured in the
// same run. The subscription body is 10,000 varied, realistic share links of every scheme (names
// with flag emoji and Cyrillic, percent-encoded; IPv4, IPv6 and domain hosts; every transport
// and TLS form; a few malformed and unsupported lines), base64-encoded as providers serve it.
// "/threads:1" runs the import on the calling thread only.

#include "config/importparser.h"
#include "fleet.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUrl>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

using zorta::bench::fleetLinks;
using zorta::bench::Picker;

namespace {

constexpr int kLines = 10000;
constexpr int kOutbounds = 1000;

QString base64Body()
{
    return QString::fromLatin1(fleetLinks(kLines, 20261217).join(u'\n').toUtf8().toBase64());
}

// A JSON server list of at least `bytes` bytes, the kind of document a client reads its servers
// from.
QByteArray jsonServerList(qsizetype bytes)
{
    Picker p(42);
    QJsonArray servers;
    QByteArray text;
    for (int i = 0; text.size() < bytes; ++i) {
        servers.append(QJsonObject{
            {u"name"_s, QUrl::fromPercentEncoding(p.name().toLatin1())},
            {u"server"_s, p.host()},
            {u"port"_s, p.port()},
            {u"uuid"_s, p.uuid()},
            {u"tls"_s, QJsonObject{{u"sni"_s, u"www.example.com"_s}, {u"fp"_s, u"chrome"_s}}},
            {u"transport"_s,
             QJsonObject{{u"type"_s, u"ws"_s}, {u"path"_s, QString(u"/" + p.token(8))}}},
            {u"flow"_s, u"xtls-rprx-vision"_s}});
        if (i % 500 == 499)
            text = QJsonDocument(servers).toJson(QJsonDocument::Compact);
    }
    text = QJsonDocument(servers).toJson(QJsonDocument::Compact);
    return text;
}

QString singboxBody()
{
    static const char *types[] = {"vless", "vmess",  "trojan", "shadowsocks", "hysteria2",
                                  "tuic",  "anytls", "socks",  "wireguard",   "direct"};
    QJsonArray outbounds;
    for (int i = 0; i < kOutbounds; ++i) {
        const QString type = QString::fromLatin1(types[i % std::size(types)]);
        QJsonObject o{{u"type"_s, type},
                      {u"tag"_s, u"out-%1"_s.arg(i)},
                      {u"server"_s, u"node-%1.example.net"_s.arg(i)},
                      {u"server_port"_s, 443 + i},
                      {u"domain_strategy"_s, u"prefer_ipv4"_s}};
        if (type == u"wireguard") {
            o.insert(u"private_key"_s, u"cHJpdmF0ZQ=="_s);
            o.insert(u"peer_public_key"_s, u"cHVibGlj"_s);
            o.insert(u"local_address"_s, QJsonArray{u"10.0.0.2/32"_s});
        } else {
            o.insert(u"password"_s, u"secret"_s);
            o.insert(u"tls"_s, QJsonObject{{u"enabled"_s, true},
                                           {u"server_name"_s, u"cdn.example"_s},
                                           {u"certificate_path"_s, u"/x"_s}});
        }
        // Every fourth outbound goes out through the next one.
        if (i % 4 == 0 && i + 1 < kOutbounds)
            o.insert(u"detour"_s, u"out-%1"_s.arg(i + 1));
        outbounds.append(o);
    }
    const QJsonObject config{{u"outbounds"_s, outbounds}};
    return QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Indented));
}

const QString &subscriptionBody()
{
    static const QString body = base64Body();
    return body;
}

// Restores the global pool's size after a single-threaded run.
class PoolSize
{
public:
    explicit PoolSize(int threads)
        : m_saved(QThreadPool::globalInstance()->maxThreadCount())
    {
        QThreadPool::globalInstance()->setMaxThreadCount(threads);
    }
    ~PoolSize() { QThreadPool::globalInstance()->setMaxThreadCount(m_saved); }

private:
    int m_saved;
};

void runImport(benchmark::State &state, const QString &body)
{
    qint64 profiles = 0;
    qint64 errors = 0;
    for (auto _ : state) {
        const zorta::ImportResult result = zorta::parseImport(body, u"sub-1"_s);
        benchmark::DoNotOptimize(result);
        profiles = result.profiles.size();
        errors = result.errors.size();
    }
    state.SetBytesProcessed(state.iterations() * body.size());
    state.counters["profiles"] = double(profiles);
    state.counters["errors"] = double(errors);
}

void BM_importBase64Body(benchmark::State &state)
{
    runImport(state, subscriptionBody());
}
BENCHMARK(BM_importBase64Body)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_importBase64Body_oneThread(benchmark::State &state)
{
    const PoolSize pool(1);
    runImport(state, subscriptionBody());
}
BENCHMARK(BM_importBase64Body_oneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: a JSON server list of the same byte count as the subscription body.
void BM_jsonBaselineSameSize(benchmark::State &state)
{
    static const QByteArray json = jsonServerList(subscriptionBody().size());
    for (auto _ : state) {
        const QJsonDocument document = QJsonDocument::fromJson(json);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(state.iterations() * json.size());
    state.counters["bytes"] = double(json.size());
}
BENCHMARK(BM_jsonBaselineSameSize)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_importSingboxConfig(benchmark::State &state)
{
    static const QString body = singboxBody();
    runImport(state, body);
}
BENCHMARK(BM_importSingboxConfig)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
