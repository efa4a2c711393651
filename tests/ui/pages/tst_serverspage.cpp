// The servers page against a real controller in a temporary data directory, filled through its
// text import and a local subscription server; menus and dialogs are answered from a timer the
// way a user would answer them.

#include "../../app/controllerenv.h"
#include "httptestserver.h"
#include "testprofiles.h"
#include "threadclock.h"
#include "ui/pages/adddialog.h"
#include "ui/pages/serverlist.h"
#include "ui/pages/serverspage.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>

using namespace Qt::StringLiterals;
using namespace zorta;
using namespace zorta::ui;
using zorta::test::HttpTestResponse;
using zorta::test::HttpTestServer;
using zorta::test::threadCpuMs;

namespace {

// The fragment after # is percent-encoded; pasteAndAddDialog() expects it back as the server name
// "Hand made", so a change here must be made there too.
const QString kManualLink =
    u"vless://b831381d-6324-4d53-ad4f-8cda48b30811@manual.example:443#Hand%20made"_s;
// Differs from kManualLink in scheme, host and name, so importing both, joined by a newline, gives
// two separate servers.
const QString kBareLink = u"trojan://secret@bare.example:443#Bare"_s;

// Two servers, one link per line. The tests count on that number: removalNeedsYes() expects 2
// servers before a removal and 0 after it.
QByteArray subscriptionBody()
{
    // Adjacent literals are joined, so the first link continues after its # on the next source
    // line; only the \n ends a link.
    return "vless://b831381d-6324-4d53-ad4f-8cda48b30811@de.example:443?security=tls#"
           "%F0%9F%87%A9%F0%9F%87%AA%20Berlin\n"
           "vless://b831381d-6324-4d53-ad4f-8cda48b30812@nl.example:443#"
           "%F0%9F%87%B3%F0%9F%87%B1%20Amsterdam\n";
}

// Runs open() and answers the first menu that pops up: records its items ("-" for a separator)
// and picks the one named choose, or closes it with Escape. A dialog that follows is handed to
// answerDialog. Returns the items; empty when no menu appeared.
QStringList answerMenu(const std::function<void()> &open, const QString &choose = {},
                       const std::function<void(QWidget *)> &answerDialog = {})
{
    // Filled by the timer's lambda through a reference while open() is still running, and returned
    // once open() is back. If open() returns without running an event loop, the timer never fires
    // and the list stays empty, which is how the tests recognise a row without a menu.
    QStringList items;
    bool menuSeen = false;
    QTimer poll;
    poll.setInterval(10);
    // Two stages share one timer: ticks look for a popup menu until menuSeen is set, and after
    // that for a modal dialog. The connection ends with poll, which is local, so the captured
    // references cannot outlive this call.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!menuSeen) {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible())
                return;
            // Set before the key is sent, so that every later tick takes the dialog branch and the
            // menu is answered only once.
            menuSeen = true;
            QAction *pick = nullptr;
            for (QAction *action : menu->actions()) {
                items << (action->isSeparator() ? u"-"_s : action->text());
                // A separator usually has an empty text, so without the isEmpty() test the default
                // choose would match it and pick a separator.
                if (!choose.isEmpty() && action->text() == choose)
                    pick = action;
            }
            // With no dialog to answer the timer's work ends here. This also keeps the branch
            // below from calling an empty std::function, which would throw.
            if (!answerDialog)
                poll.stop();
            // A name that no item carries leaves pick null, and the menu is closed with Escape as
            // if nothing had been asked for; the caller sees that in the returned items or in the
            // missing effect.
            if (pick) {
                // Return triggers the highlighted item, so the wanted one has to be made active
                // first.
                menu->setActiveAction(pick);
                QTest::keyClick(menu, Qt::Key_Return);
            } else {
                QTest::keyClick(menu, Qt::Key_Escape);
            }
            return;
        }
        // Reached only after the menu was answered and only with an answerDialog. A tick that
        // finds no visible modal window does nothing and the next one, 10 ms later, looks again.
        if (QWidget *modal = QApplication::activeModalWidget(); modal && modal->isVisible()) {
            // Stopped before the handler runs: a handler that lets events through would otherwise
            // be called a second time for the same dialog.
            poll.stop();
            answerDialog(modal);
        }
    });
    // Started before open(), because a menu or dialog run by open() blocks until it is answered,
    // and only a timer already running can answer it from inside.
    poll.start();
    open();
    return items;
}

// Counts the list's requests for row sizes and row paintings.
class CountingDelegate : public ServerDelegate
{
public:
    using ServerDelegate::ServerDelegate;

    // Counts and then hands over to the real delegate, so the list is laid out and painted just as
    // it is in use and the counts apply to the real page.
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        ++paints;
        ServerDelegate::paint(painter, option, index);
    }
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        ++sizeHints;
        return ServerDelegate::sizeHint(option, index);
    }

    // Mutable because Qt declares paint() and sizeHint() const. The test sets both back to zero
    // when the part it wants to measure begins.
    mutable int paints = 0;
    mutable int sizeHints = 0;
};

