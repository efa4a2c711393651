// Wall time of "measure every server" through the application controller: 100 profiles handed to
// the controller's latency tester (16-thread slot table), each probed by its own stand-in core
// that answers the connectivity check over TLS after a fixed delay. Compared with the same ideal
// as the tester's own benchmark (bench_delaytester): profiles / parallel cores x (core start +
// two answers), so the difference between the two figures is what the controller adds (queueing,
// the probe builder with the real launch plan, storing the results and their signals).
//
// Needs the test support (stand-in core, test CA): configure with -DZORTA_BUILD_TESTS=ON as well.

#include "controllerrig.h"
#include "latencybatch.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace Qt::StringLiterals;

using namespace zorta;
using namespace zorta::bench;
using zorta::test::ControllerRig;

namespace {

void BM_ControllerPingAll(benchmark::State &state)
{
    const int answerDelayMs = int(state.range(0));
    double wallMs = 0;
    double coreStartMs = 0;
    int failures = 0;
    int slots = 0;
    for (auto _ : state) {
        ControllerRig rig;
        QString error;
        if (!rig.setUp(&error) || !rig.setControl(u"answer-delay-ms = %1\n"_s.arg(answerDelayMs))) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        AppControllerTuning tuning = rig.tuning();
        tuning.delayTester = test::ProbeRig::tuning(kThreads);
        tuning.delayTester.listenPort = {}; // system-chosen ports, as in the program
        rig.controller = std::make_unique<AppController>(tuning);
        AppController *c = rig.controller.get();
        QStringList ids;
        for (int i = 0; i < kProfiles; ++i)
            ids.append(u"p%1"_s.arg(i));
        rig.addProfiles(ids);
        slots = int(c->delayTester->probeSlots().size());

        QElapsedTimer clock;
        clock.start();
        c->pingAll();
        if (!QTest::qWaitFor([c] { return !c->isPinging(); }, 600000)) {
            state.SkipWithError("the batch did not finish");
            return;
        }
        const double ms = double(clock.elapsed());
        state.SetIterationTime(ms / 1000.0);
        wallMs = ms;
        coreStartMs = coreFigures(rig.probes.fx).startMs;
        failures = int(std::count_if(ids.cbegin(), ids.cend(), [c](const QString &id) {
            return c->latencies.value(id) < 0;
        }));
    }
    setBatchCounters(state, answerDelayMs, wallMs, coreStartMs, slots, failures);
}

BENCHMARK(BM_ControllerPingAll)->Apply(batchRuns);

} // namespace
