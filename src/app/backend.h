#pragma once

// The one way the application controller runs a connection's cores, wherever they run: inside
// the desktop program (LocalBackend) or in the privileged service (ServiceBackend). The
// controller calls start and stop and listens to the four signals without knowing which kind it
// talks to.

#include "runtime/corerunner.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

namespace zorta {

// Contract of every backend:
// - start(processes, tag) begins one connection made of the processes, in start order. It ends
//   in `started` (every process ready) or `failed` (a Russian message for the user). `failed`
//   may also come later, after `started`, when a running core ends.
// - stop() ends the connection, also when nothing runs; its end is reported by `stopped`.
// - `logLine` may come at any time: source "app" for the program's own lines, otherwise the
//   name of the core that wrote the line.
// - The tag describes the connection for whoever keeps it (the service hands it back when the
//   desktop program reconnects); a backend may ignore it.
class Backend : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void start(const QList<CoreProcessSpec> &processes, const QJsonObject &tag) = 0;
    virtual void stop() = 0;

Q_SIGNALS:
    void started();
    void failed(const QString &error);
    void stopped();
    void logLine(const QString &source, const QString &text);
};

} // namespace zorta
