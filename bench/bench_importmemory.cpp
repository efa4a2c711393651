// Peak resident memory of importing 10,000, 50,000 and 100,000 varied share links, measured
// against the size of the body the links came in ("peak_MB" over "body_MB" is "peak_per_body").
// Every case runs in a child process of its own (this program with kMeasureOption), so that no
// case inherits the heap another one left behind; the child resets its peak right before the
// import and reads it right after ("import_peak_MB") and again once the store the import
// scheduled has been written ("peak_MB", the figure that counts: the user's program does both).
// The figures are memory, not time.
//
// The roads:
// - BM_pasteImportPeakMemory: the user pastes the links; the real controller imports the text.
//   The text is the clipboard's own copy, there before the import: not counted. The body is the
//   text as UTF-8, as a file of those links takes on disk.
// - BM_subscriptionImportPeakMemory: the user adds a subscription's address; the real controller
//   downloads the body, base64 as providers serve it, from a local HTTP server in a child process
//   (so that the server's copy is not counted). The program refuses bodies over 16 MiB: the last
//   case is the largest body it takes (its link count is worked out here, about 52,000).
// - BM_importPeakMemory: the parser alone, given the base64 body's bytes as the download hands
//   them over; the body counts, as it does on the subscription road.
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
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

constexpr quint32 kSeed = 20261217;
constexpr char kServeOption[] = "--serve-links";
constexpr char kMeasureOption[] = "--measure";
// The largest subscription body the program takes.
constexpr qsizetype kMaxSubscriptionBody = 16 * 1024 * 1024;
// An argument that stands for "as many links as the largest subscription body holds".
constexpr int kLargestSubscription = 0;

constexpr double kMb = 1024 * 1024;

QString pastedText(int links)
{
    return zorta::bench::fleetLinks(links, kSeed).join(u'\n');
}

// The subscription body of `links` links as a provider serves it.
QByteArray subscriptionBody(int links)
{
    return pastedText(links).toUtf8().toBase64();
}

// The most links whose subscription body stays within the program's limit.
int largestSubscriptionLinks()
{
    const QStringList lines = zorta::bench::fleetLinks(60000, kSeed);
    qsizetype textBytes = -1; // the line feeds between the lines
    int links = 0;
    for (const QString &line : lines) {
        const qsizetype next = textBytes + 1 + line.toUtf8().size();
        if ((next + 2) / 3 * 4 > kMaxSubscriptionBody)
            break;
        textBytes = next;
        ++links;
    }
    return links;
}

int linksOf(int arg)
{
    return arg == kLargestSubscription ? largestSubscriptionLinks() : arg;
}

// A /proc/self/status figure in MB.
double statusMb(const char *field)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toDouble() / 1024;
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

// What one case measured, in MB above the resident memory right before the import.
struct Figures
{
    double bodyMb = 0;
    double importPeakMb = 0; // until the servers are in the list
    double peakMb = 0;       // until the store holding them is written, too
    double heldMb = 0;       // afterwards, with the freed memory given back
    qsizetype profiles = 0;
};

// Gives freed memory back and starts the peak from here; the resident memory now.
double startMeasuring()
{
    malloc_trim(0);
    const double before = statusMb("VmRSS");
    resetPeak();
    return before;
}

void finishMeasuring(Figures &figures, double beforeMb)
{
    figures.peakMb = statusMb("VmHWM") - beforeMb;
    malloc_trim(0);
    figures.heldMb = statusMb("VmRSS") - beforeMb;
}

Figures measureParser(int links)
{
    Figures figures;
    // The body's bytes as the download hands them over.
    QByteArray body = subscriptionBody(links);
    figures.bodyMb = double(body.size()) / kMb;
    // The body is counted, as on the subscription road where it arrives during the import: the
    // figures are above the process before it came.
    const double before = startMeasuring() - figures.bodyMb;
    const zorta::ImportResult result = zorta::parseImportBody(std::move(body), u"sub-1"_s);
    figures.importPeakMb = statusMb("VmHWM") - before;
    finishMeasuring(figures, before);
    figures.profiles = result.profiles.size();
    return figures;
}

