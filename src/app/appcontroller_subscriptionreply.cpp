#include "app/appcontroller.h"

#include "app/logging.h"
#include "model/subscriptionheaders.h"

#include <QDateTime>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

#include <malloc.h>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

// From this size on, the memory of a received body's pieces is given back at once.
constexpr qsizetype kLargeBody = 1024 * 1024;

HeaderMap replyHeaderMap(const QNetworkReply *reply)
{
    HeaderMap headers;
    for (const auto &[name, value] : reply->rawHeaderPairs())
        headers.insert(QString::fromLatin1(name).toLower(), QString::fromLatin1(value));
    return headers;
}

// As QString::fromUtf8(body).trimmed().isEmpty(): a body with a printable ASCII character is
// not blank, so only a body without one is read as text for this.
bool isBlank(const QByteArray &body)
{
    const bool printable = std::any_of(body.cbegin(), body.cend(),
                                       [](char c) { return uchar(c) > 0x20 && uchar(c) < 0x7F; });
    return !printable && QString::fromUtf8(body).trimmed().isEmpty();
}

const Profile *firstWhere(const QList<Profile> &candidates,
                          const std::function<bool(const Profile &)> &fits)
{
    for (const Profile &candidate : candidates) {
        if (fits(candidate))
            return &candidate;
    }
    return nullptr;
}

} // namespace

QJsonObject AppController::profileIdentity(const Profile &profile)
{
    QJsonObject object = profileToJson(profile);
    object.remove(u"id"_s);
    object.remove(u"name"_s);
    object.remove(u"source"_s);
    const QString customKey = u"custom"_s;
    const QString jsonKey = u"json"_s;
    QJsonObject custom = object.value(customKey).toObject();
    QJsonObject json = custom.value(jsonKey).toObject();
    if (json.contains(u"remarks"_s)) {
        json.remove(u"remarks"_s);
        custom.insert(jsonKey, json);
        object.insert(customKey, custom);
    }
    return object;
}

const Profile *AppController::findMatchingProfile(const Profile &old,
                                                  const QList<Profile> &candidates)
{
    const QJsonObject identity = profileIdentity(old);
    const auto sameIdentity = [&identity](const Profile &p) {
        return profileIdentity(p) == identity;
    };
    const auto sameName = [&old](const Profile &p) { return p.name == old.name; };
    if (const Profile *p = firstWhere(
            candidates, [&](const Profile &c) { return sameName(c) && sameIdentity(c); }))
        return p;
    if (const Profile *p = firstWhere(candidates, sameIdentity))
        return p;
    if (const Profile *p = firstWhere(candidates, sameName))
        return p;
    return firstWhere(candidates, [&old](const Profile &c) {
        return c.protocol == old.protocol && c.server == old.server && c.port == old.port;
    });
}

