#pragma once

// What the two latency-batch benchmarks share: the batch size, the figures read from the
// stand-in cores' records, the counters against the ideal and the runs they make.

#include "coredir.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace zorta::bench {

constexpr int kProfiles = 100;
constexpr int kThreads = 16;

inline double median(QList<qint64> values)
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

inline CoreFigures coreFigures(const test::CoreDirFixture &fx)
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

// The batch's wall time against the ideal: profiles / parallel cores x (core start + two
// answers, as each probe waits for two).
inline void setBatchCounters(benchmark::State &state, int answerDelayMs, double wallMs,
                             double coreStartMs, int slots, int failures)
{
    const double idealMs = double(kProfiles) / slots * (coreStartMs + 2.0 * answerDelayMs);
    state.counters["wall_ms"] = wallMs;
    state.counters["core_start_ms"] = coreStartMs;
    state.counters["parallel_cores"] = slots;
    state.counters["ideal_ms"] = idealMs;
    state.counters["ratio"] = wallMs / idealMs;
    state.counters["failed"] = failures;
}

// Two answer delays, timed by hand (the batch's own clock), twice each.
inline void batchRuns(benchmark::internal::Benchmark *b)
{
    b->Arg(100)->Arg(250)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
}

} // namespace zorta::bench
