// The settings page against a real controller in a temporary data directory: what it writes,
// what it reads back, and what the service and update rows show.

#include "../../app/controllerenv.h"
#include "findwidget.h"
#include "records/appsettings.h"
#include "settingvalues.h"
#include "ui/pages/settingspage.h"
#include "ui/switch.h"
#include "ui/theme.h"
#include "ui/uisettings.h"
#include "ui/windowbackground.h"
#include "update/updater.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFocusEvent>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

using namespace Qt::StringLiterals;
using namespace zorta;
using namespace zorta::ui;
using zorta::test::changedKeys;
using zorta::test::childWith;
using zorta::test::pushButton;

namespace {

// Setting the index from code does not emit activated(), which Qt keeps for a choice made by the
// user, so the helper emits it itself. The index is looked up by item data, not by visible text. A
// value that no item holds gives index -1, which clears the selection and emits activated(-1).
void chooseData(QComboBox *combo, const QVariant &value)
{
    combo->setCurrentIndex(combo->findData(value));
    Q_EMIT combo->activated(combo->currentIndex());
}

// One notch of the mouse wheel, turned down over the middle of widget.
void turnWheelDown(QWidget *widget)
{
    // Angle deltas come in eighths of a degree: -120 is 15 degrees, one notch, and the minus sign
    // turns the wheel towards the user. The pixel delta stays empty, as with an ordinary mouse.
    const QPointF centre = widget->rect().center();
    QWheelEvent event(centre, widget->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // sendEvent() delivers before it returns, so a caller can compare the control's value on the
    // next line.
    QApplication::sendEvent(widget, &event);
}

// Builds the exact style sheet string the status label is compared with. Pure red gives "color:
// #ff0000;"; HexRgb leaves the alpha channel out. The comparison is literal, so one more space or
// another property on the page's side fails the test.
QString colourSheet(const QColor &colour)
{
    return u"color: %1;"_s.arg(colour.name(QColor::HexRgb));
}

// Fills in only the version and the critical flag; the other fields keep their defaults.
ReleaseInfo release(const QString &version, bool critical = false)
{
    ReleaseInfo info;
    info.version = version;
    info.critical = critical;
    return info;
}

} // namespace

// Each private slot is a test, and a slot ending in _data supplies the rows for the test of the
// same name. Qt Test runs init() and cleanup() around every row, so each one gets a fresh
// controller. The window's own settings and the saved scroll position live outside the controller;
// init() clears the former, while the scroll test sets the latter itself.
class TestSettingsPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void constructionAndReloadsWriteNothing();
    void controlWritesOneKey_data();
    void controlWritesOneKey();
    void everyKeyHasOneControl();
    void wheelChangesOnlyAFocusedControl_data();
    void wheelChangesOnlyAFocusedControl();
    void storedHoursGrowTheCombo();
    void themeAndLiquidGlass();
    void serviceRows_data();
    void serviceRows();
    void updateRows_data();
    void updateRows();
    void lastCheckWording_data();
    void lastCheckWording();
    void advancedTogglePersists();
    void scrollRestoredOnce();
    void credentialsBlock();
    void passwordNotes();
    void rulesCommitTrimmedEntries();
    void mtuAboveRangeShowsMaximum();
    void screenshots();

private:
    // Declared before the controller so that it is destroyed after it: members go in reverse
    // order, and the controller was made by this environment.
    std::unique_ptr<test::ControllerEnv> m_env;
    std::unique_ptr<AppController> m_controller;
};

void TestSettingsPage::init()
{
    m_env = std::make_unique<test::ControllerEnv>();
    // The autostart entry goes below the configuration directory: keep it in the test's own.
    qputenv("XDG_CONFIG_HOME", m_env->path(u"config"_s).toUtf8());
    // These settings are shared by the whole process, and several tests write to them, such as the
    // theme or the open advanced section. Without the clear, a test that expects defaults would
    // depend on which test ran before it.
    uiSettings()->clear();
    // Comes last, so the controller starts with the configuration directory already redirected.
    m_controller = m_env->make();
}

void TestSettingsPage::cleanup()
{
    // The controller is released first, while the environment that made it still exists.
    m_controller.reset();
    m_env.reset();
}

// Filling the controls from stored settings must not be mistaken for the user editing them. If a
// control wrote back while being filled, the settings would change or extra change signals would
// be counted.
void TestSettingsPage::constructionAndReloadsWriteNothing()
{
    // Values that none of the lists hold and a user password, so every control has work to do.
    m_controller->updateSettings(QJsonObject{{"subUpdateHours", 48},
                                             {"proxyUser", "me"},
                                             {"proxyPass", "secret"},
                                             {"rulesDirect", QJsonArray{"a.example", "b.example"}},
                                             {"autoStart", true},
                                             {"allowLan", true}});
    // Taken after the patch above, so those values belong to the baseline and only a write by the
    // page can make a difference.
    const AppSettings before = m_controller->settings;
    // Created before the page, so a write made inside the page's constructor would be counted as
    // well.
    QSignalSpy changed(m_controller.get(), &AppController::settingsChanged);
    SettingsPage page(m_controller.get());
    page.rulesDirectEdit->setFocus();
    // Emitted by hand with nothing changed, to make the page reload. The second time it reloads
    // over controls that are already filled.
    Q_EMIT m_controller->settingsChanged();
    Q_EMIT m_controller->settingsChanged();
    QCOMPARE(changed.count(), 2); // only the two reloads asked for here
    QVERIFY(m_controller->settings == before);
    QVERIFY(page.autoStartSwitch->isChecked());
    QVERIFY(page.lanSwitch->isChecked());
    QCOMPARE(page.userEdit->text(), u"me"_s);
    QCOMPARE(page.rulesDirectEdit->toPlainText(), u"a.example\nb.example"_s);
}

