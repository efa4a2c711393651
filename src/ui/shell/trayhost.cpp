#include "ui/shell/trayhost.h"

#include "app/appcontroller.h"
#include "ui/byteunits.h"
#include "ui/icons.h"
#include "ui/logging.h"
#include "ui/painting.h"
#include "ui/uisettings.h"
#include "update/updater.h"

#include <QDateTime>
#include <QMenu>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace zorta::ui {

namespace {

constexpr int kBalloonMs = 5000;
constexpr int kUpdateBalloonMs = 8000;
constexpr int kHintMs = 4000;
constexpr int kDisconnectNoticeDelayMs = 900;
constexpr int kTooltipLimit = 120;
constexpr int kTooltipNameLimit = 40;
constexpr int kMenuNameLimit = 40;
constexpr int kServerMenuEntries = 10;
// An expiry at most this far ahead (73 hours less a second) gets the "ends soon" balloon.
constexpr qint64 kExpirySoonSecs = 262799;
// Expired at least an hour ago counts as ended.
constexpr qint64 kExpiredSecs = -3599;

const QString kAppName = u"Zorta VPN"_s;

// The name without its flag, or the whole name when nothing but the flag is left.
QString nameWithoutFlag(const QString &name)
{
    QString rest;
    splitFlag(name, &rest);
    return rest.isEmpty() ? name : rest;
}

QString twoDigits(qint64 value)
{
    return u"%1"_s.arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

QString trayServerLabel(const Profile *profile)
{
    if (!profile)
        return {};
    return nameWithoutFlag(profile->name).simplified().left(60);
}

TrayHost::TrayHost(AppController *controller, QObject *parent)
    : QObject(parent)
    , controller(controller)
    , lastState(controller->state)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        qCInfo(lcUi) << "no system tray available";
        return;
    }
    colourIcon = trayIcon(false);
    grayIcon = trayIcon(true);
    tray = new QSystemTrayIcon(this);
    menu = new QMenu;
    QAction *open = menu->addAction(u"Открыть Zorta VPN"_s);
    connectAction = menu->addAction(u"Подключить"_s);
    serverMenu = menu->addMenu(u"Сервер"_s);
    connect(serverMenu, &QMenu::aboutToShow, this, &TrayHost::rebuildServerMenu);
    menu->addSeparator();
    QAction *quit = menu->addAction(u"Выход"_s);
    tray->setContextMenu(menu);

    connect(open, &QAction::triggered, this, &TrayHost::showRequested);
    connect(connectAction, &QAction::triggered, controller, &AppController::toggleConnection);
    connect(quit, &QAction::triggered, this, &TrayHost::quitRequested);
    connect(tray, &QSystemTrayIcon::activated, this, &TrayHost::onActivated);
    connect(controller, &AppController::connectionChanged, this, &TrayHost::refreshTray);
    connect(controller, &AppController::connectionChanged, this, &TrayHost::notifyConnectionChange);
    connect(controller, &AppController::subscriptionsChanged, this,
            &TrayHost::checkSubscriptionExpiry);
    connect(controller->updater, &Updater::releaseChanged, this, &TrayHost::notifyUpdate);
    connect(tray, &QSystemTrayIcon::messageClicked, this, &TrayHost::onMessageClicked);
    connect(controller, &AppController::traffic, this,
            [this](qint64 up, qint64 down, qint64, qint64) { onTraffic(up, down); });

    refreshTray();
    tray->show();
}

TrayHost::~TrayHost()
{
    delete menu;
}

bool TrayHost::notificationsEnabled() const
{
    return tray && uiSettings()->value(u"notifications"_s, true).toBool();
}

void TrayHost::notify(const QString &title, const QString &text)
{
    if (!notificationsEnabled())
        return;
    tray->showMessage(title, text, colourIcon, kBalloonMs);
    updateNoticeShown = false;
}

