#include "ui/pages/serverlist.h"

#include "app/appcontroller.h"
#include "model/displaynames.h"
#include "records/records.h"
#include "ui/fonts.h"
#include "ui/icons.h"
#include "ui/painting.h"
#include "ui/theme.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QJsonArray>
#include <QLinearGradient>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace zorta::ui {

namespace {

const QString kManualTitle = u"Свои серверы"_s;

// Sort keys under the latency sort: measured servers by their time, then those without a result
// yet, then those that did not answer.
constexpr int kKeyUnmeasured = 500000;
constexpr int kKeyFailed = 1000000;

// Results that keep arriving while the latency sort is on are gathered for this long, so the
// list is re-ordered once rather than jumping with every single result.
constexpr int kResortDelayMs = 300;

int latencyKeyOf(qint32 latency)
{
    if (latency == zorta::LatencyFailed)
        return kKeyFailed;
    return latency < 0 ? kKeyUnmeasured : latency;
}

int latencyKey(const QHash<QString, qint32> &latencies, const QString &id)
{
    const auto it = latencies.constFind(id);
    return it == latencies.cend() ? kKeyUnmeasured : latencyKeyOf(*it);
}

// The same characters in the same place: copies of one text, which are equal without a look at
// the characters.
bool sameTextData(const QString &a, const QString &b)
{
    return a.constData() == b.constData() && a.size() == b.size();
}

// The same text: the same characters in the same place, else equal characters.
bool sameText(const QString &a, const QString &b)
{
    return sameTextData(a, b) || a == b;
}

// Table entries are probed this many ahead of their use: at tens of thousands of servers each
// probe is a cache miss, and asked for early they arrive while the ones between are handled.
constexpr size_t kProbesAhead = 16;

constexpr int kKeyUnset = -1;

// Sets the sort key of each profile whose id is at `ids[places[k]]` and shares its text with a
// result's key, leaving the others' keys as they are. A result is filed under the id the profile
// gave, so its key mostly shares the id's text: a table of the ids' text addresses finds each
// result's profiles in one pass over the results, where looking up every id hashes each id's
// text, a cache miss per server at tens of thousands. The same address and length is the same
// text, so every key set is the one a lookup finds.
void keysByAddress(const QList<QString> &ids, const std::vector<int> &places,
                   const QHash<QString, qint32> &latencies, std::vector<int> &keys)
{
    const size_t n = places.size();
    // Open addressing over the profiles' positions (one more, 0 for an empty slot), at most half
    // full. A slot holds the whole address and the length of its text, so a probe reads nothing
    // else; profiles sharing an address are chained through `next`, which a slot's top bit tells
    // is to be read.
    int bits = 1;
    while ((size_t(1) << bits) < 2 * n)
        ++bits;
    const size_t mask = (size_t(1) << bits) - 1;
    struct Slot
    {
        const QChar *text = nullptr;
        quint32 position = 0;
        quint32 size = 0;
    };
    std::vector<Slot> table(mask + 1);
    constexpr quint32 kChained = 0x80000000u;
    std::vector<int> next(n, -1); // the others with the same address, newest first
    const auto home = [bits](const QChar *text) {
        return size_t((quint64(quintptr(text)) * 0x9E3779B97F4A7C15ull) >> (64 - bits));
    };

    // Each profile goes in once its slot has been asked for some profiles ahead. A text too long
    // for a slot's length is left out, so its profile is looked up.
    const auto insert = [&](size_t k) {
        const QString &id = ids.at(places[k]);
        if (quint64(id.size()) > 0xffffffffu)
            return;
        const QChar *text = id.constData();
        for (size_t i = home(text);; i = (i + 1) & mask) {
            Slot &slot = table[i];
            if (!slot.position) {
                slot = Slot{text, quint32(k + 1), quint32(id.size())};
                return;
            }
            if (slot.text == text) {
                next[k] = int((slot.position & ~kChained) - 1);
                slot.position = quint32(k + 1) | kChained;
                slot.size = quint32(id.size());
                return;
            }
        }
    };
    for (size_t k = 0; k < n; ++k) {
        if (k + kProbesAhead < n)
            __builtin_prefetch(&table[home(ids.at(places[k + kProbesAhead]).constData())], 1);
        insert(k);
    }

    // Each result gives its key to the profiles of its text, its slot asked for some results
    // ahead.
    struct Result
    {
        const QChar *text;
        qsizetype size;
        int key;
    };
    Result pending[kProbesAhead] = {};
    size_t queued = 0;
    const auto settle = [&](const Result &result) {
        for (size_t i = home(result.text); table[i].position; i = (i + 1) & mask) {
            const Slot &slot = table[i];
            if (slot.text != result.text)
                continue;
            int k = int((slot.position & ~kChained) - 1);
            if (slot.size == result.size)
                keys[k] = result.key;
            if (!(slot.position & kChained))
                return;
            for (k = next[k]; k >= 0; k = next[k]) {
                if (ids.at(places[k]).size() == result.size)
                    keys[k] = result.key;
            }
            return;
        }
    };
    // The results' entries lie scattered within the table's blocks, so each is asked for some
    // entries ahead too.
    auto ahead = latencies.cbegin();
    for (size_t a = 0; a < kProbesAhead && ahead != latencies.cend(); ++a, ++ahead)
        __builtin_prefetch(&ahead.key());
    for (auto it = latencies.cbegin(); it != latencies.cend(); ++it) {
        if (ahead != latencies.cend()) {
            __builtin_prefetch(&ahead.key());
            ++ahead;
        }
        const QChar *text = it.key().constData();
        __builtin_prefetch(&table[home(text)]);
        Result &slot = pending[queued % kProbesAhead];
        if (queued >= kProbesAhead)
            settle(slot);
        slot = Result{text, it.key().size(), latencyKeyOf(*it)};
        ++queued;
    }
    for (size_t q = queued > kProbesAhead ? queued - kProbesAhead : 0; q < queued; ++q)
        settle(pending[q % kProbesAhead]);
}

// The sort key of each profile whose id is at `ids[places[k]]`: found by address where the
// profiles outnumber a quarter of the results (a pass over every result costs a fraction of a
// lookup per result), else, and for those left, looked up.
std::vector<int> latencyKeys(const QList<QString> &ids, const std::vector<int> &places,
                             const QHash<QString, qint32> &latencies)
{
    const size_t n = places.size();
    std::vector<int> keys(n, latencies.isEmpty() ? kKeyUnmeasured : kKeyUnset);
    if (latencies.isEmpty())
        return keys;
    if (n >= 1024 && n * 4 >= size_t(latencies.size()))
        keysByAddress(ids, places, latencies, keys);

    // The rest are looked up, their texts asked for ahead: hashing one reads it all.
    std::vector<size_t> rest;
    for (size_t k = 0; k < n; ++k) {
        if (keys[k] == kKeyUnset)
            rest.push_back(k);
    }
    for (size_t r = 0; r < rest.size(); ++r) {
        if (r + kProbesAhead < rest.size())
            __builtin_prefetch(ids.at(places[rest[r + kProbesAhead]]).constData());
        keys[rest[r]] = latencyKey(latencies, ids.at(places[rest[r]]));
    }
    return keys;
}

// Orders `places` by their keys (keys[i] for places[i], none negative), equal keys in the order
// they come: a radix sort of some bits at a time, skipping the digits every key shares. Wider
// digits for more places mean fewer passes: latencies up to the failed servers' key take two.
void sortByKey(std::vector<int> &places, const int *keys,
               std::vector<std::pair<quint32, int>> &items,
               std::vector<std::pair<quint32, int>> &spare)
{
    const size_t n = places.size();
    if (n < 2)
        return;
    items.resize(n);
    spare.resize(n);
    quint32 varying = 0;
    for (size_t i = 0; i < n; ++i) {
        items[i] = {quint32(keys[i]), places[i]};
        varying |= items[i].first ^ items[0].first;
    }
    const int digitBits = n < 4096 ? 8 : 11;
    const quint32 digitMask = (quint32(1) << digitBits) - 1;
    std::vector<size_t> start(size_t(digitMask) + 2);
    for (int shift = 0; shift < 32; shift += digitBits) {
        if (!((varying >> shift) & digitMask))
            continue;
        std::fill(start.begin(), start.end(), 0);
        for (size_t i = 0; i < n; ++i)
            ++start[((items[i].first >> shift) & digitMask) + 1];
        for (quint32 b = 0; b <= digitMask; ++b)
            start[b + 1] += start[b];
        for (size_t i = 0; i < n; ++i)
            spare[start[(items[i].first >> shift) & digitMask]++] = items[i];
        items.swap(spare);
    }
    for (size_t i = 0; i < n; ++i)
        places[i] = items[i].second;
}

// A search reads a few lines of each record, which at tens of thousands of servers are cache
// misses the processor does not start early on its own; asked for some records ahead, they
// arrive while the ones between are matched.
constexpr qsizetype kRecordsAhead = 8;

void prefetchRecord(const Profile &profile)
{
    __builtin_prefetch(&profile.name);
    __builtin_prefetch(&profile.server);
    __builtin_prefetch(&profile.tls);
    __builtin_prefetch(&profile.custom);
}

qreal deviceRatio(const QStyleOptionViewItem &option)
{
    return option.widget ? option.widget->devicePixelRatioF() : 1.0;
}

} // namespace

