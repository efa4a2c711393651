#pragma once

// What the update checker and the installer do alike with their downloads: the proxy choice, the
// request shape (no cookies, no cache) and the redirect rule.
//
// Redirects are followed by the callers themselves, one new request per hop: Qt 6.4's
// user-verified redirect policy loses the reply from the second redirect on when the server
// closes its connections, and its other policies send the request to the next hop before a
// handler could refuse it. This way no request ever reaches a host we do not trust.

#include <QByteArray>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkReply;

namespace zorta {

inline constexpr int kUpdateMaxRedirects = 3;

// Dynamic properties a guard sets on a reply before aborting it, so that the finished handler
// reports the guard's reason instead of a plain cancel.
inline constexpr char kReplyTooLarge[] = "zortaTooLarge";
inline constexpr char kReplyBadRedirect[] = "zortaBadRedirect";
inline constexpr char kReplyTimedOut[] = "zortaTimedOut";
inline constexpr char kReplyWriteError[] = "zortaWriteError";
inline constexpr char kReplyTooManyRedirects[] = "zortaTooManyRedirects";

// No proxy for a loopback address or without a provider; otherwise what the provider gives.
QNetworkProxy updateProxy(const QUrl &url, const std::function<QNetworkProxy()> &provider);

// "через VPN" when a proxy is used, else "напрямую".
QString proxyRouteText(const QNetworkProxy &proxy);

// A GET request with our User-Agent, no cookies either way, always from the network, following no
// redirect by itself.
QNetworkRequest updateRequest(const QUrl &url, const QString &userAgent, int transferTimeoutMs);

// For a finished reply that is a clean redirect answer: true with the target (resolved against
// the reply's URL) in next when it may be followed, after `followed` redirects so far. A target
// that is not a trusted update URL is recorded in kReplyBadRedirect (without user info, at most 200
// characters), one redirect beyond kUpdateMaxRedirects in kReplyTooManyRedirects; both give false,
// as does any reply that is no redirect.
bool nextRedirect(QNetworkReply *reply, int followed, QUrl *next);

} // namespace zorta
