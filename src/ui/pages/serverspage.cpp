/*
 * Lays out the page that lists servers and turns clicks, keys and menu choices into calls on the
 * controller. The page stores no server data of its own: the model turns the controller's records
 * into rows, the view shows them, and the handlers read a row's id back through the model's roles
 * and look the record up again. Changes to the data come back through the model's signals, which
 * the list view gathers into one repaint, and through two controller signals that switch between
 * the list and the empty state. Menus and dialogs run their own event loop, so a record pointer
 * taken before one must not be used after it.
 */
#include "ui/pages/serverspage.h"

#include "app/appcontroller.h"
#include "ui/iconlabel.h"
#include "ui/icons.h"
#include "ui/pages/adddialog.h"
#include "ui/pages/pagewidgets.h"
#include "ui/pages/serverlist.h"
#include "ui/theme.h"

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

using namespace Qt::StringLiterals;

namespace zorta::ui {

namespace {

// The two width limits keep the stacked buttons of the empty state close in size whatever their
// text: none is narrower than 200 or wider than 260 pixels.
QPushButton *makeEmptyStateButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumWidth(200);
    button->setMaximumWidth(260);
    return button;
}

void putOnClipboard(const QString &text)
{
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

// A list view that repaints changed rows once per pass of the event loop, and only when they are
// in sight. A plain list view with rows of unequal height measures every row again after any
// change of data, and places each changed row on its own to repaint it; a test of every server
// changes each row once and then one row per result, which with tens of thousands of servers
// kept the event loop busy. A row's height follows only from its kind, which a change of data
// never alters (new rows come with a model reset, which is laid out anew), and the rows have no
// editors.
class ServerListView : public QListView
{
public:
    using QListView::QListView;

    // Swaps the base class's connection for dataChanged with a direct one, which needs the base
    // call to come first. The new connection is made only if disconnect() really removed the old
    // one, so the slot never runs twice for one signal; where nothing was removed, the base's
    // connection simply stays in use. The base knows nothing of the direct connection, so the
    // handle kept from the last call has to be cut here, or a replaced model would go on reporting
    // its rows.
    void setModel(QAbstractItemModel *model) override
    {
        QObject::disconnect(m_dataChanges);
        QListView::setModel(model);
        // The base view hears of changed rows through a connection made by the slot's name,
        // which looks the slot up on every signal: one per server in a test of every server. A
        // connection to the function itself calls the same slot for a fraction of that.
        if (model && disconnect(model, SIGNAL(dataChanged(QModelIndex, QModelIndex, QList<int>)),
                                this, SLOT(dataChanged(QModelIndex, QModelIndex, QList<int>))))
            m_dataChanges = connect(model, &QAbstractItemModel::dataChanged, this,
                                    &ServerListView::dataChanged);
    }

protected:
    // Widens one pending range instead of acting on each change. If row 900 changes and then row
    // 5, the first call stores 900..900 and queues the repaint, and the second only makes the
    // range 5..900. The range may cover rows that did not change, which at worst costs a repaint
    // that was not needed.
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles) override
    {
        // Assistive technology hears of each changed row as usual.
        if (QAccessible::isActive()) {
            // Names the base of QListView on purpose: this skips QListView's own override, which
            // does the measuring, but still sends the accessibility event.
            QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
            return;
        }
        // A negative first row also means that no repaint is queued, so only the first change
        // after a repaint posts a call.
        if (m_changedFirst < 0) {
            m_changedFirst = topLeft.row();
            m_changedLast = bottomRight.row();
            QMetaObject::invokeMethod(this, &ServerListView::repaintChanged, Qt::QueuedConnection);
            return;
        }
        m_changedFirst = qMin(m_changedFirst, topLeft.row());
        m_changedLast = qMax(m_changedLast, bottomRight.row());
    }

private:
    // Runs from the event loop after the changes that queued it, and compares their range with the
    // rows at the top and bottom edges of the viewport. With rows 10 to 25 in sight, a range of
    // 30..40 is dropped while 5..40 repaints.
    void repaintChanged()
    {
        // Both fields are reset before any return below. If an early return left them set,
        // dataChanged would believe a repaint was still queued and never post another.
        const int first = std::exchange(m_changedFirst, -1);
        const int last = std::exchange(m_changedLast, -1);
        if (!isVisible())
            return; // shown again, it paints everything
        const QRect area = viewport()->rect();
        // An edge with no row under it gives an invalid index, as at the bottom when the list is
        // shorter than the viewport. That side then rules nothing out, and the repaint goes ahead.
        const QModelIndex top = indexAt(area.topLeft());
        const QModelIndex bottom = indexAt(area.bottomLeft());
        if ((top.isValid() && last < top.row()) || (bottom.isValid() && first > bottom.row()))
            return;
        viewport()->update();
    }

    QMetaObject::Connection m_dataChanges;
    // The rows changed since the last repaint; -1 when none.
    int m_changedFirst = -1;
    int m_changedLast = -1;
};

} // namespace

