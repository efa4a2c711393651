#pragma once

// The rows of the server list and their painter. A row is only a header flag and a place: names,
// latencies, the selection and the connection are read from the controller when a row is painted,
// so the model never holds a stale copy of a record.

#include "ui/pages/serversearch.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTimer>

#include <optional>
#include <vector>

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
        // A header: its place in groupIds. A server: its place in the controller's profile list
        // at the last rebuild, whose id profileIds holds.
        int index = 0;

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
    // Each group's servers ordered fastest first, then unmeasured, then failed. During a test the
    // order stays put under the user; a result outside one, or the end of one, re-sorts once
    // shortly after, without later results pushing that back.
    void setSortByLatency(bool on);
    void onLatencyChanged(const QString &id);
    // Makes the search texts of up to `places` more servers, from where the last call stopped;
    // false once every server's are made. A change of the list starts it over. The model calls
    // it in short slices on the turns of the event loop after each change, so that the first
    // keystroke of a search finds them made.
    bool prepareSearch(qsizetype places);

    // What a row stands for: a header's group id ("manual" for hand-added servers), else the id
    // of the server as it was at the last rebuild.
    QString rowId(int row) const;
    // The row of a server; -1 when it has none.
    int rowOf(const QString &profileId) const;

    AppController *controller = nullptr;
    QList<Row> rows;
    QStringList groupIds; // of the header rows, in order
    // The id of every stored profile by its place, as of the last rebuild. Holding them keeps
    // their texts alive, so a profile whose id still points at the same text has the same id:
    // a rebuild tells an unchanged list without reading a single id.
    QList<QString> profileIds;
    QList<int> rowOfProfile; // by place; -1 for a profile without a row
    QString filter;
    bool sortByLatency = false;
    ServerSearch search;

private:
    void repaintAll();
    void prepareSearchSlice();
    // The profile a server row shows: the one at its place while that still has the row's id,
    // else the one with that id, if any.
    const Profile *profileOfRow(const Row &row) const;
    // Whether `next` lists the same groups and ids as the rows, read with the ids that places
    // whose id has changed since held before (`earlier`, by place; empty when none changed).
    bool sameAsRows(const QList<Row> &next, const QStringList &nextGroups,
                    const std::vector<std::optional<QString>> &earlier) const;

    // Rows by id, made only when a server is asked for whose place has changed since the last
    // rebuild (its signal is still to come); dropped by every rebuild.
    mutable QHash<QString, int> rowByIdSinceChange;
    // The place after the profile rowOf found last: where a walk of the stored list is next.
    mutable qsizetype nextPlaceAsked = 0;
    QTimer *m_resortTimer = nullptr;
    // The next place prepareSearch makes; the timer runs its slices.
    qsizetype m_preparedUntil = 0;
    QTimer *m_prepareTimer = nullptr;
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
