// How long the servers page's first show holds the event loop at 10,000, 50,000 and 100,000
// varied servers. The first show starts the latency test of every server: each is marked as
// being measured, queued in the tester, and the tester's slots start their probe cores (stand-in
// cores here, real child processes). The baseline in the same run is the same page's first show
// with the automatic test already used, so only the list itself is shown. A third figure builds
// the page inside the timing as well, as the main window does when the page is first shown.
//
// Figures per show: the time until a timer started just before it fires (the iteration time),
// the longest the event loop then stays away over the next seconds while probe cores start and
// results arrive (watched by a precise 1 ms timer: a gap between two of its ticks is the longest
// the loop was held, give or take a tick), the longest single block of both, and the GUI
// thread's processor time up to the first timer. On a loaded machine a gap also holds the time
// the thread waited for a processor, so the processor time the thread spent in the longest block
// (by that measure) is given as well.
//
// Needs the test support (stand-in core, test CA): configure with -DZORTA_BUILD_TESTS=ON as well.

#include "controllerrig.h"
#include "fleet.h"
#include "ui/pages/serverlist.h"
#include "ui/pages/serverspage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

using namespace zorta;
using zorta::test::ControllerRig;

namespace {

constexpr int kSubscriptions = 30;
constexpr int kWatchMs = 3000;
constexpr int kTickMs = 1;

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// A controller with stand-in cores and `servers` varied servers, none measured yet.
struct Fixture
{
    explicit Fixture(int servers)
    {
        QString error;
        if (!rig.setUp(&error) || !rig.setControl()) {
            failure = error.isEmpty() ? u"cannot set up the stand-in cores"_s : error;
            return;
        }
        AppControllerTuning tuning = rig.tuning();
        tuning.delayTester = test::ProbeRig::tuning(16);
        tuning.delayTester.listenPort = {}; // system-chosen ports, as in the program
        rig.controller = std::make_unique<AppController>(tuning);
        bench::Fleet fleet = bench::makeFleet(servers, kSubscriptions);
        controller()->subscriptions = std::move(fleet.subscriptions);
        controller()->profiles = std::move(fleet.profiles);
        controller()->profileIndexValid = false;
        controller()->profileById(QString()); // the program's home page has built the index
        controller()->selectedId = controller()->profiles.at(servers / 2).id;
        // Nothing else of the controller's may run during a show: no save of the store it was
        // given and no refresh of the made-up subscriptions.
        controller()->saveTimer->stop();
        controller()->settings.subUpdateHours = 0;
    }

    AppController *controller() const { return rig.controller.get(); }

    ControllerRig rig;
    QString failure;
};

struct ShowFigures
{
    double firstReturnMs = 0;
    double longestGapMs = 0;
    double cpuMs = 0;
    double longestGapCpuMs = 0; // the thread's processor time in the most it spent between ticks

    // The show itself is the first block; the gaps are the ones after it.
    double longestBlockMs() const { return qMax(firstReturnMs, longestGapMs); }
    double longestBlockCpuMs() const { return qMax(cpuMs, longestGapCpuMs); }
};

// Shows a new page, returns the figures, and ends whatever test the show started.
ShowFigures firstShow(AppController *controller, bool autoPing, bool build)
{
    std::unique_ptr<ui::ServersPage> page;
    const auto makePage = [&] {
        page = std::make_unique<ui::ServersPage>(controller);
        page->autoPingDone = !autoPing;
        page->resize(430, 700);
    };
    if (!build)
        makePage();

    ShowFigures figures;
    QElapsedTimer clock;
    double lastTick = 0;
    double lastTickCpu = 0;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(kTickMs);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const double now = double(clock.nsecsElapsed()) / 1e6;
        const double cpuNow = threadCpuMs();
        figures.longestGapMs = qMax(figures.longestGapMs, now - lastTick);
        figures.longestGapCpuMs = qMax(figures.longestGapCpuMs, cpuNow - lastTickCpu);
        lastTick = now;
        lastTickCpu = cpuNow;
    });
    const double cpuStart = threadCpuMs();
    clock.start();
    QTimer::singleShot(0, Qt::PreciseTimer, [&] {
        figures.firstReturnMs = double(clock.nsecsElapsed()) / 1e6;
        lastTickCpu = threadCpuMs();
        figures.cpuMs = lastTickCpu - cpuStart;
        lastTick = figures.firstReturnMs;
        ticks.start();
    });
    QEventLoop watch;
    QTimer::singleShot(kWatchMs, &watch, &QEventLoop::quit);
    if (build)
        makePage();
    page->show();
    watch.exec();
    ticks.stop();

    controller->delayTester->cancelAll();
    controller->latencies.clear();
    Q_EMIT controller->pingingChanged();
    return figures;
}

void runShows(benchmark::State &state, bool autoPing, bool build = false)
{
    Fixture &f = bench::fixtureOfSize<Fixture>(int(state.range(0)));
    if (!f.failure.isEmpty()) {
        state.SkipWithError(qPrintable(f.failure));
        return;
    }
    QList<double> gaps, blocks, blocksCpu, cpu;
    for (auto _ : state) {
        const ShowFigures figures = firstShow(f.controller(), autoPing, build);
        state.SetIterationTime(figures.firstReturnMs / 1000.0);
        gaps.append(figures.longestGapMs);
        blocks.append(figures.longestBlockMs());
        blocksCpu.append(figures.longestBlockCpuMs());
        cpu.append(figures.cpuMs);
    }
    const auto median = [](QList<double> &values) {
        std::sort(values.begin(), values.end());
        return values.isEmpty() ? 0 : values.at(values.size() / 2);
    };
    state.counters["longest_gap_ms"] = median(gaps);
    state.counters["longest_block_ms"] = median(blocks);
    state.counters["longest_block_cpu_ms"] = median(blocksCpu);
    state.counters["cpu_ms"] = median(cpu);
}

void sizes(benchmark::internal::Benchmark *b)
{
    b->Arg(10000)
        ->Arg(20000)
        ->Arg(50000)
        ->Arg(100000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
}

// The baseline: the page's first show without the automatic test.
void BM_ServersPageShowListOnly(benchmark::State &state)
{
    runShows(state, false);
}
BENCHMARK(BM_ServersPageShowListOnly)->Apply(sizes);

void BM_ServersPageFirstShow(benchmark::State &state)
{
    runShows(state, true);
}
BENCHMARK(BM_ServersPageFirstShow)->Apply(sizes);

// As the program does it: the main window builds the page when it is first shown.
void BM_ServersPageBuildAndFirstShow(benchmark::State &state)
{
    runShows(state, true, true);
}
BENCHMARK(BM_ServersPageBuildAndFirstShow)->Apply(sizes);

} // namespace