// Runs open() and hands the first modal dialog to answer; false when none appeared.
bool answerDialog(const std::function<void()> &open, const std::function<void(QWidget *)> &answer)
{
    // Set by the timer before answer is called, so the result tells whether a dialog appeared,
    // whatever the answer did with it.
    bool seen = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QWidget *modal = QApplication::activeModalWidget(); modal && modal->isVisible()) {
            // Stopped first, so that only one dialog is answered even when the handler lets
            // further events run.
            poll.stop();
            seen = true;
            answer(modal);
        }
    });
    poll.start();
    open();
    return seen;
}

} // namespace

// All tests share one controller and one HTTP server, while each builds its own page. Qt Test
// calls init() before every test and every data row, so each starts with empty stores. The tests
// read and set fields of the page and controller directly; whoever changes the controller's lists
// that way must also mark the index invalid and emit the change signals, as init() and
// storeServers() do.
class TestServersPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void emptyStateThenList();
    void controlsReachModelAndController();
    void menuItemsPerRow_data();
    void menuItemsPerRow();
    void handAddedServerRemovedWithoutAsking();
    void subscriptionMenuActions();
    void headerClickAndEnterOpenTheMenu();
    void activationConnectsOnlyWhenIdle_data();
    void activationConnectsOnlyWhenIdle();
    void renameTrimsAndCaps_data();
    void renameTrimsAndCaps();
    void removalNeedsYes_data();
    void removalNeedsYes();
    void automaticPingOncePerPage_data();
    void automaticPingOncePerPage();
    void oneResortAfterResults();
    void firstShowOfManyServersReturnsAtOnce();
    void resultRepaintsOnlyRowsInSight();
    void pasteAndAddDialog_data();
    void pasteAndAddDialog();

private:
    QString importSubscription(const QByteArray &path);
    void storeServers(int count, int subscriptions);
    QModelIndex rowOf(const ServersPage &page, const QString &id, bool header) const;
    std::unique_ptr<ServersPage> shownPage(bool autoPing = false);
    void waitUntilIdle();

    // Members are destroyed in reverse order, so the controller goes first, while the environment
    // that made it and the HTTP server still exist. Keep it declared last.
    test::ControllerEnv m_env;
    HttpTestServer m_http;
    std::unique_ptr<AppController> m_controller;
};

// Sets up the answers once for all tests. /full and /plain carry the same two servers and differ
// in their headers alone, so any difference between their menus comes from the headers.
void TestServersPage::initTestCase()
{
    QVERIFY(m_http.start());
    HttpTestResponse full;
    full.body = subscriptionBody();
    // These three headers give the subscription its cabinet, support and announcement items. The
    // announcement is sent with a base64: prefix, and menuItemsPerRow() expects it stored as
    // "Привет".
    full.headers = {{"support-url", "https://support.example/"},
                    {"profile-web-page-url", "https://cabinet.example/"},
                    {"announce", "base64:0J/RgNC40LLQtdGC"}};
    m_http.setResponse("/full", full);
    HttpTestResponse plain;
    plain.body = subscriptionBody();
    // The header is present but empty, which must count as no announcement: the menu of this
    // subscription has no such item.
    plain.headers = {{"announce", ""}};
    m_http.setResponse("/plain", plain);
    HttpTestResponse empty;
    empty.body = "";
    m_http.setResponse("/empty", empty);
    m_controller = m_env.make();
}

void TestServersPage::init()
{
    // Comes before the clearing: a latency check or fetch left over from the previous test could
    // otherwise still put its results into the emptied stores.
    waitUntilIdle();
    m_controller->profiles.clear();
    // The list was changed behind the index's back, so the index must be rebuilt before the next
    // lookup by id.
    m_controller->profileIndexValid = false;
    m_controller->subscriptions.clear();
    m_controller->latencies.clear();
    m_controller->selectedId.clear();
    // Assigning to the fields tells nobody, so the signals are emitted by hand.
    // emptyStateThenList() calls init() with a page alive and relies on them to bring its empty
    // state back.
    Q_EMIT m_controller->subscriptionsChanged();
    Q_EMIT m_controller->profilesChanged();
}

void TestServersPage::waitUntilIdle()
{
    // Idle means both that no latency check runs and that no subscription is being fetched. The
    // condition is checked while events are processed, so network replies still arrive; after 20
    // seconds the test fails.
    QVERIFY(QTest::qWaitFor(
        [&] { return !m_controller->isPinging() && m_controller->fetchingSubscriptions.isEmpty(); },
        20000));
}

// The id of the subscription at that path, once its fetch has been applied.
QString TestServersPage::importSubscription(const QByteArray &path)
{
    const QString url = m_http.url(QString::fromLatin1(path)).toString();
    m_controller->importText(url);
    // The import only starts the fetch. Without the wait a caller would find the subscription but
    // none of its servers.
    waitUntilIdle();
    // Matched by address, since the controller gives the id itself and the test cannot know it
    // beforehand.
    for (const Subscription &sub : std::as_const(m_controller->subscriptions)) {
        if (sub.url == url)
            return sub.id;
    }
    // An empty id means that no subscription with this address was stored.
    return {};
}

