#pragma once

// Everything a backend emits, as text in order: "started", "stopped", "failed: <error>",
// "log <source>: <text>". The list lives as long as the backend.

#include "app/backend.h"

#include <QStringList>

namespace zorta::test {

inline QStringList *recordBackendEvents(Backend &backend)
{
    auto *events = new QStringList;
    QObject::connect(&backend, &QObject::destroyed, [events] { delete events; });
    QObject::connect(&backend, &Backend::started,
                     [events] { *events << QStringLiteral("started"); });
    QObject::connect(&backend, &Backend::stopped,
                     [events] { *events << QStringLiteral("stopped"); });
    QObject::connect(&backend, &Backend::failed, [events](const QString &error) {
        *events << QStringLiteral("failed: ") + error;
    });
    QObject::connect(&backend, &Backend::logLine,
                     [events](const QString &source, const QString &text) {
                         *events << QStringLiteral("log %1: %2").arg(source, text);
                     });
    return events;
}

} // namespace zorta::test
