// The home page against a real controller in a temporary data directory, driven through the
// controller's public members and signals: state texts, the service prompt, layout modes, the
// traffic and latency figures, the subscription card and the announcement.

#include "../../app/controllerenv.h"
#include "model/identifiers.h"
#include "ui/card.h"
#include "ui/connectbutton.h"
#include "ui/pages/homepage.h"
#include "ui/painting.h"
#include "ui/pinggraph.h"
#include "ui/segmented.h"
#include "ui/speedgraph.h"
#include "ui/theme.h"
#include "ui/uisettings.h"

#include "testprofiles.h"

#include <QBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <limits>

using namespace Qt::StringLiterals;
using namespace zorta;
using namespace zorta::ui;
using zorta::test::listedProfile;
using zorta::test::listedSubscription;

namespace {

// The glow's alpha beside the button, by state, across the rows of the state table.
QHash<int, int> &glows()
{
    // The rows run one after another in one process, so this function-local static outlives them,
    // which a local in the test would not. A later row with the same state overwrites the earlier
    // value.
    static QHash<int, int> values;
    return values;
}

// The style sheet checks compare whole strings, so the space and the semicolon count.
// QColor::name() gives "#rrggbb" without alpha: pure red becomes "color: #ff0000;".
QString sheet(const QColor &colour)
{
    return u"color: %1;"_s.arg(colour.name());
}

} // namespace

// One controller serves the whole run, while each test makes its own page and destroys it on
// return. A test therefore puts data into the controller's fields, builds a page, changes more
// fields, emits the matching signal and reads the page's widgets. Changing a field alone does not
// tell the page anything.
class TestHomePage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once before everything else, then init() and cleanup() around every row
    // of a table, not just around every test function.
    void initTestCase();
    void init();
    void cleanup();

    void stateTexts_data();
    void stateTexts();
    void tickText_data();
    void tickText();
    void reconnectSubtitle();
    void serviceButton_data();
    void serviceButton();
    void layoutModes_data();
    void layoutModes();
    void appsCardMovesWithLayout();
    void noServers();
    void serverCard();
    void modeSwitch();
    void activeLatency();
    void trafficWhileNotConnected();
    void trafficWhileConnected();
    void shownSubscription();
    void quota_data();
    void quota();
    void expiry_data();
    void expiry();
    void ageTexts_data();
    void ageTexts();
    void infoLine_data();
    void infoLine();
    void announcementPlaces();
    void announcementLimits();
    void cardButtons();

private:
    // Profiles p1 (subscription s1) and p2 (hand-added), p1 selected; subscriptions s1, s2.
    void populate();
    // The mode is used only for Connecting and Connected; for other states the argument is dropped
    // and the active mode is left empty.
    void setState(int state, const QString &mode = u"tun"_s);
    // With servers present, the default width of 800 gives the one-column layout, so tests that
    // don't resize see layout mode 0.
    std::unique_ptr<HomePage> makePage(int w = 800, int h = 760);

    // Members are destroyed in reverse order, so the environment, declared first, outlives the
    // controller made from it. Keep this order.
    test::ControllerEnv m_env;
    std::unique_ptr<AppController> m_controller;
};

void TestHomePage::initTestCase()
{
    // The palette is chosen before any data function runs, because the tables store colours such
    // as TEXT and GREEN by value when their rows are built.
    selectPalette(0, false);
    m_controller = m_env.make();
}

// Resets the shared controller by plain assignment, with no signals: the previous test's page is
// already gone, and the next one reads these values when it is built. A test that changes a
// controller field not listed here has to put it back itself.
void TestHomePage::init()
{
    m_controller->profiles.clear();
    // The tests clear this flag whenever they replace the profile list directly, here, in
    // populate() and in noServers(), so that an index built for the old list is not used for the
    // new one.
    m_controller->profileIndexValid = false;
    m_controller->subscriptions.clear();
    m_controller->selectedId.clear();
    m_controller->latencies.clear();
    m_controller->settings = AppSettings();
    m_controller->state = Disconnected;
    m_controller->activeCore.clear();
    m_controller->activeMode.clear();
    m_controller->statusText.clear();
    m_controller->reconnecting = false;
    m_controller->serviceBusy = 0;
    m_controller->serviceInstalled = false;
    m_controller->isRoot = false;
    // The dismissal is kept in the UI settings and not in the controller, so resetting the
    // controller would leave it behind and could hide the banner from a later test.
    uiSettings()->remove(u"dismissedAnnounce"_s);
}

void TestHomePage::cleanup()
{
    // Runs after a failed row too, and after the last one, when no init() follows; the controller
    // is thus never left in an active state between tests or at its destruction.
    m_controller->state = Disconnected;
}

// Emits nothing, so call it before makePage(). A page that already exists would need
// profilesChanged or subscriptionsChanged to notice the new lists.
void TestHomePage::populate()
{
    m_controller->subscriptions = {listedSubscription(u"s1"_s, u"Первая"_s),
                                   listedSubscription(u"s2"_s, u"Вторая"_s)};
    // The flag at the start of p1's name matters: serverCard() expects it to be split off the
    // text. p2 names no subscription, which shownSubscription() relies on for its fallback.
    m_controller->profiles = {listedProfile(u"p1"_s, u"🇳🇱 Амстердам"_s, u"s1"_s),
                              listedProfile(u"p2"_s, u"Свой"_s)};
    m_controller->profileIndexValid = false;
    m_controller->selectedId = u"p1"_s;
}

