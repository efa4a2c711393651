// Loading and saving the controller's store of 10,000, 50,000 and 100,000 varied servers (over 20
// subscriptions), against reading, parsing, serialising and writing the same bytes with
// QJsonDocument alone: the baseline of the same size runs in the same program run.

#include "app/appcontroller.h"
#include "app/storeread.h"
#include "fleet.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kSubscriptions = 20;

// A data directory holding a saved store of `servers` servers.
struct StoreFixture
{
    QTemporaryDir dir;

    explicit StoreFixture(int servers)
    {
        useDirectory();
        zorta::AppController controller;
        zorta::bench::Fleet fleet = zorta::bench::makeFleet(servers, kSubscriptions);
        controller.subscriptions = fleet.subscriptions;
        controller.profiles = fleet.profiles;
        controller.selectedId = controller.profiles.at(5).id;
        controller.saveStore();
    }

    // Controllers made after this read and write this fixture's store.
    void useDirectory() const
    {
        qputenv("ZORTA_DATA_DIR", dir.path().toUtf8());
        qputenv("ZORTA_SERVICE_PIPE", dir.filePath(u"none.sock"_s).toUtf8());
        qputenv("ZORTA_NO_SYSTEM_PROXY", "1");
    }

    QString store() const { return dir.filePath(u"store.dat"_s); }
};

StoreFixture &fixture(int servers)
{
    static std::map<int, std::unique_ptr<StoreFixture>> fixtures;
    std::unique_ptr<StoreFixture> &f = fixtures[servers];
    if (!f)
        f = std::make_unique<StoreFixture>(servers);
    f->useDirectory();
    return *f;
}

void setCounters(benchmark::State &state, const StoreFixture &f)
{
    state.counters["servers"] = double(state.range(0));
    state.counters["bytes"] = double(QFile(f.store()).size());
}

// The same bytes through QJsonDocument alone: read, parse, serialise compact, write through a
// save file.
void BM_JsonBaseline(benchmark::State &state)
{
    const StoreFixture &f = fixture(int(state.range(0)));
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
    setCounters(state, f);
}

void BM_StoreLoadSave(benchmark::State &state)
{
    const StoreFixture &f = fixture(int(state.range(0)));
    zorta::AppController controller;
    for (auto _ : state) {
        state.PauseTiming();
        controller.profiles.clear();
        controller.subscriptions.clear();
        state.ResumeTiming();
        controller.loadStore();
        controller.saveStore();
    }
    setCounters(state, f);
}

void BM_StoreLoad(benchmark::State &state)
{
    const StoreFixture &f = fixture(int(state.range(0)));
    zorta::AppController controller;
    for (auto _ : state) {
        state.PauseTiming();
        controller.profiles.clear();
        controller.subscriptions.clear();
        state.ResumeTiming();
        controller.loadStore();
    }
    setCounters(state, f);
}

void BM_StoreSave(benchmark::State &state)
{
    const StoreFixture &f = fixture(int(state.range(0)));
    zorta::AppController controller;
    for (auto _ : state)
        controller.saveStore();
    setCounters(state, f);
}

// The store read as start-up reads it, on up to the given number of threads; the window waits
// for it with a large store.
void BM_StoreReadThreads(benchmark::State &state)
{
    const StoreFixture &f = fixture(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(zorta::readStoreFile(f.store(), state.range(1)).profiles.size());
    setCounters(state, f);
    state.counters["threads"] = double(state.range(1));
}

void sizes(benchmark::internal::Benchmark *b)
{
    b->Arg(10000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_JsonBaseline)->Apply(sizes);
BENCHMARK(BM_StoreLoadSave)->Apply(sizes);
BENCHMARK(BM_StoreLoad)->Apply(sizes);
BENCHMARK(BM_StoreSave)->Apply(sizes);
BENCHMARK(BM_StoreReadThreads)
    ->ArgsProduct({{10000, 50000}, {1, 4, zorta::kMaxStoreReadingThreads}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