ServerListModel::ServerListModel(AppController *controller, QObject *parent)
    : QAbstractListModel(parent)
    , controller(controller)
{
    connect(controller, &AppController::profilesChanged, this, &ServerListModel::rebuild);
    connect(controller, &AppController::subscriptionsChanged, this, &ServerListModel::rebuild);
    connect(controller, &AppController::latencyChanged, this, &ServerListModel::onLatencyChanged);
    connect(controller, &AppController::connectionChanged, this, &ServerListModel::repaintAll);
    m_resortTimer = new QTimer(this);
    m_resortTimer->setSingleShot(true);
    m_resortTimer->setInterval(kResortDelayMs);
    connect(m_resortTimer, &QTimer::timeout, this, &ServerListModel::rebuild);
    connect(controller, &AppController::pingingChanged, this, [this] {
        if (sortByLatency && !this->controller->isPinging())
            m_resortTimer->start();
    });
    m_prepareTimer = new QTimer(this);
    m_prepareTimer->setInterval(0);
    connect(m_prepareTimer, &QTimer::timeout, this, &ServerListModel::prepareSearchSlice);
    rebuild();
}

int ServerListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows.size());
}

QVariant ServerListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rows.size())
        return {};
    const Row &row = rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        if (row.header) {
            const Subscription *sub = controller->subscriptionById(groupIds.at(row.index));
            return sub ? sub->name : kManualTitle;
        } else {
            const Profile *profile = profileOfRow(row);
            return profile ? profile->name : QString();
        }
    case HeaderRole:
        return row.header;
    case IdRole:
        return rowId(index.row());
    default:
        return {};
    }
}

