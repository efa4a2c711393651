#include "ui/pages/settingspage.h"

#include "app/appcontroller.h"
#include "model/identifiers.h"
#include "records/appsettings.h"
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

using namespace Qt::StringLiterals;

namespace zorta::ui {

int savedScroll = 0;

namespace {

// The space above and below the content of each row of a section card.
constexpr int kRowMargin = 10;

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
    line->setStyleSheet(u"background: %1;"_s.arg(accentRgba(20)));
    return line;
}

// A wheel turned over a combo box or a number field on the way down the page scrolls the page: the
// control changes its value (and so stores a setting) only once the user has clicked into it.
class WheelWhenFocused : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Wheel && !static_cast<QWidget *>(watched)->hasFocus()) {
            event->ignore(); // goes on to the scroll area
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

void takeWheelOnlyWhenFocused(QWidget *control)
{
    control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(new WheelWhenFocused(control));
}

QComboBox *makeCombo(const SettingsPage::ComboItems &items, QWidget *parent)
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
    takeWheelOnlyWhenFocused(combo);
    return combo;
}

QLabel *makeHint(const QString &hint, QWidget *parent)
{
    auto *label = new QLabel(hint, parent);
    label->setObjectName(u"hint"_s);
    label->setWordWrap(true);
    return label;
}

void separateFromPrevious(QVBoxLayout *layout)
{
    if (layout->count() > 0)
        layout->addWidget(makeSeparator(layout->parentWidget()));
}

// A new row of a section card, already in layout: a separator after the row before it, then a box
// with the rows' margins.
template<typename Box> Box *addRowBox(QVBoxLayout *layout, int spacing)
{
    separateFromPrevious(layout);
    auto *box = new Box;
    box->setContentsMargins(0, kRowMargin, 0, kRowMargin);
    box->setSpacing(spacing);
    layout->addLayout(box);
    return box;
}

QLabel *makeRowTitle(const QString &text, QWidget *owner)
{
    return makeLabel(text, 13, 500, TEXT, owner);
}

// The column beside a row's control: the title over its hint.
QVBoxLayout *makeRowText()
{
    auto *text = new QVBoxLayout;
    text->setSpacing(2);
    return text;
}

void addHintRow(QVBoxLayout *layout, const QString &label, const QString &hint, QWidget *control)
{
    QWidget *owner = layout->parentWidget();
    auto *row = addRowBox<QHBoxLayout>(layout, 12);
    QVBoxLayout *text = makeRowText();
    QLabel *title = makeRowTitle(label, owner);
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
}

