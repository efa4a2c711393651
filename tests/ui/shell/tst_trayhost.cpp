// ctest-label: process

// The tray host on a real system tray: a private X server with a tray host program, the real
// controller driven through its public members and signals, and the balloons and the tray
// icon's own widget as Qt shows them. Skips when no tray appears.

#include "app/appcontroller.h"
#include "app/controllerenv.h"
#include "model/urlpolicy.h"
#include "ui/byteunits.h"
#include "ui/shell/trayhost.h"
#include "ui/uisettings.h"
#include "update/signingkey.h"
#include "update/updater.h"

#include "httptestserver.h"
#include "testprofiles.h"
#include "threadclock.h"
#include "xdisplay.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace zorta;
using namespace Qt::StringLiterals;
using zorta::test::HttpTestResponse;
using zorta::test::listedProfile;
using zorta::test::threadCpuMs;
using zorta::ui::TrayHost;

namespace {

// How long a test waits for the delayed "disconnected" notice that must not come: twice its
// delay.
constexpr int kPastDisconnectDelayMs = 1800;

QWidget *visibleBalloon()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qstrcmp(w->metaObject()->className(), "QBalloonTip") == 0 && w->isVisible())
            return w;
    }
    return nullptr;
}

// The balloon on screen as "title|text", closed after reading; empty when none is shown.
QString takeBalloon()
{
    QWidget *balloon = visibleBalloon();
    if (!balloon)
        return {};
    QStringList texts;
    for (QLabel *label : balloon->findChildren<QLabel *>()) {
        if (!label->text().isEmpty())
            texts.append(label->text());
    }
    balloon->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return texts.join(u'|');
}

QByteArray manifest(const QString &version, bool critical)
{
    const QString base = u"https://" + trustedDomains().first();
    const QJsonObject section{{"version", version},
                              {"url", QString(base + u"/zorta-vpn.deb"_s)},
                              {"urlTarGz", QString(base + u"/zorta-vpn.tar.gz"_s)},
                              {"sha256", QString(64, u'a')},
                              {"sha256TarGz", QString(64, u'a')},
                              {"critical", critical},
                              {"notes", u"Исправления"_s}};
    return QJsonDocument(QJsonObject{{"linux", section}}).toJson();
}

} // namespace

class TestTrayHost : public QObject
{
    Q_OBJECT

public:
    explicit TestTrayHost(const QString &displayError)
        : m_displayError(displayError)
    {}

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void menuAndScreenshot();
    void tooltipAndConnectAction_data();
    void tooltipAndConnectAction();
    void connectedTooltip();
    void connectionBalloons_data();
    void connectionBalloons();
    void disconnectedNoticeWaits();
    void notificationsOff();
    void subscriptionExpiry_data();
    void subscriptionExpiry();
    void expiryOncePerDay();
    void updateNotice_data();
    void updateNotice();
    void serverMenu();
    void serverMenuOfManyServersReturnsAtOnce();
    void serverChosen();
    void clicks();

private:
    void makeHost();
    // Sets the state and announces it as the controller does.
    void setState(int state, bool reconnecting = false);

    QString m_displayError;
    std::unique_ptr<zorta::test::ControllerEnv> m_env;
    std::unique_ptr<AppController> m_controller;
    std::unique_ptr<TrayHost> m_host;
};

void TestTrayHost::initTestCase()
{
    if (!m_displayError.isEmpty())
        QSKIP(qPrintable(u"no X server with a tray: "_s + m_displayError));
    if (!zorta::test::waitForSystemTray())
        QSKIP("the tray host started but no system tray appeared");
    m_env = std::make_unique<zorta::test::ControllerEnv>();
}

void TestTrayHost::init()
{
    ui::uiSettings()->clear();
    m_controller = m_env->make();
    m_controller->profiles = {listedProfile(u"p1"_s, u"🇳🇱 Amsterdam"_s)};
    m_controller->selectedId = u"p1"_s;
}

void TestTrayHost::cleanup()
{
    takeBalloon();
    m_host.reset();
    m_controller.reset();
}

void TestTrayHost::makeHost()
{
    // The tests change the profile list behind the controller's back.
    m_controller->profileIndexValid = false;
    m_host = std::make_unique<TrayHost>(m_controller.get());
    QVERIFY(m_host->tray);
}

