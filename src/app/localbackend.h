#pragma once

// Runs a connection's cores inside the desktop program with its own core runner. Every
// configuration passes the sanitizer before the runner is touched: a list with one refused
// configuration fails as a whole and starts nothing.

#include "app/backend.h"

namespace zorta {

class LocalBackend : public Backend
{
    Q_OBJECT

public:
    // The controller passes the "cores" directory next to the program (also the directory of the
    // local rule-set files) and the "run" directory under its data directory.
    LocalBackend(const QString &coreDir, const QString &workDir, QObject *parent = nullptr);

    // The tag is not used.
    void start(const QList<CoreProcessSpec> &processes, const QJsonObject &tag) override;
    // Emits `stopped` before it returns: from the runner when it had something to stop,
    // otherwise itself.
    void stop() override;

    // Idle when nothing runs.
    CoreRunnerState state() const { return m_runner->state(); }

private:
    CoreRunner *m_runner; // a child: lives exactly as long as the backend
    QString m_coreDir;
};

} // namespace zorta
