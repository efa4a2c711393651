#pragma once

// Page 1 of the main window: every stored server grouped by subscription, with search, the
// latency sort and tests, subscription refresh, adding servers, picking the fastest one, and the
// menus of single servers and whole subscriptions. With nothing stored it invites the user to
// paste a subscription link. Every change goes through the controller.

#include <QWidget>

class QLineEdit;
class QListView;
class QModelIndex;
class QToolButton;

namespace zorta {
class AppController;
}

namespace zorta::ui {

class ServerListModel;

class ServersPage : public QWidget
{
    Q_OBJECT

public:
    explicit ServersPage(AppController *controller, QWidget *parent = nullptr);

    // The modal add dialog, prefilled and with a warning when given; an accepted text is
    // imported. Returns when the dialog has closed.
    void openAddDialog(const QString &prefill, const QString &message);
    // Imports the clipboard's text; an empty clipboard opens the add dialog instead.
    void pasteFromClipboard();

    AppController *controller = nullptr;
    ServerListModel *model = nullptr;
    QListView *view = nullptr;
    QWidget *emptyState = nullptr;
    QWidget *toolbar = nullptr;
    QLineEdit *search = nullptr;
    QToolButton *sortButton = nullptr;
    // Latencies are checked automatically once per page, on the first show that finds servers.
    bool autoPingDone = false;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void updateEmptyState();
    void onItemClicked(const QModelIndex &index);
    void onActivated(const QModelIndex &index);
    void onContextMenu(const QPoint &pos);
    void showProfileMenu(const QString &profileId, const QPoint &globalPos);
    void showSubscriptionMenu(const QString &subscriptionId, const QPoint &globalPos);
};

} // namespace zorta::ui
