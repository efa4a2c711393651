// The tray host on a desktop without a system tray (the offscreen platform has none): it creates
// nothing, and nothing it is asked to do shows or crashes.

#include "app/appcontroller.h"
#include "app/controllerenv.h"
#include "ui/shell/trayhost.h"

#include <QApplication>
#include <QTest>

using namespace Qt::StringLiterals;
using zorta::ui::TrayHost;

class TestTrayHostNoTray : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void inert();
};

void TestTrayHostNoTray::inert()
{
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    zorta::test::ControllerEnv env;
    auto controller = env.make();
    TrayHost host(controller.get());
    QVERIFY(!host.tray);
    QVERIFY(!host.menu);
    QVERIFY(!host.notificationsEnabled());
    host.showTrayHint();
    QVERIFY(!host.hintShown);
    host.notifyError(u"Ошибка"_s);
    host.notify(u"Заголовок"_s, u"Текст"_s);
    controller->state = zorta::Connected;
    Q_EMIT controller->connectionChanged();
    Q_EMIT controller->subscriptionsChanged();
    QCOMPARE(host.lastState, int(zorta::Disconnected));
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

QTEST_MAIN(TestTrayHostNoTray)
#include "tst_trayhostnotray.moc"
