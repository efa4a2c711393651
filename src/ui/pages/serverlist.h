#pragma once

// The rows of the server list and their painter. A row is only a header flag and an id: names,
// latencies, the selection and the connection are read from the controller when a row is painted,
// so the model never holds a stale copy of a record.

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QStyledItemDelegate>

namespace zorta {
class AppController;
struct Profile;
} // namespace zorta

namespace zorta::ui {

class ServerListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Roles {
        HeaderRole = Qt::UserRole + 1,
        IdRole = Qt::UserRole + 2,
    };

    struct Row
    {
        bool header = false;
        QString id; // header: the group id ("manual" for hand-added servers); else the profile id

        friend bool operator==(const Row &, const Row &) = default;
    };

    ServerListModel(AppController *controller, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Recomputes the rows; identical rows only repaint, so the view keeps its scroll position and
    // hover state through the frequent selection and list signals.
    void rebuild();
    // Trimmed and lower-cased; matched against name, server address and badge text.
    void setFilter(const QString &text);
    // Each group's servers ordered fastest first, then unmeasured, then failed.
    void setSortByLatency(bool on);
    void onLatencyChanged(const QString &id);

    AppController *controller = nullptr;
    QList<Row> rows;
    QHash<QString, int> idToRow; // server rows only
    QString filter;
    bool sortByLatency = false;

private:
    void repaintAll();
};

class ServerDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    ServerDelegate(ServerListModel *model, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    void paintServer(QPainter *painter, const QStyleOptionViewItem &option,
                     const QString &profileId) const;
    void paintHeader(QPainter *painter, const QStyleOptionViewItem &option,
                     const QString &groupId) const;

    ServerListModel *model = nullptr;
};

// "только что", "5 мин назад", "3 ч назад", "вчера" or the date, for a time in ms since the epoch.
QString formatAgo(qint64 msecsSinceEpoch);
// The same at the given current time.
QString formatAgo(qint64 msecsSinceEpoch, qint64 nowMsecs);
// The one-line technical summary of a server (protocol, transport, security).
QString profileSummary(const Profile &profile);

} // namespace zorta::ui