void TestHomePage::setState(int state, const QString &mode)
{
    // All fields are written before the single signal at the end, so the page never reads a new
    // state with an old core or mode.
    m_controller->state = state;
    const bool active = state == Connecting || state == Connected;
    m_controller->activeCore = active ? u"sing-box"_s : QString();
    m_controller->activeMode = active ? mode : QString();
    // 3725 seconds are 3600 + 120 + 5, which is the "01:02:05" in the connected rows of the state
    // table. Other states leave the old start time in place.
    if (state == Connected)
        m_controller->since = QDateTime::currentDateTime().addSecs(-3725);
    Q_EMIT m_controller->connectionChanged();
}

std::unique_ptr<HomePage> TestHomePage::makePage(int w, int h)
{
    // The page keeps working with the controller through this plain pointer, so the controller
    // must outlive it; pages local to a test satisfy that.
    auto page = std::make_unique<HomePage>(m_controller.get());
    // The size is set before showing, so the first layout is already the one for the requested
    // width. Showing is required: isVisible() is false for every child of a hidden window, and
    // tick() does nothing on a hidden page.
    page->resize(w, h);
    page->show();
    return page;
}

void TestHomePage::stateTexts_data()
{
    // States are written as numbers: 0 disconnected, 1 connecting, 2 connected, 3 disconnecting, 4
    // failed, as the row names say.
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("reconnecting");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("profiles");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<QColor>("titleColour");
    QTest::addColumn<QColor>("subtitleColour");

    QTest::addRow("disconnected, servers")
        << 0 << false << u"tun"_s << true << u"Не подключено"_s
        << u"Нажмите на кнопку, чтобы подключиться"_s << TEXT << MUTED;
    // Same state as the row above, but with an empty profile list, which changes only the
    // subtitle.
    QTest::addRow("disconnected, none") << 0 << false << u"tun"_s << false << u"Не подключено"_s
                                        << u"Добавьте подписку, чтобы начать"_s << TEXT << MUTED;
    QTest::addRow("connecting") << 1 << false << u"tun"_s << true << u"Подключение…"_s
                                << u"sing-box · весь трафик"_s << TEXT << MUTED;
    // The reconnecting flag changes the title alone. With an empty status text the subtitle is
    // still made from the core and the mode.
    QTest::addRow("reconnecting, proxy") << 1 << true << u"proxy"_s << true << u"Переподключение…"_s
                                         << u"sing-box · только браузер"_s << TEXT << MUTED;
    // The title depends on the mode as well: the tun row says "Защищено", while the proxy row
    // below says only "Подключено", though both are green.
    QTest::addRow("connected, tun") << 2 << false << u"tun"_s << true << u"Защищено"_s
                                    << u"01:02:05 · sing-box · весь трафик"_s << GREEN << MUTED;
    QTest::addRow("connected, proxy")
        << 2 << false << u"proxy"_s << true << u"Подключено"_s
        << u"01:02:05 · sing-box · только браузер"_s << GREEN << MUTED;
    QTest::addRow("disconnecting")
        << 3 << false << u"tun"_s << true << u"Отключение…"_s << QString() << TEXT << MUTED;
    // The subtitle is the controller's status text, which the test sets to this same string for
    // the failed state.
    QTest::addRow("failed") << 4 << false << u"tun"_s << true << u"Не удалось подключиться"_s
                            << u"Ядро не запустилось"_s << TEXT << DANGER;
}

void TestHomePage::stateTexts()
{
    QFETCH(int, state);
    QFETCH(bool, reconnecting);
    QFETCH(QString, mode);
    QFETCH(bool, profiles);
    QFETCH(QString, title);
    QFETCH(QString, subtitle);
    QFETCH(QColor, titleColour);
    QFETCH(QColor, subtitleColour);
    if (profiles)
        populate();
    // The page is built while the controller is still disconnected, so what is checked below is
    // its reaction to connectionChanged and not just its initial fill.
    auto page = makePage();
    // These two fields have to be set before setState(), since that is what emits the signal on
    // which the page reads them.
    m_controller->reconnecting = reconnecting;
    m_controller->statusText = state == Failed ? u"Ядро не запустилось"_s : QString();
    setState(state, mode);

    QCOMPARE(page->statusTitle->text(), title);
    QCOMPARE(page->statusSubtitle->text(), subtitle);
    QCOMPARE(page->statusTitle->styleSheet(), sheet(titleColour));
    QCOMPARE(page->statusSubtitle->styleSheet(), sheet(subtitleColour));
    QCOMPARE(page->connectButton->state(), state);
    // The separator is there even when the subtitle is empty: the disconnecting row expects
    // "Отключение…. " with a trailing space.
    QCOMPARE(page->connectButton->accessibleDescription(), title + u". "_s + subtitle);
    QCOMPARE(page->latencyRow->isVisible(), state == Connected);
    QCOMPARE(page->tickTimer->isActive(), state == Connecting || state == Connected);

    // The glow the page paints under its children: red when failed, stronger when connected.
    QImage image(page->size(), QImage::Format_ARGB32_Premultiplied);
    // A transparent start means that any alpha found later was painted by the page itself.
    image.fill(Qt::transparent);
    // Empty render flags leave out the children and the window background, which the default flags
    // would draw. Otherwise the button or the background could be mistaken for the glow.
    page->render(&image, {}, {}, QWidget::RenderFlags());
    const QPoint centre = page->connectButton->mapTo(page.get(), QPoint(115, 115));
    // Point (115, 115) minus 125 is x = -10 in the button's own coordinates, so the sample lies
    // ten pixels to the left of its edge.
    const QColor glow = image.pixelColor(centre.x() - 125, centre.y());
    const QString seen =
        u"%1,%2,%3,%4"_s.arg(glow.red()).arg(glow.green()).arg(glow.blue()).arg(glow.alpha());
    const QColor expected = state == Failed ? DANGER : GREEN;
    QVERIFY2(glow.alpha() > 0, qPrintable(seen));
    // The tolerance is wide because the image is premultiplied: at low alpha, converting back
    // loses precision. At alpha 10, for instance, one step of a stored channel is about 25 in the
    // colour read here. Red and green are enough to tell the two colours apart.
    QVERIFY2(std::abs(glow.red() - expected.red()) < 40 &&
                 std::abs(glow.green() - expected.green()) < 40,
             qPrintable(seen));
    glows()[state] = glow.alpha();
    // The comparison needs both values, so it first happens in a connected row, after the
    // disconnected ones. When a single row is run on its own, the map lacks one of them and the
    // check is skipped.
    if (glows().contains(Connected) && glows().contains(Disconnected))
        QVERIFY(glows()[Connected] > glows()[Disconnected]);
}

