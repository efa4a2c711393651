// The server list's row building at 10,000, 50,000 and 100,000 varied servers in 30
// subscriptions: a rebuild that changes the rows (the latency sort switched on and off, and new
// results re-sorted), one that finds them unchanged (every selection change), the search as the
// user types it, and the worst keystroke. The baseline in the same run is the least any rebuild
// does: the rows and the id map of every server in stored order, without the model.

#include "app/appcontroller.h"
#include "fleet.h"
#include "ui/pages/serverlist.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace Qt::StringLiterals;

using namespace zorta;
using namespace zorta::ui;

namespace {

constexpr int kSubscriptions = 30;

// What a finished test of every server leaves: most answered, some failed, a few not measured.
QHash<QString, qint32> latencyTable(const QList<Profile> &profiles, quint32 seed)
{
    bench::Picker pick(seed);
    QHash<QString, qint32> table;
    table.reserve(profiles.size());
    for (const Profile &p : profiles) {
        const int kind = pick.below(10);
        if (kind < 7)
            table.insert(p.id, 20 + pick.below(900));
        else if (kind < 9)
            table.insert(p.id, LatencyFailed);
    }
    return table;
}

struct Fixture
{
    explicit Fixture(int servers)
    {
        qputenv("ZORTA_DATA_DIR", dir.path().toUtf8());
        qputenv("ZORTA_SERVICE_PIPE", dir.filePath(u"none.sock"_s).toUtf8());
        qputenv("ZORTA_NO_SYSTEM_PROXY", "1");
        controller = std::make_unique<AppController>();
        bench::Fleet fleet = bench::makeFleet(servers, kSubscriptions);
        controller->subscriptions = std::move(fleet.subscriptions);
        controller->profiles = std::move(fleet.profiles);
        controller->profileIndexValid = false;
        controller->latencies = latencyTable(controller->profiles, 1);
        otherLatencies = latencyTable(controller->profiles, 2);
        model = std::make_unique<ServerListModel>(controller.get());
    }

    QTemporaryDir dir;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<ServerListModel> model;
    QHash<QString, qint32> otherLatencies;
};

void sizes(benchmark::internal::Benchmark *b)
{
    b->Arg(10000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
}

// The baseline: one row per server in stored order, holding its id, and its entry in an id map.
void BM_RowsBaseline(benchmark::State &state)
{
    struct Row
    {
        bool header = false;
        QString id;
    };
    Fixture &f = bench::fixtureOfSize<Fixture>(int(state.range(0)));
    const QList<Profile> &profiles = f.controller->profiles;
    for (auto _ : state) {
        QList<Row> rows;
        rows.reserve(profiles.size());
        QHash<QString, int> map;
        map.reserve(profiles.size());
        for (const Profile &p : profiles) {
            map.insert(p.id, int(rows.size()));
            rows.append(Row{false, p.id});
        }
        benchmark::DoNotOptimize(rows.data());
        benchmark::DoNotOptimize(map.size());
    }
}
BENCHMARK(BM_RowsBaseline)->Apply(sizes);

// The latency sort switched on and off: every rebuild is a new order and a full reset.
void BM_RebuildSortToggled(benchmark::State &state)
{
    Fixture &f = bench::fixtureOfSize<Fixture>(int(state.range(0)));
    f.model->setFilter(QString());
    f.model->setSortByLatency(false);
    bool on = false;
    for (auto _ : state) {
        on = !on;
        f.model->setSortByLatency(on);
    }
    f.model->setSortByLatency(false);
    benchmark::DoNotOptimize(f.model->rows.size());
}
BENCHMARK(BM_RebuildSortToggled)->Apply(sizes);

// The re-sort after a test: the sort stays on and the results differ from the last ones.
void BM_RebuildResorted(benchmark::State &state)
{
    Fixture &f = bench::fixtureOfSize<Fixture>(int(state.range(0)));
    f.model->setFilter(QString());
    f.model->setSortByLatency(true);
    for (auto _ : state) {
        f.controller->latencies.swap(f.otherLatencies);
        f.model->rebuild();
    }
    f.model->setSortByLatency(false);
    benchmark::DoNotOptimize(f.model->rows.size());
}
BENCHMARK(BM_RebuildResorted)->Apply(sizes);

// What every selection or list signal costs when nothing moved.
void BM_RebuildIdentical(benchmark::State &state)
{
    Fixture &f = bench::fixtureOfSize<Fixture>(int(state.range(0)));
    f.model->setFilter(QString());
    f.model->setSortByLatency(false);
    for (auto _ : state)
        f.model->rebuild();
    benchmark::DoNotOptimize(f.model->rows.size());
}
BENCHMARK(BM_RebuildIdentical)->Apply(sizes);

// The search as typed, keystroke by keystroke: each step filters every server again.
void BM_FilterKeystroke(benchmark::State &state)
{
    Fixture &f = bench::fixtureOfSize<Fixture>(int(state.range(0)));
    f.model->setSortByLatency(false);
    const QStringList typed{u"г"_s,       u"ге"_s,    u"герм"_s, u"германия 4"_s,
                            u"reality"_s, u"vless"_s, u"zzz"_s,  QString()};
    qsizetype i = 0;
    for (auto _ : state)
        f.model->setFilter(typed.at(i++ % typed.size()));
    f.model->setFilter(QString());
    benchmark::DoNotOptimize(f.model->rows.size());
}
BENCHMARK(BM_FilterKeystroke)->Apply(sizes);

// The worst keystroke: nothing matches, so name, address and badges are all tried.
void BM_FilterNoMatch(benchmark::State &state)
{
    Fixture &f = bench::fixtureOfSize<Fixture>(int(state.range(0)));
    f.model->setSortByLatency(false);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        f.model->setFilter(flip ? u"zzz"_s : u"zzy"_s);
    }
    f.model->setFilter(QString());
}
BENCHMARK(BM_FilterNoMatch)->Apply(sizes);

} // namespace
