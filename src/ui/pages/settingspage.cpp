#include "ui/pages/settingspage.h"

#include "app/appcontroller.h"
#include "model/textutil.h"
#include "ui/card.h"
#include "ui/fonts.h"
#include "ui/pages/pagewidgets.h"
#include "ui/switch.h"
#include "ui/theme.h"
#include "ui/uisettings.h"
#include "ui/updateui.h"
#include "update/updateinstaller.h"
#include "update/updater.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFocusEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace zorta::ui {

int savedScroll = 0;

namespace {

// A rules editor that hands its text over whenever it loses the focus, for whatever reason.
class CommitEdit : public QPlainTextEdit
{
public:
    using QPlainTextEdit::QPlainTextEdit;

    std::function<void()> commit;

protected:
    void focusOutEvent(QFocusEvent *event) override
    {
        QPlainTextEdit::focusOutEvent(event);
        if (commit)
            commit();
    }
};

// The popup's container is a window of its own: without these flags it would draw a square
// frame and shadow around the rounded list of the stylesheet.
class ComboPopupStyler : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ParentChange) {
            auto *view = static_cast<QWidget *>(watched);
            QWidget *container = view->parentWidget();
            if (container && container->isWindow()) {
                container->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint |
                                          Qt::NoDropShadowWindowHint);
                container->setAttribute(Qt::WA_TranslucentBackground);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

QFrame *makeSeparator(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(accentRgba(20)));
    return line;
}

QComboBox *makeCombo(const QList<std::pair<QString, QVariant>> &items, QWidget *parent)
{
    auto *combo = new QComboBox(parent);
    auto *view = new QListView;
    view->setCursor(Qt::PointingHandCursor);
    view->installEventFilter(new ComboPopupStyler(view));
    combo->setView(view);
    for (const auto &[text, value] : items)
        combo->addItem(QIcon(), text, value);
    combo->setMinimumWidth(170);
    combo->setCursor(Qt::PointingHandCursor);
    return combo;
}

QLabel *makeHint(const QString &hint, QWidget *parent)
{
    auto *label = new QLabel(hint, parent);
    label->setObjectName(QStringLiteral("hint"));
    label->setWordWrap(true);
    return label;
}

void separateFromPrevious(QVBoxLayout *layout)
{
    if (layout->count() > 0)
        layout->addWidget(makeSeparator(layout->parentWidget()));
}

void addHintRow(QVBoxLayout *layout, const QString &label, const QString &hint, QWidget *control)
{
    separateFromPrevious(layout);
    QWidget *owner = layout->parentWidget();
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 10, 0, 10);
    row->setSpacing(12);
    auto *text = new QVBoxLayout;
    text->setSpacing(2);
    QLabel *title = makeLabel(label, 13, 500, TEXT, owner);
    title->setWordWrap(true);
    text->addWidget(title);
    if (!hint.isEmpty())
        text->addWidget(makeHint(hint, owner));
    row->addLayout(text, 1);
    if (control) {
        if (control->accessibleName().isEmpty())
            control->setAccessibleName(label);
        if (!hint.isEmpty() && control->accessibleDescription().isEmpty())
            control->setAccessibleDescription(hint);
        row->addWidget(control, 0, Qt::AlignVCenter);
    }
    layout->addLayout(row);
}

void addStackedRow(QVBoxLayout *layout, const QString &label, const QString &hint, QWidget *widget)
{
    separateFromPrevious(layout);
    QWidget *owner = layout->parentWidget();
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 10, 0, 10);
    column->setSpacing(5);
    column->addWidget(makeLabel(label, 13, 500, TEXT, owner));
    if (!hint.isEmpty())
        column->addWidget(makeHint(hint, owner));
    if (widget->accessibleName().isEmpty())
        widget->setAccessibleName(label);
    column->addWidget(widget);
    layout->addLayout(column);
}

// Selects the item that holds value; with none, the combo box keeps its item.
bool selectData(QComboBox *combo, const QVariant &value)
{
    const int index =
        combo->findData(value, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0)
        return false;
    combo->setCurrentIndex(index);
    return true;
}

QJsonArray trimmedLines(const QString &text)
{
    QJsonArray lines;
    for (const QString &part : text.split(QLatin1Char('\n'))) {
        const QString entry = part.trimmed();
        if (!entry.isEmpty())
            lines.append(entry);
    }
    return lines;
}

void setTextUnlessFocused(QLineEdit *edit, const QString &text)
{
    if (!edit->hasFocus())
        edit->setText(text);
}

void repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

QString colourStyle(const QColor &colour)
{
    return QStringLiteral("color: %1;").arg(colour.name(QColor::HexRgb));
}

} // namespace

SettingsPage::SettingsPage(AppController *controller, QWidget *parent)
    : QWidget(parent)
    , controller(controller)
{
    QScrollArea *scroll = makePageScroll(this);
    QScrollBar *bar = scroll->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [](int value) { savedScroll = value; });
    if (savedScroll > 0) {
        // Restored once, as soon as the content is tall enough to hold the saved position.
        const int target = savedScroll;
        auto handle = std::make_shared<QMetaObject::Connection>();
        *handle =
            connect(bar, &QScrollBar::rangeChanged, this, [bar, target, handle](int, int max) {
                if (max < target)
                    return;
                bar->setValue(target);
                QObject::disconnect(*handle);
            });
    }

    m_content = new QWidget(scroll);
    scroll->setWidget(m_content);
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(16, 4, 16, 20);
    m_column->setSpacing(8);
    m_current = m_column;
    m_column->addWidget(makePageTitle(QStringLiteral("Настройки"), m_content));

    buildApplication();
    buildAppearance();
    buildService();
    buildConnection();
    buildAdvancedToggle();
    buildAdvanced();
    buildAbout();
    m_column->addStretch(1);

    connect(controller, &AppController::settingsChanged, this, &SettingsPage::loadSettings);
    connect(controller, &AppController::profilesChanged, this, &SettingsPage::updateConfigNote);
    connect(controller, &AppController::serviceChanged, this, &SettingsPage::refreshService);
    connect(controller->updater, &Updater::checkingChanged, this, &SettingsPage::refreshUpdates);
    connect(controller->updater, &Updater::releaseChanged, this, &SettingsPage::refreshUpdates);
    if (controller->updateInstaller) {
        connect(controller->updateInstaller, &UpdateInstaller::changed, this,
                &SettingsPage::refreshUpdates);
    }

    loadSettings();
    refreshService();
    refreshUpdates();
    // The service answers its hello shortly after start; look again once it had the time.
    QTimer::singleShot(600, this, &SettingsPage::refreshService);
}

QVBoxLayout *SettingsPage::makeSection(const QString &title)
{
    QWidget *owner = m_current->parentWidget();
    m_current->addSpacing(8);
    auto *label = new QLabel(title.toUpper(), owner);
    label->setObjectName(QStringLiteral("section"));
    m_current->addWidget(label);
    auto *card = new Card(owner);
    m_current->addWidget(card);
    auto *rows = new QVBoxLayout(card);
    rows->setContentsMargins(14, 4, 14, 4);
    rows->setSpacing(0);
    return rows;
}

void SettingsPage::writeKey(const QString &key, const QJsonValue &value)
{
    if (loading)
        return;
    controller->updateSettings(QJsonObject{{key, value}});
}

void SettingsPage::bindSwitch(Switch *control, const QString &key)
{
    connect(control, &Switch::toggled, this, [this, key](bool on) { writeKey(key, on); });
}

void SettingsPage::bindCombo(QComboBox *combo, const QString &key)
{
    connect(combo, &QComboBox::activated, this,
            [this, combo, key] { writeKey(key, QJsonValue::fromVariant(combo->currentData())); });
}

void SettingsPage::bindLine(QLineEdit *edit, const QString &key)
{
    connect(edit, &QLineEdit::editingFinished, this,
            [this, edit, key] { writeKey(key, edit->text().trimmed()); });
}

void SettingsPage::bindSpin(QSpinBox *spin, const QString &key)
{
    connect(spin, &QSpinBox::editingFinished, this,
            [this, spin, key] { writeKey(key, spin->value()); });
}

void SettingsPage::buildApplication()
{
    QVBoxLayout *rows = makeSection(QStringLiteral("Приложение"));
    autoStartSwitch = new Switch(m_content);
    addHintRow(rows, QStringLiteral("Запускать вместе с системой"), QString(), autoStartSwitch);
    bindSwitch(autoStartSwitch, QStringLiteral("autoStart"));
    startMinimizedSwitch = new Switch(m_content);
    addHintRow(rows, QStringLiteral("Запускать свёрнутым в трей"), QString(), startMinimizedSwitch);
    bindSwitch(startMinimizedSwitch, QStringLiteral("startMinimized"));

    // Tray balloons concern only this desktop, so they live in "ui.ini", outside the loading guard.
    auto *notifications = new Switch(m_content);
    notifications->setChecked(uiSettings()->value(QStringLiteral("notifications"), true).toBool());
    addHintRow(
        rows, QStringLiteral("Уведомления"),
        QStringLiteral("О подключении, отключении, скором окончании подписки и новых версиях"),
        notifications);
    connect(notifications, &Switch::toggled, this,
            [](bool on) { uiSettings()->setValue(QStringLiteral("notifications"), on); });

    autoConnectSwitch = new Switch(m_content);
    addHintRow(rows, QStringLiteral("Подключаться при запуске"), QString(), autoConnectSwitch);
    bindSwitch(autoConnectSwitch, QStringLiteral("autoConnect"));
}

