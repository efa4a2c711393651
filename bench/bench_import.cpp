// Throughput of importing whole subscription bodies with parseImport, next to the baseline it is
// held to: QJsonDocument::fromJson of a JSON server list of the same byte count, measured in the
// same run. The subscription body is 10,000 varied, realistic share links of every scheme (names
// with flag emoji and Cyrillic, percent-encoded; IPv4, IPv6 and domain hosts; every transport
// and TLS form; a few malformed and unsupported lines), base64-encoded as providers serve it.
// "/threads:1" runs the import on the calling thread only.

#include "config/importparser.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUrl>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kLines = 10000;
constexpr int kOutbounds = 1000;

// Deterministic choices, so every run measures the same body.
class Picker
{
public:
    explicit Picker(quint32 seed)
        : m_random(seed)
    {}
    int below(int n) { return int(m_random.bounded(n)); }
    template<typename T, std::size_t N> const T &from(const T (&items)[N])
    {
        return items[below(int(N))];
    }
    QString hex(int digits)
    {
        QString text;
        for (int i = 0; i < digits; ++i)
            text.append(QLatin1Char("0123456789abcdef"[below(16)]));
        return text;
    }
    QString uuid()
    {
        return hex(8) + u'-' + hex(4) + u'-' + hex(4) + u'-' + hex(4) + u'-' + hex(12);
    }
    QString token(int length)
    {
        static const char alphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        QString text;
        for (int i = 0; i < length; ++i)
            text.append(QLatin1Char(alphabet[below(64)]));
        return text;
    }
    QString host()
    {
        switch (below(4)) {
        case 0:
            return u"%1.%2.%3.%4"_s.arg(below(223) + 1)
                .arg(below(256))
                .arg(below(256))
                .arg(below(254) + 1);
        case 1:
            return u"[2a01:4f8:%1:%2::%3]"_s.arg(hex(4), hex(4), hex(2));
        default: {
            static const char *zones[] = {"com", "net", "org", "ru", "de", "nl", "io", "xyz"};
            return u"%1-%2.%3.%4"_s.arg(token(3 + below(6)).toLower(), QString::number(below(999)),
                                        QString::fromLatin1(from(zones)),
                                        QString::fromLatin1(from(zones)));
        }
        }
    }
    int port() { return below(4) == 0 ? 443 : 1024 + below(64000); }
    QString name()
    {
        static const char16_t *flags[] = {u"🇩🇪", u"🇳🇱", u"🇫🇮", u"🇷🇺", u"🇺🇸", u"🇹🇷", u"🇰🇿", u"🇯🇵"};
        static const char16_t *words[] = {u"Германия", u"Нидерланды", u"Финляндия", u"Москва",
                                          u"США",      u"Турция",     u"Быстрый",   u"Резерв"};
        QString text = QString::fromUtf16(from(flags)) + u' ' + QString::fromUtf16(from(words)) +
                       u' ' + QString::number(below(100)) + u" | VIP"_s;
        return QString::fromLatin1(QUrl::toPercentEncoding(text));
    }

private:
    QRandomGenerator m_random;
};

QString realityQuery(Picker &p)
{
    return u"security=reality&sni=%1&fp=%2&pbk=%3&sid=%4&spx=%2F&type=tcp"
           "&flow=xtls-rprx-vision&encryption=none"_s.arg(u"www.microsoft.com"_s, u"chrome"_s,
                                                          p.token(43), p.hex(8));
}