// Puts count servers in the controller, spread over that many subscriptions, as a loaded store
// would; none measured.
void TestServersPage::storeServers(int count, int subscriptions)
{
    // The ids are sub0, sub1 and so on, the same pattern the servers below use as their groupId;
    // the two must stay alike. The subscriptions count must be at least 1 because of the remainder
    // taken below.
    for (int s = 0; s < subscriptions; ++s) {
        Subscription sub;
        sub.id = u"sub%1"_s.arg(s);
        sub.name = u"Провайдер %1"_s.arg(s);
        sub.url = u"https://provider%1.example/sub"_s.arg(s);
        sub.updatedAt = QDateTime::currentMSecsSinceEpoch();
        m_controller->subscriptions.append(sub);
    }
    m_controller->profiles.reserve(count);
    for (int i = 0; i < count; ++i) {
        Profile profile = test::trojanProfile(u"p%1"_s.arg(i));
        // Deals the servers out in turn: with 20 subscriptions p0 goes to sub0, p19 to sub19 and
        // p20 to sub0 again, so 50000 servers give 2500 to each.
        profile.groupId = u"sub%1"_s.arg(i % subscriptions);
        profile.name = u"🇩🇪 Германия %1"_s.arg(i);
        m_controller->profiles.append(profile);
    }
    m_controller->profileIndexValid = false;
    m_controller->profileById(QString()); // the index, as the home page has built it by now
    Q_EMIT m_controller->subscriptionsChanged();
    Q_EMIT m_controller->profilesChanged();
}

// Asks for the header flag as well as the id, because rowId() serves headers and servers alike.
// Gives an invalid index when no row fits, for instance when the group is not in the list.
QModelIndex TestServersPage::rowOf(const ServersPage &page, const QString &id, bool header) const
{
    for (int row = 0; row < page.model->rowCount(); ++row) {
        if (page.model->rows.at(row).header == header && page.model->rowId(row) == id)
            return page.model->index(row);
    }
    return {};
}

std::unique_ptr<ServersPage> TestServersPage::shownPage(bool autoPing)
{
    auto page = std::make_unique<ServersPage>(m_controller.get());
    // Set before show(), since showing the page is what starts the automatic check. Unless a test
    // asks for that check it is marked as done, so no latencies appear that the test did not
    // cause.
    page->autoPingDone = !autoPing;
    page->resize(430, 700);
    page->show();
    // Waits until the window is really on screen, so that visualRect() gives usable positions.
    // Callers must check for null, which means that the window was not exposed in time.
    if (!QTest::qWaitForWindowExposed(page.get()))
        return nullptr;
    return page;
}

void TestServersPage::emptyStateThenList()
{
    ServersPage page(m_controller.get());
    QCOMPARE(page.findChild<QLabel *>(u"title"_s)->text(), u"Серверы"_s);
    QStringList tips;
    // findChildren() searches the whole tree, so the parent is compared to keep only buttons
    // placed directly on the page. The comparison below also fixes their order.
    for (QToolButton *button : page.findChildren<QToolButton *>()) {
        if (button->parent() == &page)
            tips << button->toolTip();
    }
    QCOMPARE(tips, (QStringList{u"Проверить задержку всех серверов"_s, u"Обновить подписки"_s,
                                u"Добавить подписку или сервер"_s}));
    // The page is never shown in this test, so isVisible() would be false for every child;
    // isHidden() tells whether the widget itself was hidden.
    QVERIFY(!page.emptyState->isHidden());
    QVERIFY(page.view->isHidden());
    QVERIFY(page.toolbar->isHidden());

    // A subscription counts before it has any server.
    HttpTestResponse slow;
    // The delay keeps the fetch unfinished while the checks below run; they look at the moment
    // when the subscription is known and its servers are not.
    slow.delayMs = 300;
    m_http.setResponse("/slow", slow);
    m_controller->importText(m_http.url(u"/slow"_s).toString());
    QCOMPARE(m_controller->profiles.size(), 0);
    QVERIFY(page.emptyState->isHidden());
    QVERIFY(!page.view->isHidden());
    QVERIFY(!page.toolbar->isHidden());
    QCOMPARE(page.model->rowCount(), 1); // its header alone
    waitUntilIdle();

    // Empties the controller under a living page, to see the page go back to its empty state and
    // leave it again for a single hand-added server.
    init();
    QVERIFY(!page.emptyState->isHidden());
    m_controller->importText(kManualLink);
    QVERIFY(page.emptyState->isHidden());
    // The header of the hand-added group and the one server under it.
    QCOMPARE(page.model->rowCount(), 2);
}