void SettingsPage::buildAppearance()
{
    QVBoxLayout *rows = makeSection(QStringLiteral("Оформление"));
    QComboBox *theme = makeCombo({{QStringLiteral("Зелёная"), QStringLiteral("green")},
                                  {QStringLiteral("Чёрная"), QStringLiteral("black")}},
                                 m_content);
    // Both controls show the look in force, which a window rebuild applies after a change.
    theme->setCurrentIndex(isBlackTheme() == 1 ? 1 : 0);
    addHintRow(rows, QStringLiteral("Тема"), QString(), theme);
    connect(theme, &QComboBox::activated, this, &SettingsPage::setTheme);

    auto *liquid = new Switch(m_content);
    liquid->setChecked(isLiquidGlass());
    addHintRow(rows, QStringLiteral("Liquid Glass"),
               QStringLiteral("Стеклянные панели с бликами и светящимися краями поверх мягкой "
                              "подсветки — для зелёной и чёрной темы. На очень слабых компьютерах "
                              "может снизить плавность."),
               liquid);
    connect(liquid, &Switch::toggled, this, [this](bool on) {
        uiSettings()->setValue(QStringLiteral("appearance/liquid"), on);
        Q_EMIT appearanceChanged();
    });
}

void SettingsPage::setTheme()
{
    auto *theme = qobject_cast<QComboBox *>(sender());
    if (!theme)
        return;
    const QString chosen = theme->currentData().toString();
    const QString key = QStringLiteral("appearance/theme");
    if (uiSettings()->value(key, QStringLiteral("green")).toString() == chosen)
        return;
    uiSettings()->setValue(key, chosen);
    Q_EMIT appearanceChanged();
}

void SettingsPage::buildService()
{
    QVBoxLayout *rows = makeSection(QStringLiteral("Фоновая служба"));
    QWidget *owner = rows->parentWidget();
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 10, 0, 10);
    row->setSpacing(12);
    auto *text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(makeLabel(QStringLiteral("Служба Zorta VPN"), 13, 500, TEXT, owner));
    serviceText = makeHint(QString(), owner);
    text->addWidget(serviceText);
    row->addLayout(text, 1);
    serviceButton = new QPushButton(owner);
    serviceButton->setCursor(Qt::PointingHandCursor);
    row->addWidget(serviceButton, 0, Qt::AlignVCenter);
    rows->addLayout(row);
    connect(serviceButton, &QPushButton::clicked, this, &SettingsPage::onServiceClicked);
}

void SettingsPage::onServiceClicked()
{
    if (controller->serviceBusy != 0)
        return;
    const bool available = controller->serviceState();
    const QString version = controller->serviceVersion();
    const bool outdated =
        available && !version.isEmpty() && version != controller->device.appVersion;
    if (available && !outdated)
        controller->disableService();
    else
        controller->enableService();
}