QString ServerListModel::rowId(int row) const
{
    if (row < 0 || row >= rows.size())
        return {};
    const Row &r = rows.at(row);
    return r.header ? groupIds.at(r.index) : profileIds.at(r.index);
}

int ServerListModel::rowOf(const QString &profileId) const
{
    // A test of every server reports each server in stored order with the profile's own id: the
    // place after the one asked for last is tried first, by the text's address alone, before the
    // id is looked up. The rows were made from these places, so the row of a place that had the
    // id at the last rebuild is a row of that id.
    const qsizetype next = nextPlaceAsked;
    if (next < profileIds.size() && sameTextData(profileIds.at(next), profileId)) {
        nextPlaceAsked = next + 1;
        return rowOfProfile.value(next, -1);
    }
    // Through the controller's index of ids to the profile's place, which still has the id it
    // had at the last rebuild unless the list has changed since.
    if (const Profile *profile = controller->profileById(profileId)) {
        const qsizetype place = profile - controller->profiles.constData();
        if (place < profileIds.size() && profileIds.at(place) == profileId) {
            nextPlaceAsked = place + 1;
            return rowOfProfile.value(place, -1);
        }
    }
    if (rows.isEmpty())
        return -1;
    if (rowByIdSinceChange.isEmpty()) {
        rowByIdSinceChange.reserve(rows.size());
        for (qsizetype r = 0; r < rows.size(); ++r) {
            if (!rows.at(r).header)
                rowByIdSinceChange.insert(profileIds.at(rows.at(r).index), int(r));
        }
    }
    return rowByIdSinceChange.value(profileId, -1);
}

