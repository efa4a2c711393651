// Peak memory of importing a subscription body of 10,000, 50,000 and 100,000 varied share links,
// base64-encoded as providers serve them, measured against the body's own size in the same run
// ("peak_MB" over "body_MB" is "peak_per_body"): the process's peak resident memory is reset
// right before the import and read right after it. Each size is one import in a fresh process
// state: the figures are memory, not time.
//
// BM_subscriptionImportPeakMemory is the program's own road: the user adds the subscription's
// address, the controller downloads the body from a local HTTP server (a child process, so that
// the server's copy of the body is not counted) and the servers are in its list; the peak is
// read when the controller announces them (the program refuses bodies over 16 MiB, so this road
// stops at 50,000 links). BM_importPeakMemory is the parser alone, given the body's bytes as the
// download hands them over.
//
// Needs the test support (the HTTP server, a private data directory): configure with
// -DZORTA_BUILD_TESTS=ON as well.

#include "app/appcontroller.h"
#include "config/importparser.h"
#include "controllerenv.h"
#include "fleet.h"
#include "httptestserver.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

constexpr quint32 kSeed = 20261217;
constexpr char kServeOption[] = "--serve-links";

// The subscription body of `links` links as a provider serves it.
QByteArray subscriptionBody(int links)
{
    return zorta::bench::fleetLinks(links, kSeed).join(u'\n').toUtf8().toBase64();
}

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

double statusMb(const char *field)
{
    return double(statusKb(field)) / 1024;
}

// Makes the peak resident memory start again from the current one.
void resetPeak()
{
    QFile clear(u"/proc/self/clear_refs"_s);
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

void setCounters(benchmark::State &state, double bodyMb, double peakMb, double heldMb,
                 qsizetype profiles)
{
    state.counters["links"] = double(state.range(0));
    state.counters["profiles"] = double(profiles);
    state.counters["body_MB"] = bodyMb;
    state.counters["peak_MB"] = peakMb;
    state.counters["peak_per_body"] = peakMb / bodyMb;
    state.counters["held_MB"] = heldMb;
}

void BM_importPeakMemory(benchmark::State &state)
{
    const int links = int(state.range(0));
    double peakMb = 0;
    double bodyMb = 0;
    double heldMb = 0;
    qsizetype profiles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        const double beforeMb = statusMb("VmRSS");
        // The body's bytes as the download hands them over; counted from here.
        QByteArray body = subscriptionBody(links);
        bodyMb = double(body.size()) / (1024 * 1024);
        // Making the body left some fifty megabytes of freed links in the heap (at 100,000):
        // they go back first, so that the figures are the body's and the import's alone.
        malloc_trim(0);
        resetPeak();
        state.ResumeTiming();

        const zorta::ImportResult result = zorta::parseImportBody(std::move(body), u"sub-1"_s);

        state.PauseTiming();
        peakMb = statusMb("VmHWM") - beforeMb;
        malloc_trim(0);
        heldMb = statusMb("VmRSS") - beforeMb;
        profiles = result.profiles.size();
        state.ResumeTiming();
    }
    setCounters(state, bodyMb, peakMb, heldMb, profiles);
}
BENCHMARK(BM_importPeakMemory)
    ->Arg(10000)
    ->Arg(50000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The HTTP server in a child process (this program with kServeOption): its port, or 0.
quint16 startServer(QProcess &server, int links)
{
    server.setProgram(QCoreApplication::applicationFilePath());
    server.setArguments({QString::fromLatin1(kServeOption), QString::number(links)});
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start();
    if (!server.waitForStarted(10000))
        return 0;
    while (!server.canReadLine()) {
        if (!server.waitForReadyRead(60000))
            return 0;
    }
    return quint16(server.readLine().trimmed().toUInt());
}

void BM_subscriptionImportPeakMemory(benchmark::State &state)
{
    const int links = int(state.range(0));
    const double bodyMb = double(subscriptionBody(links).size()) / (1024 * 1024);
    double peakMb = 0;
    double heldMb = 0;
    qsizetype profiles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QProcess server;
        const quint16 port = startServer(server, links);
        if (port == 0) {
            state.SkipWithError("the HTTP server did not start");
            return;
        }
        zorta::test::ControllerEnv env;
        std::unique_ptr<zorta::AppController> controller = env.make();
        QEventLoop loop;
        QObject::connect(controller.get(), &zorta::AppController::profilesChanged, &loop, [&] {
            // The servers are in the list: what the import took at its most is known now.
            peakMb = statusMb("VmHWM");
            loop.quit();
        });
        QTimer::singleShot(300000, &loop, &QEventLoop::quit);
        malloc_trim(0);
        const double beforeMb = statusMb("VmRSS");
        resetPeak();
        state.ResumeTiming();

        controller->importText(u"http://127.0.0.1:%1/sub"_s.arg(port));
        loop.exec();

        state.PauseTiming();
        peakMb -= beforeMb;
        profiles = controller->profiles.size();
        malloc_trim(0);
        heldMb = statusMb("VmRSS") - beforeMb;
        server.closeWriteChannel();
        server.waitForFinished(10000);
        if (profiles == 0) {
            state.SkipWithError("no servers were imported");
            return;
        }
        controller.reset();
        state.ResumeTiming();
    }
    setCounters(state, bodyMb, peakMb, heldMb, profiles);
}
// The program takes subscription bodies of up to 16 MiB: about 52,000 of these links.
BENCHMARK(BM_subscriptionImportPeakMemory)
    ->Arg(10000)
    ->Arg(50000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The child: serves the body of that many links under "/sub" until its input closes.
int serve(int links)
{
    zorta::test::HttpTestServer server;
    zorta::test::HttpTestResponse response;
    response.body = subscriptionBody(links);
    server.setResponse("/sub", response);
    if (!server.start())
        return 1;
    std::printf("%u\n", unsigned(server.port()));
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], kServeOption) == 0)
        return serve(std::atoi(argv[2]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