void SettingsPage::buildConnection()
{
    QVBoxLayout *rows = makeSection(QStringLiteral("Подключение"));
    QWidget *owner = rows->parentWidget();
    routingCombo =
        makeCombo({{QStringLiteral("Все сайты"), QStringLiteral("global")},
                   {QStringLiteral("Все, кроме локальной сети"), QStringLiteral("bypass-lan")},
                   {QStringLiteral("Все, кроме российских сайтов"), QStringLiteral("bypass-ru")}},
                  m_content);
    routingCombo->setMinimumWidth(230);
    addHintRow(
        rows, QStringLiteral("Какие сайты через VPN"),
        QStringLiteral("«Все, кроме российских сайтов» — российские сайты открываются напрямую"),
        routingCombo);
    bindCombo(routingCombo, QStringLiteral("routing"));

    configNote = makeLabel(QStringLiteral("У выбранного сервера маршруты и DNS задаёт подписка "
                                          "сервиса — на него эта настройка и «Свои правила» не "
                                          "действуют."),
                           12, 400, AMBER, owner);
    configNote->setWordWrap(true);
    rows->addWidget(configNote);

    auto *apps = new QPushButton(QStringLiteral("Настроить"), owner);
    apps->setCursor(Qt::PointingHandCursor);
    addHintRow(rows, QStringLiteral("Приложения"), QString(), apps);
    connect(apps, &QPushButton::clicked, this, &SettingsPage::openApps);
    appsSummary = makeLabel(QString(), 12, 400, FAINT, owner);
    appsSummary->setWordWrap(true);
    rows->addWidget(appsSummary);
    rows->addSpacing(8);

    subUpdateCombo = makeCombo({{QStringLiteral("Выключено"), 0},
                                {QStringLiteral("Каждый час"), 1},
                                {QStringLiteral("Каждые 6 ч"), 6},
                                {QStringLiteral("Каждые 12 ч"), 12},
                                {QStringLiteral("Раз в сутки"), 24}},
                               m_content);
    addHintRow(rows, QStringLiteral("Обновлять подписку"),
               QStringLiteral("Если подписка не задаёт свой интервал"), subUpdateCombo);
    bindCombo(subUpdateCombo, QStringLiteral("subUpdateHours"));
}

void SettingsPage::updateConfigNote()
{
    const Profile *profile = controller->profileById(controller->selectedId);
    configNote->setVisible(profile && profile->custom &&
                           profile->custom->kind == CustomConfigKind::Config);
}

void SettingsPage::buildAdvancedToggle()
{
    m_column->addSpacing(12);
    const LinkCard toggle =
        makeLinkCard(QStringLiteral("settings"), QStringLiteral("Расширенные настройки"),
                     QStringLiteral("Расширенные настройки"), m_content);
    Card *card = toggle.card;
    advancedHint = toggle.hint;
    advancedHint->setWordWrap(true);
    m_column->addWidget(card);

    advancedBox = new QWidget(m_content);
    auto *box = new QVBoxLayout(advancedBox);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);
    m_column->addWidget(advancedBox);

    const QString key = QStringLiteral("settings/advanced");
    auto showAdvanced = [this](bool shown) {
        advancedBox->setVisible(shown);
        advancedHint->setText(shown ? QStringLiteral("Нажмите, чтобы скрыть")
                                    : QStringLiteral("Ядро, локальный порт и пароль, DNS, свои "
                                                     "правила, журнал"));
    };
    showAdvanced(uiSettings()->value(key, false).toBool());
    connect(card, &Card::clicked, this, [this, key, showAdvanced] {
        const bool shown = advancedBox->isHidden();
        uiSettings()->setValue(key, shown);
        showAdvanced(shown);
    });
}