// Each row names a control, the input given to it, the settings key it must write and the JSON
// value expected there. The input has to differ from the default, because the test demands exactly
// one change signal. For a switch the input is the state expected after one click, which is why
// the hwid row says false: that switch starts turned on.
void TestSettingsPage::controlWritesOneKey_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("stored");

    QTest::addRow("auto start") << u"autoStartSwitch"_s << QVariant(true) << u"autoStart"_s
                                << QJsonValue(true);
    QTest::addRow("minimised") << u"startMinimizedSwitch"_s << QVariant(true) << u"startMinimized"_s
                               << QJsonValue(true);
    QTest::addRow("auto connect") << u"autoConnectSwitch"_s << QVariant(true) << u"autoConnect"_s
                                  << QJsonValue(true);
    QTest::addRow("lan") << u"lanSwitch"_s << QVariant(true) << u"allowLan"_s << QJsonValue(true);
    QTest::addRow("ipv6") << u"ipv6Switch"_s << QVariant(true) << u"ipv6"_s << QJsonValue(true);
    QTest::addRow("hwid") << u"hwidSwitch"_s << QVariant(false) << u"hwidEnabled"_s
                          << QJsonValue(false);
    QTest::addRow("core") << u"coreCombo"_s << QVariant(u"xray"_s) << u"preferredCore"_s
                          << QJsonValue("xray");
    QTest::addRow("stack") << u"stackCombo"_s << QVariant(u"gvisor"_s) << u"tunStack"_s
                           << QJsonValue("gvisor");
    QTest::addRow("routing") << u"routingCombo"_s << QVariant(u"bypass-ru"_s) << u"routing"_s
                             << QJsonValue("bypass-ru");
    QTest::addRow("sub hours") << u"subUpdateCombo"_s << QVariant(24) << u"subUpdateHours"_s
                               << QJsonValue(24);
    QTest::addRow("log level") << u"logLevelCombo"_s << QVariant(u"debug"_s) << u"logLevel"_s
                               << QJsonValue("debug");
    QTest::addRow("mtu") << u"mtuSpin"_s << QVariant(1500) << u"tunMtu"_s << QJsonValue(1500);
    QTest::addRow("port") << u"portSpin"_s << QVariant(3080) << u"mixedPort"_s << QJsonValue(3080);
    // The spaces around the text must be gone in the stored value: "  Agent/1  " becomes
    // "Agent/1". The login row below checks the same with " someone ".
    QTest::addRow("user agent trimmed") << u"userAgentEdit"_s << QVariant(u"  Agent/1  "_s)
                                        << u"subUserAgent"_s << QJsonValue("Agent/1");
    QTest::addRow("dns remote") << u"dnsRemoteEdit"_s << QVariant(u"tls://dns.example"_s)
                                << u"dnsRemote"_s << QJsonValue("tls://dns.example");
    QTest::addRow("dns direct") << u"dnsDirectEdit"_s << QVariant(u"9.9.9.9"_s) << u"dnsDirect"_s
                                << QJsonValue("9.9.9.9");
    QTest::addRow("login") << u"userEdit"_s << QVariant(u" someone "_s) << u"proxyUser"_s
                           << QJsonValue("someone");
    QTest::addRow("password") << u"passEdit"_s << QVariant(u"pw"_s) << u"proxyPass"_s
                              << QJsonValue("pw");
}

