#pragma once

// Shared pieces of the configuration-gate fuzz targets: the input cap and the check that aborts
// with the configuration that broke an invariant, so libFuzzer keeps the input as a crash.

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace zorta::fuzz {

// Bigger inputs add nothing but time.
constexpr size_t kMaxInputBytes = 64 * 1024;

[[noreturn]] inline void violated(const char *what, const QJsonObject &config)
{
    std::fprintf(stderr, "invariant broken: %s\n%s\n", what,
                 QJsonDocument(config).toJson(QJsonDocument::Compact).constData());
    std::abort();
}

inline void require(bool condition, const char *what, const QJsonObject &config)
{
    if (!condition)
        violated(what, config);
}

} // namespace zorta::fuzz