void TestServersPage::controlsReachModelAndController()
{
    ServersPage page(m_controller.get());
    QCOMPARE(page.search->placeholderText(), u"Поиск: страна, протокол…"_s);
    page.search->setText(u"  DE "_s);
    // The filter is kept trimmed and in lower case: "  DE " becomes "de".
    QCOMPARE(page.model->filter, u"de"_s);
    QVERIFY(page.sortButton->isCheckable());
    QVERIFY(!page.sortButton->isChecked());
    page.sortButton->click();
    QVERIFY(page.model->sortByLatency);

    // Created before the clicks. The controller holds nothing here, so both buttons can only
    // answer with a notice; they are clicked in two separate loops so that the order of the
    // notices is known.
    QSignalSpy notices(m_controller.get(), &AppController::notice);
    for (QPushButton *button : page.findChildren<QPushButton *>()) {
        if (button->text() == u"Самый быстрый"_s)
            button->click();
    }
    for (QToolButton *button : page.findChildren<QToolButton *>()) {
        if (button->toolTip() == u"Обновить подписки"_s)
            button->click();
    }
    QCOMPARE(notices.size(), 2);
    QCOMPARE(notices.at(0).at(0).toString(), u"Сначала добавьте подписку"_s);
    QCOMPARE(notices.at(1).at(0).toString(), u"Подписок пока нет"_s);
}

void TestServersPage::menuItemsPerRow_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("items");
    // The items that a subscription has whatever its headers say. The rows below add the optional
    // ones, then a separator and the removal, in the order in which the menu must show them.
    const QStringList subscriptionCommon{u"Обновить"_s, u"Проверить задержку"_s,
                                         u"Переименовать…"_s, u"Копировать ссылку подписки"_s};
    QTest::addRow("server of a subscription")
        << u"full-server"_s
        << QStringList{u"Подключиться"_s, u"Проверить задержку"_s, u"Копировать ключ"_s};
    QTest::addRow("hand-added server") << u"manual-server"_s
                                       << QStringList{u"Подключиться"_s, u"Проверить задержку"_s,
                                                      u"Копировать ключ"_s, u"-"_s, u"Удалить"_s};
    QTest::addRow("subscription with links and announcement")
        << u"full-header"_s
        << subscriptionCommon + QStringList{u"Личный кабинет"_s, u"Поддержка"_s, u"Объявление"_s,
                                            u"-"_s, u"Удалить подписку"_s};
    QTest::addRow("subscription without links, empty announcement")
        << u"plain-header"_s << subscriptionCommon + QStringList{u"-"_s, u"Удалить подписку"_s};
    // An empty list stands for no menu at all, since that is what answerMenu() returns when none
    // pops up.
    QTest::addRow("hand-added group header") << u"manual-header"_s << QStringList{};
}

void TestServersPage::menuItemsPerRow()
{
    QFETCH(QString, target);
    QFETCH(QStringList, items);
    const QString full = importSubscription("/full");
    const QString plain = importSubscription("/plain");
    m_controller->importText(kManualLink);
    // An empty id would mean that an import failed, and the row lookups below would then fail for
    // a misleading reason.
    QVERIFY(!full.isEmpty() && !plain.isEmpty());
    QCOMPARE(m_controller->subscriptionById(full)->announce, u"Привет"_s);
    auto page = shownPage();
    QVERIFY(page);

    QModelIndex index;
    // Groups stand in the order of import with the hand-added one last, so row 0 is the header of
    // /full, row 1 its first server, and the last row the hand-added server.
    if (target == u"full-server"_s)
        index = page->model->index(1);
    else if (target == u"manual-server"_s)
        index = page->model->index(page->model->rowCount() - 1);
    else if (target == u"full-header"_s)
        index = rowOf(*page, full, true);
    else if (target == u"plain-header"_s)
        index = rowOf(*page, plain, true);
    else
        index = rowOf(*page, ManualGroup, true);
    QVERIFY(index.isValid());
    // The signal carries a position, not an index, so the centre of the row is passed and the page
    // has to find the row from it. This needs a shown, laid-out list.
    const QPoint pos = page->view->visualRect(index).center();
    QCOMPARE(answerMenu([&] { Q_EMIT page->view->customContextMenuRequested(pos); }), items);
}

void TestServersPage::handAddedServerRemovedWithoutAsking()
{
    m_controller->importText(kManualLink + u'\n' + kBareLink);
    QCOMPARE(m_controller->profiles.size(), 2);
    auto page = shownPage();
    QVERIFY(page);
    // Copied before the removal, because the profile it belongs to is about to leave the list.
    const QString id = m_controller->profiles.first().id;
    const QPoint pos = page->view->visualRect(rowOf(*page, id, false)).center();

    // No dialog handler is passed: the choice in the menu alone must remove the server.
    const QStringList items =
        answerMenu([&] { Q_EMIT page->view->customContextMenuRequested(pos); }, u"Удалить"_s);
    QVERIFY(items.contains(u"Удалить"_s));
    QCOMPARE(m_controller->profiles.size(), 1);
    QVERIFY(!m_controller->profileById(id));

    // The copy item puts the share link on the clipboard.
    const QPoint first = page->view->visualRect(page->model->index(1)).center();
    // One server is left, so row 1 is that server and also the first profile in the controller.
    answerMenu([&] { Q_EMIT page->view->customContextMenuRequested(first); }, u"Копировать ключ"_s);
    QCOMPARE(QGuiApplication::clipboard()->text(),
             m_controller->profiles.first().source->toString());
}

