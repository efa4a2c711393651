#include "app/appcontroller.h"

#include "app/localhost.h"
#include "config/importparser.h"
#include "model/subscriptionheaders.h"
#include "model/urlpolicy.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtNumeric>

#include <limits>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

constexpr qint64 kMaxSubscriptionBody = 16 * 1024 * 1024;
constexpr int kRedirectBudget = 5;
constexpr int kMaxReissueDepth = 3;
constexpr qint64 kMsPerHour = 3600000;
const char *const kRedirectProperty = "zortaRedirect";
// The address of the request: when the network stack announces a redirect, the reply's own URL
// already shows the target.
const char *const kCurrentUrlProperty = "zortaCurrentUrl";
// Same-origin redirects the request may still follow, and the target of one that it follows.
const char *const kRedirectsLeftProperty = "zortaRedirectsLeft";
const char *const kFollowProperty = "zortaFollow";

bool isWholeXrayConfig(const Profile &profile)
{
    return profile.custom && profile.custom->core == CoreXray &&
           profile.custom->kind == CustomConfigKind::Config;
}

int httpStatus(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// How long since `then`, and the refresh interval, without overflow: the interval comes from the
// provider's header, and a product or difference beyond 64 bits must read as "very long", never
// wrap around to a negative value that would refresh on every tick.
bool refreshDue(qint64 now, qint64 then, qint64 hours)
{
    qint64 interval = 0;
    if (qMulOverflow(hours, kMsPerHour, &interval))
        interval = std::numeric_limits<qint64>::max();
    qint64 elapsed = 0;
    if (qSubOverflow(now, then, &elapsed))
        elapsed =
            then < 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return elapsed >= interval;
}

} // namespace

void AppController::fetchSubscription(const QString &id, bool manual)
{
    const Subscription *s = subscriptionById(id);
    if (!s || fetchingSubscriptions.contains(id))
        return;
    fetchingSubscriptions.insert(id);

    QUrl url(s->url, QUrl::TolerantMode);
    QString path = url.path(QUrl::FullyDecoded);
    while (path.endsWith(u'/'))
        path.chop(1);
    if (url.hasQuery() || path.isEmpty() || path.endsWith(u"/json")) {
        fetchSubscriptionLinks(id, manual);
        return;
    }
    url.setPath(path + u"/json", QUrl::DecodedMode);
    if (!url.isValid()) {
        fetchSubscriptionLinks(id, manual);
        return;
    }

    // Providers may offer whole Xray configurations under "/json"; anything else there is tried
    // again as the plain subscription.
    fetchUrl(
        url,
        [this, id, manual](QNetworkReply *reply) {
            reply->deleteLater();
            const int status = httpStatus(reply);
            const QNetworkReply::NetworkError error = reply->error();
            bool transient = false;
            if (error == QNetworkReply::NoError && status == 200) {
                ImportResult result = parseImportBody(reply->readAll(), id);
                if (std::any_of(result.profiles.cbegin(), result.profiles.cend(),
                                isWholeXrayConfig)) {
                    applySubscriptionReply(id, manual, reply, result);
                    return;
                }
            } else {
                transient = (status == 0 && error != QNetworkReply::NoError) || status >= 500 ||
                            status == 408 || status == 429;
            }
            // A provider that served configurations last time is only having a bad moment: its
            // plain list would replace them with something else, so report the failure instead.
            const bool hadConfigs =
                std::any_of(profiles.cbegin(), profiles.cend(), [&id](const Profile &p) {
                    return p.groupId == id && isWholeXrayConfig(p);
                });
            if (transient && hadConfigs)
                applySubscriptionReply(id, manual, reply, std::nullopt);
            else
                fetchSubscriptionLinks(id, manual);
        },
        0, true);
}

void AppController::fetchSubscriptionLinks(const QString &id, bool manual)
{
    const Subscription *s = subscriptionById(id);
    if (!s) {
        fetchingSubscriptions.remove(id);
        return;
    }
    fetchUrl(
        QUrl(s->url, QUrl::TolerantMode),
        [this, id, manual](QNetworkReply *reply) {
            reply->deleteLater();
            applySubscriptionReply(id, manual, reply, std::nullopt);
        },
        0, true);
}

void AppController::refreshSubscription(const QString &id)
{
    fetchSubscription(id, true);
}

void AppController::refreshAllSubscriptions()
{
    if (subscriptions.isEmpty()) {
        Q_EMIT notice(u"Подписок пока нет"_s, false);
        return;
    }
    // Ids first: a fetch that fails at once must not disturb the walk over the list.
    QStringList ids;
    for (const Subscription &s : std::as_const(subscriptions))
        ids.append(s.id);
    for (const QString &id : std::as_const(ids))
        fetchSubscription(id, true);
}