void SettingsPage::buildAdvanced()
{
    m_current = static_cast<QVBoxLayout *>(advancedBox->layout());

    QVBoxLayout *rows = makeSection(QStringLiteral("Ядро и локальный порт"));
    coreCombo = makeCombo({{QStringLiteral("Авто"), QStringLiteral("auto")},
                           {QStringLiteral("sing-box"), QStringLiteral("sing-box")},
                           {QStringLiteral("Xray"), QStringLiteral("xray")}},
                          m_content);
    addHintRow(
        rows, QStringLiteral("Ядро"),
        QStringLiteral("Если сервер не поддерживается выбранным ядром, подберётся подходящее"),
        coreCombo);
    bindCombo(coreCombo, QStringLiteral("preferredCore"));
    stackCombo = makeCombo({{QStringLiteral("Смешанный (mixed)"), QStringLiteral("mixed")},
                            {QStringLiteral("Совместимый (gvisor)"), QStringLiteral("gvisor")},
                            {QStringLiteral("Системный (system)"), QStringLiteral("system")}},
                           m_content);
    addHintRow(rows, QStringLiteral("Стек TUN"),
               QStringLiteral("Если «Весь трафик» подключается, но сайты не открываются — "
                              "выберите «Совместимый (gvisor)»"),
               stackCombo);
    bindCombo(stackCombo, QStringLiteral("tunStack"));
    mtuSpin = new QSpinBox(m_content);
    mtuSpin->setRange(1280, 9000);
    mtuSpin->setSingleStep(100);
    mtuSpin->setFixedWidth(90);
    addHintRow(rows, QStringLiteral("MTU туннеля"),
               QStringLiteral("При проблемах с Wi-Fi, антивирусом или старыми драйверами снизьте "
                              "до 1500"),
               mtuSpin);
    bindSpin(mtuSpin, QStringLiteral("tunMtu"));
    portSpin = new QSpinBox(m_content);
    portSpin->setRange(1024, 65535);
    portSpin->setFixedWidth(90);
    addHintRow(rows, QStringLiteral("Локальный порт"), QStringLiteral("SOCKS5 и HTTP на 127.0.0.1"),
               portSpin);
    bindSpin(portSpin, QStringLiteral("mixedPort"));
    addStackedRow(rows, QStringLiteral("Пароль локального порта"),
                  QStringLiteral("Локальный порт (SOCKS5 и HTTP) пускает только с этим логином и "
                                 "паролем — так им не воспользуются посторонние программы. По "
                                 "умолчанию пароль создаёт приложение; можно задать свой или "
                                 "стереть оба поля."),
                  buildCredentials());
    passNote = makeLabel(QString(), 12, 400, FAINT, rows->parentWidget());
    passNote->setWordWrap(true);
    rows->addWidget(passNote);
    lanSwitch = new Switch(m_content);
    addHintRow(rows, QStringLiteral("Доступ из локальной сети"),
               QStringLiteral("Другие устройства смогут использовать этот прокси"), lanSwitch);
    bindSwitch(lanSwitch, QStringLiteral("allowLan"));
    ipv6Switch = new Switch(m_content);
    addHintRow(rows, QStringLiteral("IPv6"), QString(), ipv6Switch);
    bindSwitch(ipv6Switch, QStringLiteral("ipv6"));

    rows = makeSection(QStringLiteral("Подписки"));
    hwidSwitch = new Switch(m_content);
    addHintRow(rows, QStringLiteral("Отправлять идентификатор устройства"),
               QStringLiteral("HWID нужен сервису для учёта числа устройств. ID: %1")
                   .arg(controller->device.hwid),
               hwidSwitch);
    bindSwitch(hwidSwitch, QStringLiteral("hwidEnabled"));
    userAgentEdit = new QLineEdit(m_content);
    userAgentEdit->setPlaceholderText(
        QStringLiteral("RirevIZO/%1 (%2)")
            .arg(controller->device.appVersion, controller->device.os));
    addStackedRow(rows, QStringLiteral("User-Agent"),
                  QStringLiteral("Оставьте пустым, если не знаете, зачем это менять"),
                  userAgentEdit);
    bindLine(userAgentEdit, QStringLiteral("subUserAgent"));

    rows = makeSection(QStringLiteral("Свои правила"));
    rulesDirectEdit = makeRulesEdit(QStringLiteral("rulesDirect"));
    addStackedRow(rows, QStringLiteral("Напрямую, мимо VPN"),
                  QStringLiteral("Домены и IP-адреса, по одному в строке"), rulesDirectEdit);
    rulesProxyEdit = makeRulesEdit(QStringLiteral("rulesProxy"));
    addStackedRow(rows, QStringLiteral("Всегда через VPN"), QString(), rulesProxyEdit);
    rulesBlockEdit = makeRulesEdit(QStringLiteral("rulesBlock"));
    addStackedRow(rows, QStringLiteral("Блокировать"), QString(), rulesBlockEdit);

    rows = makeSection(QStringLiteral("DNS"));
    dnsRemoteEdit = new QLineEdit(m_content);
    addStackedRow(rows, QStringLiteral("Через VPN"),
                  QStringLiteral("Например https://1.1.1.1/dns-query или tls://dns.google"),
                  dnsRemoteEdit);
    bindLine(dnsRemoteEdit, QStringLiteral("dnsRemote"));
    dnsDirectEdit = new QLineEdit(m_content);
    addStackedRow(rows, QStringLiteral("Напрямую"), QStringLiteral("local — DNS вашей системы"),
                  dnsDirectEdit);
    bindLine(dnsDirectEdit, QStringLiteral("dnsDirect"));

    rows = makeSection(QStringLiteral("Диагностика"));
    logLevelCombo = makeCombo({{QStringLiteral("Только ошибки"), QStringLiteral("error")},
                               {QStringLiteral("Предупреждения"), QStringLiteral("warn")},
                               {QStringLiteral("Подробный"), QStringLiteral("info")},
                               {QStringLiteral("Отладка"), QStringLiteral("debug")}},
                              m_content);
    addHintRow(rows, QStringLiteral("Журнал"), QString(), logLevelCombo);
    bindCombo(logLevelCombo, QStringLiteral("logLevel"));

    m_current = m_column;
}

