// Cost of the strict JSON road (validation, then the platform reader) against the platform
// reader alone on the same 1 MiB document, and the throughput of number formatting.

#include "model/utf8.h"
#include "records/jsonvalidator.h"
#include "records/numbers.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QString>

#include <benchmark/benchmark.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kDocumentBytes = 1 << 20;

// A subscription-like document: an array of server objects with text (Cyrillic and escapes
// included), integers, fractions, flags and nested arrays, grown until it reaches 1 MiB.
const QByteArray &document()
{
    static const QByteArray bytes = [] {
        QRandomGenerator rng(20241217);
        QByteArray out = "[\n";
        for (int i = 0; out.size() < kDocumentBytes; ++i) {
            if (i > 0)
                out += ",\n";
            out +=
                uR"(  {"id": "%1", "name": "Сервер №%2 \"Нидерланды\"\t\u00e9", )"
                R"("server": "node-%2.example.net", "port": %3, "latency": %4, )"
                R"("tls": {"sni": "cdn.example.com", "alpn": ["h2", "http/1.1"], )"
                R"("insecure": %5}, "weights": [%6, %7, -%8e-3, null], "path": "\/ws?ed=2048"})"_s
                    .arg(QString::number(rng.generate64(), 16))
                    .arg(i)
                    .arg(rng.bounded(1, 65536))
                    .arg(rng.generateDouble() * 1000.0, 0, 'f', 3)
                    .arg(rng.bounded(2) ? u"true"_s : u"false"_s)
                    .arg(rng.bounded(1000000))
                    .arg(rng.generateDouble())
                    .arg(rng.bounded(100000))
                    .toUtf8();
        }
        out += "\n]\n";
        return out;
    }();
    return bytes;
}

const QString &documentText()
{
    static const QString text = QString::fromUtf8(document());
    return text;
}

void checkStrictAccepts()
{
    if (!zorta::parseJsonValue(documentText()))
        qFatal("benchmark document rejected by the strict reader");
    if (QJsonDocument::fromJson(document()).isNull())
        qFatal("benchmark document rejected by QJsonDocument");
}

// Bytes in, value out: strict UTF-8 decoding, validation and the platform reader.
void BM_StrictFromBytes(benchmark::State &state)
{
    checkStrictAccepts();
    const QByteArray &bytes = document();
    for (auto _ : state) {
        const std::optional<QString> text = zorta::decodeUtf8Strict(bytes);
        auto value = zorta::parseJsonValue(*text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_StrictFromBytes)->Unit(benchmark::kMillisecond);

// Text in, value out: what the link and subscription parsers call.
void BM_StrictFromText(benchmark::State &state)
{
    checkStrictAccepts();
    const QString &text = documentText();
    for (auto _ : state) {
        auto value = zorta::parseJsonValue(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * document().size());
}
BENCHMARK(BM_StrictFromText)->Unit(benchmark::kMillisecond);

// The validation pass alone.
void BM_StrictValidateOnly(benchmark::State &state)
{
    const QString &text = documentText();
    for (auto _ : state) {
        zorta::JsonValidator validator(text);
        bool ok = validator.readValue();
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(state.iterations() * document().size());
}
BENCHMARK(BM_StrictValidateOnly)->Unit(benchmark::kMillisecond);

// The platform reader alone on the same bytes.
void BM_QJsonDocumentFromJson(benchmark::State &state)
{
    const QByteArray &bytes = document();
    for (auto _ : state) {
        QJsonDocument doc = QJsonDocument::fromJson(bytes);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_QJsonDocumentFromJson)->Unit(benchmark::kMillisecond);

const std::vector<double> &numbers()
{
    static const std::vector<double> values = [] {
        QRandomGenerator rng(7);
        std::vector<double> v;
        v.reserve(4096);
        for (int i = 0; i < 1024; ++i) {
            v.push_back(double(rng.bounded(100000)));           // whole numbers
            v.push_back(rng.generateDouble() * 1000.0);         // fractions
            v.push_back(std::ldexp(rng.generateDouble(), -40)); // small: exponent form
            v.push_back(-std::ldexp(rng.generateDouble(), 80)); // large: exponent form
        }
        v[0] = 0.0;
        v[1] = std::numeric_limits<double>::quiet_NaN();
        v[2] = std::numeric_limits<double>::infinity();
        return v;
    }();
    return values;
}

void BM_FormatNumber(benchmark::State &state)
{
    const std::vector<double> &values = numbers();
    for (auto _ : state) {
        for (double x : values) {
            QString text = zorta::formatNumber(x);
            benchmark::DoNotOptimize(text);
        }
    }
    state.SetItemsProcessed(state.iterations() * qint64(values.size()));
}
BENCHMARK(BM_FormatNumber);

// Reference point: the platform's shortest round-trip formatting of the same values.
void BM_QStringNumberShortest(benchmark::State &state)
{
    const std::vector<double> &values = numbers();
    for (auto _ : state) {
        for (double x : values) {
            QString text = QString::number(x, 'g', QLocale::FloatingPointShortest);
            benchmark::DoNotOptimize(text);
        }
    }
    state.SetItemsProcessed(state.iterations() * qint64(values.size()));
}
BENCHMARK(BM_QStringNumberShortest);

} // namespace

BENCHMARK_MAIN();