void TestTrayHost::setState(int state, bool reconnecting)
{
    m_controller->state = state;
    m_controller->reconnecting = reconnecting;
    if (state == Connected || state == Connecting) {
        m_controller->activeProfileId = m_controller->selectedId;
        if (state == Connected)
            m_controller->since = QDateTime::currentDateTime();
    }
    Q_EMIT m_controller->connectionChanged();
}

void TestTrayHost::menuAndScreenshot()
{
    for (int i = 2; i <= 12; ++i)
        m_controller->profiles.append(listedProfile(u"p%1"_s.arg(i), u"Сервер %1"_s.arg(i)));
    m_controller->latencies.insert(u"p3"_s, 42);
    m_controller->latencies.insert(u"p4"_s, 180);
    makeHost();

    QStringList items;
    for (QAction *a : m_host->menu->actions())
        items.append(a->isSeparator() ? u"-"_s : a->text());
    QCOMPARE(items, (QStringList{u"Открыть Zorta VPN"_s, u"Подключить"_s, u"Сервер"_s, u"-"_s,
                                 u"Выход"_s}));

    m_host->menu->popup(QPoint(900, 40));
    QTRY_VERIFY(m_host->menu->isVisible());
    m_host->menu->setActiveAction(m_host->serverMenu->menuAction());
    QTest::keyClick(m_host->menu, Qt::Key_Right);
    QTRY_VERIFY(m_host->serverMenu->isVisible());
    QCOMPARE(m_host->serverMenu->actions().size(), 10);
    const QString shots = qEnvironmentVariable("ZORTA_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        // The screen with the tray, and the two menus drawn where they are open.
        QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
        QPainter painter(&screen);
        for (QMenu *m : {m_host->menu, m_host->serverMenu})
            painter.drawPixmap(m->geometry().topLeft(), m->grab());
        painter.end();
        QVERIFY(screen.copy(0, 0, 1280, 400).save(shots + u"/tray-menu.png"_s));
    }
    m_host->menu->hide();
}

void TestTrayHost::tooltipAndConnectAction_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("reconnecting");
    QTest::addColumn<QString>("tooltip");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("enabled");
    QTest::addRow("disconnected") << int(Disconnected) << false << u"Zorta VPN — не подключено"_s
                                  << u"Подключить"_s << true;
    QTest::addRow("connecting") << int(Connecting) << false << u"Zorta VPN — подключение…"_s
                                << u"Отключить"_s << true;
    QTest::addRow("reconnecting") << int(Connecting) << true << u"Zorta VPN — переподключение…"_s
                                  << u"Отключить"_s << true;
    QTest::addRow("disconnecting")
        << int(Disconnecting) << false << u"Zorta VPN — отключение…"_s << u"Подключить"_s << false;
    QTest::addRow("failed") << int(Failed) << false << u"Zorta VPN — ошибка подключения"_s
                            << u"Подключить"_s << true;
}

void TestTrayHost::tooltipAndConnectAction()
{
    QFETCH(int, state);
    QFETCH(bool, reconnecting);
    QFETCH(QString, tooltip);
    QFETCH(QString, action);
    QFETCH(bool, enabled);
    makeHost();
    QCOMPARE(m_host->lastConnected, 0);
    setState(state, reconnecting);
    QCOMPARE(m_host->tray->toolTip(), tooltip);
    QCOMPARE(m_host->connectAction->text(), action);
    QCOMPARE(m_host->connectAction->isEnabled(), enabled);
    QCOMPARE(m_host->lastConnected, 0);
}