// Every widget, the model and the delegate get a parent within the page, so Qt deletes them with
// it. The signal connections come after the widgets are set up, so no setup step triggers a
// handler.
ServersPage::ServersPage(AppController *controller, QWidget *parent)
    : QWidget(parent)
    , controller(controller)
{
    model = new ServerListModel(controller, this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 4, 16, 0);
    layout->setSpacing(10);

    auto *header = new QHBoxLayout;
    header->addWidget(makePageTitle(u"Серверы"_s, this));
    header->addStretch(1);
    QToolButton *pingButton =
        makeIconButton(u"bolt"_s, u"Проверить задержку всех серверов"_s, this);
    QToolButton *refreshButton = makeIconButton(u"refresh"_s, u"Обновить подписки"_s, this);
    QToolButton *addButton = makeIconButton(u"plus"_s, u"Добавить подписку или сервер"_s, this);
    header->addWidget(pingButton);
    header->addWidget(refreshButton);
    header->addWidget(addButton);
    layout->addLayout(header);

    // The search field and its buttons sit in a widget of their own so that updateEmptyState can
    // hide the whole strip with one call.
    toolbar = new QWidget(this);
    auto *toolbarLayout = makeFlushLayout<QHBoxLayout>(toolbar, 8);
    search = new QLineEdit(toolbar);
    search->setObjectName(u"search"_s);
    search->setPlaceholderText(u"Поиск: страна, протокол…"_s);
    search->setClearButtonEnabled(true);
    search->addAction(QIcon(iconPixmap(u"search"_s, 16, MUTED, 2)), QLineEdit::LeadingPosition);
    sortButton = makeIconButton(u"sort"_s, u"Сортировать по задержке"_s, toolbar);
    sortButton->setCheckable(true);
    sortButton->setChecked(false);
    auto *fastestButton = new QPushButton(u"Самый быстрый"_s, toolbar);
    fastestButton->setObjectName(u"pill"_s);
    fastestButton->setCursor(Qt::PointingHandCursor);
    fastestButton->setToolTip(u"Выбрать сервер с наименьшей задержкой"_s);
    toolbarLayout->addWidget(search, 1);
    toolbarLayout->addWidget(sortButton);
    toolbarLayout->addWidget(fastestButton);
    layout->addWidget(toolbar);

    view = new ServerListView(this);
    // The selected server is the controller's, painted by the delegate; the view's own selection
    // would only disagree with it.
    view->setSelectionMode(QAbstractItemView::NoSelection);
    // Headers and servers differ in height, so the view may not take the first row's size for all
    // of them.
    view->setUniformItemSizes(false);
    // Before the model: a change of scroll mode finds the row at the top, which with the model
    // set lays out every row, tens of thousands of them, only for the show to lay them out again.
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // In per-pixel mode a single step counts pixels, so this sets how far one step of the scroll
    // bar moves.
    view->verticalScrollBar()->setSingleStep(22);
    // Without tracking, the view gets mouse moves only while a button is held, and the row under
    // the pointer could not be followed.
    view->setMouseTracking(true);
    view->viewport()->setAttribute(Qt::WA_Hover);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->setCursor(Qt::PointingHandCursor);
    view->setFrameShape(QFrame::NoFrame);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setAccessibleName(u"Список серверов"_s);
    view->setAccessibleDescription(
        u"Enter — выбрать сервер и подключиться, клавиша меню — действия"_s);
    view->setModel(model);
    // The view does not take ownership of a delegate; passing the view as its parent is what gets
    // it deleted.
    view->setItemDelegate(new ServerDelegate(model, view));
    layout->addWidget(view, 1);

    emptyState = new QWidget(this);
    auto *emptyLayout = new QVBoxLayout(emptyState);
    emptyLayout->setSpacing(12);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(new IconLabel(u"servers"_s, 44, FAINT, emptyState), 0, Qt::AlignHCenter);
    QLabel *emptyTitle = makeLabel(u"Серверов пока нет"_s, 17, 600, TEXT, emptyState);
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyTitle);
    QLabel *emptyHint = makeWrappedLabel(u"Скопируйте ссылку на подписку из личного "
                                         "кабинета и нажмите «Вставить из буфера»"_s,
                                         13, 400, MUTED, emptyState);
    emptyHint->setAlignment(Qt::AlignCenter);
    emptyHint->setMinimumWidth(200);
    emptyLayout->addWidget(emptyHint);
    QPushButton *pasteButton = makeEmptyStateButton(u"Вставить из буфера"_s, emptyState);
    pasteButton->setObjectName(u"primary"_s);
    emptyLayout->addWidget(pasteButton, 0, Qt::AlignHCenter);
    QPushButton *manualButton = makeEmptyStateButton(u"Ввести вручную"_s, emptyState);
    emptyLayout->addWidget(manualButton, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(2);
    // The list and the empty state have the same stretch and take turns in the same space, as
    // updateEmptyState shows exactly one of them.
    layout->addWidget(emptyState, 1);

    connect(pasteButton, &QPushButton::clicked, this, &ServersPage::pasteFromClipboard);
    // The lambda drops the checked flag that clicked carries, and naming the page as context ends
    // the connection when the page is destroyed.
    connect(manualButton, &QPushButton::clicked, this,
            [this] { openAddDialog(QString(), QString()); });
    connect(addButton, &QToolButton::clicked, this,
            [this] { openAddDialog(QString(), QString()); });
    connect(refreshButton, &QToolButton::clicked, controller,
            &AppController::refreshAllSubscriptions);
    connect(pingButton, &QToolButton::clicked, controller, &AppController::pingAll);
    connect(fastestButton, &QPushButton::clicked, controller,
            &AppController::pingAllAndSelectFastest);
    // Listens to toggled rather than clicked, so the icon and the model's order follow the
    // button's state however it is changed.
    connect(sortButton, &QToolButton::toggled, this, [this](bool checked) {
        sortButton->setIcon(QIcon(iconPixmap(u"sort"_s, 20, checked ? GREEN : TEXT, 2)));
        model->setSortByLatency(checked);
    });
    // Fires on each edit, including the clear button; the raw text is passed on because the model
    // does the trimming and lower-casing.
    connect(search, &QLineEdit::textChanged, model, &ServerListModel::setFilter);
    connect(view, &QListView::clicked, this, &ServersPage::onItemClicked);
    connect(view, &QListView::activated, this, &ServersPage::onActivated);
    connect(view, &QListView::customContextMenuRequested, this, &ServersPage::onContextMenu);
    connect(controller, &AppController::profilesChanged, this, &ServersPage::updateEmptyState);
    connect(controller, &AppController::subscriptionsChanged, this, &ServersPage::updateEmptyState);

    // The connections above report only later changes, so the first state has to be set by hand.
    updateEmptyState();
}