QWidget *SettingsPage::buildCredentials()
{
    auto *block = new QWidget(m_content);
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto *fields = new QHBoxLayout;
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(8);
    userEdit = new QLineEdit(block);
    userEdit->setPlaceholderText(QStringLiteral("логин"));
    userEdit->setMaxLength(64);
    fields->addWidget(userEdit, 1);
    passEdit = new QLineEdit(block);
    passEdit->setPlaceholderText(QStringLiteral("пароль"));
    passEdit->setMaxLength(64);
    passEdit->setEchoMode(QLineEdit::Password);
    fields->addWidget(passEdit, 1);
    auto *show = new QToolButton(block);
    show->setText(QStringLiteral("показать"));
    show->setCheckable(true);
    show->setCursor(Qt::PointingHandCursor);
    fields->addWidget(show);
    auto *copy = new QToolButton(block);
    copy->setText(QStringLiteral("копировать"));
    copy->setToolTip(QStringLiteral("Скопировать «логин:пароль»"));
    copy->setCursor(Qt::PointingHandCursor);
    fields->addWidget(copy);
    column->addLayout(fields);

    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    auto *regenerate = new QPushButton(QStringLiteral("Сменить логин и пароль"), block);
    regenerate->setToolTip(
        QStringLiteral("Сгенерировать новые случайные логин и пароль для SOCKS5 и HTTP"));
    regenerate->setCursor(Qt::PointingHandCursor);
    actions->addWidget(regenerate);
    actions->addStretch(1);
    column->addLayout(actions);

    bindLine(userEdit, QStringLiteral("proxyUser"));
    bindLine(passEdit, QStringLiteral("proxyPass"));
    connect(show, &QToolButton::toggled, this, [this, show](bool shown) {
        passEdit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        show->setText(shown ? QStringLiteral("скрыть") : QStringLiteral("показать"));
    });
    connect(copy, &QToolButton::clicked, this, [this] {
        const AppSettings &stored = controller->settings;
        if (stored.proxyUser.isEmpty() || stored.proxyPass.isEmpty())
            return;
        QGuiApplication::clipboard()->setText(stored.proxyUser + QLatin1Char(':') +
                                              stored.proxyPass);
        Q_EMIT controller->notice(QStringLiteral("Логин и пароль локального порта скопированы"),
                                  false);
    });
    connect(regenerate, &QPushButton::clicked, this, &SettingsPage::regenerateProxyCredentials);
    return block;
}

void SettingsPage::regenerateProxyCredentials()
{
    // Without the focus the editors take the new values from the reload that follows.
    userEdit->clearFocus();
    passEdit->clearFocus();
    controller->updateSettings(QJsonObject{{QStringLiteral("proxyUser"), randomHex(6)},
                                           {QStringLiteral("proxyPass"), randomHex(12)}});
    Q_EMIT controller->notice(QStringLiteral("Созданы новые случайные логин и пароль"), false);
}

QPlainTextEdit *SettingsPage::makeRulesEdit(const QString &key)
{
    auto *edit = new CommitEdit(m_content);
    edit->setFixedHeight(64);
    edit->setFont(monoFont(12));
    edit->setPlaceholderText(QStringLiteral("example.com\n192.168.0.0/16"));
    edit->setTabChangesFocus(true);
    edit->commit = [this, edit, key] {
        if (loading)
            return;
        controller->updateSettings(QJsonObject{{key, trimmedLines(edit->toPlainText())}});
    };
    return edit;
}

