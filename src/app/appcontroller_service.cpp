/*
 * Switches the background service on and off and answers which versions are in use. The enable and
 * disable calls meet in runServiceCommand, which marks the controller busy and starts the command;
 * onServiceCommandDone clears the mark and reports the outcome. Core versions are kept in
 * coreVersions, filled both by a worker thread that probes the core directory and by the service's
 * hello.
 */
#include "app/appcontroller.h"

#include "app/servicebackend.h"
#include "runtime/versionprobe.h"

#include <QThread>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

const QString kApp = u"app"_s;

QString serviceCommandReason(int code)
{
    // A code without a case of its own goes into the text as it is, so 5 reads as systemctl having
    // ended with code 5.
    switch (code) {
    case platform::ServiceCommandNotAuthorised:
        return u"недостаточно прав"_s;
    case platform::ServiceCommandDismissed:
        return u"запрос прав администратора отклонён"_s;
    case platform::ServiceCommandTimedOut:
        return u"установка не завершилась за две минуты"_s;
    default:
        return u"systemctl завершился с кодом %1 (подробности: journalctl -u "
               "zorta-vpn)"_s.arg(code);
    }
}

} // namespace

void AppController::enableService()
{
    runServiceCommand(true, false);
}

void AppController::enableServiceAndConnect()
{
    runServiceCommand(true, true);
}

void AppController::disableService()
{
    // Only a connection carried by the service is stopped; one on another backend goes on.
    if (backend && backend == serviceBackend)
        stopConnection();
    runServiceCommand(false, false);
}

void AppController::runServiceCommand(bool install, bool connectAfter)
{
    // One command at a time: a request made while another is under way is dropped without a
    // notice.
    if (serviceBusy != 0)
        return;
    if (install) {
        // A start that already waits for the service still goes ahead.
        if (connectAfter)
            pendingServiceConnect = true;
        // The sign gives the direction: 1 while enabling, -1 while disabling, 0 when idle.
        serviceBusy = 1;
    } else {
        // A connect still waiting for the service is given up, since the service is being turned
        // off.
        pendingServiceConnect = false;
        serviceBusy = -1;
    }
    Q_EMIT serviceChanged();

    QString error;
    const bool started = platform::serviceControl(
        install, &error, this, [this, install](int code) { onServiceCommandDone(install, code); },
        serviceUnitPaths);
    // A command that did not start is wound up here: the busy mark and the pending connect are
    // cleared, and the error goes to both the log and the user.
    if (!started) {
        serviceBusy = 0;
        Q_EMIT serviceChanged();
        pendingServiceConnect = false;
        appendLog(kApp, error);
        Q_EMIT notice(error, true);
    }
}

void AppController::onServiceCommandDone(bool install, int code)
{
    serviceBusy = 0;
    // Read afresh rather than taken from install, because the command may have failed. Either sign
    // is enough, so an enabled service that is not available yet counts as installed.
    serviceInstalled = serviceBackend->available() || platform::isServiceEnabled(serviceUnitPaths);
    if (code == platform::ServiceCommandOk) {
        Q_EMIT notice(install ? u"Служба включена — режим «Весь трафик» готов к работе"_s
                              : u"Служба отключена"_s,
                      false);
        appendLog(kApp, install ? u"Служба включена"_s : u"Служба отключена"_s);
        // A pending connect starts as soon as the service's hello arrives.
        Q_EMIT serviceChanged();
        return;
    }
    pendingServiceConnect = false;
    const QString message =
        (install ? u"Служба не включена: "_s : u"Службу не удалось отключить: "_s) +
        serviceCommandReason(code);
    appendLog(kApp, message);
    Q_EMIT notice(message, true);
    Q_EMIT serviceChanged();
}

bool AppController::serviceState() const
{
    return serviceBackend->available();
}

QString AppController::serviceVersion() const
{
    if (!serviceBackend->available())
        return QString();
    return serviceBackend->hello().value(u"version"_s).toString();
}

QString AppController::coreVersion(CoreKind kind)
{
    // The cache comes first, so a known version is still given when the service is not available.
    const auto known = coreVersions.constFind(kind);
    if (known != coreVersions.constEnd())
        return *known;
    if (!serviceBackend->available())
        return QString();
    const QString version =
        serviceBackend->hello().value(u"cores"_s).toObject().value(coreName(kind)).toString();
    // An empty answer is not cached, so a later call asks again.
    if (!version.isEmpty())
        coreVersions.insert(kind, version);
    return version;
}

void AppController::loadCoreVersions()
{
    // The worker sees only its own copy of the core directory and the shared cancel flag; the
    // controller is just the target of the posted result, which the flag turns into a no-op once
    // the controller is being destroyed.
    const QString dir = coresDir;
    const std::shared_ptr<std::atomic_bool> cancel = versionCancel;
    versionThread = QThread::create([this, dir, cancel] {
        if (cancel->load())
            return;
        const QString sing = probeCoreVersion(dir, CoreSingBox, false);
        // Checked between the probes, so a cancelled worker finishes at most the probe it is in.
        if (cancel->load())
            return;
        const QString xray = probeCoreVersion(dir, CoreXray, false);
        if (cancel->load())
            return;
        // Queued to the controller's thread, so the worker never touches coreVersions and the map
        // needs no lock.
        QMetaObject::invokeMethod(
            this,
            [this, cancel, sing, xray] {
                if (cancel->load())
                    return;
                // A failed probe must not wipe out a version already learnt from the service.
                if (!sing.isEmpty())
                    coreVersions.insert(CoreSingBox, sing);
                if (!xray.isEmpty())
                    coreVersions.insert(CoreXray, xray);
                Q_EMIT serviceChanged();
            },
            Qt::QueuedConnection);
    });
    versionThread->start(QThread::InheritPriority);
}

} // namespace zorta