void TestHomePage::tickText_data()
{
    QTest::addColumn<qint64>("secondsAgo");
    QTest::addColumn<QString>("elapsed");
    QTest::addRow("just now") << qint64(0) << u"00:00:00"_s;
    // A negative age puts the start time 50 seconds ahead of the clock, as after the clock is set
    // back. The elapsed time is held at zero and does not go negative.
    QTest::addRow("in the future") << qint64(-50) << u"00:00:00"_s;
    QTest::addRow("59 s") << qint64(59) << u"00:00:59"_s;
    QTest::addRow("1 h 1 min 1 s") << qint64(3661) << u"01:01:01"_s;
    // 360000 / 3600 = 100: hours are not turned into days and may take more than two digits.
    QTest::addRow("100 h") << qint64(360000) << u"100:00:00"_s;
}

void TestHomePage::tickText()
{
    QFETCH(qint64, secondsAgo);
    QFETCH(QString, elapsed);
    populate();
    auto page = makePage();
    setState(Connected, u"proxy"_s);
    // Both this and the start time replace what setState() wrote, without a signal, so the
    // expected text can only come from tick() reading the controller afresh.
    m_controller->activeCore = u"xray"_s;
    m_controller->since = QDateTime::currentDateTime().addSecs(-secondsAgo);
    page->tick();
    QCOMPARE(page->statusSubtitle->text(), elapsed + u" · xray · только браузер"_s);

    // A hidden page does no work.
    page->hide();
    // Had tick() run, the text would begin with "00:00:07", which no row expects; the unchanged
    // text shows that it returned early.
    m_controller->since = QDateTime::currentDateTime().addSecs(-7);
    page->tick();
    QCOMPARE(page->statusSubtitle->text(), elapsed + u" · xray · только браузер"_s);
}

void TestHomePage::reconnectSubtitle()
{
    populate();
    auto page = makePage();
    // The waiting line comes from this flag and the line after it from the status text; the two
    // are joined with a line break.
    m_controller->pendingServiceConnect = true;
    m_controller->reconnecting = true;
    // Two hundred characters go in and 160 are expected back, so a long status message cannot
    // stretch the page without limit.
    m_controller->statusText = QString(200, u'x');
    setState(Connecting);
    QCOMPARE(page->statusSubtitle->text(), u"Ожидание службы Zorta VPN…\n"_s + QString(160, u'x'));
    // With no status text, the line break goes as well, leaving only the waiting line.
    m_controller->statusText.clear();
    page->tick();
    QCOMPARE(page->statusSubtitle->text(), u"Ожидание службы Zorta VPN…"_s);
    // init() does not touch this flag, so clearing it here also keeps it from carrying over into
    // later tests.
    m_controller->pendingServiceConnect = false;
    // tick() does not fall back to the core and mode here; that text appears on connectionChanged,
    // as in the "reconnecting, proxy" row of the state table.
    page->tick(); // nothing to say: the subtitle stays
    QCOMPARE(page->statusSubtitle->text(), u"Ожидание службы Zorta VPN…"_s);
}

void TestHomePage::serviceButton_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("busy");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("root");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("visible");

    const QString enable = u"Для режима «Весь трафик» нужна служба — включить"_s;
    const QString silent = u"Служба включена, но не отвечает — перезапустить"_s;
    // A busy value of 1 means the service is being enabled, -1 that it is being disabled, 0 that
    // nothing is running. A running operation shows its text in any mode, so this row is visible
    // even for proxy.
    QTest::addRow("enabling, proxy") << u"proxy"_s << 1 << false << false << 0
                                     << u"Включаем службу… введите пароль администратора"_s << true;
    QTest::addRow("disabling") << u"tun"_s << -1 << true << false << 0 << u"Отключаем службу…"_s
                               << true;
    QTest::addRow("tun, not installed") << u"tun"_s << 0 << false << false << 0 << enable << true;
    QTest::addRow("tun, installed, silent")
        << u"tun"_s << 0 << true << false << 0 << silent << true;
    // While connecting, the "not answering" prompt is hidden, but the "not installed" prompt in
    // the next row stays.
    QTest::addRow("tun, installed, connecting")
        << u"tun"_s << 0 << true << false << 1 << silent << false;
    QTest::addRow("tun, not installed, connecting")
        << u"tun"_s << 0 << false << false << 1 << enable << true;
    // The text is compared in hidden rows too: the page sets it whether or not the button is
    // shown, here because root needs no service.
    QTest::addRow("tun as root") << u"tun"_s << 0 << false << true << 0 << enable << false;
    QTest::addRow("proxy") << u"proxy"_s << 0 << false << false << 0 << enable << false;
}