void TestServersPage::subscriptionMenuActions()
{
    const QString full = importSubscription("/full");
    // A server outside the subscription, there to show that the subscription's check leaves it
    // unmeasured.
    m_controller->importText(kManualLink);
    auto page = shownPage();
    QVERIFY(page);
    const QPoint pos = page->view->visualRect(rowOf(*page, full, true)).center();
    const auto choose = [&](const QString &item,
                            const std::function<void(QWidget *)> &dialog = {}) {
        answerMenu([&] { Q_EMIT page->view->customContextMenuRequested(pos); }, item, dialog);
    };

    // The latency check covers the subscription's servers only.
    choose(u"Проверить задержку"_s);
    // Looked at before waiting: the servers are entered in the latency table as soon as the check
    // starts, not when results come. The comparison works both ways, so a missing entry and an
    // extra one both fail.
    for (const Profile &profile : std::as_const(m_controller->profiles))
        QCOMPARE(m_controller->latencies.contains(profile.id), profile.groupId == full);
    waitUntilIdle();

    choose(u"Копировать ссылку подписки"_s);
    QCOMPARE(QGuiApplication::clipboard()->text(), m_controller->subscriptionById(full)->url);

    QString title;
    QString text;
    // Title and text are copied out while the box is open, because it may be gone once
    // answerMenu() returns.
    choose(u"Объявление"_s, [&](QWidget *dialog) {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        QVERIFY(box);
        title = box->windowTitle();
        text = box->text();
        // The announcement is text sent by the subscription's server, so it must be shown
        // literally and not be interpreted as markup.
        QCOMPARE(box->textFormat(), Qt::PlainText);
        box->accept();
    });
    QCOMPARE(title, m_controller->subscriptionById(full)->name);
    QCOMPARE(text, u"Привет"_s);
}

void TestServersPage::headerClickAndEnterOpenTheMenu()
{
    const QString sub = importSubscription("/plain");
    m_controller->importText(kManualLink);
    auto page = shownPage();
    QVERIFY(page);
    // Remembered because a click or Enter on a header must open its menu without changing the
    // selected server.
    const QString selected = m_controller->selectedId;
    const QModelIndex header = rowOf(*page, sub, true);

    // Nothing is chosen, so the menu is closed with Escape; a list that is not empty is the proof
    // that it opened.
    QVERIFY(!answerMenu([&] { Q_EMIT page->view->clicked(header); }).isEmpty());
    QVERIFY(!answerMenu([&] { Q_EMIT page->view->activated(header); }).isEmpty());
    QVERIFY(
        answerMenu([&] { Q_EMIT page->view->clicked(rowOf(*page, ManualGroup, true)); }).isEmpty());
    QCOMPARE(m_controller->selectedId, selected);

    // A click on a server selects it.
    const QModelIndex server = page->model->index(2);
    Q_EMIT page->view->clicked(server);
    QCOMPARE(m_controller->selectedId, server.data(ServerListModel::IdRole).toString());
}

void TestServersPage::activationConnectsOnlyWhenIdle_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("connects");
    QTest::addRow("disconnected") << int(Disconnected) << true;
    // A failed connection counts as idle, so Enter on a server may try again from there.
    QTest::addRow("failed") << int(Failed) << true;
    QTest::addRow("disconnecting") << int(Disconnecting) << false;
}

void TestServersPage::activationConnectsOnlyWhenIdle()
{
    QFETCH(int, state);
    QFETCH(bool, connects);
    m_controller->importText(kManualLink + u'\n' + kBareLink);
    ServersPage page(m_controller.get());
    // Set directly, without a real connection, and before the spy is created, so that only changes
    // caused by the activation are counted.
    m_controller->state = state;
    QSignalSpy changes(m_controller.get(), &AppController::connectionChanged);

    const QModelIndex second = page.model->index(2);
    Q_EMIT page.view->activated(second);
    // The server is selected in every state; only the start of the connection depends on the
    // state.
    QCOMPARE(m_controller->selectedId, second.data(ServerListModel::IdRole).toString());
    QCOMPARE(!changes.isEmpty(), connects);

    if (connects) {
        m_controller->stopConnection();
        // Either end is accepted, since the attempt may fail by itself before the stop takes
        // effect.
        QVERIFY(QTest::qWaitFor(
            [&] { return m_controller->state == Disconnected || m_controller->state == Failed; }));
    }
    // init() does not reset the state, so a row such as "disconnecting" would otherwise carry over
    // into the tests that follow.
    m_controller->state = Disconnected;
}

void TestServersPage::renameTrimsAndCaps_data()
{
    QTest::addColumn<QString>("entered");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("stored"); // empty: unchanged
    QTest::addRow("trimmed") << u"  Мой VPN  "_s << true << u"Мой VPN"_s;
    // Trimming leaves nothing, and an empty name is not stored: the old one stays although the
    // dialog was accepted.
    QTest::addRow("spaces only") << u"   "_s << true << QString();
    // The cap counts characters, not bytes: 80 of these letters are kept although they take 160
    // bytes in UTF-8.
    QTest::addRow("100 characters") << QString(100, u'я') << true << QString(80, u'я');
    QTest::addRow("cancelled") << u"Другое"_s << false << QString();
}

