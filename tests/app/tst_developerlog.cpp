// ctest-label: process

// The developer log along the controller's real paths: a subscription fetched from a local HTTP
// server, a connection through the launch plan, the gate and the core runner with the stand-in
// core, a core that fails. With every "zorta" category switched on, the log tells that story and
// never holds a profile's password or UUID, the local proxy password, the statistics secret, the
// subscription's token or a configuration body.

#include "app/appcontroller.h"
#include "app/logging.h"
#include "config/logging.h"
#include "model/logging.h"
#include "platform/logging.h"
#include "runtime/logging.h"
#include "update/logging.h"

#include "connectionrig.h"
#include "httptestserver.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;
using namespace zorta::test;

namespace {

const QString kUuid = u"b831381d-6324-4d53-ad4f-8cda48b30811"_s;
const QString kPassword = u"Tr0jan-Pa55word-q7"_s;
const QString kToken = u"Tok3n-a91c27"_s;
const QString kProxyPassword = u"L0cal-Pa55-x4"_s;
const QString kTrojanLink = u"trojan://%1@plain.example:443"
                            "?security=tls&sni=plain.example#Trojan"_s.arg(kPassword);

struct Captured
{
    QMutex mutex;
    QStringList lines; // "category: text"
    QtMessageHandler previous = nullptr;
};

Captured &captured()
{
    static Captured instance;
    return instance;
}

void capture(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    const QLatin1String category(context.category ? context.category : "");
    if (!category.startsWith(QLatin1String("zorta."))) {
        if (captured().previous)
            captured().previous(type, context, text);
        return;
    }
    QMutexLocker lock(&captured().mutex);
    captured().lines << category + u": "_s + text;
}

QStringList capturedLines()
{
    QMutexLocker lock(&captured().mutex);
    return captured().lines;
}

} // namespace

class TestDeveloperLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void quietByDefault();
    void connectionPathKeepsSecrets();
};

// Debug and info are off unless the rules turn them on; warnings are on as for any category.
void TestDeveloperLog::quietByDefault()
{
    if (qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        QSKIP("QT_LOGGING_RULES is set for this run");
    const QList<const QLoggingCategory *> categories{
        &lcRunner(), &lcRuntime(), &lcConfig(), &lcModel(), &lcApp(), &lcPlatform(), &lcUpdate()};
    for (const QLoggingCategory *category : categories) {
        QVERIFY2(QLatin1String(category->categoryName()).startsWith(QLatin1String("zorta.")),
                 category->categoryName());
        QVERIFY2(!category->isDebugEnabled() && !category->isInfoEnabled(),
                 category->categoryName());
        QVERIFY2(category->isWarningEnabled(), category->categoryName());
    }
}

void TestDeveloperLog::connectionPathKeepsSecrets()
{
    // What QT_LOGGING_RULES="zorta.*=true" does, set for this process only.
    QLoggingCategory::setFilterRules(u"zorta.*=true"_s);
    captured().previous = qInstallMessageHandler(capture);
    const auto restore = qScopeGuard([] {
        qInstallMessageHandler(captured().previous);
        QLoggingCategory::setFilterRules(QString());
    });

    HttpTestServer server;
    QVERIFY(server.start());
    HttpTestResponse body;
    body.body = kTrojanLink.toUtf8() + "\n" + kSingBoxLink.toUtf8();
    const QString path = u"/sub/"_s + kToken;
    server.setResponse(path.toUtf8(), body);

    ConnectionRig rig;
    auto controller = rig.make(QString(), ConnectionMode::Proxy);
    controller->settings.proxyUser = u"user"_s;
    controller->settings.proxyPass = kProxyPassword;
    controller->importText(server.url(path).toString());
    QVERIFY(
        QTest::qWaitFor([&] { return controller->fetchingSubscriptions.isEmpty(); }, kRigWaitMs));
    QCOMPARE(controller->profiles.size(), 2);

    // Both servers in turn: the Trojan one with its password, the VLESS one with its UUID; the
    // second connection's core fails.
    QStringList secrets{kUuid, kPassword, kToken, kProxyPassword, kTrojanLink};
    for (int i = 0; i < 2; ++i) {
        if (i == 1) {
            QVERIFY(rig.cores().setControl(
                u"output = FATAL[0000] something broke\nfail-start = 3\n"_s));
        }
        controller->selectedId = controller->profiles.at(i).id;
        controller->toggleConnection();
        QVERIFY(QTest::qWaitFor(
            [&] { return controller->state == Connected || controller->state == Failed; },
            kRigWaitMs));
        if (i == 0) {
            QCOMPARE(controller->state, Connected);
            secrets << controller->connectionInfo.value(u"clashSecret"_s).toString();
            controller->toggleConnection();
            QVERIFY(waitForState(*controller, Disconnected));
        }
    }
    QCOMPARE(controller->state, Failed);
    QTRY_VERIFY_WITH_TIMEOUT(rig.running().isEmpty(), kRigWaitMs);

    const QStringList lines = capturedLines();
    const QString all = lines.join(u'\n');
    // The story a developer needs, by layer: the Trojan server goes to Xray, the VLESS one to
    // sing-box.
    const QList<QJsonObject> starts = rig.cores().records(u"start"_s);
    QCOMPARE(starts.size(), 2);
    QStringList expected{u"zorta.model: import text: 1 subscription URL(s), 0 item(s)"_s,
                         u"zorta.app: subscription fetch from 127.0.0.1 - HTTP 200"_s,
                         u"zorta.config: launch plan: xray in proxy mode, 1 process(es)"_s,
                         u"zorta.runtime.runner: all 1 core process(es) ready"_s,
                         u"zorta.app: connected"_s,
                         u"zorta.runtime.runner: stopping xray role main pid"_s,
                         u"zorta.app: disconnected"_s,
                         u"zorta.config: launch plan: sing-box in proxy mode, 1 process(es)"_s,
                         u"zorta.runtime.runner: sing-box role main exited, code 3"_s,
                         u"zorta.app: connection failed, giving up"_s};
    for (const QJsonObject &start : starts) {
        expected << u"zorta.runtime.runner: started %1 role main pid %2"_s.arg(
            start.value(u"core"_s).toString(), QString::number(start.value(u"pid"_s).toInteger()));
    }
    for (const QString &line : std::as_const(expected))
        QVERIFY2(all.contains(line), qPrintable(line + u"\nnot in:\n" + all));
    for (const QString &secret : std::as_const(secrets)) {
        QVERIFY(!secret.isEmpty());
        QVERIFY2(!all.contains(secret), qPrintable(secret + u"\nin:\n" + all));
    }
    QVERIFY2(!all.contains(QLatin1String("outbounds")), qPrintable(all)); // no configuration
}

QTEST_GUILESS_MAIN(TestDeveloperLog)
#include "tst_developerlog.moc"