void TestTrayHost::connectedTooltip()
{
    const QString longName = u"Очень длинное имя сервера, "_s.repeated(6);
    m_controller->profiles = {listedProfile(u"p1"_s, u"🇩🇪  "_s + longName)};
    makeHost();
    setState(Connected);
    QCOMPARE(m_host->lastConnected, 1);
    QCOMPARE(m_host->connectAction->text(), u"Отключить"_s);
    m_controller->since = QDateTime::currentDateTime().addSecs(-(3600 + 2 * 60 + 5));
    Q_EMIT m_controller->traffic(2048, 3 * 1024 * 1024, 1, 1);

    const QString tip = m_host->tray->toolTip();
    QVERIFY2(tip.size() <= 120, qPrintable(tip));
    const QStringList lines = tip.split(u'\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], longName.simplified().left(40));
    QCOMPARE(lines[1], u"↓ %1/с   ↑ %2/с"_s.arg(formatBytes(3 * 1024 * 1024), formatBytes(2048)));
    QVERIFY2(QRegularExpression(u"^Подключено 01:02:0\\d$"_s).match(lines[2]).hasMatch(),
             qPrintable(lines[2]));

    // A profile that is gone leaves the name line empty.
    m_controller->activeProfileId = u"gone"_s;
    Q_EMIT m_controller->traffic(0, 0, 1, 1);
    QVERIFY(m_host->tray->toolTip().startsWith(u"\n↓ "_s));
}

void TestTrayHost::connectionBalloons_data()
{
    // Steps: a state number, "r" when the controller is reconnecting then.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("balloons");
    const QString status = u"Сервер не отвечает"_s;
    QTest::addRow("first connection")
        << QStringList{u"1"_s, u"2"_s} << u"proxy"_s
        << QStringList{{}, u"VPN подключён|Amsterdam · только браузер"_s};
    QTest::addRow("lost and restored")
        << QStringList{u"1"_s, u"2"_s, u"1r"_s, u"2"_s} << u"tun"_s
        << QStringList{{},
                       u"VPN подключён|Amsterdam · весь трафик"_s,
                       u"VPN-соединение прервано|Переподключаемся…"_s,
                       u"Подключение восстановлено|Amsterdam · весь трафик"_s};
    QTest::addRow("connected to connecting without retry")
        << QStringList{u"2"_s, u"1"_s} << u"tun"_s
        << QStringList{u"VPN подключён|Amsterdam · весь трафик"_s, {}};
    QTest::addRow("first attempt fails") << QStringList{u"1"_s, u"4"_s} << u"proxy"_s
                                         << QStringList{{}, u"Не удалось подключиться|"_s + status};
    QTest::addRow("fails after connected")
        << QStringList{u"2"_s, u"4"_s} << u"proxy"_s
        << QStringList{u"VPN подключён|Amsterdam · только браузер"_s,
                       u"VPN-соединение разорвано|"_s + status};
    QTest::addRow("retry fails") << QStringList{u"1r"_s, u"4"_s} << u"proxy"_s
                                 << QStringList{{}, u"VPN-соединение разорвано|"_s + status};
    QTest::addRow("same state twice")
        << QStringList{u"1"_s, u"1"_s, u"3"_s} << u"proxy"_s << QStringList{{}, {}, {}};
}

void TestTrayHost::connectionBalloons()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, mode);
    QFETCH(QStringList, balloons);
    m_controller->activeMode = mode;
    m_controller->statusText = u"Сервер не отвечает"_s;
    makeHost();
    QStringList shown;
    for (const QString &step : steps) {
        setState(step.left(1).toInt(), step.endsWith(u'r'));
        shown.append(takeBalloon());
    }
    QCOMPARE(shown, balloons);
}

void TestTrayHost::disconnectedNoticeWaits()
{
    makeHost();
    setState(Connected);
    takeBalloon();
    setState(Disconnected);
    QCOMPARE(takeBalloon(), QString());
    QTRY_VERIFY(visibleBalloon());
    QCOMPARE(takeBalloon(), u"VPN отключён|Трафик идёт напрямую, без защиты"_s);

    // Connecting again within the delay (a server switch) leaves the notice out.
    setState(Connected);
    takeBalloon();
    setState(Disconnected);
    setState(Connecting);
    QTest::qWait(kPastDisconnectDelayMs);
    QCOMPARE(takeBalloon(), QString());
}

void TestTrayHost::notificationsOff()
{
    ui::uiSettings()->setValue(u"notifications"_s, false);
    makeHost();
    QVERIFY(!m_host->notificationsEnabled());
    setState(Connecting);
    setState(Failed);
    m_host->notifyError(u"Ошибка"_s);
    QCOMPARE(takeBalloon(), QString());

    // The hint ignores the switch, once per run.
    m_host->showTrayHint();
    QCOMPARE(takeBalloon(), u"Zorta VPN|Приложение работает в трее. Выход — в меню значка."_s);
    m_host->showTrayHint();
    QCOMPARE(takeBalloon(), QString());

    ui::uiSettings()->setValue(u"notifications"_s, true);
    m_host->notifyError(QString(300, u'x'));
    QCOMPARE(takeBalloon(), u"Zorta VPN|"_s + QString(200, u'x'));
}