void AppController::applySubscriptionReply(const QString &id, bool manual, QNetworkReply *reply,
                                           const std::optional<ImportResult> &result)
{
    fetchingSubscriptions.remove(id);
    Subscription *s = findSubscription(id);
    if (!s)
        return;

    const SubscriptionInfo info = parseSubscriptionHeaders(replyHeaderMap(reply));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    s->hwidLimited = info.hwidLimited;

    const QString limitReached = u"Превышен лимит устройств для этой подписки"_s;
    const QString httpError = u"Сервер подписки ответил ошибкой %1"_s.arg(status);
    QString error;
    ImportResult parsed;
    if (reply->error() != QNetworkReply::NoError) {
        if (status < 400)
            error = u"Нет связи с сервером подписки"_s;
        else
            error = info.hwidLimited ? limitReached : httpError;
    } else if (info.hwidLimited) {
        error = limitReached;
    } else if (status >= 400) {
        error = httpError;
    } else {
        if (result) {
            parsed = *result;
        } else {
            // An empty list is a provider with nothing to offer, not a broken body.
            QByteArray body = reply->readAll();
            // The reply held the body in small pieces, now freed where the parsing threads would
            // not take them again: a large body's go back before it is parsed.
            if (body.size() >= kLargeBody)
                malloc_trim(0);
            if (!isBlank(body))
                parsed = parseImportBody(std::move(body), id);
        }
        if (parsed.profiles.isEmpty())
            error = parsed.errors.isEmpty() ? u"В подписке нет серверов"_s : parsed.errors.first();
    }

    // The host only: a subscription's path and query often carry the user's token.
    qCInfo(lcApp).noquote() << "subscription fetch from" << reply->url().host() << "- HTTP"
                            << status << "network error" << int(reply->error()) << "-"
                            << parsed.profiles.size() << "server(s)"
                            << (error.isEmpty() ? "taken" : "refused");
    if (!error.isEmpty()) {
        // The servers, figures and time of the last good update stay as they were.
        s->lastError = error;
        appendLog(u"app"_s, u"Подписка «%1»: %2"_s.arg(s->name, error));
        scheduleSave();
        Q_EMIT subscriptionsChanged();
        if (manual)
            Q_EMIT notice(error, true);
        return;
    }

    if (info.title && !info.title->isEmpty() && !s->customName)
        s->name = *info.title;
    s->updateInterval = info.updateInterval;
    s->upload = info.upload;
    s->download = info.download;
    s->total = info.total;
    s->expire = info.expire;
    s->supportUrl = info.supportUrl;
    s->webPageUrl = info.webPageUrl;
    s->announce = info.announce;
    s->lastError.reset();
    s->updatedAt = QDateTime::currentMSecsSinceEpoch();
    const QString name = s->name;
    const QString url = s->url;

    std::optional<Profile> oldSelected;
    if (const Profile *p = profileById(selectedId); p && p->groupId == id)
        oldSelected = *p;
    std::optional<Profile> oldActive;
    if (state == Connecting || state == Connected) {
        if (const Profile *p = profileById(activeProfileId); p && p->groupId == id)
            oldActive = *p;
    }

    // The subscription's servers move to the end of the list, in the provider's order. With no
    // other servers the list is the parsed one itself: a second array of a hundred thousand
    // profiles is never made.
    const qsizetype others = std::count_if(profiles.cbegin(), profiles.cend(),
                                           [&id](const Profile &p) { return p.groupId != id; });
    if (others == 0) {
        profiles = parsed.profiles;
    } else {
        QList<Profile> next;
        next.reserve(others + parsed.profiles.size());
        for (const Profile &p : std::as_const(profiles)) {
            if (p.groupId != id)
                next.append(p);
        }
        next.append(parsed.profiles);
        profiles = std::move(next);
    }
    profileIndexValid = false;
    dropRemovedFromLatencyQueue();

    if (selectedId.isEmpty() || !profileById(selectedId)) {
        const Profile *match =
            oldSelected ? findMatchingProfile(*oldSelected, parsed.profiles) : nullptr;
        selectedId = match ? match->id : parsed.profiles.constFirst().id;
    }

    if (oldActive)
        carryConnectionOver(*oldActive, parsed.profiles);

    scheduleSave();
    Q_EMIT subscriptionsChanged();
    Q_EMIT profilesChanged();

    const qsizetype count = parsed.profiles.size();
    appendLog(u"app"_s, u"Подписка «%1» обновлена: серверов — %2"_s.arg(name).arg(count));
    if (manual)
        Q_EMIT notice(u"Подписка обновлена: серверов — %1"_s.arg(count), false);

    // New servers are probed on their own only when their list came over https.
    QStringList unmeasured;
    for (const Profile &p : std::as_const(parsed.profiles)) {
        if (latencies.value(p.id, LatencyNone) == LatencyNone)
            unmeasured.append(p.id);
    }
    if (!unmeasured.isEmpty() &&
        QUrl(url, QUrl::TolerantMode).scheme().compare(u"https", Qt::CaseInsensitive) == 0)
        pingProfiles(unmeasured);
}

void AppController::carryConnectionOver(const Profile &oldActive, const QList<Profile> &fresh)
{
    const Profile *p = profileById(oldActive.id);
    if (!p)
        p = findMatchingProfile(oldActive, fresh);
    if (p && profileIdentity(*p) == profileIdentity(oldActive)) {
        if (p->id == oldActive.id)
            return;
        // The same server under a new id: the connection goes on, its figures follow it.
        if (latencies.contains(oldActive.id))
            latencies.insert(p->id, latencies.value(oldActive.id));
        activeProfileId = p->id;
        Q_EMIT connectionChanged();
        return;
    }

    const Profile *selected = profileById(selectedId);
    if (!selected || selected->name == oldActive.name) {
        appendLog(u"app"_s, u"Параметры сервера изменились в подписке — переподключаемся"_s);
    } else {
        const QString text = u"Сервера «%1» больше нет в подписке — подключаемся к «%2»"_s.arg(
            oldActive.name, selected->name);
        appendLog(u"app"_s, text);
        Q_EMIT notice(text, false);
    }
    settingsTimer->start();
}

} // namespace zorta
