// The server list's row building at 5,000, 10,000, 50,000 and 100,000 varied servers in 30
// subscriptions, in stored order and under the latency sort: a rebuild that changes the rows (the
// sort switched on and off, new results re-sorted, a server added and removed), one that finds
// them unchanged (every selection change), the search as the user types it, the first keystroke
// after the records were read again (with and without the texts made ahead, and the making
// itself), and the worst keystroke. The baseline in the same run is the
// least any rebuild does: the rows and the id map of every server in stored order, without the
// model.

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

constexpr int kSizes[] = {5000, 10000, 50000, 100000};

void sizes(benchmark::internal::Benchmark *b)
{
    for (int servers : kSizes)
        b->Arg(servers);
    b->Unit(benchmark::kMillisecond);
}

// Each size in stored order (0) and under the latency sort (1).
void sizesAndOrders(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"servers", "latencySort"});
    for (int sorted : {0, 1}) {
        for (int servers : kSizes)
            b->Args({servers, sorted});
    }
    b->Unit(benchmark::kMillisecond);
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

// A hand-added server appears and, next time, goes again: every rebuild is a new row set.
void BM_RebuildServerAdded(benchmark::State &state)
{
    Fixture &f = bench::fixtureOfSize<Fixture>(int(state.range(0)));
    f.model->setFilter(QString());
    f.model->setSortByLatency(state.range(1) != 0);
    Profile added = f.controller->profiles.constLast();
    added.id = u"added-server"_s;
    added.groupId = ManualGroup;
    added.name = u"🇳🇱 Новый сервер"_s;
    QList<Profile> &profiles = f.controller->profiles;
    for (auto _ : state) {
        if (profiles.constLast().id == added.id)
            profiles.removeLast();
        else
            profiles.append(added);
        f.controller->profileIndexValid = false;
        f.model->rebuild();
    }
    if (profiles.constLast().id == added.id) {
        profiles.removeLast();
        f.controller->profileIndexValid = false;
    }
    f.model->setSortByLatency(false);
    benchmark::DoNotOptimize(f.model->rows.size());
}
BENCHMARK(BM_RebuildServerAdded)->Apply(sizesAndOrders);

// What every selection or list signal costs when nothing moved.
void BM_RebuildIdentical(benchmark::State &state)
{
    Fixture &f = bench::fixtureOfSize<Fixture>(int(state.range(0)));
    f.model->setFilter(QString());
    f.model->setSortByLatency(state.range(1) != 0);
    for (auto _ : state)
        f.model->rebuild();
    f.model->setSortByLatency(false);
    benchmark::DoNotOptimize(f.model->rows.size());
}
BENCHMARK(BM_RebuildIdentical)->Apply(sizesAndOrders);

// The search as typed, keystroke by keystroke: each step filters every server again.
void BM_FilterKeystroke(benchmark::State &state)
{
    Fixture &f = bench::fixtureOfSize<Fixture>(int(state.range(0)));
    f.model->setFilter(QString());
    f.model->setSortByLatency(state.range(1) != 0);
    const QStringList typed{u"г"_s,       u"ге"_s,    u"герм"_s, u"германия 4"_s,
                            u"reality"_s, u"vless"_s, u"zzz"_s,  QString()};
    qsizetype i = 0;
    for (auto _ : state)
        f.model->setFilter(typed.at(i++ % typed.size()));
    f.model->setFilter(QString());
    f.model->setSortByLatency(false);
    benchmark::DoNotOptimize(f.model->rows.size());
}
BENCHMARK(BM_FilterKeystroke)->Apply(sizesAndOrders);

// The first keystroke after the records were read again (a start, a subscription update): the
// search makes every server's lower-cased texts anew.
void BM_FilterFirstKeystroke(benchmark::State &state)
{
    Fixture &f = bench::fixtureOfSize<Fixture>(int(state.range(0)));
    f.model->setFilter(QString());
    f.model->setSortByLatency(state.range(1) != 0);
    for (auto _ : state) {
        state.PauseTiming();
        f.model->setFilter(QString());
        for (Profile &p : f.controller->profiles)
            p.name = QString(p.name.constData(), p.name.size());
        state.ResumeTiming();
        f.model->setFilter(u"герм"_s);
    }
    f.model->setFilter(QString());
    f.model->setSortByLatency(false);
}
BENCHMARK(BM_FilterFirstKeystroke)->Apply(sizesAndOrders);

// The same after the model has made the texts ahead, on the turns of the event loop after the
// records changed, as the servers page does while nobody types.
void BM_FilterFirstKeystrokePrepared(benchmark::State &state)
{
    Fixture &f = bench::fixtureOfSize<Fixture>(int(state.range(0)));
    f.model->setFilter(QString());
    f.model->setSortByLatency(state.range(1) != 0);
    for (auto _ : state) {
        state.PauseTiming();
        f.model->setFilter(QString());
        for (Profile &p : f.controller->profiles)
            p.name = QString(p.name.constData(), p.name.size());
        Q_EMIT f.controller->profilesChanged();
        while (f.model->prepareSearch(512)) {
        }
        state.ResumeTiming();
        f.model->setFilter(u"герм"_s);
    }
    f.model->setFilter(QString());
    f.model->setSortByLatency(false);
}
BENCHMARK(BM_FilterFirstKeystrokePrepared)->Apply(sizesAndOrders);

// The preparation itself, all of it in one go: what its slices share out over the turns.
void BM_PrepareSearch(benchmark::State &state)
{
    Fixture &f = bench::fixtureOfSize<Fixture>(int(state.range(0)));
    f.model->setFilter(QString());
    for (auto _ : state) {
        state.PauseTiming();
        for (Profile &p : f.controller->profiles)
            p.name = QString(p.name.constData(), p.name.size());
        Q_EMIT f.controller->profilesChanged();
        state.ResumeTiming();
        while (f.model->prepareSearch(512)) {
        }
    }
}
BENCHMARK(BM_PrepareSearch)->Apply(sizes);

// The worst keystroke: nothing matches, so name, address and badges are all tried.
void BM_FilterNoMatch(benchmark::State &state)
{
    Fixture &f = bench::fixtureOfSize<Fixture>(int(state.range(0)));
    f.model->setFilter(QString());
    f.model->setSortByLatency(state.range(1) != 0);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        f.model->setFilter(flip ? u"zzz"_s : u"zzy"_s);
    }
    f.model->setFilter(QString());
    f.model->setSortByLatency(false);
}
BENCHMARK(BM_FilterNoMatch)->Apply(sizesAndOrders);

} // namespace