void TestTrayHost::subscriptionExpiry_data()
{
    QTest::addColumn<qint64>("offsetSecs");
    QTest::addColumn<bool>("notifications");
    QTest::addColumn<QString>("balloon");
    QTest::addColumn<bool>("dayWritten");
    QTest::addRow("in two days") << qint64(2 * 86400) << true
                                 << u"Подписка скоро закончится|«Моя подписка»: до %1"_s << true;
    QTest::addRow("just under 73 hours")
        << qint64(262799 - 60) << true << u"Подписка скоро закончится|«Моя подписка»: до %1"_s
        << true;
    QTest::addRow("in four days") << qint64(4 * 86400) << true << QString() << false;
    QTest::addRow("expired ten minutes ago")
        << qint64(-600) << true << u"Подписка скоро закончится|«Моя подписка»: до %1"_s << true;
    QTest::addRow("expired two hours ago")
        << qint64(-7200) << true << u"Подписка закончилась|«Моя подписка»: срок действия истёк"_s
        << true;
    QTest::addRow("notifications off") << qint64(86400) << false << QString() << true;
}

void TestTrayHost::subscriptionExpiry()
{
    QFETCH(qint64, offsetSecs);
    QFETCH(bool, notifications);
    QFETCH(QString, balloon);
    QFETCH(bool, dayWritten);
    ui::uiSettings()->setValue(u"notifications"_s, notifications);
    const QDateTime expiry = QDateTime::currentDateTime().addSecs(offsetSecs);
    Subscription sub;
    sub.id = u"s1"_s;
    sub.name = u"Моя подписка"_s;
    sub.expire = expiry.toSecsSinceEpoch();
    Subscription unlimited;
    unlimited.id = u"s0"_s;
    unlimited.expire = 0;
    m_controller->subscriptions = {unlimited, sub};
    makeHost();
    Q_EMIT m_controller->subscriptionsChanged();
    if (balloon.contains(u"%1"_s))
        balloon = balloon.arg(expiry.toString(u"dd.MM.yyyy HH:mm"_s));
    QCOMPARE(takeBalloon(), balloon);
    QCOMPARE(ui::uiSettings()->value(u"expiryNotice/s1"_s).toString(),
             dayWritten ? QDate::currentDate().toString(Qt::ISODate) : QString());
    QVERIFY(!ui::uiSettings()->contains(u"expiryNotice/s0"_s));
}

void TestTrayHost::expiryOncePerDay()
{
    Subscription sub;
    sub.id = u"s1"_s;
    sub.name = u"Моя подписка"_s;
    sub.expire = QDateTime::currentDateTime().addDays(2).toSecsSinceEpoch();
    m_controller->subscriptions = {sub};
    makeHost();
    Q_EMIT m_controller->subscriptionsChanged();
    QVERIFY(!takeBalloon().isEmpty());
    Q_EMIT m_controller->subscriptionsChanged();
    QCOMPARE(takeBalloon(), QString());
    // As on the next day.
    ui::uiSettings()->setValue(u"expiryNotice/s1"_s,
                               QDate::currentDate().addDays(-1).toString(Qt::ISODate));
    Q_EMIT m_controller->subscriptionsChanged();
    QVERIFY(takeBalloon().startsWith(u"Подписка скоро закончится|"_s));
}

void TestTrayHost::updateNotice_data()
{
    QTest::addColumn<bool>("critical");
    QTest::addColumn<QString>("notified");
    QTest::addColumn<QString>("dismissed");
    QTest::addColumn<QString>("balloon");
    const QString plain =
        u"Доступна версия Zorta VPN 9.9.9|Нажмите, чтобы открыть приложение и обновить его."_s;
    const QString important = u"Доступна версия Zorta VPN 9.9.9|Важное обновление. Нажмите, "
                              u"чтобы открыть приложение и обновить его."_s;
    QTest::addRow("new") << false << QString() << QString() << plain;
    QTest::addRow("new critical") << true << QString() << QString() << important;
    QTest::addRow("an older one notified") << false << u"9.9.8"_s << u"9.9.8"_s << plain;
    QTest::addRow("dismissed") << false << QString() << u"9.9.9"_s << QString();
    QTest::addRow("dismissed but critical") << true << QString() << u"9.9.9"_s << important;
    QTest::addRow("notified critical") << true << u"9.9.9"_s << QString() << QString();
}