void TestServersPage::renameTrimsAndCaps()
{
    QFETCH(QString, entered);
    QFETCH(bool, accept);
    QFETCH(QString, stored);
    const QString sub = importSubscription("/plain");
    // Copied now, to be compared with the name offered in the dialog and, where nothing may
    // change, with the name at the end.
    const QString before = m_controller->subscriptionById(sub)->name;
    auto page = shownPage();
    QVERIFY(page);
    const QPoint pos = page->view->visualRect(rowOf(*page, sub, true)).center();

    QString shownName;
    answerMenu([&] { Q_EMIT page->view->customContextMenuRequested(pos); }, u"Переименовать…"_s,
               [&](QWidget *dialog) {
                   auto *input = qobject_cast<QInputDialog *>(dialog);
                   QVERIFY(input);
                   QCOMPARE(input->windowTitle(), u"Переименовать"_s);
                   QCOMPARE(input->labelText(), u"Название подписки"_s);
                   // Read before the new text replaces it, to check that the dialog opens with the
                   // current name filled in.
                   shownName = input->textValue();
                   input->setTextValue(entered);
                   accept ? input->accept() : input->reject();
               });
    QCOMPARE(shownName, before);
    QCOMPARE(m_controller->subscriptionById(sub)->name, stored.isEmpty() ? before : stored);
}

void TestServersPage::removalNeedsYes_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("removed");
    QTest::addRow("Yes") << u"yes"_s << true;
    QTest::addRow("Cancel") << u"cancel"_s << false;
    QTest::addRow("Escape") << u"escape"_s << false;
    // Works together with the check of the default button: Enter presses Cancel, so a hasty Enter
    // keeps the subscription.
    QTest::addRow("Enter on the default") << u"enter"_s << false;
    QTest::addRow("closed") << u"close"_s << false;
}

void TestServersPage::removalNeedsYes()
{
    QFETCH(QString, answer);
    QFETCH(bool, removed);
    const QString sub = importSubscription("/plain");
    // Copied before the removal, since the subscription may no longer exist when the name is
    // needed.
    const QString name = m_controller->subscriptionById(sub)->name;
    QCOMPARE(m_controller->profiles.size(), 2);
    auto page = shownPage();
    QVERIFY(page);
    const QPoint pos = page->view->visualRect(rowOf(*page, sub, true)).center();

    answerMenu([&] { Q_EMIT page->view->customContextMenuRequested(pos); }, u"Удалить подписку"_s,
               [&](QWidget *dialog) {
                   auto *box = qobject_cast<QMessageBox *>(dialog);
                   QVERIFY(box);
                   QCOMPARE(box->windowTitle(), u"Удалить подписку"_s);
                   QCOMPARE(box->text(), u"Удалить «%1» и все её серверы?"_s.arg(name));
                   QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
                   if (answer == u"yes"_s)
                       box->button(QMessageBox::Yes)->click();
                   else if (answer == u"cancel"_s)
                       box->button(QMessageBox::Cancel)->click();
                   else if (answer == u"escape"_s)
                       QTest::keyClick(box, Qt::Key_Escape);
                   else if (answer == u"enter"_s)
                       QTest::keyClick(box, Qt::Key_Return);
                   else
                       box->close();
               });
    // The subscription and its servers go together: both are there as before, or neither is.
    QCOMPARE(m_controller->subscriptionById(sub) == nullptr, removed);
    QCOMPARE(m_controller->profiles.size(), removed ? 0 : 2);
}

void TestServersPage::automaticPingOncePerPage_data()
{
    QTest::addColumn<int>("existing"); // the latency one server already has; LatencyNone: none
    QTest::addColumn<bool>("pings");
    // Any entry in the table, even a failed or unfinished one, means that the servers count as
    // measured and prevents the automatic check.
    QTest::addRow("never measured") << int(zorta::LatencyNone) << true;
    QTest::addRow("one measured") << 90 << false;
    QTest::addRow("one failed") << int(zorta::LatencyFailed) << false;
    QTest::addRow("one being measured") << int(zorta::LatencyMeasuring) << false;
}

void TestServersPage::automaticPingOncePerPage()
{
    QFETCH(int, existing);
    QFETCH(bool, pings);

    // A show with nothing stored does not use up the check.
    auto page = shownPage(true);
    QVERIFY(page);
    QVERIFY(!page->autoPingDone);
    // Hidden so that the show() below is a new show of the same page, this time with servers
    // stored.
    page->hide();

    m_controller->importText(kManualLink + u'\n' + kBareLink);
    const QString first = m_controller->profiles.first().id;
    const QString second = m_controller->profiles.last().id;
    // A server that was never measured has no entry at all, so for LatencyNone nothing is
    // inserted.
    if (existing != zorta::LatencyNone)
        m_controller->latencies.insert(first, existing);
    QSignalSpy pinging(m_controller.get(), &AppController::pingingChanged);
    page->show();
    QVERIFY(page->autoPingDone);
    // The second server never gets an entry from the test, so an entry for it can only come from
    // the check. autoPingDone is set in either case: the first show with servers uses the check up
    // even when it finds nothing to do.
    QCOMPARE(m_controller->latencies.contains(second), pings);
    QCOMPARE(!pinging.isEmpty(), pings);

    // Showing the page again never starts another check, measured or not.
    m_controller->latencies.remove(first);
    // A check still running would write its results into the table after it is cleared.
    waitUntilIdle();
    // Now nothing is measured, the very condition that starts a check on a first show, so only
    // autoPingDone can hold it back.
    m_controller->latencies.clear();
    pinging.clear();
    page->hide();
    page->show();
    QVERIFY(pinging.isEmpty());
    QVERIFY(m_controller->latencies.isEmpty());
}