// Runs the dialog modally and imports its text only when it was accepted and is not empty;
// cancelling changes nothing.
void ServersPage::openAddDialog(const QString &prefill, const QString &message)
{
    AddDialog dialog(window());
    if (!prefill.isEmpty())
        dialog.setText(prefill);
    dialog.setMessage(message);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString text = dialog.text();
    if (!text.isEmpty())
        controller->importText(text);
}

// Imports the clipboard's text at once, without showing a dialog. Text that is only white space
// trims to nothing and opens the empty dialog instead.
void ServersPage::pasteFromClipboard()
{
    const QString text = QGuiApplication::clipboard()->text(QClipboard::Clipboard).trimmed();
    if (text.isEmpty())
        openAddDialog(QString(), QString());
    else
        controller->importText(text);
}

// Measures all servers at most once in the page's life, and only if none of them has a latency
// entry yet. The flag is set even when entries exist and no test starts, but stays unset while
// there are no servers, so a later show can still start the test. Scrolling to the selected server
// happens on every show.
void ServersPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!autoPingDone && !controller->profiles.isEmpty()) {
        autoPingDone = true;
        // Without a single entry there is nothing to look for among the servers.
        const bool anyEntry =
            !controller->latencies.isEmpty() &&
            std::any_of(controller->profiles.cbegin(), controller->profiles.cend(),
                        [this](const Profile &profile) {
                            // A missing entry and a stored LatencyNone count alike. Entries left
                            // under ids that no server in the list has are not counted either, so
                            // they do not hold back the test.
                            return controller->latencies.value(profile.id, zorta::LatencyNone) !=
                                   zorta::LatencyNone;
                        });
        if (!anyEntry)
            controller->pingAll();
    }
    // The selected server may have no row, for example when the search filter hides it; then the
    // view stays where it is.
    const int row = model->rowOf(controller->selectedId);
    if (row >= 0)
        view->scrollTo(model->index(row), QAbstractItemView::EnsureVisible);
}