const Profile *ServerListModel::profileOfRow(const Row &row) const
{
    const QList<Profile> &profiles = controller->profiles;
    const QString &id = profileIds.at(row.index);
    if (row.index < profiles.size() && sameText(profiles.at(row.index).id, id))
        return &profiles.at(row.index);
    return controller->profileById(id);
}

void ServerListModel::rebuild()
{
    const QList<Profile> &profiles = controller->profiles;
    const QList<Subscription> &subscriptions = controller->subscriptions;
    rowByIdSinceChange.clear();

    // The groups in display order: the subscriptions in stored order, then the hand-added
    // servers. Each group id gets a slot for its profiles, found once per profile.
    QHash<QString, qsizetype> slotOf;
    slotOf.reserve(subscriptions.size() + 1);
    QList<qsizetype> order;
    order.reserve(subscriptions.size() + 1);
    auto addGroup = [&](const QString &groupId) {
        const auto it = slotOf.constFind(groupId);
        order.append(it != slotOf.cend() ? *it : slotOf.insert(groupId, slotOf.size()).value());
    };
    for (const Subscription &sub : subscriptions)
        addGroup(sub.id);
    addGroup(ManualGroup);

    // Each place's id, kept; where it is another text than before, the one the rows were built
    // with is set aside for the comparison below.
    std::vector<std::optional<QString>> earlier;
    const qsizetype keptBefore = profileIds.size();
    const auto setAside = [&](qsizetype place, QString id) {
        if (earlier.empty())
            earlier.resize(size_t(keptBefore));
        earlier[size_t(place)] = std::move(id);
    };
    for (qsizetype place = profiles.size(); place < keptBefore; ++place)
        setAside(place, std::move(profileIds[place]));
    profileIds.resize(profiles.size());
    QString *kept = profileIds.data();

    // Profiles by group in stored order. Consecutive profiles mostly share their group, so the
    // last one found is tried first.
    QList<std::vector<int>> taken(slotOf.size());
    // A search makes what it needs itself; otherwise the texts are made over the next turns.
    m_preparedUntil = 0;
    if (filter.isEmpty()) {
        search.fit(profiles.size());
        m_prepareTimer->start();
    } else {
        m_prepareTimer->stop();
        search.begin(filter, profiles.size());
    }
    const QString *lastGroup = nullptr;
    qsizetype lastSlot = -1;
    for (qsizetype place = 0; place < profiles.size(); ++place) {
        // Only the id and group of each record are read here, a cache miss apiece at tens of
        // thousands of servers unless asked for ahead.
        if (place + kRecordsAhead < profiles.size()) {
            __builtin_prefetch(&profiles.at(place + kRecordsAhead).id);
            __builtin_prefetch(&profiles.at(place + kRecordsAhead).groupId);
        }
        const Profile &profile = profiles.at(place);
        QString &id = kept[place];
        if (id.constData() != profile.id.constData() || id.size() != profile.id.size()) {
            if (place < keptBefore)
                setAside(place, std::exchange(id, profile.id));
            else
                id = profile.id;
        }
        if (!lastGroup || !sameText(profile.groupId, *lastGroup)) {
            const auto it = slotOf.constFind(profile.groupId);
            if (it == slotOf.cend()) {
                lastGroup = nullptr;
                continue; // a group that is not shown
            }
            lastGroup = &profile.groupId;
            lastSlot = *it;
        }
        if (filter.isEmpty()) {
            taken[lastSlot].push_back(int(place));
            continue;
        }
        if (place + kRecordsAhead < profiles.size())
            prefetchRecord(profiles.at(place + kRecordsAhead));
        if (search.matches(place, profile))
            taken[lastSlot].push_back(int(place));
    }

    if (!filter.isEmpty())
        search.end();

    if (sortByLatency) {
        // One key per server; equal keys keep the stored order.
        std::vector<int> listed;
        for (const std::vector<int> &group : std::as_const(taken))
            listed.insert(listed.end(), group.begin(), group.end());
        const std::vector<int> keys = latencyKeys(profileIds, listed, controller->latencies);
        std::vector<std::pair<quint32, int>> items, spare;
        size_t k = 0;
        for (std::vector<int> &group : taken) {
            sortByKey(group, keys.data() + k, items, spare);
            k += group.size();
        }
    }

    QList<Row> newRows;
    QStringList newGroups;
    newRows.reserve(profiles.size() + order.size());
    for (qsizetype g = 0; g < order.size(); ++g) {
        const QString &groupId = g < subscriptions.size() ? subscriptions.at(g).id : ManualGroup;
        const std::vector<int> &group = taken.at(order.at(g));
        if (group.empty() && (groupId == ManualGroup || !filter.isEmpty()))
            continue;
        newRows.append(Row{true, int(newGroups.size())});
        newGroups.append(groupId);
        for (int place : group)
            newRows.append(Row{false, place});
    }

    const bool samePlaces = earlier.empty() && newRows == rows && newGroups == groupIds;
    const bool same = samePlaces || sameAsRows(newRows, newGroups, earlier);
    if (!same)
        beginResetModel();
    if (!samePlaces) {
        rows = std::move(newRows);
        groupIds = std::move(newGroups);
        rowOfProfile.fill(-1, profiles.size());
        for (qsizetype r = 0; r < rows.size(); ++r) {
            if (!rows.at(r).header)
                rowOfProfile[rows.at(r).index] = int(r);
        }
    }
    if (same)
        repaintAll();
    else
        endResetModel();
}

