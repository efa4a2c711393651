// Throughput of share-link parsing on a subscription-sized text: 10,000 lines mixing every
// supported scheme, each line turned into a profile by parseLink.

#include "model/formaterror.h"
#include "model/sharelink.h"
#include "records/records.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kLines = 10000;

// One template per scheme; {h} is a host number, {p} a port, {n} a name.
const QStringList &templates()
{
    static const QStringList list = {
        u"vless://0b1c6c8e-2c6a-4d4e-9f1a-3b2d1c0e9f8a@node-{h}.example.net:{p}"
        "?security=reality&pbk=Q1w2E3r4T5y6U7i8O9p0A1s2D3f4G5h6J7k8L9z0X1c"
        "&sid=6ba85179e30d4fc2&sni=www.example.com&fp=chrome&type=tcp"
        "&flow=xtls-rprx-vision#{n}"_s,
        u"vmess://0b1c6c8e-2c6a-4d4e-9f1a-3b2d1c0e9f8a@node-{h}.example.net:{p}"
        "?security=tls&type=ws&host=cdn.example.com&path=%2Fws%3Fed%3D2048#{n}"_s,
        u"trojan://p%40ssw0rd@node-{h}.example.net:{p}?security=tls"
        "&sni=cdn.example.com&type=grpc&serviceName=svc&alpn=h2#{n}"_s,
        u"ss://YWVzLTI1Ni1nY206c2VjcmV0@node-{h}.example.net:{p}/"
        "?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Dcdn.example.com#{n}"_s,
        u"ss://YWVzLTI1Ni1nY206c2VjcmV0QDE5OC41MS4xMDAuNzo4Mzg4#{n}"_s,
        u"socks://YWxpY2U6d29uZGVy@node-{h}.example.net:{p}#{n}"_s,
        u"socks5://alice:wonder@node-{h}.example.net:{p}#{n}"_s,
        u"hysteria2://p%40ss@node-{h}.example.net:{p},20000-30000?sni=cdn.example.com"
        "&obfs=salamander&obfs-password=k&up=50&down=200#{n}"_s,
        u"hy2://secret@node-{h}.example.net:{p}?insecure=1#{n}"_s,
        u"hysteria://node-{h}.example.net:{p}?protocol=udp&auth=token&peer=cdn"
        ".example.com&upmbps=30&downmbps=300#{n}"_s,
        u"tuic://0b1c6c8e-2c6a-4d4e-9f1a-3b2d1c0e9f8a:pw@node-{h}.example.net:{p}"
        "?sni=cdn.example.com&alpn=h3&congestion_control=bbr"
        "&udp_relay_mode=native#{n}"_s,
        u"wireguard://cHJpdmF0ZWtleXByaXZhdGVrZXlwcml2YXRla2V5MTI%3D@node-{h}"
        ".example.net:{p}?publickey=cHVibGlja2V5cHVibGlja2V5cHVibGlja2V5MTIzNA="
        "&address=10.1.0.2,fd00::2&mtu=1280&reserved=1,2,3#{n}"_s,
        u"wg://cHJpdmF0ZQ@node-{h}.example.net:{p}?peer=cHVibGlj#{n}"_s,
        u"anytls://secret@node-{h}.example.net:{p}?sni=cdn.example.com&fp=chrome#{n}"_s,
        u"ssh://admin:secret@node-{h}.example.net:{p}#{n}"_s,
        u"naive+https://user:secret@node-{h}.example.net:{p}?sni=cdn.example.com#{n}"_s,
        u"naive+quic://user:secret@node-{h}.example.net:{p}#{n}"_s,
        // The VMess object form; the line is base64-encoded after the substitutions.
        uR"({"v":"2","ps":"{n}","add":"node-{h}.example.net","port":"{p}",)"
        R"("id":"0b1c6c8e-2c6a-4d4e-9f1a-3b2d1c0e9f8a","aid":"0","net":"ws",)"
        R"("host":"cdn.example.com","path":"/ws","tls":"tls"})"_s,
    };
    return list;
}

const QString &subscriptionText()
{
    static const QString text = [] {
        QRandomGenerator rng(20250101);
        QStringList lines;
        lines.reserve(kLines);
        for (int i = 0; i < kLines; ++i) {
            const QString &pattern = templates().at(i % templates().size());
            const QString name =
                QString::fromUtf8(QByteArray("%D0%A1%D0%B5%D1%80%D0%B2%D0%B5%D1%80%20")) +
                QString::number(i);
            QString line = pattern;
            line.replace(u"{h}"_s, QString::number(rng.bounded(1, 1000)));
            line.replace(u"{p}"_s, QString::number(rng.bounded(1, 65536)));
            line.replace(u"{n}"_s, name);
            if (line.startsWith(u'{'))
                line = u"vmess://"_s + QString::fromLatin1(line.toUtf8().toBase64());
            lines.append(line);
        }
        return lines.join(u'\n');
    }();
    return text;
}

void BM_parseSubscriptionLinks(benchmark::State &state)
{
    const QString &text = subscriptionText();
    qint64 links = 0;
    qint64 failed = 0;
    qint64 absent = 0;
    for (auto _ : state) {
        for (QStringView line : QStringView(text).split(u'\n')) {
            try {
                const std::optional<zorta::Profile> profile =
                    zorta::parseLink(line.toString(), u"sub-1"_s);
                benchmark::DoNotOptimize(profile);
                ++links;
                if (!profile)
                    ++absent;
            } catch (const zorta::FormatError &) {
                ++failed;
            }
        }
    }
    state.SetItemsProcessed(links + failed);
    state.counters["absent"] =
        benchmark::Counter(double(absent), benchmark::Counter::kAvgIterations);
    state.counters["failed"] =
        benchmark::Counter(double(failed), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_parseSubscriptionLinks)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