void TestServersPage::oneResortAfterResults()
{
    m_controller->importText(kManualLink + u'\n' + kBareLink);
    const QString first = m_controller->profiles.first().id;
    const QString second = m_controller->profiles.last().id;
    ServersPage page(m_controller.get());
    page.sortButton->setChecked(true);

    int rebuilds = 0;
    // A rebuild may reach the view as a reset or as one change that covers every row; both are
    // counted.
    connect(page.model, &QAbstractItemModel::modelReset, this, [&] { ++rebuilds; });
    connect(page.model, &QAbstractItemModel::dataChanged, this,
            [&](const QModelIndex &from, const QModelIndex &to) {
                // Adds 1 only for a change from row 0 to the last row. With three rows here, the
                // change of a single row by one result adds 0.
                rebuilds += from.row() == 0 && to.row() == page.model->rowCount() - 1;
            });

    // Results outside a run: one rebuild shortly after the first, not one per result.
    m_controller->latencies.insert(second, 40);
    Q_EMIT m_controller->latencyChanged(second);
    m_controller->latencies.insert(first, 300);
    Q_EMIT m_controller->latencyChanged(first);
    // The rebuild is put off, not done inside the signal, which lets several results share it.
    QCOMPARE(rebuilds, 0);
    QVERIFY(QTest::qWaitFor([&] { return rebuilds > 0; }, 5000));
    // Waits on after the first rebuild, to give a second, unwanted one time to show up.
    QTest::qWait(600);
    QCOMPARE(rebuilds, 1);
    // Row 0 is the header, so row 1 is the fastest server: 40 ms comes before 300 ms, although
    // this server was imported last.
    QCOMPARE(page.model->rowId(1), second);

    // A real run of every server: the order holds while it runs and changes once after it.
    rebuilds = 0;
    m_controller->latencies.clear();
    m_controller->pingAll();
    // Without this check a run that never started would satisfy the wait below at once.
    QVERIFY(m_controller->isPinging());
    QVERIFY(QTest::qWaitFor([&] { return !m_controller->isPinging(); }, 20000));
    // Checked right at the end of the run, before the delayed rebuild is due: no result during the
    // run may have moved the rows.
    QCOMPARE(rebuilds, 0);
    QVERIFY(QTest::qWaitFor([&] { return rebuilds > 0; }, 5000));
    QTest::qWait(600);
    QCOMPARE(rebuilds, 1);
}

// The first show of fifty thousand never measured servers marks and queues every one of them for
// the latency test, and must give the event loop back at once: a timer started just before the
// show fires in time. On a loaded machine wall time also counts waiting for the processor, and a
// sanitizer build runs everything several times slower, so the bound is on the processor time
// this thread spends until the timer fires: 100 ms, or 8 times one plain pass over the same
// servers (a set and a table of their ids) where that pass is slower than 12.5 ms. The show costs
// about twice that pass in release and sanitizer builds alike; work that grows with the square of
// the number of servers costs thousands of times it. The wall time is held to the same bound plus
// two seconds, for waits that use no processor time.
void TestServersPage::firstShowOfManyServersReturnsAtOnce()
{
    constexpr int kServers = 50000;
    storeServers(kServers, 20);

    const double passStart = threadCpuMs();
    {
        QSet<QString> queued;
        QHash<QString, qint32> marks;
        queued.reserve(kServers);
        marks.reserve(kServers);
        for (const Profile &profile : std::as_const(m_controller->profiles)) {
            queued.insert(profile.id);
            marks.insert(profile.id, zorta::LatencyMeasuring);
        }
        // Also shows that all ids are distinct: a repeated id would be stored once and the sum
        // would fall short of 100000.
        QCOMPARE(queued.size() + marks.size(), 2 * kServers);
    }
    // A pass of 5 ms would give 40 ms, so the lower limit of 100 ms applies; a pass of 30 ms gives
    // 240 ms.
    const double bound = qMax(100.0, 8 * (threadCpuMs() - passStart));

    ServersPage page(m_controller.get());
    page.resize(430, 700);
    // Negative means that the timer has not fired yet; the wait below ends when this becomes 0 or
    // more.
    double cpuMs = -1;
    qint64 wallMs = -1;
    QElapsedTimer clock;
    // Taken after the page is built and sized, so only the show and what runs before the timer
    // fires are counted.
    const double cpuStart = threadCpuMs();
    clock.start();
    // Started before show(), it is due at once but can fire only when the event loop gets control,
    // so it measures how long the show holds the loop.
    QTimer::singleShot(0, Qt::PreciseTimer, this, [&] {
        cpuMs = threadCpuMs() - cpuStart;
        wallMs = clock.elapsed();
    });
    page.show();
    QVERIFY(QTest::qWaitFor([&] { return cpuMs >= 0; }, 10000));

    // The show did start the test of every server.
    QVERIFY(page.autoPingDone);
    QVERIFY(m_controller->isPinging());
    // Every server is entered in the table when it is queued, so the full count is there long
    // before the results are.
    QCOMPARE(m_controller->latencies.size(), kServers);
    // Ends the run before the time limits are checked, so even a failed limit leaves no long queue
    // of tests for the next init() to wait on.
    m_controller->delayTester->cancelAll();

    const QByteArray figures = u"processor %1 ms, wall %2 ms, bound %3 ms"_s.arg(cpuMs, 0, 'f', 1)
                                   .arg(wallMs)
                                   .arg(bound, 0, 'f', 1)
                                   .toUtf8();
    QVERIFY2(cpuMs <= bound, figures.constData());
    QVERIFY2(double(wallMs) <= bound + 2000, figures.constData());
}