void addStackedRow(QVBoxLayout *layout, const QString &label, const QString &hint, QWidget *widget)
{
    QWidget *owner = layout->parentWidget();
    auto *column = addRowBox<QVBoxLayout>(layout, 5);
    column->addWidget(makeRowTitle(label, owner));
    if (!hint.isEmpty())
        column->addWidget(makeHint(hint, owner));
    if (widget->accessibleName().isEmpty())
        widget->setAccessibleName(label);
    column->addWidget(widget);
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

void repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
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
    m_column->addWidget(makePageTitle(u"Настройки"_s, m_content));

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
    label->setObjectName(u"section"_s);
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

void SettingsPage::bind(QWidget *control, const QString &key, ShowValue show)
{
    // Names the key for whoever walks the page's controls.
    control->setProperty("settingKey", key);
    m_bound.append({key, std::move(show)});
}

void SettingsPage::bindLine(QLineEdit *edit, const QString &key, bool keepWhileFocused)
{
    connect(edit, &QLineEdit::editingFinished, this,
            [this, edit, key] { writeKey(key, edit->text().trimmed()); });
    bind(edit, key, [edit, keepWhileFocused](const QVariant &value) {
        if (!keepWhileFocused || !edit->hasFocus())
            edit->setText(value.toString());
    });
}

Switch *SettingsPage::addSwitchRow(QVBoxLayout *rows, const QString &label, const QString &hint,
                                   const QString &key)
{
    auto *control = new Switch(m_content);
    addHintRow(rows, label, hint, control);
    connect(control, &Switch::toggled, this, [this, key](bool on) { writeKey(key, on); });
    bind(control, key, [control](const QVariant &value) { control->setChecked(value.toBool()); });
    return control;
}

QComboBox *SettingsPage::addComboRow(QVBoxLayout *rows, const QString &label, const QString &hint,
                                     const ComboItems &items, const QString &key, ComboPlace place)
{
    QComboBox *combo = makeCombo(items, m_content);
    if (place == ComboPlace::Below)
        addStackedRow(rows, label, hint, combo);
    else
        addHintRow(rows, label, hint, combo);
    connect(combo, &QComboBox::activated, this,
            [this, combo, key] { writeKey(key, QJsonValue::fromVariant(combo->currentData())); });
    bind(combo, key, [combo](const QVariant &value) { selectData(combo, value); });
    return combo;
}

QSpinBox *SettingsPage::addSpinRow(QVBoxLayout *rows, const QString &label, const QString &hint,
                                   const SpinRange &range, const QString &key)
{
    auto *spin = new QSpinBox(m_content);
    spin->setRange(range.minimum, range.maximum);
    spin->setSingleStep(range.step);
    spin->setFixedWidth(90);
    takeWheelOnlyWhenFocused(spin);
    addHintRow(rows, label, hint, spin);
    connect(spin, &QSpinBox::editingFinished, this,
            [this, spin, key] { writeKey(key, spin->value()); });
    bind(spin, key, [spin](const QVariant &value) { spin->setValue(value.toInt()); });
    return spin;
}

QLineEdit *SettingsPage::addLineRow(QVBoxLayout *rows, const QString &label, const QString &hint,
                                    const QString &key)
{
    auto *edit = new QLineEdit(m_content);
    addStackedRow(rows, label, hint, edit);
    bindLine(edit, key, false);
    return edit;
}

void SettingsPage::buildApplication()
{
    QVBoxLayout *rows = makeSection(u"Приложение"_s);
    autoStartSwitch =
        addSwitchRow(rows, u"Запускать вместе с системой"_s, QString(), SettingKey::AutoStart);
    startMinimizedSwitch =
        addSwitchRow(rows, u"Запускать свёрнутым в трей"_s, QString(), SettingKey::StartMinimized);

    // Tray balloons concern only this desktop, so they live in "ui.ini", outside the loading guard.
    auto *notifications = new Switch(m_content);
    notifications->setChecked(uiSettings()->value(u"notifications"_s, true).toBool());
    addHintRow(rows, u"Уведомления"_s,
               u"О подключении, отключении, скором окончании подписки и новых версиях"_s,
               notifications);
    connect(notifications, &Switch::toggled, this,
            [](bool on) { uiSettings()->setValue(u"notifications"_s, on); });

    autoConnectSwitch =
        addSwitchRow(rows, u"Подключаться при запуске"_s, QString(), SettingKey::AutoConnect);
}

void SettingsPage::buildAppearance()
{
    QVBoxLayout *rows = makeSection(u"Оформление"_s);
    QComboBox *theme =
        makeCombo({{u"Зелёная"_s, u"green"_s}, {u"Чёрная"_s, u"black"_s}}, m_content);
    // Both controls show the look in force, which a window rebuild applies after a change.
    theme->setCurrentIndex(isBlackTheme() == 1 ? 1 : 0);
    addHintRow(rows, u"Тема"_s, QString(), theme);
    connect(theme, &QComboBox::activated, this, &SettingsPage::setTheme);

    auto *liquid = new Switch(m_content);
    liquid->setChecked(isLiquidGlass());
    addHintRow(rows, u"Liquid Glass"_s,
               u"Стеклянные панели с бликами и светящимися краями поверх мягкой "
               "подсветки — для зелёной и чёрной темы. На очень слабых компьютерах "
               "может снизить плавность."_s,
               liquid);
    connect(liquid, &Switch::toggled, this, [this](bool on) {
        uiSettings()->setValue(u"appearance/liquid"_s, on);
        Q_EMIT appearanceChanged();
    });
}

void SettingsPage::setTheme()
{
    auto *theme = qobject_cast<QComboBox *>(sender());
    if (!theme)
        return;
    const QString chosen = theme->currentData().toString();
    const QString key = u"appearance/theme"_s;
    if (uiSettings()->value(key, u"green"_s).toString() == chosen)
        return;
    uiSettings()->setValue(key, chosen);
    Q_EMIT appearanceChanged();
}

void SettingsPage::buildService()
{
    QVBoxLayout *rows = makeSection(u"Фоновая служба"_s);
    QWidget *owner = rows->parentWidget();
    auto *row = addRowBox<QHBoxLayout>(rows, 12);
    QVBoxLayout *text = makeRowText();
    text->addWidget(makeRowTitle(u"Служба Zorta VPN"_s, owner));
    serviceText = makeHint(QString(), owner);
    text->addWidget(serviceText);
    row->addLayout(text, 1);
    serviceButton = new QPushButton(owner);
    serviceButton->setCursor(Qt::PointingHandCursor);
    row->addWidget(serviceButton, 0, Qt::AlignVCenter);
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
    QVBoxLayout *rows = makeSection(u"Подключение"_s);
    QWidget *owner = rows->parentWidget();
    routingCombo =
        addComboRow(rows, u"Какие сайты через VPN"_s,
                    u"«Все, кроме российских сайтов» — российские сайты открываются напрямую"_s,
                    {{u"Все сайты"_s, u"global"_s},
                     {u"Все, кроме локальной сети"_s, u"bypass-lan"_s},
                     {u"Все, кроме российских сайтов"_s, u"bypass-ru"_s}},
                    SettingKey::Routing, ComboPlace::Below);
    // Beside its title, the longest item left the title one word per line and was cut itself.
    routingCombo->setMinimumWidth(230);

    configNote = makeWrappedLabel(u"У выбранного сервера маршруты и DNS задаёт подписка "
                                  "сервиса — на него эта настройка и «Свои правила» не "
                                  "действуют."_s,
                                  12, 400, AMBER, owner);
    rows->addWidget(configNote);

    auto *apps = new QPushButton(u"Настроить"_s, owner);
    apps->setCursor(Qt::PointingHandCursor);
    addHintRow(rows, u"Приложения"_s, QString(), apps);
    connect(apps, &QPushButton::clicked, this, &SettingsPage::openApps);
    appsSummary = makeWrappedLabel(QString(), 12, 400, FAINT, owner);
    rows->addWidget(appsSummary);
    rows->addSpacing(8);

    subUpdateCombo =
        addComboRow(rows, u"Обновлять подписку"_s, u"Если подписка не задаёт свой интервал"_s,
                    {{u"Выключено"_s, 0},
                     {u"Каждый час"_s, 1},
                     {u"Каждые 6 ч"_s, 6},
                     {u"Каждые 12 ч"_s, 12},
                     {u"Раз в сутки"_s, 24}},
                    SettingKey::SubUpdateHours);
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
    const LinkCard toggle = makeLinkCard(u"settings"_s, u"Расширенные настройки"_s,
                                         u"Расширенные настройки"_s, m_content);
    Card *card = toggle.card;
    advancedHint = toggle.hint;
    advancedHint->setWordWrap(true);
    m_column->addWidget(card);

    advancedBox = new QWidget(m_content);
    makeFlushLayout<QVBoxLayout>(advancedBox, 8);
    m_column->addWidget(advancedBox);

    const QString key = u"settings/advanced"_s;
    auto showAdvanced = [this](bool shown) {
        advancedBox->setVisible(shown);
        advancedHint->setText(shown ? u"Нажмите, чтобы скрыть"_s
                                    : u"Ядро, локальный порт и пароль, DNS, свои "
                                      "правила, журнал"_s);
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

    QVBoxLayout *rows = makeSection(u"Ядро и локальный порт"_s);
    coreCombo = addComboRow(
        rows, u"Ядро"_s, u"Если сервер не поддерживается выбранным ядром, подберётся подходящее"_s,
        {{u"Авто"_s, u"auto"_s}, {u"sing-box"_s, u"sing-box"_s}, {u"Xray"_s, u"xray"_s}},
        SettingKey::PreferredCore);
    stackCombo = addComboRow(rows, u"Стек TUN"_s,
                             u"Если «Весь трафик» подключается, но сайты не открываются — "
                             "выберите «Совместимый (gvisor)»"_s,
                             {{u"Смешанный (mixed)"_s, u"mixed"_s},
                              {u"Совместимый (gvisor)"_s, u"gvisor"_s},
                              {u"Системный (system)"_s, u"system"_s}},
                             SettingKey::TunStack);
    mtuSpin = addSpinRow(rows, u"MTU туннеля"_s,
                         u"При проблемах с Wi-Fi, антивирусом или старыми драйверами снизьте "
                         "до 1500"_s,
                         {1280, 9000, 100}, SettingKey::TunMtu);
    portSpin = addSpinRow(rows, u"Локальный порт"_s, u"SOCKS5 и HTTP на 127.0.0.1"_s,
                          {1024, 65535, 1}, SettingKey::MixedPort);
    addStackedRow(rows, u"Пароль локального порта"_s,
                  u"Локальный порт (SOCKS5 и HTTP) пускает только с этим логином и "
                  "паролем — так им не воспользуются посторонние программы. По "
                  "умолчанию пароль создаёт приложение; можно задать свой или "
                  "стереть оба поля."_s,
                  buildCredentials());
    passNote = makeWrappedLabel(QString(), 12, 400, FAINT, rows->parentWidget());
    rows->addWidget(passNote);
    lanSwitch =
        addSwitchRow(rows, u"Доступ из локальной сети"_s,
                     u"Другие устройства смогут использовать этот прокси"_s, SettingKey::AllowLan);
    ipv6Switch = addSwitchRow(rows, u"IPv6"_s, QString(), SettingKey::Ipv6);

    rows = makeSection(u"Подписки"_s);
    hwidSwitch = addSwitchRow(
        rows, u"Отправлять идентификатор устройства"_s,
        u"HWID нужен сервису для учёта числа устройств. ID: %1"_s.arg(controller->device.hwid),
        SettingKey::HwidEnabled);
    userAgentEdit =
        addLineRow(rows, u"User-Agent"_s, u"Оставьте пустым, если не знаете, зачем это менять"_s,
                   SettingKey::SubUserAgent);
    userAgentEdit->setPlaceholderText(
        u"%1/%2 (%3)"_s.arg(ProductName, controller->device.appVersion, controller->device.os));

    rows = makeSection(u"Свои правила"_s);
    rulesDirectEdit = makeRulesEdit(SettingKey::RulesDirect);
    addStackedRow(rows, u"Напрямую, мимо VPN"_s, u"Домены и IP-адреса, по одному в строке"_s,
                  rulesDirectEdit);
    rulesProxyEdit = makeRulesEdit(SettingKey::RulesProxy);
    addStackedRow(rows, u"Всегда через VPN"_s, QString(), rulesProxyEdit);
    rulesBlockEdit = makeRulesEdit(SettingKey::RulesBlock);
    addStackedRow(rows, u"Блокировать"_s, QString(), rulesBlockEdit);

    rows = makeSection(u"DNS"_s);
    dnsRemoteEdit = addLineRow(rows, u"Через VPN"_s,
                               u"Например https://1.1.1.1/dns-query или tls://dns.google"_s,
                               SettingKey::DnsRemote);
    dnsDirectEdit =
        addLineRow(rows, u"Напрямую"_s, u"local — DNS вашей системы"_s, SettingKey::DnsDirect);

    rows = makeSection(u"Диагностика"_s);
    logLevelCombo = addComboRow(rows, u"Журнал"_s, QString(),
                                {{u"Только ошибки"_s, u"error"_s},
                                 {u"Предупреждения"_s, u"warn"_s},
                                 {u"Подробный"_s, u"info"_s},
                                 {u"Отладка"_s, u"debug"_s}},
                                SettingKey::LogLevel);

    m_current = m_column;
}

QWidget *SettingsPage::buildCredentials()
{
    auto *block = new QWidget(m_content);
    auto *column = makeFlushLayout<QVBoxLayout>(block, 8);

    auto *fields = new QHBoxLayout;
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(8);
    userEdit = new QLineEdit(block);
    userEdit->setPlaceholderText(u"логин"_s);
    userEdit->setMaxLength(64);
    fields->addWidget(userEdit, 1);
    passEdit = new QLineEdit(block);
    passEdit->setPlaceholderText(u"пароль"_s);
    passEdit->setMaxLength(64);
    passEdit->setEchoMode(QLineEdit::Password);
    fields->addWidget(passEdit, 1);
    auto *show = new QToolButton(block);
    show->setText(u"показать"_s);
    show->setCheckable(true);
    show->setCursor(Qt::PointingHandCursor);
    fields->addWidget(show);
    auto *copy = new QToolButton(block);
    copy->setText(u"копировать"_s);
    copy->setToolTip(u"Скопировать «логин:пароль»"_s);
    copy->setCursor(Qt::PointingHandCursor);
    fields->addWidget(copy);
    column->addLayout(fields);

    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    auto *regenerate = new QPushButton(u"Сменить логин и пароль"_s, block);
    regenerate->setToolTip(u"Сгенерировать новые случайные логин и пароль для SOCKS5 и HTTP"_s);
    regenerate->setCursor(Qt::PointingHandCursor);
    actions->addWidget(regenerate);
    actions->addStretch(1);
    column->addLayout(actions);

    bindLine(userEdit, SettingKey::ProxyUser, true);
    bindLine(passEdit, SettingKey::ProxyPass, true);
    connect(show, &QToolButton::toggled, this, [this, show](bool shown) {
        passEdit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        show->setText(shown ? u"скрыть"_s : u"показать"_s);
    });
    connect(copy, &QToolButton::clicked, this, [this] {
        const AppSettings &stored = controller->settings;
        if (stored.proxyUser.isEmpty() || stored.proxyPass.isEmpty())
            return;
        QGuiApplication::clipboard()->setText(stored.proxyUser + QLatin1Char(':') +
                                              stored.proxyPass);
        Q_EMIT controller->notice(u"Логин и пароль локального порта скопированы"_s, false);
    });
    connect(regenerate, &QPushButton::clicked, this, &SettingsPage::regenerateProxyCredentials);
    return block;
}

void SettingsPage::regenerateProxyCredentials()
{
    // Without the focus the editors take the new values from the reload that follows.
    userEdit->clearFocus();
    passEdit->clearFocus();
    controller->updateSettings(
        QJsonObject{{SettingKey::ProxyUser, randomHex(6)}, {SettingKey::ProxyPass, randomHex(12)}});
    Q_EMIT controller->notice(u"Созданы новые случайные логин и пароль"_s, false);
}

QPlainTextEdit *SettingsPage::makeRulesEdit(const QString &key)
{
    auto *edit = new CommitEdit(m_content);
    edit->setFixedHeight(64);
    edit->setFont(monoFont(12));
    edit->setPlaceholderText(u"example.com\n192.168.0.0/16"_s);
    edit->setTabChangesFocus(true);
    edit->commit = [this, edit, key] {
        if (loading)
            return;
        controller->updateSettings(QJsonObject{{key, trimmedLines(edit->toPlainText())}});
    };
    bind(edit, key, [edit](const QVariant &value) {
        if (!edit->hasFocus())
            edit->setPlainText(value.toStringList().join(QLatin1Char('\n')));
    });
    return edit;
}

void SettingsPage::buildAbout()
{
    QVBoxLayout *rows = makeSection(u"О программе"_s);
    QWidget *owner = rows->parentWidget();
    auto *version = addRowBox<QVBoxLayout>(rows, 2);
    version->addWidget(makeRowTitle(u"Zorta VPN %1"_s.arg(controller->device.appVersion), owner));
    coresLabel = makeHint(QString(), owner);
    version->addWidget(coresLabel);

    auto *updates = addRowBox<QVBoxLayout>(rows, 2);
    // A little more room under the buttons, which end the card.
    updates->setContentsMargins(0, kRowMargin, 0, 12);
    updates->addWidget(makeRowTitle(u"Обновления"_s, owner));
    updateStatus = makeWrappedLabel(QString(), 12, 500, MUTED, owner);
    updates->addWidget(updateStatus);
    lastCheckLabel = makeHint(QString(), owner);
    updates->addWidget(lastCheckLabel);
    updates->addSpacing(8);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    checkButton = new QPushButton(u"Проверить обновления"_s, owner);
    installButton = new QPushButton(u"Обновить"_s, owner);
    installButton->setObjectName(u"primary"_s);
    installButton->setToolTip(u"Скачать новую версию, проверить и установить"_s);
    notesButton = new QPushButton(u"Что нового"_s, owner);
    for (QPushButton *button : {checkButton, installButton, notesButton}) {
        button->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    updates->addLayout(buttons);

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
        text = u"Включаем службу… Введите пароль администратора, если система его спросит."_s;
        button = u"Включаем…"_s;
    } else if (busy < 0) {
        text = u"Отключаем службу…"_s;
        button = u"Отключаем…"_s;
    } else if (available && !version.isEmpty() && version != appVersion) {
        text = u"Работает версия %1, а приложение — %2. Перезапустите службу."_s.arg(version,
                                                                                     appVersion);
        button = u"Перезапустить"_s;
        name = u"primary"_s;
    } else if (available) {
        text = u"Работает. Режим «Весь трафик» доступен без запросов пароля, "
               "подключение не рвётся при закрытии окна."_s;
        button = u"Отключить"_s;
        name = u"danger"_s;
    } else if (installed) {
        text = u"Включена, но не отвечает. Если она не запустится через минуту, "
               "перезапустите её."_s;
        button = u"Перезапустить"_s;
        name = u"primary"_s;
    } else {
        text = u"Не включена. Нужна для режима «Весь трафик»; ставится вместе с "
               "пакетом программы. Включить — один раз ввести пароль администратора."_s;
        button = u"Включить"_s;
        name = u"primary"_s;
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
        return found.isEmpty() ? u"не найден"_s : found;
    };
    coresLabel->setText(u"Ядра: sing-box %1 · Xray %2"_s.arg(versionOrMissing(CoreSingBox),
                                                             versionOrMissing(CoreXray)));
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
    checkButton->setText(checking ? u"Проверяем…"_s : u"Проверить обновления"_s);
    installButton->setVisible(release.has_value());
    notesButton->setVisible(release.has_value());

    QColor colour = MUTED;
    QString status;
    if (release) {
        const int m = installer.stateFor(release->version);
        if (!installer.present) {
            installButton->setEnabled(false);
            installButton->setText(u"Обновить"_s);
        } else if (m == InstallerState::Failed) {
            installButton->setEnabled(true);
            installButton->setText(u"Повторить"_s);
        } else if (m == InstallerState::Idle || m == InstallerState::Downloaded) {
            installButton->setEnabled(true);
            installButton->setText(u"Обновить"_s);
        } else {
            installButton->setEnabled(false);
            installButton->setText(u"Обновляем…"_s);
        }
        if (m != InstallerState::Idle && m != InstallerState::Downloaded) {
            status = installer.statusText;
            colour = m == InstallerState::Failed ? DANGER : GREEN;
        } else {
            status = u"Доступна версия %1%2"_s.arg(
                release->version, release->critical ? u" — важное обновление"_s : QString());
            colour = release->critical ? AMBER : GREEN;
        }
    } else if (!updater->statusText().isEmpty()) {
        status = updater->statusText();
        colour = updater->status() == UpdateStatus::Failed ? DANGER : MUTED;
    } else {
        status = u"Проверка ещё не выполнялась"_s;
    }
    updateStatus->setText(status);
    updateStatus->setStyleSheet(textColourSheet(colour));

    const QDateTime last = updater->lastCheck();
    lastCheckLabel->setVisible(last.isValid());
    if (last.isValid()) {
        const qint64 days = last.date().daysTo(QDate::currentDate());
        QString when;
        if (days == 0)
            when = u"сегодня в "_s + last.toString(u"HH:mm"_s);
        else if (days == 1)
            when = u"вчера в "_s + last.toString(u"HH:mm"_s);
        else
            when = last.toString(u"dd.MM.yyyy HH:mm"_s);
        lastCheckLabel->setText(u"Последняя проверка: %1"_s.arg(when));
    }
}

void SettingsPage::loadSettings()
{
    loading = true;
    const AppSettings &s = controller->settings;
    for (const auto &[key, show] : std::as_const(m_bound))
        show(settingValue(s, key));
    // An interval that the list does not offer gets an item of its own, kept for the page's life.
    if (subUpdateCombo->findData(s.subUpdateHours) < 0) {
        subUpdateCombo->addItem(QIcon(), u"Каждые %1 ч"_s.arg(s.subUpdateHours), s.subUpdateHours);
        subUpdateCombo->setCurrentIndex(subUpdateCombo->count() - 1);
    }
    updateConfigNote();
    passNote->setText(passwordNote());
    appsSummary->setText(appRoutingSummary(s.appMode, int(s.apps.size())));
    loading = false;
}

QString SettingsPage::passwordNote() const
{
    const AppSettings &stored = controller->settings;
    if (stored.proxyUser.isEmpty() || stored.proxyPass.isEmpty())
        return u"Сейчас локальный порт открыт без пароля."_s;
    const AppSettings effective = controller->effectiveSettings();
    if (!effective.proxyUser.isEmpty() && !effective.proxyPass.isEmpty()) {
        return controller->localAuthAuto
                   ? u"Пароль создан приложением и действует."_s
                   : u"Действует ваш пароль. В режиме «Только браузер» программы "
                     "спросят его при первом обращении."_s;
    }
    QString note = u"В режиме «Только браузер» созданный приложением пароль не "
                   "требуется: системный прокси не умеет его передавать. Задайте "
                   "свой — тогда программы будут его спрашивать."_s;
    if (stored.allowLan) {
        note += u" Доступ из локальной сети в этом режиме включится только со своим "
                "паролем: без пароля порт в сеть не открывается."_s;
    }
    return note;
}

} // namespace zorta::ui