// A subscription without any servers still counts as content: the list and toolbar stay in sight,
// and the empty state needs both lists to be empty.
void ServersPage::updateEmptyState()
{
    const bool empty = controller->profiles.isEmpty() && controller->subscriptions.isEmpty();
    emptyState->setVisible(empty);
    view->setVisible(!empty);
    toolbar->setVisible(!empty);
}

// A click on a server only selects it; connecting is left to onActivated. A click on a header
// opens the subscription's menu, and does nothing if its group id belongs to no subscription, as
// with hand-added servers.
void ServersPage::onItemClicked(const QModelIndex &index)
{
    const QString id = index.data(ServerListModel::IdRole).toString();
    if (!index.data(ServerListModel::HeaderRole).toBool()) {
        controller->selectProfile(id);
        // The selection is painted from the controller, so both the old and the new row need
        // repainting, and the view's own selection is off and would not cause it.
        view->viewport()->update();
    } else if (controller->subscriptionById(id)) {
        showSubscriptionMenu(id, QCursor::pos());
    }
}

void ServersPage::onActivated(const QModelIndex &index)
{
    const QString id = index.data(ServerListModel::IdRole).toString();
    if (!index.data(ServerListModel::HeaderRole).toBool()) {
        controller->selectProfile(id);
        // An attempt in progress or a standing connection is left alone here: only the selection
        // changes, and connectSelected is called from the two idle states.
        if (controller->state == Disconnected || controller->state == Failed)
            controller->connectSelected();
    } else if (controller->subscriptionById(id)) {
        // Activation can come from the keyboard, when the pointer may be anywhere, so the menu
        // opens at the middle of the row instead of at the cursor.
        showSubscriptionMenu(id, view->viewport()->mapToGlobal(view->visualRect(index).center()));
    }
}

// The position arrives in viewport coordinates, which is what indexAt expects; only the menu needs
// it mapped to the screen. Empty space below the last row gives an invalid index and no menu.
void ServersPage::onContextMenu(const QPoint &pos)
{
    const QModelIndex index = view->indexAt(pos);
    if (!index.isValid())
        return;
    const QPoint globalPos = view->viewport()->mapToGlobal(pos);
    const QString id = index.data(ServerListModel::IdRole).toString();
    if (!index.data(ServerListModel::HeaderRole).toBool())
        showProfileMenu(id, globalPos);
    else if (controller->subscriptionById(id))
        showSubscriptionMenu(id, globalPos);
}

void ServersPage::showProfileMenu(const QString &profileId, const QPoint &globalPos)
{
    const Profile *profile = controller->profileById(profileId);
    if (!profile)
        return;
    // The record may change while the menu runs; keep what the actions need.
    const std::optional<QString> source =
        profile->source ? std::optional<QString>(profile->source->toString()) : std::nullopt;
    // Only hand-added servers get the delete action; for the others the action pointer stays null.
    const bool manual = profile->groupId == ManualGroup;

    QMenu menu(this);
    QAction *connectAction = menu.addAction(u"Подключиться"_s);
    QAction *pingAction = menu.addAction(u"Проверить задержку"_s);
    QAction *copyAction = source ? menu.addAction(u"Копировать ключ"_s) : nullptr;
    QAction *removeAction = nullptr;
    if (manual) {
        menu.addSeparator();
        removeAction = menu.addAction(u"Удалить"_s);
    }

    // Returns null when the menu is closed without a choice. The check that follows must stay
    // ahead of the comparisons: actions that were not added are null too, so a null choice would
    // match the missing copy action and read an empty optional.
    QAction *chosen = menu.exec(globalPos);
    if (!chosen)
        return;
    if (chosen == connectAction) {
        // The order matters: connectSelected takes no id and works on the current selection.
        controller->selectProfile(profileId);
        controller->connectSelected();
    } else if (chosen == pingAction) {
        controller->pingProfiles({profileId});
    } else if (chosen == copyAction) {
        putOnClipboard(*source);
    } else if (chosen == removeAction) {
        controller->removeProfile(profileId);
    }
}