// Finds the control by name, changes it in the way its widget type requires and checks that one
// patch with one key reached the controller. The order of the casts does not matter, as the four
// types are unrelated.
void TestSettingsPage::controlWritesOneKey()
{
    QFETCH(QString, control);
    QFETCH(QVariant, input);
    QFETCH(QString, key);
    QFETCH(QJsonValue, stored);

    SettingsPage page(m_controller.get());
    const AppSettings before = m_controller->settings;
    QSignalSpy changed(m_controller.get(), &AppController::settingsChanged);
    // Holds pointers into this page, so it is built anew for each row once the page exists.
    const QHash<QString, QWidget *> fields{{u"autoStartSwitch"_s, page.autoStartSwitch},
                                           {u"startMinimizedSwitch"_s, page.startMinimizedSwitch},
                                           {u"autoConnectSwitch"_s, page.autoConnectSwitch},
                                           {u"lanSwitch"_s, page.lanSwitch},
                                           {u"ipv6Switch"_s, page.ipv6Switch},
                                           {u"hwidSwitch"_s, page.hwidSwitch},
                                           {u"coreCombo"_s, page.coreCombo},
                                           {u"stackCombo"_s, page.stackCombo},
                                           {u"routingCombo"_s, page.routingCombo},
                                           {u"subUpdateCombo"_s, page.subUpdateCombo},
                                           {u"logLevelCombo"_s, page.logLevelCombo},
                                           {u"mtuSpin"_s, page.mtuSpin},
                                           {u"portSpin"_s, page.portSpin},
                                           {u"userAgentEdit"_s, page.userAgentEdit},
                                           {u"dnsRemoteEdit"_s, page.dnsRemoteEdit},
                                           {u"dnsDirectEdit"_s, page.dnsDirectEdit},
                                           {u"userEdit"_s, page.userEdit},
                                           {u"passEdit"_s, page.passEdit}};
    QWidget *widget = fields.value(control);
    // A name missing from the table above yields a null pointer, so a misspelt row stops here and
    // does not slip past all the casts.
    QVERIFY(widget);
    if (auto *toggle = qobject_cast<Switch *>(widget)) {
        // A click only flips the switch; the row's input is not applied but compared with the
        // result.
        toggle->click();
        QCOMPARE(toggle->isChecked(), input.toBool());
    } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
        chooseData(combo, input);
    } else if (auto *spin = qobject_cast<QSpinBox *>(widget)) {
        spin->setValue(input.toInt());
        // setValue() changes the number without ending the edit. The signal stands in for pressing
        // Enter or leaving the field. The line edit below needs the same.
        Q_EMIT spin->editingFinished();
    } else if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        edit->setText(input.toString());
        Q_EMIT edit->editingFinished();
    }
    // Covers both directions: zero would mean the control is not connected, two that it stores its
    // value twice.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changedKeys(before, m_controller->settings), QStringList{key});
    QCOMPARE(settingsToJson(m_controller->settings).value(key), stored);
}

// One control that stores at once and one that stores when it is left, since both kinds react to
// the wheel.
void TestSettingsPage::wheelChangesOnlyAFocusedControl_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("key");
    QTest::addRow("combo box") << u"routingCombo"_s << u"routing"_s;
    QTest::addRow("number field") << u"portSpin"_s << u"mixedPort"_s;
}

// Scrolling down the page with the pointer passing over a control must not change the setting
// under it; once the user has clicked into the control, the wheel is theirs to change it with.
void TestSettingsPage::wheelChangesOnlyAFocusedControl()
{
    QFETCH(QString, control);
    QFETCH(QString, key);

    // Opens the advanced section so that the port field is visible and can take the focus. The
    // page reads this when it is built, so it must be set first.
    uiSettings()->setValue(u"settings/advanced"_s, true);
    SettingsPage page(m_controller.get());
    page.resize(780, 500);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // The two fields have different pointer types, and the conditional operator needs one of them
    // cast to the common base.
    QWidget *widget =
        control == u"routingCombo"_s ? static_cast<QWidget *>(page.routingCombo) : page.portSpin;
    // Gives one integer for either kind of control: the index for a combo box, the value for a
    // number field.
    const auto shown = [widget] {
        if (auto *combo = qobject_cast<QComboBox *>(widget))
            return combo->currentIndex();
        return qobject_cast<QSpinBox *>(widget)->value();
    };
    const AppSettings before = m_controller->settings;
    const int shownBefore = shown();

    // Guards the first half of the test: had the page focused this control on opening, the wheel
    // would be allowed to change it.
    QVERIFY(!widget->hasFocus());
    turnWheelDown(widget);
    QCOMPARE(shown(), shownBefore);
    // The wheel must not hand over the focus either, or a second notch in the same scroll would
    // change the setting.
    QVERIFY(!widget->hasFocus());

    // A widget has the keyboard focus only inside the active window. Activation may arrive later,
    // hence the waiting check below.
    QApplication::setActiveWindow(&page);
    widget->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(widget->hasFocus());
    turnWheelDown(widget);
    QVERIFY(shown() != shownBefore);
    page.userEdit->setFocus(Qt::MouseFocusReason); // a number field stores its value on leaving it
    QTRY_VERIFY(!widget->hasFocus());
    // The baseline was taken before the first notch, so this also shows that scrolling and moving
    // the focus touched no other key.
    QCOMPARE(changedKeys(before, m_controller->settings), QStringList{key});
    // In the program the page lives in the main window; as a window of its own it must hand the
    // focused field's text over while it is still whole, not from its base class's teardown.
    page.hide();
}

