// The server list's row building with 5,000 servers in 20 subscriptions: a rebuild that changes
// the rows, one that finds them unchanged (every selection change), the search as the user types
// it, and the latency sort.

#include "app/appcontroller.h"
#include "ui/pages/serverlist.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace Qt::StringLiterals;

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
        qputenv("ZORTA_SERVICE_PIPE", dir.filePath(u"none.sock"_s).toUtf8());
        qputenv("ZORTA_NO_SYSTEM_PROXY", "1");
        controller = std::make_unique<AppController>();
        const QStringList flags{u"🇩🇪"_s, u"🇳🇱"_s, u"🇫🇮"_s, u"🇺🇸"_s};
        for (int s = 0; s < kSubscriptions; ++s) {
            Subscription sub;
            sub.id = u"sub%1"_s.arg(s);
            sub.name = u"Провайдер %1"_s.arg(s);
            controller->subscriptions.append(sub);
        }
        for (int i = 0; i < kServers; ++i) {
            Profile p;
            p.id = u"p%1"_s.arg(i);
            p.groupId = i % 10 == 0 ? ManualGroup : u"sub%1"_s.arg(i % kSubscriptions);
            p.name = u"%1 Сервер %2"_s.arg(flags.at(i % flags.size())).arg(i);
            p.protocol = i % 3 ? ProtocolId::Vless : ProtocolId::Trojan;
            p.server = u"node%1.example.net"_s.arg(i);
            p.port = 443;
            p.tls = TlsOptions{};
            if (i % 2)
                p.tls->pbk = u"key"_s;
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
    const QStringList typed{u"n"_s,       u"no"_s,        u"nod"_s, u"node1"_s,
                            u"reality"_s, u"сервер 12"_s, u"zzz"_s, QString()};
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
        f.model->setFilter(flip ? u"zzz"_s : u"zzy"_s);
    }
}
BENCHMARK(BM_FilterNoMatch)->Unit(benchmark::kMillisecond);

} // namespace
