// How long a save of the store holds the event loop, with 10,000, 50,000 and 100,000 varied
// servers (over 20 subscriptions). A precise 1 ms timer ticks from just before the save until the
// new "store.dat" is in place; the figure is the longest gap between two ticks (median over the
// iterations). Baselines in the same run: the same ticks with no save at all (the event loop's
// own jitter), and `saveStore` called directly on the event loop, which is what the shutdown does
// and what every save did before saves left the GUI thread.
//
// The iteration time is the time until the new file is in place.

#include "app/appcontroller.h"
#include "fleet.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kSubscriptions = 20;
constexpr int kIdleWatchMs = 300;
constexpr int kDeadlineMs = 30000;

// A controller of its own data directory holding `servers` servers in memory.
struct Fixture
{
    explicit Fixture(int servers)
    {
        qputenv("ZORTA_DATA_DIR", dir.path().toUtf8());
        qputenv("ZORTA_SERVICE_PIPE", dir.filePath(u"none.sock"_s).toUtf8());
        qputenv("ZORTA_NO_SYSTEM_PROXY", "1");
        controller = std::make_unique<zorta::AppController>();
        zorta::bench::Fleet fleet = zorta::bench::makeFleet(servers, kSubscriptions);
        controller->subscriptions = std::move(fleet.subscriptions);
        controller->profiles = std::move(fleet.profiles);
        controller->profileIndexValid = false;
        controller->selectedId = controller->profiles.at(servers / 2).id;
        // Nothing else may change the model: no refresh of the made-up subscriptions. The
        // debounce is not what is measured.
        controller->settings.subUpdateHours = 0;
        controller->subscriptionTimer->stop();
        controller->saveTimer->setInterval(0);
        controller->saveStore();
        fullSize = QFileInfo(store()).size();
        fullProfiles = ownCopy(controller->profiles);
    }

    // A list of its own (sharing the elements' texts): a list shared with the controller's would
    // make every change of the controller's copy it whole.
    static QList<zorta::Profile> ownCopy(const QList<zorta::Profile> &list)
    {
        return QList<zorta::Profile>(list.cbegin(), list.cend());
    }

    QString store() const { return dir.filePath(u"store.dat"_s); }

    QTemporaryDir dir;
    std::unique_ptr<zorta::AppController> controller;
    QList<zorta::Profile> fullProfiles;
    qint64 fullSize = 0;
};

struct Watch
{
    double longestGapMs = 0;
    double doneMs = 0;
};

// Ticks every millisecond from `begin` on until done() holds (checked at every tick) and returns
// the longest gap between ticks; `tick` runs at every tick before the check.
Watch watchEventLoop(const std::function<void()> &begin, const std::function<bool()> &done,
                     const std::function<void()> &tick = {})
{
    Watch watch;
    QElapsedTimer clock;
    double last = 0;
    QEventLoop loop;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(1);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const double now = double(clock.nsecsElapsed()) / 1e6;
        watch.longestGapMs = std::max(watch.longestGapMs, now - last);
        last = now;
        if (tick)
            tick();
        if (done() || now > kDeadlineMs) {
            watch.doneMs = now;
            loop.quit();
        }
    });
    clock.start();
    ticks.start();
    QTimer::singleShot(0, begin);
    loop.exec();
    return watch;
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

void run(benchmark::State &state, const std::function<Watch(Fixture &)> &once)
{
    Fixture &f = zorta::bench::fixtureOfSize<Fixture>(int(state.range(0)));
    QList<double> gaps;
    for (auto _ : state) {
        const Watch watch = once(f);
        state.SetIterationTime(watch.doneMs / 1000.0);
        gaps.append(watch.longestGapMs);
    }
    state.counters["servers"] = double(state.range(0));
    state.counters["bytes"] = double(f.fullSize);
    state.counters["longest_block_ms"] = median(gaps);
}

// The baseline: the event loop with nothing to do.
void BM_SaveBaselineIdle(benchmark::State &state)
{
    run(state, [](Fixture &) {
        QElapsedTimer since;
        since.start();
        return watchEventLoop([] {}, [&since] { return since.elapsed() >= kIdleWatchMs; });
    });
}

// The baseline: a save that runs to its end before it returns.
void BM_SaveCalledDirectly(benchmark::State &state)
{
    run(state, [](Fixture &f) {
        QFile::remove(f.store());
        return watchEventLoop([&f] { f.controller->saveStore(); },
                              [&f] { return QFileInfo::exists(f.store()); });
    });
}

// A save after a change: what the program does 400 ms after each change.
void BM_SaveScheduled(benchmark::State &state)
{
    run(state, [](Fixture &f) {
        QFile::remove(f.store());
        return watchEventLoop([&f] { f.controller->scheduleSave(); },
                              [&f] { return QFileInfo::exists(f.store()); });
    });
}

// A scheduled save, and the last server removed as soon as the save has begun: the list changes
// while the save may still be reading it. Done when the store without that server is in place.
void BM_SaveScheduledThenRemoval(benchmark::State &state)
{
    run(state, [](Fixture &f) {
        QFile::remove(f.store());
        bool removed = false;
        const Watch watch = watchEventLoop(
            [&f] { f.controller->scheduleSave(); },
            [&f] {
                const QFileInfo file(f.store());
                return file.exists() && file.size() < f.fullSize;
            },
            [&f, &removed] {
                if (!removed && !f.controller->saveTimer->isActive()) {
                    removed = true;
                    f.controller->removeProfile(f.controller->profiles.constLast().id);
                }
            });
        f.controller->profiles = Fixture::ownCopy(f.fullProfiles);
        f.controller->profileIndexValid = false;
        return watch;
    });
}

void sizes(benchmark::internal::Benchmark *b)
{
    b->Arg(10000)
        ->Arg(50000)
        ->Arg(100000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(7);
}

BENCHMARK(BM_SaveBaselineIdle)->Apply(sizes);
BENCHMARK(BM_SaveCalledDirectly)->Apply(sizes);
BENCHMARK(BM_SaveScheduled)->Apply(sizes);
BENCHMARK(BM_SaveScheduledThenRemoval)->Apply(sizes);

} // namespace
