#pragma once

// Shared pieces of the configuration-gate fuzz targets: the input cap and the check that aborts
// with the configuration that broke an invariant, so libFuzzer keeps the input as a crash.

#include <QJsonArray>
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

namespace detail {

inline QJsonValue withoutProcessPaths(const QJsonValue &rules)
{
    if (!rules.isArray())
        return rules;
    QJsonArray out;
    for (const QJsonValue &element : rules.toArray()) {
        if (!element.isObject()) {
            out.append(element);
            continue;
        }
        QJsonObject rule;
        const QJsonObject source = element.toObject();
        for (auto it = source.constBegin(); it != source.constEnd(); ++it) {
            const QString lower = it.key().toLower();
            if (lower == QLatin1String("process_path"))
                continue;
            rule.insert(it.key(), lower == QLatin1String("rules") ? withoutProcessPaths(it.value())
                                                                  : it.value());
        }
        out.append(rule);
    }
    return out;
}

} // namespace detail

// An accepted sing-box configuration without the "process_path" conditions of its DNS and route
// rules (logical sub-rules included): the one key that names a file and yet stays, since it is a
// condition of the rule and no file the core opens. Whatever else names a file must be gone.
inline QJsonObject withoutRuleProcessPaths(QJsonObject config)
{
    for (const QLatin1String block : {QLatin1String("dns"), QLatin1String("route")}) {
        if (!config.value(block).isObject())
            continue;
        QJsonObject object = config.value(block).toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.key().toLower() == QLatin1String("rules"))
                it.value() = detail::withoutProcessPaths(it.value());
        }
        config.insert(block, object);
    }
    return config;
}

// An accepted statistics interface must ask for a secret: without one the core answers anyone.
inline void requireClashSecret(const QJsonObject &config)
{
    const QJsonValue experimental = config.value(QLatin1String("experimental"));
    if (experimental.isUndefined())
        return;
    const QJsonValue secret = experimental[QLatin1String("clash_api")][QLatin1String("secret")];
    require(secret.isString() && !secret.toString().trimmed().isEmpty(),
            "statistics interface without a secret", config);
}

} // namespace zorta::fuzz