// The settings table against the page: a key has at most one control, every control names a key
// of the table, and each one, changed by the user, writes its own key and no other.
void TestSettingsPage::everyKeyHasOneControl()
{
    SettingsPage page(m_controller.get());
    QHash<QString, QList<QWidget *>> controls;
    // Controls are found by their "settingKey" property and not by member name, so a control added
    // to the page later is covered as soon as it carries the property.
    for (QWidget *widget : page.findChildren<QWidget *>()) {
        const QVariant key = widget->property("settingKey");
        if (key.isValid()) {
            // A misspelt key would otherwise go unnoticed, because the loop below walks the table
            // and would never look it up.
            QVERIFY2(settingSpec(key.toString()), qPrintable(key.toString()));
            controls[key.toString()].append(widget);
        }
    }
    // Keeps the test from passing with nothing to do: if the page stopped setting the property,
    // the loop below would skip every key.
    QVERIFY(controls.size() >= 20);

    for (const SettingSpec &spec : kSettingSpecs) {
        const QList<QWidget *> found = controls.value(spec.key);
        QVERIFY2(found.size() <= 1, qPrintable(spec.key));
        // A key in the table without a control on the page is allowed.
        if (found.isEmpty())
            continue;
        // Taken anew for each key, since the changes add up: a single baseline before the loop
        // would report all earlier keys too.
        const AppSettings before = m_controller->settings;
        QWidget *widget = found.first();
        if (auto *toggle = qobject_cast<Switch *>(widget)) {
            toggle->click();
        } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
            // Takes the next item and wraps at the end: with three items, index 2 goes to (2 + 1)
            // % 3 = 0. With two or more items the choice therefore differs from the current one.
            combo->setCurrentIndex((combo->currentIndex() + 1) % combo->count());
            Q_EMIT combo->activated(combo->currentIndex());
        } else if (auto *spin = qobject_cast<QSpinBox *>(widget)) {
            // Goes to the minimum, or to the maximum when the field is already there, so the value
            // really changes whatever was stored.
            spin->setValue(spin->value() != spin->minimum() ? spin->minimum() : spin->maximum());
            Q_EMIT spin->editingFinished();
        } else if (auto *line = qobject_cast<QLineEdit *>(widget)) {
            line->setText(line->text() + u"x"_s);
            Q_EMIT line->editingFinished();
        } else if (auto *rules = qobject_cast<QPlainTextEdit *>(widget)) {
            rules->setPlainText(u"example.com"_s);
            // The page is not shown here, so the editor has no real focus to lose. The event is
            // sent directly to set off the commit that leaving the editor causes.
            QFocusEvent leave(QEvent::FocusOut);
            QApplication::sendEvent(rules, &leave);
        } else {
            // Fails for a kind of widget the branches above do not know, so a new kind must get a
            // branch here and is not silently skipped.
            QFAIL(qPrintable(u"no way to change the control of "_s + spec.key));
        }
        QCOMPARE(changedKeys(before, m_controller->settings), QStringList{spec.key});
    }
}

void TestSettingsPage::storedHoursGrowTheCombo()
{
    m_controller->updateSettings(QJsonObject{{"subUpdateHours", 48}});
    SettingsPage page(m_controller.get());
    // The sixth item is the one added for 48 hours, a value the fixed list does not offer.
    QCOMPARE(page.subUpdateCombo->count(), 6);
    QCOMPARE(page.subUpdateCombo->currentText(), u"Каждые 48 ч"_s);
    // The item's data is the number itself, so choosing it later stores 48 and not its label.
    QCOMPARE(page.subUpdateCombo->currentData(), QVariant(48));

    chooseData(page.subUpdateCombo, 24);
    QCOMPARE(m_controller->settings.subUpdateHours, 24);
    QCOMPARE(page.subUpdateCombo->currentText(), u"Раз в сутки"_s);
    QCOMPARE(page.subUpdateCombo->count(), 6); // the extra item stays
    // Back to a stored 48: the same item is chosen again, none is added.
    m_controller->updateSettings(QJsonObject{{"subUpdateHours", 48}});
    QCOMPARE(page.subUpdateCombo->count(), 6);
    QCOMPARE(page.subUpdateCombo->currentText(), u"Каждые 48 ч"_s);
}

// These controls write to the window's own settings and not to the controller. The page reports a
// new look through appearanceChanged, and the test counts those signals throughout.
void TestSettingsPage::themeAndLiquidGlass()
{
    SettingsPage page(m_controller.get());
    QSignalSpy appearance(&page, &SettingsPage::appearanceChanged);
    QSignalSpy changed(m_controller.get(), &AppController::settingsChanged);
    auto *theme = childWith<QComboBox>(&page, u"Тема"_s, true);
    QVERIFY(theme);

    chooseData(theme, u"green"_s); // the stored default: nothing
    QCOMPARE(appearance.count(), 0);
    // Choosing the default again must not even create the key.
    QVERIFY(!uiSettings()->contains(u"appearance/theme"_s));
    chooseData(theme, u"black"_s);
    QCOMPARE(appearance.count(), 1);
    QCOMPARE(uiSettings()->value(u"appearance/theme"_s).toString(), u"black"_s);
    // The same theme a second time is no change, so the count stays at 1.
    chooseData(theme, u"black"_s);
    QCOMPARE(appearance.count(), 1);

    Switch *liquid = childWith<Switch>(&page, u"Liquid Glass"_s, true);
    QVERIFY(liquid);
    // The starting state is read and not assumed; the two clicks then go to the opposite state and
    // back.
    const bool was = liquid->isChecked();
    liquid->click();
    QCOMPARE(uiSettings()->value(u"appearance/liquid"_s).toBool(), !was);
    liquid->click();
    QCOMPARE(uiSettings()->value(u"appearance/liquid"_s).toBool(), was);
    // One signal from the theme plus two from the switch makes 3.
    QCOMPARE(appearance.count(), 3); // every toggle

    Switch *notifications = childWith<Switch>(&page, u"Уведомления"_s, true);
    QVERIFY(notifications && notifications->isChecked());
    notifications->click();
    QCOMPARE(uiSettings()->value(u"notifications"_s).toBool(), false);
    QCOMPARE(changed.count(), 0); // the look of the window is no connection setting
}