// A latency result repaints its row when the row is in sight and nothing otherwise; either way
// the list does not measure all its rows again (during a test of every server a result comes
// every few milliseconds).
void TestServersPage::resultRepaintsOnlyRowsInSight()
{
    storeServers(3000, 1);
    auto page = shownPage();
    QVERIFY(page);
    auto *delegate = new CountingDelegate(page->model, page->view);
    page->view->setItemDelegate(delegate);
    // The new delegate makes the list paint again; this painting must be over before counting
    // starts.
    QVERIFY(QTest::qWaitFor([&] { return delegate->paints > 0; }, 5000));
    QCoreApplication::processEvents();
    const int rows = page->model->rowCount();
    // 3000 servers and the header of their one subscription.
    QCOMPARE(rows, 3001);
    // Does what a finished test does: the value goes into the table first, then the signal tells
    // the page to look at it.
    const auto report = [&](const QString &id) {
        m_controller->latencies.insert(id, 120);
        Q_EMIT m_controller->latencyChanged(id);
    };

    delegate->paints = 0;
    delegate->sizeHints = 0;
    // Far below the 700 pixel high window, so this row is out of sight.
    report(u"p2500"_s);
    // Run twice, because handling an event in the first pass can post another, such as a repaint,
    // that only the second one delivers.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(delegate->paints, 0);

    report(u"p1"_s);
    QVERIFY(QTest::qWaitFor([&] { return delegate->paints > 0; }, 5000));
    // Only rows in sight were painted, and rows were not all measured again.
    QVERIFY2(delegate->paints < 50, QByteArray::number(delegate->paints));
    // The count runs on from the result out of sight, so both together must stay below 1500 of the
    // 3001 rows; measuring all rows even once would exceed it.
    QVERIFY2(delegate->sizeHints < rows / 2, QByteArray::number(delegate->sizeHints));
}

void TestServersPage::pasteAndAddDialog_data()
{
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<bool>("dialog");
    QTest::addRow("empty clipboard") << QString() << true;
    // White space alone counts as an empty clipboard, so the dialog opens, and its field must be
    // empty, not filled with that white space.
    QTest::addRow("white space only") << u" \n\t "_s << true;
    // The spaces and the newline around the link must not prevent the direct import without a
    // dialog.
    QTest::addRow("a link") << u"  "_s + kManualLink + u"\n"_s << false;
}

void TestServersPage::pasteAndAddDialog()
{
    QFETCH(QString, clipboard);
    QFETCH(bool, dialog);
    ServersPage page(m_controller.get());
    QGuiApplication::clipboard()->setText(clipboard);

    const bool opened = answerDialog([&] { page.pasteFromClipboard(); },
                                     [&](QWidget *modal) {
                                         auto *add = qobject_cast<AddDialog *>(modal);
                                         QVERIFY(add);
                                         QCOMPARE(add->text(), QString());
                                         add->setText(kBareLink);
                                         add->accept();
                                     });
    QCOMPARE(opened, dialog);
    // One server either way: the link typed into the dialog or the one from the clipboard. The
    // name checked next tells which of the two it was.
    QCOMPARE(m_controller->profiles.size(), 1);
    QCOMPARE(m_controller->profiles.first().name, dialog ? u"Bare"_s : u"Hand made"_s);

    // The window's prefilled form: the link and its warning shown; cancelling imports nothing.
    QVERIFY(answerDialog([&] { page.openAddDialog(kManualLink, u"Проверьте ссылку"_s); },
                         [&](QWidget *modal) {
                             auto *add = qobject_cast<AddDialog *>(modal);
                             QVERIFY(add);
                             QCOMPARE(add->text(), kManualLink);
                             QCOMPARE(add->messageLabel->text(), u"Проверьте ссылку"_s);
                             add->reject();
                         }));
    // Still the one server from the first half, so the rejected dialog added nothing.
    QCOMPARE(m_controller->profiles.size(), 1);
}

// The page is made of widgets and needs a QApplication, so the variant without a GUI would not do
// here.
QTEST_MAIN(TestServersPage)
#include "tst_serverspage.moc"
