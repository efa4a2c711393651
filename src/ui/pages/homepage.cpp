#include "ui/pages/homepage.h"

#include "app/appcontroller.h"
#include "model/identifiers.h"
#include "records/appsettings.h"
#include "ui/byteunits.h"
#include "ui/card.h"
#include "ui/connectbutton.h"
#include "ui/iconlabel.h"
#include "ui/pages/pagewidgets.h"
#include "ui/pages/serverlist.h"
#include "ui/painting.h"
#include "ui/pinggraph.h"
#include "ui/segmented.h"
#include "ui/speedgraph.h"
#include "ui/theme.h"
#include "ui/uisettings.h"
#include "ui/updatebanner.h"

#include <QBoxLayout>
#include <QDateTime>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QJsonObject>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadialGradient>
#include <QScrollArea>
#include <QSettings>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace zorta::ui {

namespace {

// Column widths and breakpoints of the page.
constexpr int kWideFrom = 940;
constexpr int kVeryWideFrom = 1240;
constexpr int kWideContent = 1360;
constexpr int kNarrowContent = 560;
constexpr int kMinSideMargin = 18;

const QString kDismissedKey = u"dismissedAnnounce"_s;

QString modeText(const QString &mode)
{
    return mode == QLatin1String("tun") ? u"весь трафик"_s : u"только браузер"_s;
}

// Whole seconds as H:MM:SS with at least two digits for the hours, which are never wrapped.
QString elapsedText(qint64 seconds)
{
    seconds = std::max<qint64>(0, seconds);
    return u"%1:%2:%3"_s.arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// A long label never widens its column: it takes the width it is given.
void letShrink(QLabel *label)
{
    label->setMinimumWidth(0);
    QSizePolicy policy = label->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    label->setSizePolicy(policy);
}

QString elided(const QLabel *label, const QString &text, int width)
{
    return QFontMetrics(label->font()).elidedText(text, Qt::ElideRight, width);
}

} // namespace

QString subscriptionAge(qint64 updatedAt, qint64 nowMs)
{
    const qint64 d = nowMs - updatedAt;
    if (d <= 89999)
        return u"только что"_s;
    if (d < 3600000)
        return u"%1 мин назад"_s.arg(d / 60000);
    if (d < 86400000)
        return u"%1 ч назад"_s.arg(d / 3600000);
    return QDateTime::fromMSecsSinceEpoch(updatedAt).toString(u"dd.MM.yyyy HH:mm"_s);
}

HomePage::HomePage(AppController *controller, QWidget *parent)
    : QWidget(parent)
    , controller(controller)
{
    QScrollArea *scroll = makePageScroll(this);
    scroll->viewport()->setAutoFillBackground(false);

    auto *content = new QWidget;
    content->setAttribute(Qt::WA_TranslucentBackground);
    contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(kMinSideMargin, 4, kMinSideMargin, 16);
    contentLayout->setSpacing(0);
    auto *body = new QWidget(content);
    bodyLayout = new QBoxLayout(QBoxLayout::TopToBottom, body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(10);
    leftColumn = new QWidget(body);
    rightColumn = new QWidget(body);
    leftLayout = new QVBoxLayout(leftColumn);
    rightLayout = new QVBoxLayout(rightColumn);
    for (QVBoxLayout *column : {leftLayout, rightLayout}) {
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
    }
    bodyLayout->addWidget(leftColumn, 0);
    bodyLayout->addWidget(rightColumn, 1);
    contentLayout->addWidget(body, 1);
    scroll->setWidget(content);

    buildLeftColumn();
    buildRightColumn();

    tickTimer = new QTimer(this);
    tickTimer->setInterval(1000);

    connect(connectButton, &QAbstractButton::clicked, controller, &AppController::toggleConnection);
    connect(serverCard, &Card::clicked, this, &HomePage::openServers);
    connect(appsCard, &Card::clicked, this, &HomePage::openApps);
    connect(pasteButton, &QPushButton::clicked, this, &HomePage::addRequested);
    connect(manualButton, &QPushButton::clicked, this, &HomePage::manualAddRequested);
    connect(modeSwitch, &Segmented::changed, controller, [controller](int index) {
        controller->updateSettings({{SettingKey::Mode, index == 0 ? u"tun"_s : u"proxy"_s}});
    });
    connect(serviceButton, &QPushButton::clicked, controller, &AppController::enableService);
    connect(tickTimer, &QTimer::timeout, this, &HomePage::tick);
    for (auto signal : {&AppController::connectionChanged, &AppController::profilesChanged,
                        &AppController::subscriptionsChanged, &AppController::settingsChanged,
                        &AppController::serviceChanged}) {
        connect(controller, signal, this, &HomePage::refresh);
    }
    connect(controller, &AppController::latencyChanged, this, [this](const QString &id) {
        if (id == this->controller->selectedId)
            refresh();
    });
    connect(controller, &AppController::activeLatencyChanged, this, &HomePage::setActiveLatency);
    connect(controller, &AppController::traffic, this, &HomePage::setTraffic);

    refresh();
    updateLayout();
    // The orb is the costliest part of the first frame: painted on a thread while the rest of the
    // window is built and shown.
    connectButton->paintAhead();
}

void HomePage::buildLeftColumn()
{
    updateBanner = new UpdateBanner(controller->updater, controller->updateInstaller, leftColumn);
    leftLayout->addWidget(updateBanner);
    buildAnnounceBanner();
    leftLayout->addWidget(announceBanner);
    leftLayout->addSpacing(6);

    connectButton = new ConnectButton(leftColumn);
    leftLayout->addWidget(connectButton, 0, Qt::AlignHCenter);

    statusTitle = makeLabel(QString(), 22, 600, TEXT, leftColumn);
    statusTitle->setAlignment(Qt::AlignCenter);
    leftLayout->addWidget(statusTitle);
    statusSubtitle = makeWrappedLabel(QString(), 13, 400, MUTED, leftColumn);
    statusSubtitle->setAlignment(Qt::AlignCenter);
    statusSubtitle->setMinimumHeight(34);
    leftLayout->addWidget(statusSubtitle);
    leftLayout->addSpacing(4);

    serverCard = new Card(leftColumn, true);
    serverCard->setAccessibleName(u"Выбрать сервер"_s);
    auto *serverRow = new QHBoxLayout(serverCard);
    serverRow->setContentsMargins(14, 12, 10, 12);
    serverRow->setSpacing(12);
    serverFlag = new QLabel(serverCard);
    serverFlag->setFixedSize(40, 30);
    serverRow->addWidget(serverFlag);
    auto *serverText = new QVBoxLayout;
    serverText->setSpacing(2);
    serverName = makeLabel(QString(), 15, 600, TEXT, serverCard);
    serverSummary = makeLabel(QString(), 12, 400, MUTED, serverCard);
    serverText->addWidget(serverName);
    serverText->addWidget(serverSummary);
    serverRow->addLayout(serverText, 1);
    serverLatency = makeLabel(QString(), 12, 600, MUTED, serverCard);
    serverRow->addWidget(serverLatency);
    serverRow->addWidget(new IconLabel(u"chevron"_s, 18, MUTED, serverCard));
    leftLayout->addWidget(serverCard);

    emptyCard = new Card(leftColumn);
    auto *emptyLayout = new QVBoxLayout(emptyCard);
    emptyLayout->setContentsMargins(16, 16, 16, 16);
    emptyLayout->setSpacing(10);
    emptyLayout->addWidget(makeLabel(u"Добавьте подписку"_s, 16, 600, TEXT, emptyCard));
    QLabel *hint = makeWrappedLabel(u"Скопируйте ссылку из личного кабинета или бота и "
                                    "нажмите кнопку — серверы появятся автоматически."_s,
                                    13, 400, MUTED, emptyCard);
    emptyLayout->addWidget(hint);
    pasteButton = new QPushButton(u"Вставить из буфера обмена"_s, emptyCard);
    pasteButton->setObjectName(u"primary"_s);
    pasteButton->setCursor(Qt::PointingHandCursor);
    pasteButton->setMinimumHeight(40);
    emptyLayout->addWidget(pasteButton);
    manualButton = new QPushButton(u"Ввести ссылку вручную"_s, emptyCard);
    manualButton->setObjectName(u"ghost"_s);
    manualButton->setCursor(Qt::PointingHandCursor);
    emptyLayout->addWidget(manualButton);
    leftLayout->addWidget(emptyCard);

    modeSwitch = new Segmented({u"Весь трафик"_s, u"Только браузер (прокси)"_s}, leftColumn);
    modeSwitch->setToolTip(u"«Весь трафик» — через VPN идут все программы.\n«Прокси» — только "
                           "программы, которые используют системный прокси (браузеры)."_s);
    leftLayout->addWidget(modeSwitch);

    serviceButton =
        new QPushButton(u"Для режима «Весь трафик» нужна служба — установить"_s, leftColumn);
    serviceButton->setCursor(Qt::PointingHandCursor);
    serviceButton->setStyleSheet(
        u"QPushButton { background: rgba(255,200,87,22); border: 1px solid rgba(255,200,87,90); "
        "color: #ffc857; border-radius: 10px; padding: 8px 10px; font-size: 12px; } "
        "QPushButton:hover { background: rgba(255,200,87,40); }"_s);
    leftLayout->addWidget(serviceButton);
    leftLayout->addStretch(1);
}

void HomePage::buildRightColumn()
{
    auto *trafficCard = new Card(rightColumn);
    auto *traffic = new QVBoxLayout(trafficCard);
    traffic->setContentsMargins(14, 12, 14, 12);
    traffic->setSpacing(9);

    auto *rates = new QHBoxLayout;
    rates->setSpacing(8);
    rates->addWidget(new IconLabel(u"down"_s, 16, GREEN, trafficCard));
    downSpeed = makeLabel(u"0 Б/с"_s, 15, 600, TEXT, trafficCard);
    downSpeed->setMinimumWidth(92);
    rates->addWidget(downSpeed);
    rates->addSpacing(4);
    rates->addWidget(new IconLabel(u"up"_s, 16, BLUE, trafficCard));
    upSpeed = makeLabel(u"0 Б/с"_s, 15, 600, TEXT, trafficCard);
    upSpeed->setMinimumWidth(92);
    rates->addWidget(upSpeed);
    rates->addStretch(1);
    totalLabel = makeLabel(QString(), 12, 400, MUTED, trafficCard);
    rates->addWidget(totalLabel);
    traffic->addLayout(rates);

    speedGraph = new SpeedGraph(trafficCard);
    traffic->addWidget(speedGraph);

    auto *tiles = new QHBoxLayout;
    tiles->setSpacing(8);
    auto tile = [&](const QString &caption) {
        auto *box = new QWidget(trafficCard);
        box->setObjectName(u"tile"_s);
        box->setAttribute(Qt::WA_StyledBackground);
        box->setStyleSheet(
            u"QWidget#tile { background: %1; border-radius: 10px; }"_s.arg(accentRgba(10)));
        auto *layout = new QVBoxLayout(box);
        layout->setContentsMargins(10, 7, 10, 8);
        layout->setSpacing(1);
        layout->addWidget(makeLabel(caption, 11, 400, MUTED, box));
        QLabel *value = makeLabel(u"—"_s, 14, 600, TEXT, box);
        layout->addWidget(value);
        tiles->addWidget(box, 1);
        return value;
    };
    downloadedTile = tile(u"Загружено"_s);
    uploadedTile = tile(u"Отдано"_s);
    peakTile = tile(u"Пик"_s);
    pingTile = tile(u"Пинг"_s);
    traffic->addLayout(tiles);

    latencyRow = new QWidget(trafficCard);
    auto *latency = makeFlushLayout<QHBoxLayout>(latencyRow, 10);
    QLabel *caption = makeLabel(u"Задержка"_s, 11, 400, MUTED, latencyRow);
    caption->setToolTip(
        u"Время запроса через сервер. Измеряется каждые 10 секунд, пока окно открыто."_s);
    latency->addWidget(caption, 0, Qt::AlignBottom);
    pingGraph = new PingGraph(latencyRow);
    latency->addWidget(pingGraph, 1);
    traffic->addWidget(latencyRow);
    rightLayout->addWidget(trafficCard);

    cardsBox = new QBoxLayout(QBoxLayout::TopToBottom);
    cardsBox->setContentsMargins(0, 0, 0, 0);
    cardsBox->setSpacing(10);
    rightLayout->addLayout(cardsBox);

    const LinkCard apps =
        makeLinkCard(u"apps"_s, u"Маршрутизация по приложениям"_s, u"Приложения"_s, rightColumn);
    appsCard = apps.card;
    appsSummary = apps.hint;
    cardsBox->addWidget(appsCard);

    buildSubscriptionCard();
    cardsBox->addWidget(subscriptionCard);
    rightLayout->addStretch(1);
}

void HomePage::buildAnnounceBanner()
{
    announceBanner = new QWidget(leftColumn);
    announceBanner->setObjectName(u"banner"_s);
    announceBanner->setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QHBoxLayout(announceBanner);
    layout->setContentsMargins(12, 10, 6, 10);
    layout->setSpacing(8);
    layout->addWidget(new IconLabel(u"info"_s, 18, AMBER, announceBanner), 0, Qt::AlignTop);
    announceBannerText =
        makeWrappedLabel(QString(), 12, 400, QColor(255, 226, 166), announceBanner);
    announceBannerText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(announceBannerText, 1);
    QToolButton *close = makeIconButton(u"close"_s, u"Скрыть объявление"_s, announceBanner);
    close->setFixedSize(28, 28);
    close->setIconSize(QSize(14, 14));
    layout->addWidget(close, 0, Qt::AlignTop);
    connect(close, &QToolButton::clicked, this, &HomePage::dismissAnnouncement);
    announceBanner->hide();
}

void HomePage::buildSubscriptionCard()
{
    subscriptionCard = new Card(rightColumn);
    auto *layout = new QVBoxLayout(subscriptionCard);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(7);

    auto *head = new QHBoxLayout;
    subscriptionTitle = makeLabel(QString(), 14, 600, TEXT, subscriptionCard);
    head->addWidget(subscriptionTitle, 1);
    expiryLabel = makeLabel(QString(), 12, 400, MUTED, subscriptionCard);
    head->addWidget(expiryLabel);
    layout->addLayout(head);

    quotaBar = new QProgressBar(subscriptionCard);
    quotaBar->setTextVisible(false);
    quotaBar->setFixedHeight(6);
    quotaBar->setRange(0, 1000);
    quotaBar->setStyleSheet(u"QProgressBar { background: %1; border: none; border-radius: 3px; }"
                            "QProgressBar::chunk { background: %2; border-radius: 3px; }"_s.arg(
                                RAISED.name(), GREEN.name()));
    layout->addWidget(quotaBar);

    quotaLabel = makeLabel(QString(), 12, 400, MUTED, subscriptionCard);
    layout->addWidget(quotaLabel);
    infoLabel = makeWrappedLabel(QString(), 11, 400, FAINT, subscriptionCard);
    layout->addWidget(infoLabel);

    announceLabel = makeWrappedLabel(QString(), 12, 400, TEXT, subscriptionCard);
    announceLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    announceLabel->setObjectName(u"announce"_s);
    announceLabel->setStyleSheet(
        u"QLabel#announce { background: %2; border-radius: 10px; padding: 9px 11px; "
        "color: %1; }"_s.arg(TEXT.name(), accentRgba(10)));
    layout->addWidget(announceLabel);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto button = [this](const QString &text) {
        auto *b = new QPushButton(text, subscriptionCard);
        b->setObjectName(u"ghost"_s);
        b->setCursor(Qt::PointingHandCursor);
        return b;
    };
    cabinetButton = button(u"Личный кабинет"_s);
    supportButton = button(u"Поддержка"_s);
    refreshButton = button(u"Обновить"_s);
    buttons->addWidget(cabinetButton);
    buttons->addWidget(supportButton);
    buttons->addStretch(1);
    buttons->addWidget(refreshButton);
    layout->addLayout(buttons);

    for (QPushButton *link : {cabinetButton, supportButton}) {
        connect(link, &QPushButton::clicked, this, [link] {
            const QString url = link->property("url").toString();
            if (!url.isEmpty())
                QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
        });
    }
    connect(refreshButton, &QPushButton::clicked, this, [this] {
        const QString id = refreshButton->property("sub").toString();
        if (!id.isEmpty())
            controller->refreshSubscription(id);
    });
}

void HomePage::refresh()
{
    const int s = controller->state;
    connectButton->setState(s);

    QColor titleColour = TEXT;
    QColor subtitleColour = MUTED;
    switch (s) {
    case Disconnected:
        statusTitle->setText(u"Не подключено"_s);
        statusSubtitle->setText(controller->profiles.isEmpty()
                                    ? u"Добавьте подписку, чтобы начать"_s
                                    : u"Нажмите на кнопку, чтобы подключиться"_s);
        break;
    case Connecting:
        statusTitle->setText(controller->reconnecting ? u"Переподключение…"_s : u"Подключение…"_s);
        statusSubtitle->setText(
            u"%1 · %2"_s.arg(controller->activeCore, modeText(controller->activeMode)));
        tick();
        break;
    case Connected:
        statusTitle->setText(controller->activeMode == QLatin1String("tun") ? u"Защищено"_s
                                                                            : u"Подключено"_s);
        titleColour = GREEN;
        tick();
        break;
    case Disconnecting:
        statusTitle->setText(u"Отключение…"_s);
        statusSubtitle->clear();
        break;
    case Failed:
        statusTitle->setText(u"Не удалось подключиться"_s);
        statusSubtitle->setText(controller->statusText);
        subtitleColour = DANGER;
        break;
    default:
        break;
    }
    statusTitle->setStyleSheet(textColourSheet(titleColour));
    statusSubtitle->setStyleSheet(textColourSheet(subtitleColour));

    latencyRow->setVisible(s == Connected);
    connectButton->setAccessibleDescription(statusTitle->text() + u". "_s + statusSubtitle->text());

    if (s == Connecting || s == Connected)
        tickTimer->start();
    else
        tickTimer->stop();
    if (s != Connected) {
        speedGraph->clear();
        pingGraph->clear();
        peakSpeed = 0;
        for (QLabel *tile : {downloadedTile, uploadedTile, peakTile, pingTile})
            tile->setText(u"—"_s);
        pingTile->setStyleSheet(textColourSheet(TEXT));
    }
    update();

    refreshServerCard();
    modeSwitch->setCurrent(controller->settings.mode == QLatin1String("tun") ? 0 : 1);
    refreshServiceButton();

    if (controller->settings.mode == QLatin1String("tun")) {
        appsSummary->setText(
            appRoutingSummary(controller->settings.appMode, int(controller->settings.apps.size())));
    } else {
        appsSummary->setText(u"Доступно в режиме «Весь трафик»"_s);
    }

    refreshSubscriptionCard();
    updateLayout();
}

void HomePage::refreshServerCard()
{
    const Profile *p = controller->profileById(controller->selectedId);
    serverCard->setVisible(p != nullptr);
    emptyCard->setVisible(controller->profiles.isEmpty());
    if (!p)
        return;

    QString rest;
    splitFlag(p->name, &rest);
    serverName->setText(elided(serverName, rest.isEmpty() ? p->name : rest, 220));

    const qreal dpr = devicePixelRatioF();
    QPixmap flag(QSize(qRound(40 * dpr), qRound(30 * dpr)));
    flag.setDevicePixelRatio(dpr);
    flag.fill(Qt::transparent);
    {
        QPainter painter(&flag);
        painter.setRenderHint(QPainter::Antialiasing);
        drawFlagOrGlobe(&painter, QRectF(0, 0, 40, 30), p->name, true, dpr);
    }
    serverFlag->setPixmap(flag);

    letShrink(serverName);
    letShrink(serverSummary);
    serverSummary->setText(profileSummary(*p));

    const int latency = controller->latencies.value(p->id, LatencyNone);
    serverLatency->setText(latencyText(latency));
    serverLatency->setStyleSheet(textColourSheet(latencyColor(latency)));
}

void HomePage::refreshServiceButton()
{
    const bool tun = controller->settings.mode == QLatin1String("tun");
    const bool available = controller->serviceState();
    const QString version = controller->serviceVersion();
    const int busy = controller->serviceBusy;
    const bool installed = controller->serviceInstalled;
    const bool stale = available && !version.isEmpty() && version != controller->device.appVersion;

    QString text;
    if (busy > 0)
        text = u"Включаем службу… введите пароль администратора"_s;
    else if (busy < 0)
        text = u"Отключаем службу…"_s;
    else if (stale)
        text = u"Служба осталась от прошлой версии — перезапустить"_s;
    else if (!available && installed)
        text = u"Служба включена, но не отвечает — перезапустить"_s;
    else
        text = u"Для режима «Весь трафик» нужна служба — включить"_s;
    serviceButton->setText(text);
    serviceButton->setEnabled(busy == 0);
    // While a TUN connection waits for an installed service the prompt stays away.
    serviceButton->setVisible(busy != 0 || stale ||
                              (tun && !available && !controller->isRoot &&
                               !(installed && controller->state == Connecting)));
}

void HomePage::tick()
{
    if (!isVisible())
        return;
    const int s = controller->state;
    if (s == Connected) {
        const qint64 seconds = controller->since.secsTo(QDateTime::currentDateTime());
        statusSubtitle->setText(u"%1 · %2 · %3"_s.arg(elapsedText(seconds), controller->activeCore,
                                                      modeText(controller->activeMode)));
    } else if (s == Connecting) {
        const QString t = controller->reconnectStatusText();
        if (t.isEmpty())
            return;
        if (controller->reconnecting && !controller->statusText.isEmpty())
            statusSubtitle->setText(t + QLatin1Char('\n') + controller->statusText.left(160));
        else
            statusSubtitle->setText(t);
    }
}

void HomePage::setActiveLatency(int ms)
{
    if (controller->state == Connected && ms != LatencyNone) {
        pingGraph->addSample(ms);
        pingTile->setText(ms < 0 ? u"нет ответа"_s : u"%1 мс"_s.arg(ms));
        pingTile->setStyleSheet(textColourSheet(latencyColor(ms)));
    } else {
        pingGraph->clear();
        pingTile->setText(u"—"_s);
        pingTile->setStyleSheet(textColourSheet(TEXT));
    }
}

void HomePage::setTraffic(qint64 up, qint64 down, qint64 totalUp, qint64 totalDown)
{
    downSpeed->setText(formatBytes(double(down)) + u"/с"_s);
    upSpeed->setText(formatBytes(double(up)) + u"/с"_s);
    const qint64 total = totalUp + totalDown;
    totalLabel->setText(total > 0 ? u"всего "_s + formatBytes(double(total)) : QString());
    if (controller->state != Connected) {
        speedGraph->clear();
        return;
    }
    peakSpeed = std::max(peakSpeed, down);
    speedGraph->addSample(up, down);
    downloadedTile->setText(formatBytes(double(totalDown)));
    uploadedTile->setText(formatBytes(double(totalUp)));
    peakTile->setText(formatBytes(double(peakSpeed)) + u"/с"_s);
}

void HomePage::placeAppsCard(bool inLeftColumn)
{
    QWidget *home = inLeftColumn ? leftColumn : rightColumn;
    if (appsCard->parentWidget() == home)
        return;
    leftLayout->removeWidget(appsCard);
    cardsBox->removeWidget(appsCard);
    if (inLeftColumn)
        leftLayout->insertWidget(leftLayout->indexOf(serviceButton) + 1, appsCard);
    else
        cardsBox->insertWidget(0, appsCard);
    appsCard->show();
}

void HomePage::updateLayout()
{
    const int w = width();
    const int h = height();
    const bool hasServers = !controller->profiles.isEmpty();
    rightColumn->setVisible(hasServers);
    const bool wide = w >= kWideFrom && hasServers;
    const bool veryWide = w >= kVeryWideFrom && hasServers;

    int margin = kMinSideMargin;
    if (wide) {
        if (w - kWideContent > 37)
            margin = (w - kWideContent) / 2;
        speedGraph->setFixedHeight(h > 819 ? 200 : h > 699 ? 150 : 110);
    } else {
        if (w - kNarrowContent > 37)
            margin = (w - kNarrowContent) / 2;
        speedGraph->setFixedHeight(96);
    }
    contentLayout->setContentsMargins(margin, 4, margin, 16);

    const int mode = veryWide ? 2 : wide ? 1 : hasServers ? 0 : 3;
    if (mode != layoutMode) {
        layoutMode = mode;
        const bool twoColumns = mode == 1 || mode == 2;
        wideLayout = twoColumns;
        bodyLayout->setDirection(twoColumns ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        bodyLayout->setSpacing(twoColumns ? 24 : 10);
        leftColumn->setMinimumWidth(twoColumns ? 400 : 0);
        leftColumn->setMaximumWidth(twoColumns ? 440 : QWIDGETSIZE_MAX);
        bodyLayout->setAlignment(leftColumn, mode == 2   ? Qt::AlignVCenter
                                             : mode == 1 ? Qt::AlignTop
                                                         : Qt::Alignment());
        bodyLayout->setAlignment(rightColumn, mode == 2 ? Qt::AlignVCenter : Qt::Alignment());
        cardsBox->setDirection(mode == 2 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        cardsBox->setSpacing(mode == 2 ? 14 : 10);
        cardsBox->setAlignment(subscriptionCard, mode == 2 ? Qt::AlignTop : Qt::Alignment());
        cardsBox->setStretchFactor(subscriptionCard, mode == 2 ? 1 : 0);
        placeAppsCard(twoColumns);
    }

    refreshSubscriptionCard();
    update();
}

void HomePage::refreshSubscriptionCard()
{
    const Subscription *s = nullptr;
    if (const Profile *p = controller->profileById(controller->selectedId))
        s = controller->subscriptionById(p->groupId);
    if (!s && !controller->subscriptions.isEmpty())
        s = &controller->subscriptions.first();

    QString announce;
    if (s && s->announce)
        announce = s->announce->trimmed();
    announceId = announce.isEmpty() ? QString() : stableId(announce);
    const bool dismissed = uiSettings()->value(kDismissedKey).toString() == announceId;
    const bool bannerShown = !announce.isEmpty() && !dismissed && !wideLayout;
    announceBanner->setVisible(bannerShown);
    if (!announce.isEmpty())
        announceBannerText->setText(announce.left(400));

    subscriptionCard->setVisible(s != nullptr);
    if (!s)
        return;

    subscriptionTitle->setText(elided(subscriptionTitle, s->name, 260));
    letShrink(subscriptionTitle);

    const qint64 total = s->total.value_or(0);
    const qint64 used = s->upload.value_or(0) + s->download.value_or(0);
    if (total < 1) {
        quotaBar->hide();
        quotaLabel->setText(u"Трафик: %1 / ∞ — без ограничений"_s.arg(formatBytes(double(used))));
    } else {
        quotaBar->show();
        quotaBar->setValue(int(std::clamp<qint64>(used * 1000 / total, 0, 1000)));
        quotaLabel->setText(
            u"Трафик: %1 из %2"_s.arg(formatBytes(double(used)), formatBytes(double(total))));
    }

    const QDateTime now = QDateTime::currentDateTime();
    // An end date beyond what a date can hold is no end date: an invalid date would otherwise
    // compare as past and show a subscription that never ends as expired.
    const QDateTime t =
        s->expire && *s->expire > 0 ? QDateTime::fromSecsSinceEpoch(*s->expire) : QDateTime();
    if (t.isValid()) {
        if (t < now) {
            expiryLabel->setText(u"срок истёк"_s);
            expiryLabel->setStyleSheet(textColourSheet(DANGER));
        } else {
            const qint64 days = now.daysTo(t);
            expiryLabel->setText(u"до %1 · %2 дн."_s.arg(t.toString(u"dd.MM.yyyy"_s)).arg(days));
            expiryLabel->setStyleSheet(textColourSheet(days <= 3 ? AMBER : MUTED));
        }
    } else {
        expiryLabel->clear();
    }

    QStringList parts;
    if (s->lastError)
        parts << u"Ошибка обновления: "_s + *s->lastError;
    if (s->updatedAt) {
        parts << u"Обновлено "_s + subscriptionAge(*s->updatedAt, now.toMSecsSinceEpoch());
    }
    const qint64 hours = s->updateInterval.value_or(controller->settings.subUpdateHours);
    if (hours > 0) {
        parts << u"автообновление "_s +
                     (hours == 1 ? u"каждый час"_s : u"каждые %1 ч"_s.arg(hours));
    }
    infoLabel->setText(parts.join(u" · "_s));
    infoLabel->setStyleSheet(textColourSheet(s->lastError ? DANGER : FAINT));

    announceLabel->setVisible(!announce.isEmpty() && !bannerShown);
    announceLabel->setText(announce.left(2000));

    cabinetButton->setVisible(s->webPageUrl.has_value());
    cabinetButton->setProperty("url", s->webPageUrl.value_or(QString()));
    supportButton->setVisible(s->supportUrl.has_value());
    supportButton->setProperty("url", s->supportUrl.value_or(QString()));
    refreshButton->setProperty("sub", s->id);
}

void HomePage::dismissAnnouncement()
{
    uiSettings()->setValue(kDismissedKey, announceId);
    refreshSubscriptionCard();
}

void HomePage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateLayout();
}

void HomePage::paintEvent(QPaintEvent *event)
{
    const int s = controller->state;
    const QColor colour = s == Failed      ? withAlpha(DANGER, 22)
                          : s == Connected ? withAlpha(GREEN, 38)
                                           : withAlpha(GREEN, 12);
    const QPoint local((connectButton->width() - 1) / 2, (connectButton->height() - 1) / 2);
    const QPointF c = connectButton->mapTo(this, local);
    const int w = width();
    const int h = height();
    const qreal d = std::min({c.x(), w - c.x(), c.y(), h - c.y()}) + 60;
    const qreal radius =
        w >= 900 ? std::clamp(d, 120.0, 675.0) : std::max(120.0, std::min(0.75 * w, d));

    QRadialGradient glow(c, radius);
    glow.setColorAt(0, colour);
    glow.setColorAt(1, withAlpha(colour, 0));
    QPainter painter(this);
    painter.setClipRect(event->rect());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(c, radius, radius);
}

} // namespace zorta::ui