Figures measurePaste(int links)
{
    Figures figures;
    const QString text = pastedText(links);
    figures.bodyMb = double(text.toUtf8().size()) / kMb;
    zorta::test::ControllerEnv env;
    std::unique_ptr<zorta::AppController> controller = env.make();
    const double before = startMeasuring();
    controller->importText(text);
    figures.importPeakMb = statusMb("VmHWM") - before;
    // What the save timer would start shortly afterwards, waited for.
    controller->saveStore();
    finishMeasuring(figures, before);
    figures.profiles = controller->profiles.size();
    return figures;
}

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

std::optional<Figures> measureSubscription(int links)
{
    Figures figures;
    figures.bodyMb = double(subscriptionBody(links).size()) / kMb;
    QProcess server;
    const quint16 port = startServer(server, links);
    if (port == 0)
        return std::nullopt;
    zorta::test::ControllerEnv env;
    std::unique_ptr<zorta::AppController> controller = env.make();
    QEventLoop loop;
    QObject::connect(controller.get(), &zorta::AppController::profilesChanged, &loop,
                     &QEventLoop::quit);
    QTimer::singleShot(300000, &loop, &QEventLoop::quit);
    const double before = startMeasuring();
    controller->importText(u"http://127.0.0.1:%1/sub"_s.arg(port));
    // Returns once the servers are in the list and the reply's handling is over.
    loop.exec();
    figures.importPeakMb = statusMb("VmHWM") - before;
    controller->saveStore();
    finishMeasuring(figures, before);
    figures.profiles = controller->profiles.size();
    server.closeWriteChannel();
    server.waitForFinished(10000);
    return figures;
}

// The child's side of one case: its figures on one line of standard output.
int measure(const char *road, int links)
{
    std::optional<Figures> figures;
    if (std::strcmp(road, "parser") == 0)
        figures = measureParser(links);
    else if (std::strcmp(road, "paste") == 0)
        figures = measurePaste(links);
    else if (std::strcmp(road, "subscription") == 0)
        figures = measureSubscription(links);
    if (!figures)
        return 1;
    std::printf("%f %f %f %f %lld\n", figures->bodyMb, figures->importPeakMb, figures->peakMb,
                figures->heldMb, static_cast<long long>(figures->profiles));
    std::fflush(stdout);
    return 0;
}

// Runs one case in a child process and reports its figures.
void runCase(benchmark::State &state, const char *road)
{
    const int links = linksOf(int(state.range(0)));
    Figures figures;
    for (auto _ : state) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(kMeasureOption), QString::fromLatin1(road),
                     QString::number(links)});
        if (!child.waitForFinished(600000) || child.exitCode() != 0) {
            state.SkipWithError("the measuring process failed");
            return;
        }
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        if (fields.size() != 5) {
            state.SkipWithError("the measuring process gave no figures");
            return;
        }
        figures = {fields[0].toDouble(), fields[1].toDouble(), fields[2].toDouble(),
                   fields[3].toDouble(), fields[4].toLongLong()};
    }
    if (figures.profiles == 0) {
        state.SkipWithError("no servers were imported");
        return;
    }
    state.counters["links"] = links;
    state.counters["profiles"] = double(figures.profiles);
    state.counters["body_MB"] = figures.bodyMb;
    state.counters["import_peak_MB"] = figures.importPeakMb;
    state.counters["peak_MB"] = figures.peakMb;
    state.counters["peak_per_body"] = figures.peakMb / figures.bodyMb;
    state.counters["held_MB"] = figures.heldMb;
}

void BM_pasteImportPeakMemory(benchmark::State &state)
{
    runCase(state, "paste");
}
BENCHMARK(BM_pasteImportPeakMemory)
    ->Arg(10000)
    ->Arg(50000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_subscriptionImportPeakMemory(benchmark::State &state)
{
    runCase(state, "subscription");
}
BENCHMARK(BM_subscriptionImportPeakMemory)
    ->Arg(10000)
    ->Arg(50000)
    ->Arg(kLargestSubscription)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_importPeakMemory(benchmark::State &state)
{
    runCase(state, "parser");
}
BENCHMARK(BM_importPeakMemory)
    ->Arg(10000)
    ->Arg(50000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The server child: serves the body of that many links under "/sub" until its input closes.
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
    if (argc == 4 && std::strcmp(argv[1], kMeasureOption) == 0)
        return measure(argv[2], std::atoi(argv[3]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