// Busy is 1 while the service is being enabled, -1 while it is being disabled and 0 otherwise. A
// busy state decides the text and disables the button whatever the other columns hold. When idle,
// an answering service is judged by its version, and a silent one by whether it is installed.
void TestSettingsPage::serviceRows_data()
{
    QTest::addColumn<int>("busy");
    QTest::addColumn<bool>("available");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("name"); // "-": unchanged from the previous "primary"

    const QString app = u"%app"_s; // the program's own version, filled in by the test
    QTest::addRow("enabling")
        << 1 << true << true << app
        << u"Включаем службу… Введите пароль администратора, если система его спросит."_s
        << u"Включаем…"_s << false << u"-"_s;
    QTest::addRow("disabling") << -1 << true << true << app << u"Отключаем службу…"_s
                               << u"Отключаем…"_s << false << u"-"_s;
    // Any version other than the program's own asks for a restart; 0.0.1 stands for an old service
    // still running after an update.
    QTest::addRow("outdated")
        << 0 << true << true << u"0.0.1"_s
        << u"Работает версия 0.0.1, а приложение — %1. Перезапустите службу."_s.arg(app)
        << u"Перезапустить"_s << true << u"primary"_s;
    QTest::addRow("current")
        << 0 << true << true << app
        << u"Работает. Режим «Весь трафик» доступен без запросов пароля, подключение не рвётся при закрытии окна."_s
        << u"Отключить"_s << true << u"danger"_s;
    // The service answers but reports no version. That is treated as up to date, even with the
    // installed flag false: an answer outweighs the flag.
    QTest::addRow("no version counts as current")
        << 0 << true << false << QString()
        << u"Работает. Режим «Весь трафик» доступен без запросов пароля, подключение не рвётся при закрытии окна."_s
        << u"Отключить"_s << true << u"danger"_s;
    // Installed without an answer offers a restart, not enabling: the same button name as below
    // but another label.
    QTest::addRow("installed, silent")
        << 0 << false << true << QString()
        << u"Включена, но не отвечает. Если она не запустится через минуту, перезапустите её."_s
        << u"Перезапустить"_s << true << u"primary"_s;
    QTest::addRow("not installed")
        << 0 << false << false << QString()
        << u"Не включена. Нужна для режима «Весь трафик»; ставится вместе с пакетом программы. Включить — один раз ввести пароль администратора."_s
        << u"Включить"_s << true << u"primary"_s;
}

void TestSettingsPage::serviceRows()
{
    QFETCH(int, busy);
    QFETCH(bool, available);
    QFETCH(bool, installed);
    QFETCH(QString, version);
    QFETCH(QString, text);
    QFETCH(QString, button);
    QFETCH(bool, enabled);
    QFETCH(QString, name);
    const QString appVersion = m_controller->device.appVersion;
    // The rows are built without a controller at hand, so the placeholder is replaced here, in
    // both the input and the expected text.
    version.replace(u"%app"_s, appVersion);
    text.replace(u"%app"_s, appVersion);

    SettingsPage page(m_controller.get());
    // Fixes the starting point for the rows marked "-": their expected name is this one, left
    // alone by the busy state.
    QCOMPARE(page.serviceButton->objectName(), u"primary"_s); // no service in the test process
    // A marker text. Busy rows must leave it in place, while idle rows must replace it with the
    // line about the cores.
    page.coresLabel->setText(u"last"_s);
    page.showService(busy, available, installed, version);
    QCOMPARE(page.serviceText->text(), text);
    QCOMPARE(page.serviceButton->text(), button);
    QCOMPARE(page.serviceButton->isEnabled(), enabled);
    QCOMPARE(page.serviceButton->objectName(), name == u"-"_s ? u"primary"_s : name);
    if (busy != 0)
        QCOMPARE(page.coresLabel->text(), u"last"_s); // the cores line keeps its text
    else
        QVERIFY(page.coresLabel->text().startsWith(u"Ядра: sing-box "_s));
}

// The state is the installer's own, passed as a plain number; the row names tell which is which.
// The target is the version the installer is working on, which need not be the one on offer. The
// offered version is 9.1 in all rows.
void TestSettingsPage::updateRows_data()
{
    QTest::addColumn<bool>("hasInstaller");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("critical");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("enabled");

    const QString offered = u"Доступна версия 9.1"_s;
    QTest::addRow("idle") << true << 0 << u"9.1"_s << false << offered << colourSheet(GREEN)
                          << u"Обновить"_s << true;
    QTest::addRow("critical") << true << 0 << u"9.1"_s << true
                              << u"Доступна версия 9.1 — важное обновление"_s << colourSheet(AMBER)
                              << u"Обновить"_s << true;
    QTest::addRow("downloading") << true << 1 << u"9.1"_s << false << u"installer says"_s
                                 << colourSheet(GREEN) << u"Обновляем…"_s << false;
    // Once downloaded, the row looks just as it does when idle: the offer is shown again and the
    // button can be pressed.
    QTest::addRow("downloaded") << true << 3 << u"9.1"_s << false << offered << colourSheet(GREEN)
                                << u"Обновить"_s << true;
    // After installing, the button stays disabled with the progress wording, and the status is
    // still the installer's message.
    QTest::addRow("installed") << true << 5 << u"9.1"_s << false << u"installer says"_s
                               << colourSheet(GREEN) << u"Обновляем…"_s << false;
    QTest::addRow("failed") << true << 6 << u"9.1"_s << false << u"installer says"_s
                            << colourSheet(DANGER) << u"Повторить"_s << true;
    // A failure counts only for the version it happened with. The failed target is 9.0 and the
    // offer is 9.1, so the row shows a plain offer and not "Повторить".
    QTest::addRow("failed for another version")
        << true << 6 << u"9.0"_s << false << offered << colourSheet(GREEN) << u"Обновить"_s << true;
    // Without an installer the button is still shown, but disabled.
    QTest::addRow("no installer") << false << 0 << QString() << false << offered
                                  << colourSheet(GREEN) << u"Обновить"_s << false;
}

