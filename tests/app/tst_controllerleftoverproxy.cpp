// ctest-label: process

// A desktop proxy that an earlier run left pointing at its core is put back by the next start, on
// a private desktop (temporary home, real gsettings and kwriteconfig5). Its own executable: the
// state file is opened once per process.

#include "app/appcontroller.h"
#include "platform/desktopproxy.h"
#include "platform/statefile.h"

#include "../platform/desktoptestenv.h"

#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;

namespace {

const QString kLeftoverLine = u"Убран системный прокси, оставшийся от прошлого запуска"_s;
const QString kSchema = u"org.gnome.system.proxy"_s;

int leftoverLines(const AppController &c)
{
    int n = 0;
    for (const QString &line : c.logLines)
        n += line.endsWith(kLeftoverLine) ? 1 : 0;
    return n;
}

} // namespace

class TestControllerLeftoverProxy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void leftoverProxyIsRestoredAtStart()
    {
        zorta::test::DesktopTestEnv desktop;
        QVERIFY(desktop.isValid());
        desktop.exportToProcess();
        qputenv("ZORTA_SERVICE_PIPE", desktop.path("no-service.sock").toUtf8());
        const QString userMode = desktop.gnomeGet(kSchema, u"mode"_s);
        QVERIFY(!userMode.isEmpty());

        // An earlier run pointed the desktop at its core and ended without restoring it.
        QVERIFY(platform::applySystemProxy(20808));
        QCOMPARE(desktop.gnomeGet(kSchema, u"mode"_s), u"'manual'"_s);
        QVERIFY(platform::isSystemProxyOurs());

        {
            AppController c;
            QTRY_COMPARE_WITH_TIMEOUT(leftoverLines(c), 1, 10000);
            QCOMPARE(desktop.gnomeGet(kSchema, u"mode"_s), userMode);
            QVERIFY(!platform::isSystemProxyOurs());
            QCOMPARE(c.state, qint32(Disconnected));
        }

        // Nothing of ours left: the next start leaves the desktop alone.
        QVERIFY(desktop.gnomeSet(kSchema, u"mode"_s, u"'auto'"_s));
        AppController again;
        QTest::qWait(2500);
        QCOMPARE(leftoverLines(again), 0);
        QCOMPARE(desktop.gnomeGet(kSchema, u"mode"_s), u"'auto'"_s);
    }
};

QTEST_MAIN(TestControllerLeftoverProxy)
#include "tst_controllerleftoverproxy.moc"
