#include "ui/pages/serverlist.h"

#include "app/appcontroller.h"
#include "model/displaynames.h"
#include "records/records.h"
#include "ui/fonts.h"
#include "ui/icons.h"
#include "ui/painting.h"
#include "ui/theme.h"

#include <QDateTime>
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

// Sort key of a server under the latency sort: measured ones by their time, then those without a
// result yet, then those that did not answer.
int latencyKey(const QHash<QString, qint32> &latencies, const QString &id)
{
    const auto it = latencies.constFind(id);
    if (it == latencies.cend())
        return 500000;
    if (*it == zorta::LatencyFailed)
        return 1000000;
    if (*it < 0)
        return 500000;
    return *it;
}

bool matchesFilter(const Profile &profile, const QString &filter)
{
    return profile.name.toLower().contains(filter) || profile.server.toLower().contains(filter) ||
           profileBadges(profile).toLower().contains(filter);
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
            const Subscription *sub = controller->subscriptionById(row.id);
            return sub ? sub->name : kManualTitle;
        } else {
            const Profile *profile = controller->profileById(row.id);
            return profile ? profile->name : QString();
        }
    case HeaderRole:
        return row.header;
    case IdRole:
        return row.id;
    default:
        return {};
    }
}

void ServerListModel::rebuild()
{
    const QList<Profile> &profiles = controller->profiles;
    const QList<Subscription> &subscriptions = controller->subscriptions;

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

    // Profiles by group in stored order. Consecutive profiles mostly share their group, so the
    // last one found is tried first.
    QList<QList<qsizetype>> taken(slotOf.size());
    const QString *lastGroup = nullptr;
    qsizetype lastSlot = -1;
    for (qsizetype i = 0; i < profiles.size(); ++i) {
        const Profile &profile = profiles.at(i);
        if (!lastGroup || profile.groupId != *lastGroup) {
            const auto it = slotOf.constFind(profile.groupId);
            if (it == slotOf.cend())
                continue; // a group that is not shown
            lastGroup = &profile.groupId;
            lastSlot = *it;
        }
        if (filter.isEmpty() || matchesFilter(profile, filter))
            taken[lastSlot].append(i);
    }

    if (sortByLatency) {
        // One key per server, looked up once; equal keys keep the stored order.
        const QHash<QString, qint32> &latencies = controller->latencies;
        std::vector<std::pair<int, qsizetype>> keyed;
        for (QList<qsizetype> &group : taken) {
            keyed.clear();
            keyed.reserve(group.size());
            for (qsizetype i : std::as_const(group))
                keyed.emplace_back(latencyKey(latencies, profiles.at(i).id), i);
            std::sort(keyed.begin(), keyed.end());
            for (qsizetype k = 0; k < group.size(); ++k)
                group[k] = keyed[k].second;
        }
    }

    QList<Row> newRows;
    newRows.reserve(profiles.size() + order.size());
    for (qsizetype g = 0; g < order.size(); ++g) {
        const QString &groupId = g < subscriptions.size() ? subscriptions.at(g).id : ManualGroup;
        const QList<qsizetype> &group = taken.at(order.at(g));
        if (group.isEmpty() && (groupId == ManualGroup || !filter.isEmpty()))
            continue;
        newRows.append(Row{true, groupId});
        for (qsizetype i : group)
            newRows.append(Row{false, profiles.at(i).id});
    }

    if (newRows == rows) {
        repaintAll();
        return;
    }
    // The id map only for new rows: most rebuilds (every selection change) find them unchanged.
    QHash<QString, int> newMap;
    newMap.reserve(newRows.size());
    for (qsizetype r = 0; r < newRows.size(); ++r) {
        if (!newRows.at(r).header)
            newMap.insert(newRows.at(r).id, int(r));
    }
    beginResetModel();
    rows = std::move(newRows);
    idToRow = std::move(newMap);
    endResetModel();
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
    const auto it = idToRow.constFind(id);
    if (it == idToRow.cend())
        return;
    const QModelIndex cell = index(*it);
    Q_EMIT dataChanged(cell, cell);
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