void AppController::autoRefreshSubscriptions()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QStringList due;
    for (const Subscription &s : std::as_const(subscriptions)) {
        const qint64 hours = s.updateInterval.value_or(settings.subUpdateHours);
        if (hours > 0 && (!s.updatedAt || refreshDue(now, *s.updatedAt, hours)))
            due.append(s.id);
    }
    for (const QString &id : std::as_const(due))
        fetchSubscription(id, false);
}

void AppController::fetchUrl(const QUrl &url, const ReplyHandler &handler, int depth,
                             bool sendDeviceId)
{
    QNetworkRequest request(url);
    // A device identifier goes only over https to a host on the public internet.
    const bool allowDeviceId = sendDeviceId && isPublicHttpsUrl(url);
    for (const auto &[name, value] : subscriptionRequestHeaders(device, settings)) {
        if (!allowDeviceId && isDeviceIdHeader(name))
            continue;
        const QString printable = printableAscii(value);
        if (!printable.isEmpty())
            request.setRawHeader(name.toLatin1(), printable.toLatin1());
    }
    request.setTransferTimeout(subscriptionTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    sendSubscriptionRequest(request, handler, depth,
                            kRedirectBudget - depth > 0 ? kRedirectBudget - depth : 1);
}

// Every redirect ends the request that met it: an allowed one is followed by a request of our
// own. Letting the network stack follow it after the verification repeats requests and can end
// in the redirect answer itself being delivered as a success once the server closes the
// connection after each answer.
void AppController::sendSubscriptionRequest(QNetworkRequest request, const ReplyHandler &handler,
                                            int depth, int redirectsLeft)
{
    request.setMaximumRedirectsAllowed(std::max(redirectsLeft, 1));
    auto *manager = new QNetworkAccessManager(this);
    manager->setProxy(appProxy());
    QNetworkReply *reply = manager->get(request);
    reply->setProperty(kCurrentUrlProperty, request.url());
    reply->setProperty(kRedirectsLeftProperty, redirectsLeft);
    connect(reply, &QObject::destroyed, manager, &QObject::deleteLater);
    // Nothing is read before the end, so what is buffered is what was received; unlike the
    // progress report, which the network stack sends at most every so often, this comes with
    // every piece of the body, also the last one before the reply finishes.
    connect(reply, &QNetworkReply::readyRead, this, [reply] {
        if (reply->bytesAvailable() > kMaxSubscriptionBody)
            reply->abort();
    });
    connect(reply, &QNetworkReply::redirected, this,
            [this, reply](const QUrl &redirect) { checkRedirect(reply, redirect); });
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, request, handler, depth, redirectsLeft] {
                const QUrl follow = reply->property(kFollowProperty).toUrl();
                if (follow.isValid()) {
                    reply->deleteLater();
                    QNetworkRequest next = request;
                    next.setUrl(follow);
                    sendSubscriptionRequest(next, handler, depth, redirectsLeft - 1);
                    return;
                }
                const QUrl reissue = reply->property(kRedirectProperty).toUrl();
                if (reissue.isValid() && depth <= kMaxReissueDepth) {
                    reply->deleteLater();
                    // Another host gets the request without the device identifier.
                    fetchUrl(reissue, handler, depth + 1, false);
                    return;
                }
                handler(reply);
            });
}

void AppController::checkRedirect(QNetworkReply *reply, const QUrl &redirect)
{
    const QUrl current = reply->property(kCurrentUrlProperty).toUrl();
    const QUrl target = current.resolved(redirect);
    const QString scheme = target.scheme().toLower();
    if (scheme != u"http" && scheme != u"https") {
        reply->abort();
        return;
    }
    if (current.scheme().compare(u"https", Qt::CaseInsensitive) == 0 && scheme != u"https") {
        reply->abort();
        return;
    }
    const bool sameOrigin = target.host().compare(current.host(), Qt::CaseInsensitive) == 0 &&
                            target.port() == current.port();
    if (sameOrigin) {
        const int left = reply->property(kRedirectsLeftProperty).toInt();
        if (left <= 0) {
            reply->abort();
            return;
        }
        reply->setProperty(kFollowProperty, target);
        reply->abort();
        return;
    }
    // An outside server must not point the program at this machine or its local network.
    if (isLocalHost(target.host(QUrl::FullyDecoded))) {
        reply->abort();
        return;
    }
    reply->setProperty(kRedirectProperty, target);
    reply->abort();
}

} // namespace zorta