void ServersPage::showSubscriptionMenu(const QString &subscriptionId, const QPoint &globalPos)
{
    const Subscription *sub = controller->subscriptionById(subscriptionId);
    if (!sub)
        return;
    // The list may change while the menu or a dialog runs (a fetch ends); keep copies.
    const QString name = sub->name;
    const std::optional<QString> webPage = sub->webPageUrl;
    const std::optional<QString> support = sub->supportUrl;
    const std::optional<QString> announce = sub->announce;

    QMenu menu(this);
    QAction *refreshAction = menu.addAction(u"Обновить"_s);
    QAction *pingAction = menu.addAction(u"Проверить задержку"_s);
    QAction *renameAction = menu.addAction(u"Переименовать…"_s);
    QAction *copyAction = menu.addAction(u"Копировать ссылку подписки"_s);
    QAction *webAction = webPage ? menu.addAction(u"Личный кабинет"_s) : nullptr;
    QAction *supportAction = support ? menu.addAction(u"Поддержка"_s) : nullptr;
    // An announcement that is present but empty gets no menu entry, whereas the two links need
    // only be present.
    QAction *announceAction =
        announce && !announce->isEmpty() ? menu.addAction(u"Объявление"_s) : nullptr;
    menu.addSeparator();
    QAction *removeAction = menu.addAction(u"Удалить подписку"_s);

    QAction *chosen = menu.exec(globalPos);
    if (!chosen)
        return;
    if (chosen == refreshAction) {
        controller->refreshSubscription(subscriptionId);
    } else if (chosen == pingAction) {
        // The ids are gathered after the menu has closed, from the list as it is now, so servers
        // that a fetch replaced in the meantime are not asked for. The group's servers are
        // included even when the search hides their rows.
        QStringList ids;
        for (const Profile &profile : std::as_const(controller->profiles)) {
            if (profile.groupId == subscriptionId)
                ids.append(profile.id);
        }
        controller->pingProfiles(ids);
    } else if (chosen == renameAction) {
        bool ok = false;
        const QString text = QInputDialog::getText(
            window(), u"Переименовать"_s, u"Название подписки"_s, QLineEdit::Normal, name, &ok);
        if (ok)
            controller->renameSubscription(subscriptionId, text);
    } else if (chosen == copyAction) {
        // The address is looked up afresh instead of copied before the menu, so a subscription
        // removed in the meantime puts nothing on the clipboard.
        if (const Subscription *current = controller->subscriptionById(subscriptionId))
            putOnClipboard(current->url);
    } else if (chosen == webAction) {
        QDesktopServices::openUrl(QUrl(*webPage, QUrl::TolerantMode));
    } else if (chosen == supportAction) {
        QDesktopServices::openUrl(QUrl(*support, QUrl::TolerantMode));
    } else if (chosen == announceAction) {
        QMessageBox box(QMessageBox::NoIcon, name, *announce, QMessageBox::Ok, window());
        // The default format guesses whether a text is rich text; plain text shows any markup in
        // the announcement literally.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    } else if (chosen == removeAction) {
        QMessageBox box(QMessageBox::NoIcon, u"Удалить подписку"_s,
                        u"Удалить «%1» и все её серверы?"_s.arg(name),
                        QMessageBox::Yes | QMessageBox::Cancel, window());
        // Enter and Escape both cancel, so removing a subscription with its servers takes a
        // deliberate choice of Yes.
        box.setDefaultButton(QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        box.setTextFormat(Qt::PlainText);
        if (box.exec() == QMessageBox::Yes)
            controller->removeSubscription(subscriptionId);
    }
}

} // namespace zorta::ui