void TestSettingsPage::updateRows()
{
    QFETCH(bool, hasInstaller);
    QFETCH(int, state);
    QFETCH(QString, target);
    QFETCH(bool, critical);
    QFETCH(QString, status);
    QFETCH(QString, sheet);
    QFETCH(QString, button);
    QFETCH(bool, enabled);

    SettingsPage page(m_controller.get());
    page.show();
    // isHidden() tells whether the widget itself was hidden, not whether it can be seen on the
    // screen. These checks fix the look before any update check.
    QVERIFY(page.installButton->isHidden());
    QCOMPARE(page.updateStatus->text(), u"Проверка ещё не выполнялась"_s);
    QCOMPARE(page.updateStatus->styleSheet(), colourSheet(MUTED));
    QVERIFY(page.lastCheckLabel->isHidden());

    // Hands the page a release and an installer state directly, so no network and no running
    // installer are needed.
    page.showUpdates(release(u"9.1"_s, critical),
                     InstallSnapshot{hasInstaller, state, u"installer says"_s, 50, target});
    QVERIFY(!page.installButton->isHidden());
    QVERIFY(!page.notesButton->isHidden());
    QCOMPARE(page.updateStatus->text(), status);
    QCOMPARE(page.updateStatus->styleSheet(), sheet);
    QCOMPARE(page.installButton->text(), button);
    QCOMPARE(page.installButton->isEnabled(), enabled);
    // An offer or a running installation must not change the wording of the check button.
    QCOMPARE(page.checkButton->text(), u"Проверить обновления"_s);
}

// The wording goes by calendar days, not by hours passed: 23:59 yesterday is "вчера" even shortly
// after midnight. Only today and yesterday have words; older dates and dates ahead show the full
// date and time.
void TestSettingsPage::lastCheckWording_data()
{
    QTest::addColumn<int>("daysAgo");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("when"); // %date: the full date-time

    QTest::addRow("today") << 0 << QTime(0, 1) << u"сегодня в 00:01"_s;
    QTest::addRow("yesterday 23:59") << 1 << QTime(23, 59) << u"вчера в 23:59"_s;
    QTest::addRow("two days ago") << 2 << QTime(8, 5) << u"%date"_s;
    QTest::addRow("in the future") << -1 << QTime(8, 5) << u"%date"_s;
}

void TestSettingsPage::lastCheckWording()
{
    QFETCH(int, daysAgo);
    QFETCH(QTime, time);
    QFETCH(QString, when);

    // A negative number of days gives a future date: -1 becomes addDays(1), which is tomorrow.
    const QDateTime check(QDate::currentDate().addDays(-daysAgo), time);
    when.replace(u"%date"_s, check.toString(u"dd.MM.yyyy HH:mm"_s));
    Updater *updater = m_controller->updater;
    // Must come before the page is built, since the checks below expect the labels to be filled by
    // the constructor alone.
    updater->seedLastCheck(check, u"Установлена последняя версия"_s);
    SettingsPage page(m_controller.get());
    QVERIFY(!page.lastCheckLabel->isHidden());
    QCOMPARE(page.lastCheckLabel->text(), u"Последняя проверка: %1"_s.arg(when));
    QCOMPARE(page.updateStatus->text(), u"Установлена последняя версия"_s);
    QCOMPARE(page.updateStatus->styleSheet(), colourSheet(MUTED));
}

void TestSettingsPage::advancedTogglePersists()
{
    // Finds the card by its title on each page, as the pointer is valid only for the page it came
    // from.
    auto advancedCard = [](SettingsPage &page) {
        return childWith<QWidget>(&page, u"Расширенные настройки"_s, true);
    };
    {
        // The inner scope destroys the first page before the second is built, so the open state
        // can reach the second only through the stored setting.
        SettingsPage page(m_controller.get());
        QVERIFY(page.advancedBox->isHidden());
        QCOMPARE(page.advancedHint->text(),
                 u"Ядро, локальный порт и пароль, DNS, свои правила, журнал"_s);
        QWidget *card = advancedCard(page);
        QVERIFY(card);
        QTest::mouseClick(card, Qt::LeftButton);
        QVERIFY(!page.advancedBox->isHidden());
        QCOMPARE(page.advancedHint->text(), u"Нажмите, чтобы скрыть"_s);
        QCOMPARE(uiSettings()->value(u"settings/advanced"_s).toBool(), true);
    }
    SettingsPage again(m_controller.get());
    QVERIFY(!again.advancedBox->isHidden());
    // Closing must be stored as well; otherwise the section would open again with the next page.
    QTest::mouseClick(advancedCard(again), Qt::LeftButton);
    QVERIFY(again.advancedBox->isHidden());
    QCOMPARE(uiSettings()->value(u"settings/advanced"_s).toBool(), false);
}