void TestTrayHost::updateNotice()
{
    QFETCH(bool, critical);
    QFETCH(QString, notified);
    QFETCH(QString, dismissed);
    QFETCH(QString, balloon);
    if (!notified.isEmpty())
        ui::uiSettings()->setValue(u"update/notified"_s, notified);
    if (!dismissed.isEmpty())
        ui::uiSettings()->setValue(u"update/dismissed"_s, dismissed);

    // The controller's checker, pointed at a local release server signed with a test key.
    const auto key = zorta::test::SigningKey::generate();
    zorta::test::HttpTestServer http;
    QVERIFY(http.start());
    const QByteArray file = manifest(u"9.9.9"_s, critical);
    http.setResponse("/latest.json", HttpTestResponse{200, {}, file, 0});
    http.setResponse("/latest.json.sig", HttpTestResponse{200, {}, key.signatureFile(file), 0});
    m_controller->updater = new Updater(
        UpdateSource{http.url(u"/latest.json"_s), {key.publicKey}, 10000}, m_controller.get());
    makeHost();
    QSignalSpy requested(m_host.get(), &TrayHost::updateRequested);
    QSignalSpy changed(m_controller->updater, &Updater::releaseChanged);
    m_controller->updater->check(false);
    QVERIFY(changed.wait(15000));
    QVERIFY(m_controller->updater->release());

    QWidget *shown = visibleBalloon();
    QCOMPARE(shown != nullptr, !balloon.isEmpty());
    if (!shown) {
        QCOMPARE(ui::uiSettings()->value(u"update/notified"_s).toString(), notified);
        return;
    }
    QCOMPARE(ui::uiSettings()->value(u"update/notified"_s).toString(), u"9.9.9"_s);
    QTest::mouseClick(shown, Qt::LeftButton);
    QCOMPARE(requested.size(), 1);
    QCOMPARE(takeBalloon(), QString());
    // Announced once: the next offer of the same version is quiet.
    Q_EMIT m_controller->updater->releaseChanged();
    QCOMPARE(takeBalloon(), QString());

    // A click on any later balloon opens nothing.
    m_host->notifyError(u"Ошибка"_s);
    shown = visibleBalloon();
    QVERIFY(shown);
    QTest::mouseClick(shown, Qt::LeftButton);
    QCOMPARE(requested.size(), 1);
}

void TestTrayHost::serverMenu()
{
    QList<Profile> profiles;
    for (int i = 1; i <= 15; ++i)
        profiles.append(listedProfile(u"p%1"_s.arg(i), u"🇳🇱 Сервер %1"_s.arg(i)));
    profiles[14].name = u"🇫🇮"_s; // only a flag: the whole name stays
    profiles[13].name = u"🇩🇪 "_s + QString(50, u'x');
    m_controller->profiles = profiles;
    m_controller->selectedId = u"p9"_s;
    m_controller->latencies = {{u"p5"_s, 300},
                               {u"p2"_s, 120},
                               {u"p14"_s, 120},
                               {u"p7"_s, LatencyFailed},
                               {u"p8"_s, LatencyMeasuring},
                               {u"p15"_s, 0}};
    makeHost();
    m_host->rebuildServerMenu();
    QStringList texts;
    QStringList checked;
    for (QAction *a : m_host->serverMenu->actions()) {
        texts.append(a->text());
        if (a->isChecked())
            checked.append(a->text());
        QVERIFY(a->isCheckable());
    }
    QCOMPARE(texts,
             (QStringList{u"Сервер 9"_s, u"🇫🇮   0 мс"_s, u"Сервер 2   120 мс"_s,
                          QString(40, u'x') + u"   120 мс"_s, u"Сервер 5   300 мс"_s, u"Сервер 1"_s,
                          u"Сервер 3"_s, u"Сервер 4"_s, u"Сервер 6"_s, u"Сервер 7"_s}));
    QCOMPARE(checked, QStringList{u"Сервер 9"_s});

    m_controller->profiles.clear();
    m_host->rebuildServerMenu();
    QCOMPARE(m_host->serverMenu->actions().size(), 1);
    QCOMPARE(m_host->serverMenu->actions().first()->text(), u"Серверов нет"_s);
    QVERIFY(!m_host->serverMenu->actions().first()->isEnabled());
}

