#pragma once

// The HEAD request that the running connection's checks send to the connectivity-check address
// through the connection's own local proxy, and what counts as an answer.

#include "app/connectivitycheck.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace zorta {

// Redirects are not followed: a captive portal or a regional redirect still proves that the
// path through the core works.
inline QNetworkRequest connectivityRequest(int transferTimeoutMs)
{
    QNetworkRequest request{QUrl(kConnectivityCheckUrl)};
    request.setTransferTimeout(transferTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    return request;
}

// No network error and a status from 200 to 399.
inline bool connectivityAnswered(const QNetworkReply *reply)
{
    if (reply->error() != QNetworkReply::NoError)
        return false;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 200 && status <= 399;
}

} // namespace zorta
