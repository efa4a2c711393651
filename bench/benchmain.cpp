// The entry point of the benchmarks whose code under measurement runs on Qt's event machinery
// (timers, sockets, child processes, item models): those need a QCoreApplication before the
// first benchmark runs, and those that show widgets a QApplication (offscreen unless
// QT_QPA_PLATFORM names another platform). Linked in place of Google Benchmark's own main().

#ifdef ZORTA_BENCH_WIDGETS
#include <QApplication>
#else
#include <QCoreApplication>
#endif

#include <benchmark/benchmark.h>

int main(int argc, char **argv)
{
#ifdef ZORTA_BENCH_WIDGETS
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