void TrayHost::showTrayHint()
{
    if (!tray || hintShown)
        return;
    hintShown = true;
    updateNoticeShown = false;
    tray->showMessage(kAppName, u"Приложение работает в трее. Выход — в меню значка."_s, colourIcon,
                      kHintMs);
}

void TrayHost::notifyError(const QString &text)
{
    notify(kAppName, text.left(200));
}

void TrayHost::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick) {
        Q_EMIT showRequested();
    } else if (reason == QSystemTrayIcon::Trigger) {
        if (windowVisible && windowVisible())
            Q_EMIT hideRequested();
        else
            Q_EMIT showRequested();
    }
}

void TrayHost::onMessageClicked()
{
    if (updateNoticeShown)
        Q_EMIT updateRequested();
}

void TrayHost::onTraffic(qint64 up, qint64 down)
{
    upRate = up;
    downRate = down;
    if (controller->state == Connected)
        refreshTray();
}

void TrayHost::refreshTray()
{
    if (!tray)
        return;
    const int state = controller->state;
    const int connected = state == Connected ? 1 : 0;
    if (connected != lastConnected) {
        lastConnected = connected;
        tray->setIcon(connected ? colourIcon : grayIcon);
    }

    QString tip;
    switch (state) {
    case Connected: {
        const qint64 secs =
            std::max<qint64>(0, controller->since.secsTo(QDateTime::currentDateTime()));
        tip =
            trayServerLabel(controller->profileById(controller->activeProfileId))
                .left(kTooltipNameLimit) +
            u"\n↓ %1/с   ↑ %2/с"_s.arg(formatBytes(double(downRate)), formatBytes(double(upRate))) +
            u"\nПодключено %1:%2:%3"_s.arg(twoDigits(secs / 3600), twoDigits(secs / 60 % 60),
                                           twoDigits(secs % 60));
        break;
    }
    case Connecting:
        tip = kAppName + u" — "_s +
              (controller->reconnecting ? u"переподключение…"_s : u"подключение…"_s);
        break;
    case Disconnecting:
        tip = kAppName + u" — отключение…"_s;
        break;
    case Failed:
        tip = kAppName + u" — ошибка подключения"_s;
        break;
    default:
        tip = kAppName + u" — не подключено"_s;
        break;
    }
    tray->setToolTip(tip.left(kTooltipLimit));

    const bool active = state == Connecting || state == Connected;
    connectAction->setText(active ? u"Отключить"_s : u"Подключить"_s);
    connectAction->setEnabled(state != Disconnecting);
}

void TrayHost::notifyConnectionChange()
{
    const int previous = lastState;
    const bool wasReconnecting = lastReconnecting;
    const int state = controller->state;
    lastState = state;
    lastReconnecting = controller->reconnecting;
    if (previous == state)
        return;

    if (state == Connected) {
        const QString label = trayServerLabel(controller->profileById(controller->activeProfileId));
        notify(wasReconnecting ? u"Подключение восстановлено"_s : u"VPN подключён"_s,
               label + (controller->activeMode == u"tun" ? u" · весь трафик"_s
                                                         : u" · только браузер"_s));
    } else if (previous == Connected && state == Connecting) {
        if (controller->reconnecting)
            notify(u"VPN-соединение прервано"_s, u"Переподключаемся…"_s);
    } else if (state == Failed) {
        notify(previous == Connected || wasReconnecting ? u"VPN-соединение разорвано"_s
                                                        : u"Не удалось подключиться"_s,
               controller->statusText.left(200));
    } else if (state == Disconnected && (previous == Connected || previous == Disconnecting)) {
        // A reconnect that follows at once (a server switch, a settings change) should not
        // flash a warning: the notice waits and then asks whether we are still disconnected.
        QTimer::singleShot(kDisconnectNoticeDelayMs, this, &TrayHost::disconnectedNotice);
    }
}

void TrayHost::disconnectedNotice()
{
    if (controller->state == Disconnected)
        notify(u"VPN отключён"_s, u"Трафик идёт напрямую, без защиты"_s);
}

