#include "update/updatefetch.h"

#include "update/updater.h"

#include <QHostAddress>
#include <QNetworkReply>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace zorta {

QNetworkProxy updateProxy(const QUrl &url, const std::function<QNetworkProxy()> &provider)
{
    if (!provider || QHostAddress(url.host()).isLoopback())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    return provider();
}

QString proxyRouteText(const QNetworkProxy &proxy)
{
    return proxy.type() == QNetworkProxy::NoProxy ? u"напрямую"_s : u"через VPN"_s;
}

QNetworkRequest updateRequest(const QUrl &url, const QString &userAgent, int transferTimeoutMs)
{
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", userAgent.toLatin1());
    request.setRawHeader("Accept-Language", "*");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(transferTimeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    return request;
}

bool nextRedirect(QNetworkReply *reply, int followed, QUrl *next)
{
    static constexpr int RedirectStatuses[] = {301, 302, 303, 307, 308};
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (reply->error() != QNetworkReply::NoError || !target.isValid() ||
        std::find(std::begin(RedirectStatuses), std::end(RedirectStatuses), status) ==
            std::end(RedirectStatuses))
        return false;
    const QUrl resolved = reply->url().resolved(target);
    if (!isTrustedUpdateUrl(resolved)) {
        reply->setProperty(kReplyBadRedirect,
                           resolved.adjusted(QUrl::RemoveUserInfo).toString().left(200));
        return false;
    }
    if (followed >= kUpdateMaxRedirects) {
        reply->setProperty(kReplyTooManyRedirects, true);
        return false;
    }
    *next = resolved;
    return true;
}

} // namespace zorta