bool ServerListModel::sameAsRows(const QList<Row> &next, const QStringList &nextGroups,
                                 const std::vector<std::optional<QString>> &earlier) const
{
    if (next.size() != rows.size() || nextGroups != groupIds)
        return false;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const Row &before = rows.at(r);
        const Row &now = next.at(r);
        if (before.header != now.header)
            return false;
        if (before.header)
            continue; // the group ids compared above
        const std::optional<QString> *setAside =
            earlier.empty() ? nullptr : &earlier[size_t(before.index)];
        if (before.index == now.index && !(setAside && *setAside))
            continue;
        const QString &was = setAside && *setAside ? **setAside : profileIds.at(before.index);
        if (was != profileIds.at(now.index))
            return false;
    }
    return true;
}

void ServerListModel::setFilter(const QString &text)
{
    const QString normalised = text.trimmed().toLower();
    if (normalised == filter)
        return;
    filter = normalised;
    rebuild();
}

void ServerListModel::setSortByLatency(bool on)
{
    if (on == sortByLatency)
        return;
    sortByLatency = on;
    rebuild();
}

void ServerListModel::onLatencyChanged(const QString &id)
{
    const int row = rowOf(id);
    if (row >= 0) {
        // The row is one of the rows: no need to have index() check it against the row count.
        const QModelIndex cell = createIndex(row, 0);
        Q_EMIT dataChanged(cell, cell);
    }
    // Here rather than in a receiver of its own: a test of every server signals each server, and
    // every receiver adds to each signal's cost.
    if (sortByLatency && !controller->isPinging() && !m_resortTimer->isActive())
        m_resortTimer->start();
}

bool ServerListModel::prepareSearch(qsizetype places)
{
    const qsizetype listed = controller->profiles.size();
    const qsizetype until = m_preparedUntil + qMin(places, listed - m_preparedUntil);
    search.prepare(controller->profiles, m_preparedUntil, until);
    m_preparedUntil = until;
    return until < listed;
}

void ServerListModel::prepareSearchSlice()
{
    // Slices of a few milliseconds: the turn they take stays short beside anything else the
    // event loop has to do, a probe result or a keystroke.
    constexpr qsizetype kPlacesPerStep = 128;
    constexpr qint64 kSliceNs = 3'000'000;
    QElapsedTimer clock;
    clock.start();
    while (prepareSearch(kPlacesPerStep)) {
        if (clock.nsecsElapsed() >= kSliceNs)
            return;
    }
    m_prepareTimer->stop();
}

