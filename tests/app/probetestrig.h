#pragma once

// What the latency tester's tests share: stand-in cores in a temporary core directory that answer
// the connectivity check themselves over TLS with a test-CA certificate, profiles whose probe
// configurations come from the real launch plan, and a tester built around them.

#include "app/connectivitycheck.h"
#include "app/delaytester.h"
#include "config/launchplan.h"

#include "coredir.h"
#include "freeport.h"
#include "testca.h"
#include "testprofiles.h"

#include <QDir>
#include <QHash>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <memory>

namespace zorta::test {

class ProbeRig
{
public:
    // The probe builder refuses this id.
    static inline const QString kRefused = QStringLiteral("refused");

    bool setUp(QString *error)
    {
        if (!fx.isValid()) {
            *error = fx.error();
            return false;
        }
        if (!ca.create({checkHost()})) {
            *error = ca.error();
            return false;
        }
        ca.trustInProcess();
        fx.exportEnvironment();
        return true;
    }

    ~ProbeRig() { ca.untrustInProcess(); }

    static QString checkHost() { return QUrl(kConnectivityCheckUrl).host(); }

    // The control file: every core answers the connectivity check with 204 over TLS, then
    // `extra` (sections by server host, answer sequences) applies.
    bool setControl(const QString &extra = {})
    {
        return fx.setControl(QStringLiteral("answer-status = 204\nanswer-host = %1\n"
                                            "answer-cert = %2\nanswer-key = %3\n")
                                 .arg(checkHost(), ca.serverCertPath(), ca.serverKeyPath()) +
                             extra);
    }

    // A trojan server at `<id>.example`, run by the preferred core.
    void addProfile(const QString &id, const QString &preferredCore = PreferredCore::SingBox)
    {
        profiles.insert(id, trojanProfile(id));
        preferred.insert(id, preferredCore);
    }

    // What the controller's builder does: the user's profile in proxy mode on the probe port,
    // without statistics interfaces.
    ProbeConfig build(const QString &id, int port)
    {
        builderCalls.append(id);
        if (id == kRefused || !profiles.contains(id))
            return {};
        AppSettings s;
        s.preferredCore = preferred.value(id);
        s.mode = QStringLiteral("proxy");
        s.mixedPort = port;
        s.routing = QStringLiteral("global");
        s.logLevel = QStringLiteral("error");
        LaunchEnvironment env;
        env.platform = QStringLiteral("linux");
        const LaunchPlan plan = buildLaunchPlan(profiles.value(id), s, env);
        if (plan.items.size() != 1)
            return {};
        ProbeConfig probe;
        probe.ok = true;
        probe.spec.core = plan.items.constFirst().core;
        probe.spec.role = plan.items.constFirst().role;
        probe.spec.config = plan.items.constFirst().config;
        if (overrideConfig)
            probe.spec.config = overrideConfig(id, probe.spec.config);
        return probe;
    }

    static DelayTesterTuning tuning(int threads = 1)
    {
        DelayTesterTuning t;
        t.hardwareThreads = threads;
        t.listenPort = [] { return freeLocalPort(); };
        return t;
    }

    std::unique_ptr<DelayTester> makeTester(const DelayTesterTuning &t = tuning())
    {
        auto tester = std::make_unique<DelayTester>(
            fx.coreDir(), fx.runDir(),
            [this](const QString &id, int port) { return build(id, port); }, t);
        resultSpy = std::make_unique<QSignalSpy>(tester.get(), &DelayTester::result);
        idleSpy = std::make_unique<QSignalSpy>(tester.get(), &DelayTester::idle);
        return tester;
    }

    bool waitIdle(int timeoutMs = 30000)
    {
        return QTest::qWaitFor([this] { return !idleSpy->isEmpty(); }, timeoutMs);
    }

    // Every result so far, id to value; an id reported twice fails the lookup.
    QHash<QString, int> results() const
    {
        QHash<QString, int> out;
        for (const QList<QVariant> &args : std::as_const(*resultSpy))
            out.insert(args.at(0).toString(),
                       out.contains(args.at(0).toString()) ? -1000 : args.at(1).toInt());
        return out;
    }

    // The start records of the probe cores, in start order.
    QList<QJsonObject> starts() const { return fx.records(QStringLiteral("start")); }

    // Configuration files left in the probe work directories.
    QStringList leftoverFiles() const
    {
        QStringList files;
        const QDir run(fx.runDir());
        for (const QString &slot : run.entryList({QStringLiteral("probe-*")}, QDir::Dirs))
            for (const QString &f : QDir(run.filePath(slot)).entryList(QDir::Files))
                files.append(slot + u'/' + f);
        return files;
    }

    CoreDirFixture fx;
    TestCa ca;
    QHash<QString, Profile> profiles;
    QHash<QString, QString> preferred;
    QStringList builderCalls;
    std::function<QJsonObject(const QString &, const QJsonObject &)> overrideConfig;
    std::unique_ptr<QSignalSpy> resultSpy;
    std::unique_ptr<QSignalSpy> idleSpy;
};

} // namespace zorta::test
