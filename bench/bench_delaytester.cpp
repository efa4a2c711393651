// Wall time of a latency batch of 100 profiles on a 16-thread machine's slot table, against the
// ideal: profiles / parallel cores x (core start + answering time). Every profile gets its own
// stand-in core that answers the connectivity check over TLS after a fixed delay, so the figure
// holds core starts and stops, the TLS handshake and both samples of every probe.
//
// Needs the test support (stand-in core, test CA): configure with -DZORTA_BUILD_TESTS=ON as well.

#include "latencybatch.h"
#include "probetestrig.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace Qt::StringLiterals;

using namespace zorta;
using namespace zorta::bench;
using zorta::test::ProbeRig;

namespace {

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
        if (!rig.setUp(&error) || !rig.setControl(u"answer-delay-ms = %1\n"_s.arg(answerDelayMs))) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        QStringList ids;
        for (int i = 0; i < kProfiles; ++i) {
            ids.append(u"p%1"_s.arg(i));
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
    setBatchCounters(state, answerDelayMs, wallMs, figures.startMs, slots, failures);
    state.counters["first_request_ms"] = figures.firstRequestMs;
    state.counters["slot_gap_ms"] = figures.slotGapMs;
}

BENCHMARK(BM_DelayTesterBatch)->Apply(batchRuns);

} // namespace