void TestSettingsPage::scrollRestoredOnce()
{
    // The open section makes the page tall enough to scroll.
    uiSettings()->setValue(u"settings/advanced"_s, true);
    // The position outlives the page and is not reset by init(), so the test sets its own start
    // value.
    savedScroll = 0;
    {
        // Nothing saved: the page opens at the top and follows the bar from then on.
        SettingsPage page(m_controller.get());
        page.resize(780, 500);
        page.show();
        QScrollBar *bar = page.findChild<QScrollArea *>()->verticalScrollBar();
        // The range is known only after the layout has run. It must exceed 400, or the bar would
        // cut the value set below down to its maximum.
        QTRY_VERIFY(bar->maximum() > 400);
        QCOMPARE(bar->value(), 0);
        bar->setValue(400);
        QCOMPARE(savedScroll, 400);
    }
    SettingsPage page(m_controller.get());
    page.resize(780, 500);
    page.show();
    QScrollBar *bar = page.findChild<QScrollArea *>()->verticalScrollBar();
    // The position can be restored only once the new page has its range, so the check waits for
    // it.
    QTRY_COMPARE(bar->value(), 400);
    // Once only: a later range change leaves the bar where the user put it.
    bar->setValue(0);
    // Lowering the window by 200 pixels adds about as much to the range: a maximum above 400 rises
    // above 600. Waiting for that proves the range change has happened before the bar is checked
    // for staying at 0.
    page.resize(780, 300);
    QTRY_VERIFY(bar->maximum() > 600);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(savedScroll, 0);
}

void TestSettingsPage::credentialsBlock()
{
    m_controller->updateSettings(QJsonObject{{"proxyUser", "me"}, {"proxyPass", "secret"}});
    SettingsPage page(m_controller.get());
    page.show();
    QSignalSpy notices(m_controller.get(), &AppController::notice);

    // Found by its text once and kept as a pointer, because a click changes that text.
    QToolButton *show = childWith<QToolButton>(&page, u"показать"_s);
    QVERIFY(show);
    QCOMPARE(page.passEdit->echoMode(), QLineEdit::Password);
    show->click();
    QCOMPARE(page.passEdit->echoMode(), QLineEdit::Normal);
    QCOMPARE(show->text(), u"скрыть"_s);
    show->click();
    QCOMPARE(page.passEdit->echoMode(), QLineEdit::Password);
    QCOMPARE(show->text(), u"показать"_s);

    QToolButton *copy = childWith<QToolButton>(&page, u"копировать"_s);
    QVERIFY(copy);
    copy->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), u"me:secret"_s);
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.last().at(0).toString(), u"Логин и пароль локального порта скопированы"_s);

    // A login alone: nothing is copied and nothing said.
    m_controller->updateSettings(QJsonObject{{"proxyPass", ""}});
    // A marker, so that a copy of an incomplete pair would show up as a changed clipboard.
    QGuiApplication::clipboard()->setText(u"before"_s);
    copy->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), u"before"_s);
    QCOMPARE(notices.count(), 1);
    QCOMPARE(page.passNote->text(), u"Сейчас локальный порт открыт без пароля."_s);

    // Regenerating while the login editor has the focus still shows the new pair.
    page.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    // With the focus in this editor, a reload that spared a field being edited would leave the old
    // login on show.
    page.userEdit->setFocus();
    QVERIFY(page.userEdit->hasFocus());
    QSignalSpy changed(m_controller.get(), &AppController::settingsChanged);
    pushButton(&page, u"Сменить логин и пароль"_s)->click();
    QCOMPARE(changed.count(), 1); // both keys in one patch
    const QString user = m_controller->settings.proxyUser;
    const QString pass = m_controller->settings.proxyPass;
    // The new login is 12 lower-case hexadecimal digits and the password 24, which is 6 and 12
    // bytes written out.
    QVERIFY(QRegularExpression(u"^[0-9a-f]{12}$"_s).match(user).hasMatch());
    QVERIFY(QRegularExpression(u"^[0-9a-f]{24}$"_s).match(pass).hasMatch());
    QCOMPARE(page.userEdit->text(), user);
    QCOMPARE(page.passEdit->text(), pass);
    QCOMPARE(notices.last().at(0).toString(), u"Созданы новые случайные логин и пароль"_s);
    // A pair made with this button counts as the user's own and no longer as the one the
    // controller made at start. The note below therefore speaks of "ваш пароль".
    QVERIFY(!m_controller->localAuthAuto);
    QCOMPARE(
        page.passNote->text(),
        u"Действует ваш пароль. В режиме «Только браузер» программы спросят его при первом обращении."_s);
}