void ServerListModel::repaintAll()
{
    if (!rows.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(rows.size()) - 1));
}

ServerDelegate::ServerDelegate(ServerListModel *model, QObject *parent)
    : QStyledItemDelegate(parent)
    , model(model)
{}

void ServerDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                           const QModelIndex &index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QString id = index.data(ServerListModel::IdRole).toString();
    if (index.data(ServerListModel::HeaderRole).toBool())
        paintHeader(painter, option, id);
    else
        paintServer(painter, option, id);
    painter->restore();
}

QSize ServerDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    // The list view asks every row again whenever one row changes, so during a latency test this
    // runs for every server with each result: the row is read directly, not through data().
    const int row = index.row();
    const bool header = index.model() == model && row >= 0 && row < model->rows.size()
                            ? model->rows.at(row).header
                            : index.data(ServerListModel::HeaderRole).toBool();
    return header ? QSize(100, 54) : QSize(100, 60);
}

void ServerDelegate::paintServer(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QString &profileId) const
{
    AppController *controller = model->controller;
    const Profile *profile = controller->profileById(profileId);
    if (!profile)
        return;

    const bool selected = profileId == controller->selectedId;
    const bool active = profileId == controller->activeProfileId && controller->state == Connected;
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    const QRectF r = QRectF(option.rect).adjusted(4, 3, -4, -3);
    const qreal cy = r.top() + r.height() / 2;
    const qreal right = r.left() + r.width();
    const qreal dpr = deviceRatio(option);

    const QRectF panel = r.adjusted(0.5, 0.5, -0.5, -0.5);
    if (isLiquidGlass()) {
        paintGlassPanel(painter, panel, selected ? GREEN : QColor(), false, 16, hovered ? 1 : 0);
    } else if (selected) {
        QLinearGradient fill(panel.topLeft(), panel.topRight());
        fill.setColorAt(0, withAlpha(GREEN, 34));
        fill.setColorAt(1, withAlpha(GREEN, 10));
        painter->setPen(QPen(withAlpha(GREEN, 150), 1));
        painter->setBrush(fill);
        painter->drawRoundedRect(panel, 14, 14);
    } else {
        painter->setPen(QPen(hovered ? LINE2 : LINE, 1));
        painter->setBrush(hovered ? RAISED : SURFACE);
        painter->drawRoundedRect(panel, 14, 14);
    }
    if (selected) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(GREEN);
        painter->drawRoundedRect(QRectF(r.left() + 1, cy - 11, 3, 22), 1.5, 1.5);
    }

    drawFlagOrGlobe(painter, QRectF(r.left() + 14, cy - 12.5, 34, 25), profile->name, selected,
                    dpr);

    const int latency = controller->latencies.value(profileId, zorta::LatencyNone);
    const QString latencyLabel = latencyText(latency);
    qreal reserved = 0;
    if (!latencyLabel.isEmpty()) {
        painter->setFont(uiFont(12, 600));
        const qreal w = QFontMetricsF(painter->font()).horizontalAdvance(latencyLabel);
        painter->setPen(latencyColor(latency));
        painter->drawText(QRectF(right - 14 - w, r.top(), w, r.height()),
                          Qt::AlignRight | Qt::AlignVCenter, latencyLabel);
        reserved = w + 4;
        if (latency >= 0) {
            drawSignalBars(painter, QPointF(right - 14 - w - 26, cy + 6), latency);
            reserved += 26;
        }
    }

    const qreal x = r.left() + 14 + 34 + 12;
    const qreal n = right - 14 - reserved - 8 - x;
    QString rest;
    splitFlag(profile->name, &rest);
    const QString title = rest.isEmpty() ? profile->name : rest;
    painter->setFont(uiFont(14, 600));
    painter->setPen(TEXT);
    painter->drawText(
        QRectF(x, r.top() + 10, std::max<qreal>(n, 0), 20), Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetricsF(painter->font()).elidedText(title, Qt::ElideRight, std::max<qreal>(n, 0)));

    qreal summaryStart = x;
    if (active)
        summaryStart += drawBadge(painter, QPointF(x, r.top() + 34), u"● подключено"_s, GREEN) + 7;

    const qreal s = x + n - summaryStart;
    if (s > 24) {
        painter->setFont(uiFont(11, 400));
        painter->setPen(selected ? withAlpha(GREEN, 210) : MUTED);
        painter->drawText(
            QRectF(summaryStart, r.top() + 33, s, 18), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetricsF(painter->font()).elidedText(profileSummary(*profile), Qt::ElideRight, s));
    }
}

