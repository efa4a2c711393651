// Peak memory of importing a subscription body of 10,000, 50,000 and 100,000 varied share links,
// base64-encoded as providers serve them, measured against the body's own size in the same run:
// the process's peak resident memory is reset right before parseImport and read right after it,
// with the body (as the text parseImport is given) and the imported profiles both counted, as
// the program holds them. Each size is one import in a fresh process state: the figures are
// memory, not time ("peak_MB" over "body_MB" is "peak_per_body").

#include "config/importparser.h"
#include "fleet.h"

#include <QFile>
#include <QString>

#include <benchmark/benchmark.h>

#include <malloc.h>

using namespace Qt::StringLiterals;

namespace {

// A /proc/self/status figure in kB.
qint64 statusKb(const char *field)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Makes the peak resident memory start again from the current one.
void resetPeak()
{
    QFile clear(u"/proc/self/clear_refs"_s);
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

void BM_importPeakMemory(benchmark::State &state)
{
    const int links = int(state.range(0));
    double peakMb = 0;
    double bodyMb = 0;
    double beforeMb = 0;
    double heldMb = 0;
    qsizetype profiles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        beforeMb = double(statusKb("VmRSS")) / 1024;
        // The body as it comes from the network, in the text form parseImport takes.
        const QString body = QString::fromLatin1(
            zorta::bench::fleetLinks(links, 20261217).join(u'\n').toUtf8().toBase64());
        bodyMb = double(body.size()) / (1024 * 1024);
        // Making the body left some fifty megabytes of freed links in the heap (at 100,000):
        // they go back first, so that the figures are the body's and the import's alone.
        malloc_trim(0);
        resetPeak();
        state.ResumeTiming();

        const zorta::ImportResult result = zorta::parseImport(body, u"sub-1"_s);

        state.PauseTiming();
        peakMb = double(statusKb("VmHWM")) / 1024 - beforeMb;
        malloc_trim(0);
        heldMb = double(statusKb("VmRSS")) / 1024 - beforeMb;
        profiles = result.profiles.size();
        state.ResumeTiming();
    }
    state.counters["links"] = links;
    state.counters["profiles"] = double(profiles);
    state.counters["body_MB"] = bodyMb;
    state.counters["peak_MB"] = peakMb;
    state.counters["peak_per_body"] = peakMb / bodyMb;
    state.counters["held_MB"] = heldMb;
}
BENCHMARK(BM_importPeakMemory)
    ->Arg(10000)
    ->Arg(50000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