void TestHomePage::serviceButton()
{
    QFETCH(QString, mode);
    QFETCH(int, busy);
    QFETCH(bool, installed);
    QFETCH(bool, root);
    QFETCH(int, state);
    QFETCH(QString, text);
    QFETCH(bool, visible);
    populate();
    m_controller->settings.mode = mode;
    m_controller->serviceBusy = busy;
    m_controller->serviceInstalled = installed;
    m_controller->isRoot = root;
    auto page = makePage();
    setState(state, mode);
    // A precondition of the whole table: the controller must report no service state, otherwise
    // the "not answering" rows would not describe this situation.
    QVERIFY(!m_controller->serviceState());
    QCOMPARE(page->serviceButton->text(), text);
    QCOMPARE(page->serviceButton->isVisible(), visible);
    // The button is blocked for as long as an operation runs in either direction, so a second
    // click cannot start another.
    QCOMPARE(page->serviceButton->isEnabled(), busy == 0);
}

// The rows sit on both sides of each limit. With servers, the mode is 0 below a width of 940, 1
// from 940 and 2 from 1240; without servers, at 1500, it is 3. Height does not affect the mode,
// only the graph in mode 2.
void TestHomePage::layoutModes_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<bool>("servers");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("graph");
    QTest::addColumn<int>("margin");

    QTest::addRow("597") << 597 << 760 << true << 0 << 96 << 18;
    QTest::addRow("600") << 600 << 900 << true << 0 << 96 << 20;
    // In one column the margin is half of what is left beside 560 pixels, rounded down and at
    // least 18: (939 - 560) / 2 = 189, while 597 gives 18 and 600 gives 20.
    QTest::addRow("939") << 939 << 900 << true << 0 << 96 << 189;
    QTest::addRow("940") << 940 << 900 << true << 1 << 200 << 18;
    QTest::addRow("1239, 820 high") << 1239 << 820 << true << 1 << 200 << 18;
    QTest::addRow("1240, 819 high") << 1240 << 819 << true << 2 << 150 << 18;
    QTest::addRow("1397, 700 high") << 1397 << 700 << true << 2 << 150 << 18;
    // In mode 2 the content width is 1360: (1398 - 1360) / 2 = 19, and one pixel less falls to the
    // minimum of 18. The height of 699 is just under 700, so the graph shrinks from 150 to 110.
    QTest::addRow("1398, 699 high") << 1398 << 699 << true << 2 << 110 << 19;
    QTest::addRow("1500") << 1500 << 760 << true << 2 << 150 << 70;
    // Without servers the page goes back to the 560-pixel column even when wide: (1500 - 560) / 2
    // = 470.
    QTest::addRow("1500, no servers") << 1500 << 760 << false << 3 << 96 << 470;
}