// Walks the note under the password through the modes while the pair is still the controller's
// own. The patches build on each other: the last sets only allowLan and relies on the proxy mode
// set before it.
void TestSettingsPage::passwordNotes()
{
    SettingsPage page(m_controller.get());
    // The controller made its own pair at start.
    QVERIFY(m_controller->localAuthAuto);
    m_controller->updateSettings(QJsonObject{{"mode", "tun"}});
    QCOMPARE(page.passNote->text(), u"Пароль создан приложением и действует."_s);

    const QString dropped =
        u"В режиме «Только браузер» созданный приложением пароль не требуется: системный прокси не умеет его передавать. Задайте свой — тогда программы будут его спрашивать."_s;
    m_controller->updateSettings(QJsonObject{{"mode", "proxy"}});
    QCOMPARE(page.passNote->text(), dropped);
    m_controller->updateSettings(QJsonObject{{"allowLan", true}});
    // Local network access adds a sentence to the note and does not replace it; the leading space
    // separates the two.
    QCOMPARE(
        page.passNote->text(),
        dropped +
            u" Доступ из локальной сети в этом режиме включится только со своим паролем: без пароля порт в сеть не открывается."_s);
}

void TestSettingsPage::rulesCommitTrimmedEntries()
{
    SettingsPage page(m_controller.get());
    page.show();
    page.activateWindow();
    // Focus moves between editors only in an active window, and the commits below depend on real
    // focus changes.
    QVERIFY(QTest::qWaitForWindowActive(&page));
    QSignalSpy changed(m_controller.get(), &AppController::settingsChanged);

    page.rulesProxyEdit->setFocus();
    // Splits into five lines: the first entry with spaces around it, an empty line, one of spaces
    // only, the second entry and an empty rest after the last line break. Trimming and dropping
    // the blank ones leaves two entries.
    page.rulesProxyEdit->setPlainText(u"  one.example \n\n   \nsecond.example\n"_s);
    page.userEdit->setFocus(); // leaving commits
    QCOMPARE(m_controller->settings.rulesProxy,
             (QStringList{u"one.example"_s, u"second.example"_s}));
    // The editor is rewritten from the stored list, so the user sees what was kept.
    QCOMPARE(page.rulesProxyEdit->toPlainText(), u"one.example\nsecond.example"_s);
    QCOMPARE(changed.count(), 1);

    // Leaving without a change writes the same list: nothing happens.
    page.rulesProxyEdit->setFocus();
    page.userEdit->setFocus();
    QCOMPARE(changed.count(), 1);

    page.rulesProxyEdit->setFocus();
    page.rulesProxyEdit->clear();
    page.userEdit->setFocus();
    // A cleared editor stores an empty list, not a list holding one empty string.
    QVERIFY(m_controller->settings.rulesProxy.isEmpty());
    QCOMPARE(changed.count(), 2);
}

void TestSettingsPage::mtuAboveRangeShowsMaximum()
{
    m_controller->updateSettings(QJsonObject{{"tunMtu", 12000}});
    // The controller keeps a value above the field's range as it is, so the limit checked below
    // comes from the field alone.
    QCOMPARE(m_controller->settings.tunMtu, 12000);
    SettingsPage page(m_controller.get());
    // The field cuts 12000 down to its maximum of 9000, so what it shows and what is stored differ
    // until the user finishes an edit.
    QCOMPARE(page.mtuSpin->value(), 9000);
    QCOMPARE(m_controller->settings.tunMtu, 12000); // showing it writes nothing
    // Finishing the edit without typing stores the number shown, and 12000 becomes 9000.
    Q_EMIT page.mtuSpin->editingFinished();
    QCOMPARE(m_controller->settings.tunMtu, 9000);
}

// Pictures of the page to look at by hand: basic and advanced, in both themes.
void TestSettingsPage::screenshots()
{
    const QString dir = qEnvironmentVariable("ZORTA_SCREENSHOT_DIR");
    // Skipped in an ordinary run: the pictures are for looking at, and the only check is that each
    // file was saved.
    if (dir.isEmpty())
        QSKIP("set ZORTA_SCREENSHOT_DIR to save the pictures");
    for (const QString &theme : {u"green"_s, u"black"_s}) {
        // applyTheme() is handed only the application, so the theme's name has to be stored before
        // the call.
        uiSettings()->setValue(u"appearance/theme"_s, theme);
        applyTheme(qApp);
        for (const bool advanced : {false, true}) {
            uiSettings()->setValue(u"settings/advanced"_s, advanced);
            SettingsPage page(m_controller.get());
            page.resize(780, advanced ? 2600 : 1200);
            page.show();
            // Lets the event loop run for a moment so that the layout settles before the page is
            // drawn.
            QTest::qWait(50);
            const QString name =
                u"%1/settings-%2-%3.png"_s.arg(dir, theme, advanced ? u"advanced"_s : u"basic"_s);
            // Over the window's own background, as the main window shows it.
            QImage image(page.size(), QImage::Format_ARGB32_Premultiplied);
            // The new image holds undefined pixels, so the background has to cover all of it
            // before the page is drawn on top.
            QPainter painter(&image);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawPixmap(image.rect(), paintWindowBackground(page.size()));
            // DrawChildren alone leaves out the page's own window background, which could
            // otherwise cover the one just painted.
            page.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
            // Painting has to end before the image is saved.
            painter.end();
            QVERIFY(image.save(name));
        }
    }
}

// Creates the QApplication that widgets need and runs the slots. The include after it is required
// because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestSettingsPage)
#include "tst_settingspage.moc"
