/*
 * Takes pasted text apart into servers and subscription addresses and adds what is new. Servers
 * are parsed, stripped of duplicates, appended to `profiles` and given unique ids; addresses are
 * then matched against `subscriptions` and fetched. One notice at the end sums up the result.
 */
#include "app/appcontroller.h"

#include "config/importparser.h"
#include "model/identifiers.h"
#include "model/importtext.h"
#include "model/subscriptionheaders.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

constexpr int kSubscriptionIdBytes = 8;

} // namespace

void AppController::importText(const QString &text)
{
    JoinedImportText split = classifyImportTextJoined(text);
    qsizetype added = 0;
    qsizetype skipped = 0;
    int subCount = 0;
    bool sawHttp = false;
    QStringList errors;

    if (!split.items.isEmpty()) {
        // Only the items are moved out; split.subscriptionUrls is still needed by the loop further
        // down.
        ImportResult r = parseImport(std::move(split.items), ManualGroup);
        errors = std::move(r.errors);

        QSet<LinkText> links;
        QSet<QString> ids;
        for (const Profile &p : std::as_const(profiles)) {
            if (p.source)
                links.insert(*p.source);
            ids.insert(p.id);
        }
        // A server already in the list, or twice in this text, is added once: by its link, or by
        // its id when it has none. The servers kept close up at the front of the parsed list.
        QSet<LinkText> seenLinks;
        QSet<QString> seenIds;
        seenLinks.reserve(r.profiles.size());
        qsizetype kept = 0;
        // With A, B, A parsed and B already in the list, only the first A stays: kept is 1 and
        // skipped becomes 2.
        for (qsizetype i = 0; i < r.profiles.size(); ++i) {
            Profile &q = r.profiles[i];
            if (q.source) {
                if (links.contains(*q.source) || seenLinks.contains(*q.source))
                    continue;
                seenLinks.insert(*q.source);
            } else {
                if (ids.contains(q.id) || seenIds.contains(q.id))
                    continue;
                seenIds.insert(q.id);
            }
            // Until the first duplicate both indexes are equal, and the guard avoids moving a
            // profile onto itself.
            if (kept != i)
                r.profiles[kept] = std::move(q);
            ++kept;
        }
        // Must be worked out before resize() cuts the leftover tail off.
        skipped = r.profiles.size() - kept;
        r.profiles.resize(kept);
        // The sets are emptied early to free their memory before the list grows.
        seenLinks = {};
        seenIds = {};
        links = {};
        ids = {};

        // Also the index of the first new server, used below for the ids and the selection.
        const qsizetype before = profiles.size();
        if (kept > 0)
            unshareProfiles();
        if (before == 0) {
            profiles = std::move(r.profiles);
        } else {
            profiles.reserve(before + kept);
            for (Profile &p : r.profiles)
                profiles.append(std::move(p));
            r.profiles = {};
        }
        // Ids already in the list stay; a new server whose id is taken gets another.
        uniquifyProfileIds(profiles, before);
        // Read after the ids are made unique, since the first new server may have been given
        // another one.
        if (selectedId.isEmpty() && kept > 0)
            selectedId = profiles.at(before).id;
        added = kept;
        // Marked stale before the signals and fetches below, which may look profiles up by id.
        profileIndexValid = false;
    }

    for (const QString &u : split.subscriptionUrls) {
        if (!isHttpUrl(u)) {
            errors.append(u"Некорректный адрес подписки"_s);
            continue;
        }
        if (!sawHttp)
            sawHttp = u.startsWith(u"http://", Qt::CaseInsensitive);
        // A URL that is already subscribed is refreshed rather than added again.
        QString sid;
        // The match is exact, so another spelling of the same address makes a new subscription. An
        // address given twice in the text finds the entry just added and is fetched twice.
        for (auto it = subscriptions.crbegin(); it != subscriptions.crend(); ++it) {
            if (it->url == u) {
                sid = it->id;
                break;
            }
        }
        if (sid.isEmpty()) {
            Subscription s;
            s.id = randomHex(kSubscriptionIdBytes);
            s.url = u;
            s.name = QUrl(u, QUrl::TolerantMode).host(QUrl::FullyDecoded);
            subscriptions.append(s);
            sid = s.id;
            Q_EMIT subscriptionsChanged();
        }
        ++subCount;
        fetchSubscription(sid, true);
    }

    if (added > 0) {
        scheduleSave();
        Q_EMIT profilesChanged();
    }
    // Runs for a refreshed subscription as well as for a new one.
    if (subCount > 0)
        scheduleSave();

    // The first matching case wins: with three servers added and one bad address, only the count
    // of three is shown. Errors appear only when nothing was added, fetched or skipped.
    if (added > 0)
        Q_EMIT notice(u"Добавлено серверов: %1"_s.arg(added), false);
    else if (subCount > 0 && sawHttp)
        Q_EMIT notice(u"Подписка по http: ссылка передаётся без шифрования, "
                      "идентификатор устройства не отправляется"_s,
                      true);
    else if (subCount > 0)
        Q_EMIT notice(u"Загружаем подписку…"_s, false);
    else if (skipped > 0)
        Q_EMIT notice(u"Эти серверы уже добавлены"_s, false);
    else if (!errors.isEmpty())
        Q_EMIT notice(errors.first(), true);
    else
        Q_EMIT notice(u"Не найдено ни ссылок, ни подписок"_s, true);
}

} // namespace zorta
