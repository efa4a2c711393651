#include "app/localbackend.h"

#include "runtime/checkedprocesses.h"

namespace zorta {

namespace {

constexpr qint32 kStartTimeoutMs = 45000;

CoreRunnerConfig runnerConfig(const QString &coreDir, const QString &workDir)
{
    CoreRunnerConfig config;
    config.coreDir = coreDir;
    config.workDir = workDir;
    config.startTimeoutMs = kStartTimeoutMs;
    config.verifyDigests = false;
    return config;
}

} // namespace

LocalBackend::LocalBackend(const QString &coreDir, const QString &workDir, QObject *parent)
    : Backend(parent)
    , m_runner(new CoreRunner(runnerConfig(coreDir, workDir), this))
    , m_coreDir(coreDir)
{
    connect(m_runner, &CoreRunner::started, this, &Backend::started);
    connect(m_runner, &CoreRunner::failed, this, &Backend::failed);
    connect(m_runner, &CoreRunner::stopped, this, &Backend::stopped);
    connect(m_runner, &CoreRunner::logLine, this, &Backend::logLine);
}

void LocalBackend::start(const QList<CoreProcessSpec> &processes, const QJsonObject &tag)
{
    Q_UNUSED(tag);
    CheckedProcessList checked(m_coreDir);
    QString error;
    if (!checkProcesses(processes, m_coreDir, &checked, &error)) {
        Q_EMIT failed(error);
        return;
    }
    startChecked(*m_runner, checked);
}

void LocalBackend::stop()
{
    if (m_runner->state() == CoreRunnerState::Idle) {
        Q_EMIT stopped();
        return;
    }
    m_runner->stop();
}

} // namespace zorta
