// Throughput of importing whole subscription bodies with parseImport: a 10,000-line base64 body
// mixing every supported scheme (with a few malformed and unsupported lines), and a sing-box
// configuration of 1,000 outbounds, some with detour chains.

#include "config/importparser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

namespace {

constexpr int kLines = 10000;
constexpr int kOutbounds = 1000;

// One template per scheme and a few lines that fail or are not links; {h} is a host number,
// {p} a port, {n} a name.
const QStringList &templates()
{
    static const QStringList list = {
        QStringLiteral("vless://0b1c6c8e-2c6a-4d4e-9f1a-3b2d1c0e9f8a@node-{h}.example.net:{p}"
                       "?security=reality&pbk=Q1w2E3r4T5y6U7i8O9p0A1s2D3f4G5h6J7k8L9z0X1c"
                       "&sid=6ba85179e30d4fc2&sni=www.example.com&fp=chrome&type=tcp"
                       "&flow=xtls-rprx-vision#{n}"),
        QStringLiteral("vmess://0b1c6c8e-2c6a-4d4e-9f1a-3b2d1c0e9f8a@node-{h}.example.net:{p}"
                       "?security=tls&type=ws&host=cdn.example.com&path=%2Fws#{n}"),
        QStringLiteral("trojan://secret@node-{h}.example.net:{p}?security=tls"
                       "&sni=cdn.example.com&type=grpc&serviceName=svc#{n}"),
        QStringLiteral("ss://YWVzLTI1Ni1nY206c2VjcmV0@node-{h}.example.net:{p}#{n}"),
        QStringLiteral("socks5://alice:wonder@node-{h}.example.net:{p}#{n}"),
        QStringLiteral("hysteria2://secret@node-{h}.example.net:{p}?sni=cdn.example.com"
                       "&obfs=salamander&obfs-password=k#{n}"),
        QStringLiteral("hysteria://node-{h}.example.net:{p}?protocol=udp&auth=token"
                       "&upmbps=30&downmbps=300#{n}"),
        QStringLiteral("tuic://0b1c6c8e-2c6a-4d4e-9f1a-3b2d1c0e9f8a:pw@node-{h}.example.net:{p}"
                       "?congestion_control=bbr#{n}"),
        QStringLiteral("wireguard://cHJpdmF0ZWtleQ@node-{h}.example.net:{p}"
                       "?publickey=cHVibGlja2V5&address=10.1.0.2#{n}"),
        QStringLiteral("anytls://secret@node-{h}.example.net:{p}?sni=cdn.example.com#{n}"),
        QStringLiteral("ssh://admin:secret@node-{h}.example.net:{p}#{n}"),
        QStringLiteral("naive+https://user:secret@node-{h}.example.net:{p}#{n}"),
        QStringLiteral("trojan://secret@node-{h}.example.net:99999#{n}"),
        QStringLiteral("ssr://bm9kZS17aH0=#{n}"),
        QStringLiteral("# comment {n}"),
    };
    return list;
}

QString base64Body()
{
    QStringList lines;
    lines.reserve(kLines);
    for (int i = 0; i < kLines; ++i) {
        QString line = templates().at(i % templates().size());
        line.replace(QStringLiteral("{h}"), QString::number(i % 997));
        line.replace(QStringLiteral("{p}"), QString::number(1 + (i * 7919) % 65535));
        line.replace(QStringLiteral("{n}"), QStringLiteral("Сервер%20") + QString::number(i));
        lines.append(line);
    }
    return QString::fromLatin1(lines.join(u'\n').toUtf8().toBase64());
}

QString singboxBody()
{
    static const char *types[] = {"vless", "vmess",  "trojan", "shadowsocks", "hysteria2",
                                  "tuic",  "anytls", "socks",  "wireguard",   "direct"};
    QJsonArray outbounds;
    for (int i = 0; i < kOutbounds; ++i) {
        const QString type = QString::fromLatin1(types[i % std::size(types)]);
        QJsonObject o{{QStringLiteral("type"), type},
                      {QStringLiteral("tag"), QStringLiteral("out-%1").arg(i)},
                      {QStringLiteral("server"), QStringLiteral("node-%1.example.net").arg(i)},
                      {QStringLiteral("server_port"), 443 + i},
                      {QStringLiteral("domain_strategy"), QStringLiteral("prefer_ipv4")}};
        if (type == u"wireguard") {
            o.insert(QStringLiteral("private_key"), QStringLiteral("cHJpdmF0ZQ=="));
            o.insert(QStringLiteral("peer_public_key"), QStringLiteral("cHVibGlj"));
            o.insert(QStringLiteral("local_address"), QJsonArray{QStringLiteral("10.0.0.2/32")});
        } else {
            o.insert(QStringLiteral("password"), QStringLiteral("secret"));
            o.insert(QStringLiteral("tls"),
                     QJsonObject{{QStringLiteral("enabled"), true},
                                 {QStringLiteral("server_name"), QStringLiteral("cdn.example")},
                                 {QStringLiteral("certificate_path"), QStringLiteral("/x")}});
        }
        // Every fourth outbound goes out through the next one.
        if (i % 4 == 0 && i + 1 < kOutbounds)
            o.insert(QStringLiteral("detour"), QStringLiteral("out-%1").arg(i + 1));
        outbounds.append(o);
    }
    const QJsonObject config{{QStringLiteral("outbounds"), outbounds}};
    return QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Indented));
}

void runImport(benchmark::State &state, const QString &body)
{
    qint64 profiles = 0;
    qint64 errors = 0;
    for (auto _ : state) {
        const zorta::ImportResult result = zorta::parseImport(body, QStringLiteral("sub-1"));
        benchmark::DoNotOptimize(result);
        profiles = result.profiles.size();
        errors = result.errors.size();
    }
    state.SetBytesProcessed(state.iterations() * body.size() * qint64(sizeof(QChar)));
    state.counters["profiles"] = double(profiles);
    state.counters["errors"] = double(errors);
}

void BM_importBase64Body(benchmark::State &state)
{
    static const QString body = base64Body();
    runImport(state, body);
}
BENCHMARK(BM_importBase64Body)->Unit(benchmark::kMillisecond);

void BM_importSingboxConfig(benchmark::State &state)
{
    static const QString body = singboxBody();
    runImport(state, body);
}
BENCHMARK(BM_importSingboxConfig)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