QString link(Picker &p)
{
    const QString host = p.host();
    const int port = p.port();
    const QString at = host + u':' + QString::number(port);
    switch (p.below(20)) {
    case 0:
    case 1:
    case 2:
    case 3:
        return u"vless://"_s + p.uuid() + u'@' + at + u'?' + realityQuery(p) + u'#' + p.name();
    case 4:
    case 5:
        return u"vless://"_s + p.uuid() + u'@' + at +
               u"?encryption=none&security=tls&sni=cdn.%1.com&alpn=h2%2Chttp%2F1.1"
               "&fp=firefox&type=ws&host=cdn.%1.com&path=%2F%2%3Fed%3D2048#"_s.arg(
                   p.token(6).toLower(), p.token(10)) +
               p.name();
    case 6:
        return u"vless://"_s + p.uuid() + u'@' + at +
               u"?security=tls&sni=%1.example.com&type=grpc&serviceName=%2"
               "&mode=multi#"_s.arg(p.token(5).toLower(), p.token(8)) +
               p.name();
    case 7: {
        // VMess in its base64 JSON form, as most panels export it.
        const QJsonObject object{
            {u"v"_s, u"2"_s},
            {u"ps"_s, QUrl::fromPercentEncoding(p.name().toLatin1())},
            {u"add"_s, host.startsWith(u'[') ? host.mid(1, host.size() - 2) : host},
            {u"port"_s, QString::number(port)},
            {u"id"_s, p.uuid()},
            {u"aid"_s, u"0"_s},
            {u"scy"_s, u"auto"_s},
            {u"net"_s, u"ws"_s},
            {u"type"_s, u"none"_s},
            {u"host"_s, u"cdn.example.com"_s},
            {u"path"_s, QString(u"/" + p.token(8))},
            {u"tls"_s, u"tls"_s},
            {u"sni"_s, u"cdn.example.com"_s}};
        return u"vmess://"_s +
               QString::fromLatin1(QJsonDocument(object).toJson(QJsonDocument::Compact).toBase64());
    }
    case 8:
        return u"vmess://"_s + p.uuid() + u'@' + at +
               u"?encryption=auto&security=tls&type=httpupgrade&host=h.example.net&path=%2Fup#"_s +
               p.name();
    case 9:
    case 10:
        return u"trojan://"_s + p.token(16) + u'@' + at +
               u"?security=tls&sni=t.example.org&type=tcp&headerType=none&allowInsecure=0#"_s +
               p.name();
    case 11:
    case 12: {
        static const char *methods[] = {"aes-256-gcm", "chacha20-ietf-poly1305", "aes-128-gcm",
                                        "aes-256-cfb"};
        const QByteArray credentials = QByteArray(p.from(methods)) + ':' + p.token(22).toLatin1();
        return u"ss://"_s +
               QString::fromLatin1(credentials.toBase64(QByteArray::Base64UrlEncoding |
                                                        QByteArray::OmitTrailingEquals)) +
               u'@' + at + u'#' + p.name();
    }
    case 13:
        return u"ss://2022-blake3-aes-256-gcm:"_s +
               QString::fromLatin1(QUrl::toPercentEncoding(
                   QString::fromLatin1(p.token(32).toLatin1().toBase64()))) +
               u'@' + at + u'#' + p.name();
    case 14:
        return u"hysteria2://"_s + p.token(20) + u'@' + host + u':' + QString::number(port) +
               u"?sni=hy.example.com&obfs=salamander&obfs-password="_s + p.token(12) +
               u"&insecure=0#"_s + p.name();
    case 15:
        return u"tuic://"_s + p.uuid() + u':' + p.token(12) + u'@' + at +
               u"?congestion_control=bbr&udp_relay_mode=native&alpn=h3&sni=tuic.example.com#"_s +
               p.name();
    case 16:
        return u"wireguard://"_s +
               QString::fromLatin1(QUrl::toPercentEncoding(
                   QString::fromLatin1(p.token(32).toLatin1().toBase64()))) +
               u'@' + at + u"?publickey="_s +
               QString::fromLatin1(QUrl::toPercentEncoding(
                   QString::fromLatin1(p.token(32).toLatin1().toBase64()))) +
               u"&address=172.16.0.2%2F32&mtu=1280&reserved=1,2,3#"_s + p.name();
    case 17:
        return u"socks://"_s +
               QString::fromLatin1(
                   QByteArray(p.token(6).toLatin1() + ':' + p.token(10).toLatin1()).toBase64()) +
               u'@' + at + u'#' + p.name();
    case 18:
        return u"anytls://"_s + p.token(16) + u'@' + at + u"?sni=a.example.com#"_s + p.name();
    default:
        // What real subscriptions also carry: a bad port, an unsupported scheme, a comment.
        switch (p.below(3)) {
        case 0:
            return u"trojan://"_s + p.token(10) + u'@' + host + u":99999#"_s + p.name();
        case 1:
            return u"ssr://"_s + p.token(60);
        default:
            return u"# "_s + p.name();
        }
    }
}

QString base64Body()
{
    Picker picker(20261217);
    QStringList lines;
    lines.reserve(kLines);
    for (int i = 0; i < kLines; ++i)
        lines.append(link(picker));
    return QString::fromLatin1(lines.join(u'\n').toUtf8().toBase64());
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