void TestHomePage::layoutModes()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(bool, servers);
    QFETCH(int, mode);
    QFETCH(int, graph);
    QFETCH(int, margin);
    if (servers)
        populate();
    auto page = makePage(w, h);
    QCOMPARE(page->layoutMode, mode);
    QCOMPARE(page->wideLayout, mode == 1 || mode == 2);
    QCOMPARE(page->speedGraph->height(), graph);
    QCOMPARE(page->contentLayout->contentsMargins(), QMargins(margin, 4, margin, 16));
    QCOMPARE(page->rightColumn->isVisible(), servers);
    QCOMPARE(page->bodyLayout->direction(),
             page->wideLayout ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // The cards stand side by side only in mode 2; in mode 1 the two columns are there, but the
    // cards are still stacked.
    QCOMPARE(page->cardsBox->direction(),
             mode == 2 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // The width bounds of the left column are checked only when it stands beside another column.
    if (page->wideLayout) {
        QCOMPARE(page->leftColumn->minimumWidth(), 400);
        QCOMPARE(page->leftColumn->maximumWidth(), 440);
    }
}

void TestHomePage::appsCardMovesWithLayout()
{
    populate();
    auto page = makePage(800, 760);
    QCOMPARE(page->appsCard->parentWidget(), page->rightColumn);
    QCOMPARE(page->cardsBox->indexOf(page->appsCard), 0);
    // Resizing a visible widget delivers its resize event at once, so the new layout can be
    // checked on the next line without running the event loop.
    page->resize(1000, 760);
    QCOMPARE(page->layoutMode, 1);
    QCOMPARE(page->appsCard->parentWidget(), page->leftColumn);
    // In the left column the card has a fixed place, straight after the service button.
    QCOMPARE(page->leftLayout->indexOf(page->appsCard),
             page->leftLayout->indexOf(page->serviceButton) + 1);
    // Qt hides a widget when its parent changes, so a moved card has to be shown again; the same
    // is checked after the way back.
    QVERIFY(page->appsCard->isVisible());
    page->resize(1300, 760);
    QCOMPARE(page->layoutMode, 2);
    QCOMPARE(page->appsCard->parentWidget(), page->leftColumn);
    page->resize(700, 760);
    QCOMPARE(page->layoutMode, 0);
    QCOMPARE(page->appsCard->parentWidget(), page->rightColumn);
    QCOMPARE(page->cardsBox->indexOf(page->appsCard), 0);
    // The old layout must let go of the card, or two layouts would try to place the same widget.
    QCOMPARE(page->leftLayout->indexOf(page->appsCard), -1);
    QVERIFY(page->appsCard->isVisible());
}

void TestHomePage::noServers()
{
    // With servers, this width would give mode 2; the empty profile list from init() is what makes
    // it 3.
    auto page = makePage(1300, 760);
    QCOMPARE(page->layoutMode, 3);
    QVERIFY(!page->rightColumn->isVisible());
    QVERIFY(!page->serverCard->isVisible());
    QVERIFY(page->emptyCard->isVisible());
    QVERIFY(!page->subscriptionCard->isVisible());
    QSignalSpy add(page.get(), &HomePage::addRequested);
    QSignalSpy manual(page.get(), &HomePage::manualAddRequested);
    QTest::mouseClick(page->pasteButton, Qt::LeftButton);
    QTest::mouseClick(page->manualButton, Qt::LeftButton);
    QCOMPARE(add.count(), 1);
    QCOMPARE(manual.count(), 1);

    // Servers that are there, none of them selected: neither card.
    m_controller->profiles = {listedProfile(u"p1"_s, u"A"_s)};
    m_controller->profileIndexValid = false;
    m_controller->selectedId = u"gone"_s;
    Q_EMIT m_controller->profilesChanged();
    QVERIFY(!page->serverCard->isVisible());
    QVERIFY(!page->emptyCard->isVisible());
    // The layout depends on whether there are servers, not on whether one is selected, so the page
    // leaves mode 3 although no server card is shown.
    QCOMPARE(page->layoutMode, 2);
}

void TestHomePage::serverCard()
{
    populate();
    // Changed before the page is built, so no signal is needed. A name made of nothing but a flag
    // would be empty if the flag were split off, hence the special case checked below.
    m_controller->profiles[1].name = u"🇩🇪"_s;
    m_controller->latencies.insert(u"p1"_s, 84);
    auto page = makePage();
    QCOMPARE(page->serverName->text(), u"Амстердам"_s);
    QCOMPARE(page->serverSummary->text(), u"VLESS"_s);
    // Text and colour are compared with the shared helpers, so this test checks that the page uses
    // them and not what they return.
    QCOMPARE(page->serverLatency->text(), latencyText(84));
    QCOMPARE(page->serverLatency->styleSheet(), sheet(latencyColor(84)));
    QVERIFY(!page->serverFlag->pixmap().isNull());
    // An ignored size hint keeps a long server name from forcing the card, and with it the page,
    // to grow wider.
    QCOMPARE(page->serverName->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);

    // Only a flag: the whole name; no latency entry: the text of "none".
    m_controller->selectedId = u"p2"_s;
    Q_EMIT m_controller->profilesChanged();
    QCOMPARE(page->serverName->text(), u"🇩🇪"_s);
    QCOMPARE(page->serverLatency->text(), latencyText(LatencyNone));

    // Latency of another server changes nothing; of the selected one, the card.
    m_controller->latencies.insert(u"p2"_s, 120);
    m_controller->latencies.insert(u"p1"_s, 50);
    Q_EMIT m_controller->latencyChanged(u"p1"_s);
    QCOMPARE(page->serverLatency->text(), latencyText(LatencyNone));
    Q_EMIT m_controller->latencyChanged(u"p2"_s);
    QCOMPARE(page->serverLatency->text(), latencyText(120));

    QSignalSpy open(page.get(), &HomePage::openServers);
    QTest::mouseClick(page->serverCard, Qt::LeftButton);
    QCOMPARE(open.count(), 1);
    QSignalSpy apps(page.get(), &HomePage::openApps);
    QTest::mouseClick(page->appsCard, Qt::LeftButton);
    QCOMPARE(apps.count(), 1);
}

void TestHomePage::modeSwitch()
{
    populate();
    auto page = makePage();
    QCOMPARE(page->modeSwitch->current(), 0);
    QCOMPARE(page->appsSummary->text(), u"Все приложения через VPN"_s);
    QSignalSpy settings(m_controller.get(), &AppController::settingsChanged);
    // Three quarters of the width is the middle of the right half: for a width of 200, x = 150.
    // This holds for two segments of equal width.
    const QPoint second(page->modeSwitch->width() * 3 / 4, page->modeSwitch->height() / 2);
    QTest::mouseClick(page->modeSwitch, Qt::LeftButton, {}, second);
    QCOMPARE(m_controller->settings.mode, u"proxy"_s);
    // One click must cause exactly one change of settings; the counts below carry on from this
    // one.
    QCOMPARE(settings.count(), 1);
    QCOMPARE(page->modeSwitch->current(), 1);
    QCOMPARE(page->appsSummary->text(), u"Доступно в режиме «Весь трафик»"_s);

    // A change made elsewhere reaches the switch without sending a patch back.
    m_controller->updateSettings({{u"mode"_s, u"tun"_s}});
    QCOMPARE(settings.count(), 2);
    QCOMPARE(page->modeSwitch->current(), 0);
    // A bare signal with nothing changed: the count goes up by this emission alone, so the page
    // did not answer by writing the settings again.
    Q_EMIT m_controller->settingsChanged();
    QCOMPARE(settings.count(), 3);
    QCOMPARE(m_controller->settings.mode, u"tun"_s);
}

void TestHomePage::activeLatency()
{
    populate();
    auto page = makePage();
    setState(Connected);
    Q_EMIT m_controller->activeLatencyChanged(140);
    QCOMPARE(page->pingTile->text(), u"140 мс"_s);
    QCOMPARE(page->pingTile->styleSheet(), sheet(latencyColor(140)));
    Q_EMIT m_controller->activeLatencyChanged(LatencyFailed);
    // A failed measurement is kept as a sample in its place in the series, so the graph still has
    // a record of it.
    QCOMPARE(page->pingGraph->samples(), QList<int>({140, LatencyFailed}));
    QCOMPARE(page->pingTile->text(), u"нет ответа"_s);
    QCOMPARE(page->pingTile->styleSheet(), sheet(latencyColor(LatencyFailed)));
    // "None" is not a sample: it empties the graph and returns the tile to a dash in the ordinary
    // text colour.
    Q_EMIT m_controller->activeLatencyChanged(LatencyNone);
    QVERIFY(page->pingGraph->samples().isEmpty());
    QCOMPARE(page->pingTile->text(), u"—"_s);
    QCOMPARE(page->pingTile->styleSheet(), sheet(TEXT));

    // Not connected: nothing is drawn.
    setState(Disconnected);
    Q_EMIT m_controller->activeLatencyChanged(90);
    QVERIFY(page->pingGraph->samples().isEmpty());
    QCOMPARE(page->pingTile->text(), u"—"_s);
}

void TestHomePage::trafficWhileNotConnected()
{
    populate();
    auto page = makePage();
    setState(Connected);
    // The arguments are upload speed, download speed, uploaded total and downloaded total, in
    // bytes. Upload comes first in both pairs.
    Q_EMIT m_controller->traffic(100, 2048, 5000, 7000);
    QCOMPARE(page->speedGraph->download().size(), 1);
    // Leaving the connected state clears the tiles at once, without waiting for the next traffic
    // signal.
    setState(Disconnecting);
    QCOMPARE(page->downloadedTile->text(), u"—"_s);
    // Outside a connection the two speeds are still shown, 3 * 1024 * 1024 as "3.0 МБ/с", but the
    // totals, tiles and graph stay empty, and the sample added earlier is gone.
    Q_EMIT m_controller->traffic(1024, 3 * 1024 * 1024, 0, 0);
    QCOMPARE(page->downSpeed->text(), u"3.0 МБ/с"_s);
    QCOMPARE(page->upSpeed->text(), u"1.0 КБ/с"_s);
    QCOMPARE(page->totalLabel->text(), QString());
    QVERIFY(page->speedGraph->download().isEmpty());
    for (QLabel *tile : {page->downloadedTile, page->uploadedTile, page->peakTile})
        QCOMPARE(tile->text(), u"—"_s);
}

void TestHomePage::trafficWhileConnected()
{
    populate();
    auto page = makePage();
    setState(Connected);
    Q_EMIT m_controller->traffic(10, 4096, 1024, 2048);
    // The totals are running values that replace the earlier ones: 2048 + 4096 = 6144 bytes, "6.0
    // КБ". Adding both signals up would give 9.0. The peak stays at 4096 though the speed has
    // dropped to 1024.
    Q_EMIT m_controller->traffic(20, 1024, 2048, 4096);
    QCOMPARE(page->downSpeed->text(), u"1.0 КБ/с"_s);
    QCOMPARE(page->totalLabel->text(), u"всего 6.0 КБ"_s);
    QCOMPARE(page->downloadedTile->text(), u"4.0 КБ"_s);
    QCOMPARE(page->uploadedTile->text(), u"2.0 КБ"_s);
    QCOMPARE(page->peakTile->text(), u"4.0 КБ/с"_s);
    QCOMPARE(page->speedGraph->download(), QList<qint64>({4096, 1024}));

    // A new connection starts its peak again.
    setState(Disconnected);
    QCOMPARE(page->peakSpeed, 0);
    setState(Connected);
    // With the old peak of 4096 kept, the tile would say "4.0 КБ/с". Values under 1024 are shown
    // as whole bytes.
    Q_EMIT m_controller->traffic(0, 512, 0, 512);
    QCOMPARE(page->peakTile->text(), u"512 Б/с"_s);
}

void TestHomePage::shownSubscription()
{
    populate();
    auto page = makePage();
    QCOMPARE(page->subscriptionTitle->text(), u"Первая"_s);
    QCOMPARE(page->refreshButton->property("sub").toString(), u"s1"_s);

    // A hand-added server: the first subscription of the list.
    m_controller->subscriptions.swapItemsAt(0, 1);
    m_controller->selectedId = u"p2"_s;
    Q_EMIT m_controller->profilesChanged();
    QCOMPARE(page->subscriptionTitle->text(), u"Вторая"_s);

    // No subscriptions at all: no card and no banner, whatever is selected.
    m_controller->subscriptions.clear();
    // p1 still names s1, which no longer exists; the page has to cope with a reference that leads
    // nowhere.
    m_controller->selectedId = u"p1"_s;
    Q_EMIT m_controller->subscriptionsChanged();
    QVERIFY(!page->subscriptionCard->isVisible());
    QVERIFY(!page->announceBanner->isVisible());
}

void TestHomePage::quota_data()
{
    QTest::addColumn<qint64>("up");
    QTest::addColumn<qint64>("down");
    QTest::addColumn<qint64>("total"); // -1: unset
    QTest::addColumn<bool>("bar");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    const qint64 gib = qint64(1) << 30;
    // Fields left unset count as zero bytes used, and an unset total means no limit.
    QTest::addRow("unset, nothing used") << qint64(-1) << qint64(-1) << qint64(-1) << false << 0
                                         << u"Трафик: 0 Б / ∞ — без ограничений"_s;
    // A total of zero is treated like an unset one, which also avoids dividing by it.
    QTest::addRow("zero total") << qint64(1024) << qint64(1024) << qint64(0) << false << 0
                                << u"Трафик: 2.0 КБ / ∞ — без ограничений"_s;
    // The bar runs to 1000: (1 + 4) / 20 = 0.25 gives 250. Upload and download both count towards
    // the quota.
    QTest::addRow("a quarter") << gib << 4 * gib << 20 * gib << true << 250
                               << u"Трафик: 5.0 ГБ из 20.0 ГБ"_s;
    // 31 / 20 would be 1550, so the bar stops at 1000, while the text keeps the true amount.
    QTest::addRow("over the quota")
        << 30 * gib << gib << 20 * gib << true << 1000 << u"Трафик: 31.0 ГБ из 20.0 ГБ"_s;
}

void TestHomePage::quota()
{
    QFETCH(qint64, up);
    QFETCH(qint64, down);
    QFETCH(qint64, total);
    QFETCH(bool, bar);
    QFETCH(int, value);
    QFETCH(QString, text);
    populate();
    Subscription &s = m_controller->subscriptions[0];
    // The -1 of the table is never written; the field stays unset, which is a different case from
    // a stored zero.
    if (up >= 0)
        s.upload = up;
    if (down >= 0)
        s.download = down;
    if (total >= 0)
        s.total = total;
    auto page = makePage();
    QCOMPARE(page->quotaBar->isVisible(), bar);
    if (bar)
        QCOMPARE(page->quotaBar->value(), value);
    QCOMPARE(page->quotaLabel->text(), text);
}

void TestHomePage::expiry_data()
{
    QTest::addColumn<int>("days");
    QTest::addColumn<QString>("colour"); // "amber", "muted", "danger"
    QTest::addRow("three days") << 3 << u"amber"_s;
    // Together with the row above this fixes the limit: three days left is still a warning, four
    // is not.
    QTest::addRow("four days") << 4 << u"muted"_s;
    QTest::addRow("a year") << 365 << u"muted"_s;
    QTest::addRow("a second ago") << -1 << u"danger"_s;
}

void TestHomePage::expiry()
{
    QFETCH(int, days);
    QFETCH(QString, colour);
    populate();
    const QDateTime now = QDateTime::currentDateTime();
    // The two spare seconds cover the time until the page reads the clock and the milliseconds
    // lost below. Without them "four days" would be slightly less, count as three whole days and
    // turn amber.
    const QDateTime t = days < 0 ? now.addSecs(-1) : now.addDays(days).addSecs(2);
    m_controller->subscriptions[0].expire = t.toSecsSinceEpoch();
    auto page = makePage();
    if (colour == u"danger") {
        QCOMPARE(page->expiryLabel->text(), u"срок истёк"_s);
        QCOMPARE(page->expiryLabel->styleSheet(), sheet(DANGER));
    } else {
        // Built from whole seconds, as the stored value is, so that date and day count are worked
        // out from the same moment as on the page.
        const QDateTime shown = QDateTime::fromSecsSinceEpoch(t.toSecsSinceEpoch());
        QCOMPARE(page->expiryLabel->text(), u"до %1 · %2 дн."_s.arg(shown.toString(u"dd.MM.yyyy"_s))
                                                .arg(QDateTime::currentDateTime().daysTo(shown)));
        QCOMPARE(page->expiryLabel->styleSheet(), sheet(colour == u"amber" ? AMBER : MUTED));
    }

    // Unset afterwards, or beyond any date: the text goes, the colour stays.
    const QString style = page->expiryLabel->styleSheet();
    for (qint64 expire : {qint64(0), qint64(-5), std::numeric_limits<qint64>::max()}) {
        // A valid date is put back before each bad value, so every value has to clear a text that
        // is really there, not one the previous round already removed.
        m_controller->subscriptions[0].expire = t.toSecsSinceEpoch();
        Q_EMIT m_controller->subscriptionsChanged();
        m_controller->subscriptions[0].expire = expire;
        Q_EMIT m_controller->subscriptionsChanged();
        QCOMPARE(page->expiryLabel->text(), QString());
        QCOMPARE(page->expiryLabel->styleSheet(), style);
    }
}

void TestHomePage::ageTexts_data()
{
    QTest::addColumn<qint64>("ago");
    QTest::addColumn<QString>("text");
    const qint64 now = QDateTime(QDate(2026, 5, 20), QTime(12, 0)).toMSecsSinceEpoch();
    Q_UNUSED(now);
    QTest::addRow("in the future") << qint64(-5000) << u"только что"_s;
    QTest::addRow("89.999 s") << qint64(89999) << u"только что"_s;
    // "Just now" lasts for a minute and a half, so the first count shown is 90000 / 60000, rounded
    // down to 1.
    QTest::addRow("90 s") << qint64(90000) << u"1 мин назад"_s;
    QTest::addRow("59:59.999") << qint64(3599999) << u"59 мин назад"_s;
    QTest::addRow("one hour") << qint64(3600000) << u"1 ч назад"_s;
    QTest::addRow("23:59:59.999") << qint64(86399999) << u"23 ч назад"_s;
    // From a full day on, the date and time replace the relative text: 24 hours before noon on 20
    // May is noon on 19 May.
    QTest::addRow("24 hours") << qint64(86400000) << u"19.05.2026 12:00"_s;
}

void TestHomePage::ageTexts()
{
    QFETCH(qint64, ago);
    QFETCH(QString, text);
    const qint64 now = QDateTime(QDate(2026, 5, 20), QTime(12, 0)).toMSecsSinceEpoch();
    // The current time is passed in, so the limits can be tested to the millisecond without
    // depending on the clock.
    QCOMPARE(subscriptionAge(now - ago, now), text);
}

void TestHomePage::infoLine_data()
{
    QTest::addColumn<qint64>("interval"); // -1: unset
    QTest::addColumn<int>("subUpdateHours");
    QTest::addColumn<bool>("error");
    QTest::addColumn<QString>("text");
    QTest::addRow("nothing") << qint64(-1) << 0 << false << QString();
    QTest::addRow("one hour") << qint64(1) << 0 << false << u"автообновление каждый час"_s;
    QTest::addRow("from the settings")
        << qint64(-1) << 12 << false << u"автообновление каждые 12 ч"_s;
    // A stored zero is the provider's own choice and turns the updates off, so the 12 hours of the
    // settings are not used; only an unset interval falls back to them.
    QTest::addRow("provider's zero wins") << qint64(0) << 12 << false << QString();
    QTest::addRow("error") << qint64(6) << 12 << true
                           << u"Ошибка обновления: HTTP 500 · автообновление каждые 6 ч"_s;
}

void TestHomePage::infoLine()
{
    QFETCH(qint64, interval);
    QFETCH(int, subUpdateHours);
    QFETCH(bool, error);
    QFETCH(QString, text);
    populate();
    m_controller->settings.subUpdateHours = subUpdateHours;
    if (interval >= 0)
        m_controller->subscriptions[0].updateInterval = interval;
    if (error)
        m_controller->subscriptions[0].lastError = u"HTTP 500"_s;
    auto page = makePage();
    QCOMPARE(page->infoLabel->text(), text);
    QCOMPARE(page->infoLabel->styleSheet(), sheet(error ? DANGER : FAINT));

    // The age comes between the error and the interval.
    m_controller->subscriptions[0].updatedAt = QDateTime::currentMSecsSinceEpoch() - 600000;
    Q_EMIT m_controller->subscriptionsChanged();
    QVERIFY2(page->infoLabel->text().contains(u"Обновлено 10 мин назад"_s),
             qPrintable(page->infoLabel->text()));
}

// In one column the announcement stands in the banner until dismissed, then in the card; in two
// columns it is always in the card.
void TestHomePage::announcementPlaces()
{
    populate();
    m_controller->subscriptions[0].announce = u"  Скидка 20%  "_s;
    auto page = makePage(800, 760);
    QVERIFY(page->announceBanner->isVisible());
    QCOMPARE(page->announceBannerText->text(), u"Скидка 20%"_s);
    QVERIFY(!page->announceLabel->isVisible());
    // The id is made from the trimmed text, so a change in the surrounding spaces alone does not
    // count as a new announcement.
    QCOMPARE(page->announceId, stableId(u"Скидка 20%"));

    // Wide and back, never dismissed: the banner comes back.
    page->resize(1000, 760);
    QVERIFY(!page->announceBanner->isVisible());
    QVERIFY(page->announceLabel->isVisible());
    QCOMPARE(page->announceLabel->text(), u"Скидка 20%"_s);
    // 939 is the widest one-column page, so this also checks the limit on the way back.
    page->resize(939, 760);
    QVERIFY(page->announceBanner->isVisible());
    QVERIFY(!page->announceLabel->isVisible());

    // Dismissed: into the card at once, kept in "ui.ini", and not back after a width change.
    QTest::mouseClick(page->announceBanner->findChild<QToolButton *>(), Qt::LeftButton);
    QVERIFY(!page->announceBanner->isVisible());
    QVERIFY(page->announceLabel->isVisible());
    // What is stored is the id of the text and not a plain "dismissed" flag; that is why a
    // different announcement can appear later.
    QCOMPARE(uiSettings()->value(u"dismissedAnnounce"_s).toString(), page->announceId);
    page->resize(1000, 760);
    page->resize(800, 760);
    QVERIFY(!page->announceBanner->isVisible());
    QVERIFY(page->announceLabel->isVisible());

    // A new page (as after a restart) remembers; a changed text shows in the banner again.
    auto again = makePage(800, 760);
    QVERIFY(!again->announceBanner->isVisible());
    m_controller->subscriptions[0].announce = u"Скидка 30%"_s;
    Q_EMIT m_controller->subscriptionsChanged();
    QVERIFY(again->announceBanner->isVisible());
    QVERIFY(!again->announceLabel->isVisible());

    // Only white space: none.
    m_controller->subscriptions[0].announce = u" \n\t "_s;
    Q_EMIT m_controller->subscriptionsChanged();
    QVERIFY(!again->announceBanner->isVisible());
    QVERIFY(!again->announceLabel->isVisible());
    QCOMPARE(again->announceId, QString());
}

void TestHomePage::announcementLimits()
{
    populate();
    QString text;
    // Each round adds one digit, so the text is exactly 2500 long, above both limits. The changing
    // digits also reveal a cut that starts in the wrong place.
    for (int i = 0; text.size() < 2500; ++i)
        text += QString::number(i % 10);
    m_controller->subscriptions[0].announce = text;
    auto page = makePage(800, 760);
    QCOMPARE(page->announceBannerText->text(), text.left(400));
    // In one column the label is hidden behind the banner's turn, yet its text is already set,
    // with its own longer limit of 2000 against the banner's 400.
    QCOMPARE(page->announceLabel->text(), text.left(2000));
}

void TestHomePage::cardButtons()
{
    populate();
    m_controller->subscriptions[0].supportUrl = u"https://t.example.org/help"_s;
    auto page = makePage();
    QVERIFY(!page->cabinetButton->isVisible());
    QCOMPARE(page->cabinetButton->property("url").toString(), QString());
    QVERIFY(page->supportButton->isVisible());
    QCOMPARE(page->supportButton->property("url").toString(), u"https://t.example.org/help"_s);

    // "Обновить" asks the controller to fetch the shown subscription.
    m_controller->subscriptions[0].url = u"https://127.0.0.1:1/none"_s;
    QTest::mouseClick(page->refreshButton, Qt::LeftButton);
    // The fetch may still be running or may have failed already, depending on timing; either one
    // proves that the click reached the controller.
    QVERIFY(m_controller->fetchingSubscriptions.contains(u"s1"_s) ||
            m_controller->subscriptions[0].lastError.has_value());
}

QTEST_MAIN(TestHomePage)
#include "tst_homepage.moc"
