// The entry point of the benchmarks whose code under measurement runs on Qt's event machinery
// (timers, sockets, child processes, item models): those need a QCoreApplication before the
// first benchmark runs. Linked in place of Google Benchmark's own main().

#include <QCoreApplication>

#include <benchmark/benchmark.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