void SettingsPage::buildAbout()
{
    QVBoxLayout *rows = makeSection(QStringLiteral("О программе"));
    QWidget *owner = rows->parentWidget();
    auto *version = new QVBoxLayout;
    version->setContentsMargins(0, 10, 0, 10);
    version->setSpacing(2);
    version->addWidget(makeLabel(QStringLiteral("Zorta VPN %1").arg(controller->device.appVersion),
                                 13, 500, TEXT, owner));
    coresLabel = makeHint(QString(), owner);
    version->addWidget(coresLabel);
    rows->addLayout(version);
    rows->addWidget(makeSeparator(owner));

    auto *updates = new QVBoxLayout;
    updates->setContentsMargins(0, 10, 0, 12);
    updates->setSpacing(2);
    updates->addWidget(makeLabel(QStringLiteral("Обновления"), 13, 500, TEXT, owner));
    updateStatus = makeLabel(QString(), 12, 500, MUTED, owner);
    updateStatus->setWordWrap(true);
    updates->addWidget(updateStatus);
    lastCheckLabel = makeHint(QString(), owner);
    updates->addWidget(lastCheckLabel);
    updates->addSpacing(8);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    checkButton = new QPushButton(QStringLiteral("Проверить обновления"), owner);
    installButton = new QPushButton(QStringLiteral("Обновить"), owner);
    installButton->setObjectName(QStringLiteral("primary"));
    installButton->setToolTip(QStringLiteral("Скачать новую версию, проверить и установить"));
    notesButton = new QPushButton(QStringLiteral("Что нового"), owner);
    for (QPushButton *button : {checkButton, installButton, notesButton}) {
        button->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    updates->addLayout(buttons);
    rows->addLayout(updates);

    connect(checkButton, &QPushButton::clicked, this, [this] { controller->updater->check(true); });
    connect(installButton, &QPushButton::clicked, this, [this] {
        if (const auto &release = controller->updater->release())
            startUpdate(controller->updateInstaller, *release);
    });
    connect(notesButton, &QPushButton::clicked, this, [this] {
        showReleaseDialog(controller->updater, controller->updateInstaller, window());
    });
}

void SettingsPage::refreshService()
{
    showService(controller->serviceBusy, controller->serviceState(), controller->serviceInstalled,
                controller->serviceVersion());
}

void SettingsPage::showService(int busy, bool available, bool installed, const QString &version)
{
    const QString appVersion = controller->device.appVersion;
    QString text;
    QString button;
    QString name = serviceButton->objectName();
    if (busy > 0) {
        text = QStringLiteral(
            "Включаем службу… Введите пароль администратора, если система его спросит.");
        button = QStringLiteral("Включаем…");
    } else if (busy < 0) {
        text = QStringLiteral("Отключаем службу…");
        button = QStringLiteral("Отключаем…");
    } else if (available && !version.isEmpty() && version != appVersion) {
        text = QStringLiteral("Работает версия %1, а приложение — %2. Перезапустите службу.")
                   .arg(version, appVersion);
        button = QStringLiteral("Перезапустить");
        name = QStringLiteral("primary");
    } else if (available) {
        text = QStringLiteral("Работает. Режим «Весь трафик» доступен без запросов пароля, "
                              "подключение не рвётся при закрытии окна.");
        button = QStringLiteral("Отключить");
        name = QStringLiteral("danger");
    } else if (installed) {
        text = QStringLiteral("Включена, но не отвечает. Если она не запустится через минуту, "
                              "перезапустите её.");
        button = QStringLiteral("Перезапустить");
        name = QStringLiteral("primary");
    } else {
        text =
            QStringLiteral("Не включена. Нужна для режима «Весь трафик»; ставится вместе с "
                           "пакетом программы. Включить — один раз ввести пароль администратора.");
        button = QStringLiteral("Включить");
        name = QStringLiteral("primary");
    }
    serviceText->setText(text);
    serviceButton->setText(button);
    serviceButton->setEnabled(busy == 0);
    if (busy != 0)
        return;
    serviceButton->setObjectName(name);
    repolish(serviceButton);
    auto versionOrMissing = [this](CoreKind kind) {
        const QString found = controller->coreVersion(kind);
        return found.isEmpty() ? QStringLiteral("не найден") : found;
    };
    coresLabel->setText(QStringLiteral("Ядра: sing-box %1 · Xray %2")
                            .arg(versionOrMissing(CoreSingBox), versionOrMissing(CoreXray)));
}

void SettingsPage::refreshUpdates()
{
    showUpdates(controller->updater->release(), InstallSnapshot::of(controller->updateInstaller));
}

void SettingsPage::showUpdates(const std::optional<ReleaseInfo> &release,
                               const InstallSnapshot &installer)
{
    Updater *updater = controller->updater;
    const bool checking = updater->busy();
    checkButton->setEnabled(!checking);
    checkButton->setText(checking ? QStringLiteral("Проверяем…")
                                  : QStringLiteral("Проверить обновления"));
    installButton->setVisible(release.has_value());
    notesButton->setVisible(release.has_value());

    QColor colour = MUTED;
    QString status;
    if (release) {
        const int m = installer.stateFor(release->version);
        if (!installer.present) {
            installButton->setEnabled(false);
            installButton->setText(QStringLiteral("Обновить"));
        } else if (m == InstallerState::Failed) {
            installButton->setEnabled(true);
            installButton->setText(QStringLiteral("Повторить"));
        } else if (m == InstallerState::Idle || m == InstallerState::Downloaded) {
            installButton->setEnabled(true);
            installButton->setText(QStringLiteral("Обновить"));
        } else {
            installButton->setEnabled(false);
            installButton->setText(QStringLiteral("Обновляем…"));
        }
        if (m != InstallerState::Idle && m != InstallerState::Downloaded) {
            status = installer.statusText;
            colour = m == InstallerState::Failed ? DANGER : GREEN;
        } else {
            status =
                QStringLiteral("Доступна версия %1%2")
                    .arg(release->version,
                         release->critical ? QStringLiteral(" — важное обновление") : QString());
            colour = release->critical ? AMBER : GREEN;
        }
    } else if (!updater->statusText().isEmpty()) {
        status = updater->statusText();
        colour = updater->status() == UpdateStatus::Failed ? DANGER : MUTED;
    } else {
        status = QStringLiteral("Проверка ещё не выполнялась");
    }
    updateStatus->setText(status);
    updateStatus->setStyleSheet(colourStyle(colour));

    const QDateTime last = updater->lastCheck();
    lastCheckLabel->setVisible(last.isValid());
    if (last.isValid()) {
        const qint64 days = last.date().daysTo(QDate::currentDate());
        QString when;
        if (days == 0)
            when = QStringLiteral("сегодня в ") + last.toString(QStringLiteral("HH:mm"));
        else if (days == 1)
            when = QStringLiteral("вчера в ") + last.toString(QStringLiteral("HH:mm"));
        else
            when = last.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
        lastCheckLabel->setText(QStringLiteral("Последняя проверка: %1").arg(when));
    }
}

void SettingsPage::loadSettings()
{
    loading = true;
    const AppSettings &s = controller->settings;
    selectData(coreCombo, s.preferredCore);
    selectData(stackCombo, s.tunStack);
    mtuSpin->setValue(s.tunMtu);
    selectData(routingCombo, s.routing);
    updateConfigNote();
    portSpin->setValue(s.mixedPort);
    setTextUnlessFocused(userEdit, s.proxyUser);
    setTextUnlessFocused(passEdit, s.proxyPass);
    passNote->setText(passwordNote());
    lanSwitch->setChecked(s.allowLan);
    ipv6Switch->setChecked(s.ipv6);
    appsSummary->setText(appRoutingSummary(s.appMode, int(s.apps.size())));
    hwidSwitch->setChecked(s.hwidEnabled);
    if (!selectData(subUpdateCombo, s.subUpdateHours)) {
        subUpdateCombo->addItem(QIcon(), QStringLiteral("Каждые %1 ч").arg(s.subUpdateHours),
                                s.subUpdateHours);
        subUpdateCombo->setCurrentIndex(subUpdateCombo->count() - 1);
    }
    userAgentEdit->setText(s.subUserAgent);
    const std::pair<QPlainTextEdit *, const QStringList *> rules[] = {
        {rulesDirectEdit, &s.rulesDirect},
        {rulesProxyEdit, &s.rulesProxy},
        {rulesBlockEdit, &s.rulesBlock}};
    for (const auto &[edit, list] : rules) {
        if (!edit->hasFocus())
            edit->setPlainText(list->join(QLatin1Char('\n')));
    }
    dnsRemoteEdit->setText(s.dnsRemote);
    dnsDirectEdit->setText(s.dnsDirect);
    autoStartSwitch->setChecked(s.autoStart);
    startMinimizedSwitch->setChecked(s.startMinimized);
    autoConnectSwitch->setChecked(s.autoConnect);
    selectData(logLevelCombo, s.logLevel);
    loading = false;
}

QString SettingsPage::passwordNote() const
{
    const AppSettings &stored = controller->settings;
    if (stored.proxyUser.isEmpty() || stored.proxyPass.isEmpty())
        return QStringLiteral("Сейчас локальный порт открыт без пароля.");
    const AppSettings effective = controller->effectiveSettings();
    if (!effective.proxyUser.isEmpty() && !effective.proxyPass.isEmpty()) {
        return controller->localAuthAuto
                   ? QStringLiteral("Пароль создан приложением и действует.")
                   : QStringLiteral("Действует ваш пароль. В режиме «Только браузер» программы "
                                    "спросят его при первом обращении.");
    }
    QString note = QStringLiteral("В режиме «Только браузер» созданный приложением пароль не "
                                  "требуется: системный прокси не умеет его передавать. Задайте "
                                  "свой — тогда программы будут его спрашивать.");
    if (stored.allowLan) {
        note += QStringLiteral(" Доступ из локальной сети в этом режиме включится только со своим "
                               "паролем: без пароля порт в сеть не открывается.");
    }
    return note;
}

} // namespace zorta::ui
