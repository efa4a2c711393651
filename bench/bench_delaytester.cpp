// Wall time of a latency batch of 100 profiles on a 16-thread machine's slot table, against the
// ideal: profiles / parallel cores x (core start + answering time). Every profile gets its own
// stand-in core that answers the connectivity check over TLS after a fixed delay, so the figure
// holds core starts and stops, the TLS handshake and both samples of every probe.
//
// Needs the test support (stand-in core, test CA): configure with -DZORTA_BUILD_TESTS=ON as well.

#include "probetestrig.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <QSet>

#include <algorithm>

using namespace zorta;
using zorta::test::ProbeRig;

namespace {

constexpr int kProfiles = 100;
constexpr int kThreads = 16;

double median(QList<qint64> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return double(values.at(values.size() / 2));
}

// Medians over the batch's cores, in milliseconds, from the stand-ins' records: start to ready
// port (the core's own start), start to first request through it (what the tester waited for
// the core, the runner's readiness check included), and exit to the next start in the same slot.
struct CoreFigures
{
    double startMs = 0;
    double firstRequestMs = 0;
    double slotGapMs = 0;
};

CoreFigures coreFigures(const test::CoreDirFixture &fx)
{
    QHash<qint64, qint64> started;
    QHash<qint64, QString> slotOf;
    QHash<QString, qint64> lastExitInSlot;
    QSet<qint64> requested;
    QList<qint64> starts, firstRequests, gaps;
    for (const QJsonObject &r : fx.records()) {
        const qint64 pid = r.value(QStringLiteral("pid")).toInteger();
        const qint64 ms = r.value(QStringLiteral("ms")).toInteger();
        const QString event = r.value(QStringLiteral("event")).toString();
        if (event == QStringLiteral("start")) {
            const QString slot = r.value(QStringLiteral("cwd")).toString();
            started.insert(pid, ms);
            slotOf.insert(pid, slot);
            if (lastExitInSlot.contains(slot))
                gaps.append(ms - lastExitInSlot.value(slot));
        } else if (event == QStringLiteral("ready") && started.contains(pid)) {
            starts.append(ms - started.value(pid));
        } else if (event == QStringLiteral("proxy") && started.contains(pid) &&
                   !requested.contains(pid)) {
            requested.insert(pid);
            firstRequests.append(ms - started.value(pid));
        } else if (event == QStringLiteral("exit") && slotOf.contains(pid)) {
            lastExitInSlot.insert(slotOf.value(pid), ms);
        }
    }
    return {median(starts), median(firstRequests), median(gaps)};
}

void BM_DelayTesterBatch(benchmark::State &state)
{
    const int answerDelayMs = int(state.range(0));
    double wallMs = 0;
    CoreFigures figures;
    int failures = 0;
    int slots = 0;
    for (auto _ : state) {
        ProbeRig rig;
        QString error;
        if (!rig.setUp(&error) ||
            !rig.setControl(QStringLiteral("answer-delay-ms = %1\n").arg(answerDelayMs))) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        QStringList ids;
        for (int i = 0; i < kProfiles; ++i) {
            ids.append(QStringLiteral("p%1").arg(i));
            rig.addProfile(ids.last());
        }
        DelayTesterTuning tuning = ProbeRig::tuning(kThreads);
        tuning.listenPort = {}; // system-chosen ports, as in the program
        auto tester = rig.makeTester(tuning);
        slots = int(tester->probeSlots().size());

        QElapsedTimer clock;
        clock.start();
        tester->enqueue(ids);
        rig.waitIdle(600000);
        const double ms = double(clock.elapsed());
        state.SetIterationTime(ms / 1000.0);
        wallMs = ms;
        figures = coreFigures(rig.fx);
        failures = int(std::count_if(rig.resultSpy->cbegin(), rig.resultSpy->cend(),
                                     [](const QList<QVariant> &a) { return a.at(1).toInt() < 0; }));
    }
    // Each probe waits for two answers.
    const double perProbeMs = figures.startMs + 2.0 * answerDelayMs;
    const double idealMs = double(kProfiles) / slots * perProbeMs;
    state.counters["wall_ms"] = wallMs;
    state.counters["core_start_ms"] = figures.startMs;
    state.counters["first_request_ms"] = figures.firstRequestMs;
    state.counters["slot_gap_ms"] = figures.slotGapMs;
    state.counters["parallel_cores"] = slots;
    state.counters["ideal_ms"] = idealMs;
    state.counters["ratio"] = wallMs / idealMs;
    state.counters["failed"] = failures;
}

BENCHMARK(BM_DelayTesterBatch)
    ->Arg(100)
    ->Arg(250)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