void ServerDelegate::paintHeader(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QString &groupId) const
{
    AppController *controller = model->controller;
    const QRectF h = QRectF(option.rect).adjusted(6, 14, -6, 0);
    const Subscription *sub = controller->subscriptionById(groupId);
    const auto count = std::count_if(controller->profiles.cbegin(), controller->profiles.cend(),
                                     [&](const Profile &p) { return p.groupId == groupId; });

    const QString title = sub ? sub->name : kManualTitle;
    QString second = u"%1 серв."_s.arg(count);
    QColor secondColour = FAINT;
    if (sub) {
        if (sub->lastError) {
            second = *sub->lastError;
            secondColour = DANGER;
        } else if (!sub->updatedAt) {
            second = u"загрузка…"_s;
        } else {
            second += u" · обновлено "_s + formatAgo(*sub->updatedAt);
        }
    }

    const qreal width = std::max<qreal>(h.width() - (sub ? 30 : 0) - 8, 0);
    painter->setFont(uiFont(14, 600));
    painter->setPen(TEXT);
    painter->drawText(QRectF(h.left() + 4, h.top(), width, 20), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetricsF(painter->font()).elidedText(title, Qt::ElideRight, width));
    painter->setFont(uiFont(11, 400));
    painter->setPen(secondColour);
    painter->drawText(QRectF(h.left() + 4, h.top() + 21, width, 16),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetricsF(painter->font()).elidedText(second, Qt::ElideRight, width));

    if (sub) {
        const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
        painter->drawPixmap(QPointF(h.left() + h.width() - 26, h.top() + 8),
                            iconPixmap(u"more"_s, 22, hovered ? TEXT : MUTED, deviceRatio(option)));
    }
}

QString formatAgo(qint64 msecsSinceEpoch)
{
    return formatAgo(msecsSinceEpoch, QDateTime::currentMSecsSinceEpoch());
}

QString formatAgo(qint64 msecsSinceEpoch, qint64 nowMsecs)
{
    const qint64 d = nowMsecs - msecsSinceEpoch;
    if (d < 60000)
        return u"только что"_s;
    if (d < 3600000)
        return u"%1 мин назад"_s.arg(d / 60000);
    if (d < 86400000)
        return u"%1 ч назад"_s.arg(d / 3600000);
    if (d < 172800000)
        return u"вчера"_s;
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch).toString(u"dd.MM.yyyy"_s);
}

QString profileSummary(const Profile &profile)
{
    if (profile.custom && profile.custom->core == CoreXray &&
        profile.custom->kind == CustomConfigKind::Config) {
        const QJsonObject &json = profile.custom->json;
        const QJsonValue balancers =
            json.value(QLatin1String("routing")).toObject().value(QLatin1String("balancers"));
        if ((balancers.isArray() && !balancers.toArray().isEmpty()) ||
            json.contains(QLatin1String("observatory")) ||
            json.contains(QLatin1String("burstObservatory")))
            return u"Автовыбор лучшего сервера"_s;
    }

    const QString separator = u" · "_s;
    const bool tlsImplied = profile.protocol == ProtocolId::Hysteria2 ||
                            profile.protocol == ProtocolId::Hysteria ||
                            profile.protocol == ProtocolId::Tuic;
    QStringList kept;
    for (const QString &part : profileBadges(profile).split(separator, Qt::KeepEmptyParts)) {
        if (part == QLatin1String("JSON") || (tlsImplied && part == QLatin1String("TLS")) ||
            kept.contains(part))
            continue;
        kept.append(part);
    }
    return kept.join(separator);
}

} // namespace zorta::ui
