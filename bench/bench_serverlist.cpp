// The server list's row building with 5,000 servers in 20 subscriptions: a rebuild that changes
// the rows, one that finds them unchanged (every selection change), the search as the user types
// it, and the latency sort.

#include "app/appcontroller.h"
#include "ui/pages/serverlist.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace zorta;
using namespace zorta::ui;

namespace {

constexpr int kServers = 5000;
constexpr int kSubscriptions = 20;

struct Fixture
{
    Fixture()
    {
        qputenv("ZORTA_DATA_DIR", dir.path().toUtf8());
        qputenv("ZORTA_SERVICE_PIPE", dir.filePath(QStringLiteral("none.sock")).toUtf8());
        qputenv("ZORTA_NO_SYSTEM_PROXY", "1");
        controller = std::make_unique<AppController>();
        const QStringList flags{QStringLiteral("🇩🇪"), QStringLiteral("🇳🇱"), QStringLiteral("🇫🇮"),
                                QStringLiteral("🇺🇸")};
        for (int s = 0; s < kSubscriptions; ++s) {
            Subscription sub;
            sub.id = QStringLiteral("sub%1").arg(s);
            sub.name = QStringLiteral("Провайдер %1").arg(s);
            controller->subscriptions.append(sub);
        }
        for (int i = 0; i < kServers; ++i) {
            Profile p;
            p.id = QStringLiteral("p%1").arg(i);
            p.groupId = i % 10 == 0 ? ManualGroup : QStringLiteral("sub%1").arg(i % kSubscriptions);
            p.name = QStringLiteral("%1 Сервер %2").arg(flags.at(i % flags.size())).arg(i);
            p.protocol = i % 3 ? ProtocolId::Vless : ProtocolId::Trojan;
            p.server = QStringLiteral("node%1.example.net").arg(i);
            p.port = 443;
            p.tls = TlsOptions{};
            if (i % 2)
                p.tls->pbk = QStringLiteral("key");
            controller->profiles.append(p);
            if (i % 4)
                controller->latencies.insert(p.id, (i * 37) % 900);
        }
        controller->profileIndexValid = false;
        model = std::make_unique<ServerListModel>(controller.get());
    }

    QTemporaryDir dir;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<ServerListModel> model;
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

void BM_RebuildChanged(benchmark::State &state)
{
    Fixture &f = fixture();
    f.model->setFilter(QString());
    f.model->setSortByLatency(false);
    bool on = false;
    for (auto _ : state) {
        on = !on;
        f.model->setSortByLatency(on); // a new order: a full reset
    }
    benchmark::DoNotOptimize(f.model->rows.size());
}
BENCHMARK(BM_RebuildChanged)->Unit(benchmark::kMillisecond);

void BM_RebuildIdentical(benchmark::State &state)
{
    Fixture &f = fixture();
    f.model->setFilter(QString());
    f.model->setSortByLatency(false);
    for (auto _ : state)
        f.model->rebuild();
    benchmark::DoNotOptimize(f.model->rows.size());
}
BENCHMARK(BM_RebuildIdentical)->Unit(benchmark::kMillisecond);

// One keystroke of the search: each step filters all 5,000 servers again.
void BM_FilterKeystroke(benchmark::State &state)
{
    Fixture &f = fixture();
    f.model->setSortByLatency(false);
    const QStringList typed{QStringLiteral("n"),       QStringLiteral("no"),
                            QStringLiteral("nod"),     QStringLiteral("node1"),
                            QStringLiteral("reality"), QStringLiteral("сервер 12"),
                            QStringLiteral("zzz"),     QString()};
    qsizetype i = 0;
    for (auto _ : state)
        f.model->setFilter(typed.at(i++ % typed.size()));
    benchmark::DoNotOptimize(f.model->rows.size());
}
BENCHMARK(BM_FilterKeystroke)->Unit(benchmark::kMillisecond);

// The worst keystroke: nothing matches, so name, address and badges are all tried.
void BM_FilterNoMatch(benchmark::State &state)
{
    Fixture &f = fixture();
    f.model->setSortByLatency(false);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        f.model->setFilter(flip ? QStringLiteral("zzz") : QStringLiteral("zzy"));
    }
}
BENCHMARK(BM_FilterNoMatch)->Unit(benchmark::kMillisecond);

} // namespace
