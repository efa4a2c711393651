#pragma once

// A controller that runs real connections and latency probes: stand-in cores in a temporary core
// directory that answer the connectivity check over TLS with the test CA, a data directory of
// its own, trojan profiles whose server names select sections of the stand-in's control file,
// and the local mixed port on a free port.

#include "app/appcontroller.h"

#include "controllerenv.h"
#include "freeport.h"
#include "probetestrig.h"
#include "testprofiles.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace zorta::test {

class ControllerRig
{
public:
    bool setUp(QString *error) { return probes.setUp(error); }

    // The control file: every core answers the check with 204, then `extra` applies. Cores read
    // it when they start.
    bool setControl(const QString &extra = {}) { return probes.setControl(extra); }

    // Sections of the control file for one profile's server.
    static QString serverSection(const QString &id, const QString &keys)
    {
        return QStringLiteral("[server=%1.example]\n%2\n").arg(id, keys);
    }
    // Requests through that server's core fail at once.
    static QString refusing(const QString &id)
    {
        return serverSection(id,
                             QStringLiteral("answer-host = nowhere.invalid\nupstream = refuse"));
    }

    AppControllerTuning tuning() const
    {
        AppControllerTuning t;
        t.coresDir = probes.fx.coreDir();
        t.delayTester = ProbeRig::tuning(2);
        t.connectivityRetryPauseMs = 300;
        return t;
    }

    AppController *make()
    {
        controller = std::make_unique<AppController>(tuning());
        controller->settings.mixedPort = freeLocalPort();
        notices = std::make_unique<QSignalSpy>(controller.get(), &AppController::notice);
        return controller.get();
    }

    // setUp, setControl(control), make and addProfiles(ids) in one; null with *error on failure.
    AppController *prepare(const QString &control, const QStringList &ids, QString *error)
    {
        if (!setUp(error))
            return nullptr;
        if (!setControl(control)) {
            *error = QStringLiteral("cannot write the control file");
            return nullptr;
        }
        make();
        addProfiles(ids);
        return controller.get();
    }

    // A trojan profile at `<id>.example` with verifiable TLS (both cores can run it), or without
    // TLS (sing-box only).
    static Profile profile(const QString &id, bool tls = true)
    {
        Profile p = trojanProfile(id);
        p.name = QStringLiteral("Сервер ") + id;
        if (!tls)
            p.tls.reset();
        return p;
    }

    void addProfiles(const QStringList &ids)
    {
        for (const QString &id : ids)
            controller->profiles.append(profile(id));
        controller->profileIndexValid = false;
        if (controller->selectedId.isEmpty() && !ids.isEmpty())
            controller->selectedId = ids.first();
    }

    // Connects the selected profile and waits until the core is up. A free port may be taken by
    // a parallel test between choosing it and the start; then another one is tried.
    bool connect()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            controller->connectSelected();
            if (!QTest::qWaitFor(
                    [&] { return controller->state == Connected || controller->state == Failed; },
                    15000))
                return false;
            if (controller->state == Connected)
                return true;
            controller->settings.mixedPort = freeLocalPort();
        }
        return false;
    }

    bool waitState(qint32 wanted, int timeoutMs = 15000)
    {
        return QTest::qWaitFor([&] { return controller->state == wanted; }, timeoutMs);
    }

    // Notices so far, as "text|isError".
    QStringList noticeTexts() const
    {
        QStringList out;
        for (const QList<QVariant> &args : std::as_const(*notices))
            out.append(args.at(0).toString() +
                       (args.at(1).toBool() ? QStringLiteral("|error") : QStringLiteral("|")));
        return out;
    }

    // Log lines that end with `text`.
    int logCount(const QString &text) const
    {
        int n = 0;
        for (const QString &line : std::as_const(controller->logLines))
            n += line.endsWith(text) ? 1 : 0;
        return n;
    }

    // Tunnels the cores opened to the connectivity-check host. Each check attempt opens its own;
    // the requests of one latency measurement share one.
    int checkTunnels() const
    {
        int n = 0;
        for (const QJsonObject &r : probes.fx.records(QStringLiteral("proxy")))
            n += r.value(QStringLiteral("target")).toString().startsWith(ProbeRig::checkHost()) ? 1
                                                                                                : 0;
        return n;
    }

    // Connections that came up (each logs "Подключено").
    int connections() const { return logCount(QStringLiteral("  Подключено")); }

    ControllerEnv env; // first: the data directory outlives the controller
    ProbeRig probes;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<QSignalSpy> notices;
};

} // namespace zorta::test
