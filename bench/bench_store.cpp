// Loading and saving the controller's store with 10,000 profiles and 50 subscriptions, against
// reading and writing the same JSON bytes with QJsonDocument alone (the same run gives both).

#include "app/appcontroller.h"
#include "model/sharelink.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kProfiles = 10000;
constexpr int kSubscriptions = 50;

// A data directory holding a saved store of the benchmark's size.
struct StoreFixture
{
    QTemporaryDir dir;

    StoreFixture()
    {
        qputenv("ZORTA_DATA_DIR", dir.path().toUtf8());
        qputenv("ZORTA_SERVICE_PIPE", dir.filePath(u"none.sock"_s).toUtf8());
        qputenv("ZORTA_NO_SYSTEM_PROXY", "1");
        zorta::AppController controller;
        for (int s = 0; s < kSubscriptions; ++s) {
            zorta::Subscription sub;
            sub.id = u"sub%1"_s.arg(s);
            sub.name = u"Подписка %1"_s.arg(s);
            sub.url = u"https://provider%1.example.com/api/sub/token%1"_s.arg(s);
            sub.updatedAt = 1765000000000 + s;
            sub.total = 107374182400;
            sub.expire = 1767225600;
            controller.subscriptions.append(sub);
        }
        // Real profiles from share links of the common kinds, so every record carries the
        // nested TLS and transport objects that real stores hold.
        const QStringList links = {
            u"vless://0b1c6c8e-2c6a-4d4e-9f1a-3b2d1c0e9f8a@node-%1.example.net:443"
            "?security=reality&pbk=Q1w2E3r4T5y6U7i8O9p0A1s2D3f4G5h6J7k8L9z0X1c"
            "&sid=6ba85179e30d4fc2&sni=www.example.com&fp=chrome&type=tcp"
            "&flow=xtls-rprx-vision#%F0%9F%87%A9%F0%9F%87%AA%20Германия%20%1"_s,
            u"trojan://secret%1@node-%1.example.net:443?security=tls"
            "&sni=cdn.example.com&type=grpc&serviceName=svc#Нидерланды%20%1"_s,
            u"ss://YWVzLTI1Ni1nY206c2VjcmV0@node-%1.example.net:8388#Финляндия%20%1"_s,
            u"hysteria2://secret@node-%1.example.net:443?sni=cdn.example.com"
            "&obfs=salamander&obfs-password=k#Польша%20%1"_s,
        };
        for (int i = 0; i < kProfiles; ++i) {
            const auto profile = zorta::parseLink(links.at(i % links.size()).arg(i),
                                                  u"sub%1"_s.arg(i % kSubscriptions));
            if (profile)
                controller.profiles.append(*profile);
        }
        controller.selectedId = controller.profiles.at(5).id;
        controller.saveStore();
    }

    QString store() const { return dir.filePath(u"store.dat"_s); }
};

StoreFixture &fixture()
{
    static StoreFixture f;
    return f;
}

void BM_StoreLoadSave(benchmark::State &state)
{
    StoreFixture &f = fixture();
    zorta::AppController controller;
    for (auto _ : state) {
        controller.profiles.clear();
        controller.subscriptions.clear();
        controller.loadStore();
        controller.saveStore();
        benchmark::DoNotOptimize(controller.profiles.size());
    }
    state.counters["profiles"] = double(controller.profiles.size());
    (void)f;
}

void BM_StoreLoad(benchmark::State &state)
{
    fixture();
    zorta::AppController controller;
    for (auto _ : state) {
        controller.profiles.clear();
        controller.subscriptions.clear();
        controller.loadStore();
    }
}

void BM_StoreSave(benchmark::State &state)
{
    fixture();
    zorta::AppController controller;
    for (auto _ : state)
        controller.saveStore();
}

void BM_BuildProfiles(benchmark::State &state)
{
    fixture();
    zorta::AppController controller;
    for (auto _ : state) {
        QJsonArray a;
        for (const zorta::Profile &p : std::as_const(controller.profiles))
            a.append(zorta::profileToJson(p));
        benchmark::DoNotOptimize(a.size());
    }
}

void BM_SerialiseOnly(benchmark::State &state)
{
    StoreFixture &f = fixture();
    QFile in(f.store());
    in.open(QIODevice::ReadOnly);
    const QJsonDocument doc = QJsonDocument::fromJson(in.readAll().mid(6));
    for (auto _ : state)
        benchmark::DoNotOptimize(doc.toJson(QJsonDocument::Compact).size());
}

// The same bytes through QJsonDocument alone: read, parse, serialise compact, write through a
// save file.
void BM_JsonBaseline(benchmark::State &state)
{
    StoreFixture &f = fixture();
    const QString out = f.dir.filePath(u"baseline.dat"_s);
    for (auto _ : state) {
        QFile in(f.store());
        in.open(QIODevice::ReadOnly);
        const QByteArray bytes = in.readAll();
        in.close();
        const QJsonDocument doc = QJsonDocument::fromJson(bytes.mid(6));
        QSaveFile file(out);
        file.open(QIODevice::WriteOnly);
        file.write("PLAIN1" + doc.toJson(QJsonDocument::Compact));
        file.commit();
        benchmark::DoNotOptimize(doc.isObject());
    }
}

BENCHMARK(BM_JsonBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreLoadSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildProfiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerialiseOnly)->Unit(benchmark::kMillisecond);

} // namespace
