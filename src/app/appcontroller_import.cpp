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
    const ImportText split = classifyImportText(text);
    qsizetype added = 0;
    qsizetype skipped = 0;
    int subCount = 0;
    bool sawHttp = false;
    QStringList errors;

    if (!split.items.isEmpty()) {
        ImportResult r = parseImport(split.items.join(u'\n'), ManualGroup);
        errors = r.errors;

        QSet<QString> links;
        QSet<QString> ids;
        for (const Profile &p : std::as_const(profiles)) {
            if (p.source)
                links.insert(*p.source);
            ids.insert(p.id);
        }
        // A server already in the list, or twice in this text, is added once.
        QSet<QString> seen;
        QList<Profile> accepted;
        for (const Profile &q : std::as_const(r.profiles)) {
            const QString key = q.source ? u"s:" + *q.source : u"i:" + q.id;
            const bool duplicate = q.source ? links.contains(*q.source) : ids.contains(q.id);
            if (duplicate || seen.contains(key))
                continue;
            seen.insert(key);
            accepted.append(q);
        }
        skipped = r.profiles.size() - accepted.size();

        QList<Profile> combined = profiles;
        combined.append(accepted);
        uniquifyProfileIds(combined);
        const qsizetype before = profiles.size();
        if (combined.size() > before)
            unshareProfiles();
        for (qsizetype i = before; i < combined.size(); ++i) {
            if (selectedId.isEmpty())
                selectedId = combined.at(i).id;
            profiles.append(combined.at(i));
        }
        added = accepted.size();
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
    if (subCount > 0)
        scheduleSave();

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