// Opening the server menu with fifty thousand servers, half of them measured, gives the event
// loop back at once. As for the servers page's first show, the bound is on the processor time
// this thread spends (a loaded machine's waits do not count): 100 ms, or 8 times one plain pass
// that looks every server's latency up where that pass is slower than 12.5 ms. Building the menu
// costs about one such pass; ordering every server by latencies looked up in each comparison
// costs some thirty.
void TestTrayHost::serverMenuOfManyServersReturnsAtOnce()
{
    constexpr int kServers = 50000;
    QList<Profile> profiles;
    profiles.reserve(kServers);
    QHash<QString, qint32> latencies;
    for (int i = 0; i < kServers; ++i) {
        const QString id = u"p%1"_s.arg(i);
        profiles.append(listedProfile(id, u"Сервер %1"_s.arg(i)));
        if (i % 2)
            latencies.insert(id, 20 + (i * 7919) % 900);
    }
    m_controller->profiles = std::move(profiles);
    m_controller->latencies = std::move(latencies);
    m_controller->selectedId = u"p778"_s;
    makeHost();

    const double passStart = threadCpuMs();
    int measured = 0;
    for (const Profile &profile : std::as_const(m_controller->profiles))
        measured += m_controller->latencies.value(profile.id, LatencyNone) >= 0 ? 1 : 0;
    QCOMPARE(measured, kServers / 2);
    const double bound = qMax(100.0, 8 * (threadCpuMs() - passStart));

    const double start = threadCpuMs();
    m_host->rebuildServerMenu();
    const double cpuMs = threadCpuMs() - start;

    const QList<QAction *> actions = m_host->serverMenu->actions();
    QCOMPARE(actions.size(), 10);
    QCOMPARE(actions.first()->text(), u"Сервер 778"_s);
    const QByteArray figures =
        u"processor %1 ms, bound %2 ms"_s.arg(cpuMs, 0, 'f', 1).arg(bound, 0, 'f', 1).toUtf8();
    QVERIFY2(cpuMs <= bound, figures.constData());
}

void TestTrayHost::serverChosen()
{
    m_controller->profiles.append(listedProfile(u"p2"_s, u"Сервер 2"_s));
    makeHost();
    m_host->rebuildServerMenu();
    // While disconnecting the choice only selects.
    m_controller->state = Disconnecting;
    QSignalSpy connection(m_controller.get(), &AppController::connectionChanged);
    m_host->serverMenu->actions().at(1)->trigger();
    QCOMPARE(m_controller->selectedId, u"p2"_s);
    QCOMPARE(m_controller->state, qint32(Disconnecting));
    QVERIFY(connection.isEmpty());

    // While disconnected it also connects.
    m_controller->state = Disconnected;
    m_host->rebuildServerMenu();
    m_host->serverMenu->actions().at(1)->trigger();
    QCOMPARE(m_controller->selectedId, u"p1"_s);
    QVERIFY(!connection.isEmpty());
}

void TestTrayHost::clicks()
{
    makeHost();
    QWidget *icon = nullptr;
    QTRY_VERIFY((icon = [] {
        for (QWidget *w : QApplication::allWidgets()) {
            if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0 && w->isVisible())
                return w;
        }
        return static_cast<QWidget *>(nullptr);
    }()));
    bool windowShown = false;
    m_host->windowVisible = [&windowShown] { return windowShown; };
    QSignalSpy show(m_host.get(), &TrayHost::showRequested);
    QSignalSpy hide(m_host.get(), &TrayHost::hideRequested);

    QTest::mouseClick(icon, Qt::LeftButton);
    QCOMPARE(show.size(), 1);
    QCOMPARE(hide.size(), 0);
    windowShown = true;
    QTest::mouseClick(icon, Qt::LeftButton);
    QCOMPARE(show.size(), 1);
    QCOMPARE(hide.size(), 1);
    QTest::mouseClick(icon, Qt::MiddleButton);
    QCOMPARE(show.size() + hide.size(), 2);

    // A double click shows the window even while it is shown.
    show.clear();
    QTest::mouseDClick(icon, Qt::LeftButton);
    QVERIFY(!show.isEmpty());
}

int main(int argc, char **argv)
{
    zorta::test::XDisplay display;
    const bool started = display.start(true);
    QApplication app(argc, argv);
    TestTrayHost test(started ? QString() : display.error());
    return QTest::qExec(&test, argc, argv);
}

#include "tst_trayhost.moc"