void TrayHost::checkSubscriptionExpiry()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString today = now.date().toString(Qt::ISODate);
    QSettings *ui = uiSettings();
    for (const Subscription &sub : controller->subscriptions) {
        if (!sub.expire || *sub.expire <= 0)
            continue;
        const QDateTime expiry = QDateTime::fromSecsSinceEpoch(*sub.expire);
        const qint64 secs = now.secsTo(expiry);
        if (secs > kExpirySoonSecs)
            continue;
        const QString key = u"expiryNotice/"_s + sub.id;
        if (ui->value(key).toString() == today)
            continue;
        // Recorded before the balloon, so that a day with notifications off still counts.
        ui->setValue(key, today);
        if (secs < kExpiredSecs) {
            notify(u"Подписка закончилась"_s, u"«%1»: срок действия истёк"_s.arg(sub.name));
        } else {
            notify(u"Подписка скоро закончится"_s,
                   u"«%1»: до %2"_s.arg(sub.name, expiry.toString(u"dd.MM.yyyy HH:mm"_s)));
        }
    }
}

void TrayHost::notifyUpdate()
{
    const std::optional<ReleaseInfo> &release = controller->updater->release();
    if (!release || !notificationsEnabled())
        return;
    QSettings *ui = uiSettings();
    const QString version = release->version;
    if (ui->value(u"update/notified"_s).toString() == version)
        return;
    if (!release->critical && ui->value(u"update/dismissed"_s).toString() == version)
        return;
    ui->setValue(u"update/notified"_s, version);
    tray->showMessage(
        u"Доступна версия Zorta VPN %1"_s.arg(version),
        release->critical
            ? u"Важное обновление. Нажмите, чтобы открыть приложение и обновить его."_s
            : u"Нажмите, чтобы открыть приложение и обновить его."_s,
        colourIcon, kUpdateBalloonMs);
    updateNoticeShown = true;
}

void TrayHost::rebuildServerMenu()
{
    serverMenu->clear();
    if (controller->profiles.isEmpty()) {
        serverMenu->addAction(u"Серверов нет"_s)->setEnabled(false);
        return;
    }

    const QList<Profile> &profiles = controller->profiles;
    const QString selected = controller->selectedId;
    const auto latencyOf = [this](const Profile &p) {
        return controller->latencies.value(p.id, LatencyNone);
    };
    // The selected server first, then the measured ones by latency, then the rest in stored
    // order. Only the first few are shown: each key is looked up once and only those few are
    // put in order, where sorting every server looked two latencies up per comparison and held
    // the menu for half a second at tens of thousands of servers.
    struct Entry
    {
        int key;
        qsizetype place;
        bool operator<(const Entry &other) const
        {
            return key != other.key ? key < other.key : place < other.place;
        }
    };
    std::vector<Entry> order;
    order.reserve(size_t(profiles.size()));
    for (qsizetype i = 0; i < profiles.size(); ++i) {
        const Profile &p = profiles.at(i);
        int key = -1;
        if (p.id != selected) {
            const int ms = latencyOf(p);
            key = ms < 0 ? 1000000 : ms;
        }
        order.push_back({key, i});
    }
    const auto shown = order.begin() + std::min<qsizetype>(profiles.size(), kServerMenuEntries);
    std::partial_sort(order.begin(), shown, order.end());

    for (auto entry = order.begin(); entry != shown; ++entry) {
        const Profile *p = &profiles.at(entry->place);
        QString text = nameWithoutFlag(p->name).left(kMenuNameLimit);
        const int ms = latencyOf(*p);
        if (ms >= 0)
            text += u"   %1 мс"_s.arg(ms);
        QAction *action = serverMenu->addAction(text);
        action->setCheckable(true);
        action->setChecked(p->id == selected);
        connect(action, &QAction::triggered, this, [this, id = p->id] { onServerChosen(id); });
    }
}

void TrayHost::onServerChosen(const QString &id)
{
    controller->selectProfile(id);
    if (controller->state == Disconnected || controller->state == Failed)
        controller->connectSelected();
}

} // namespace zorta::ui
