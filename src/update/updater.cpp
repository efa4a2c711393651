/*
 * Looks for a newer release in a signed version file. check(), called by the timer or the owner,
 * fetches the manifest and then its ".sig" file, and applyManifest() parses the manifest only
 * after the signature has been verified. Each step is a continuation handed through fetch() and
 * send() to onFetchFinished(), which sends again for a redirect and otherwise calls it. A non-null
 * m_reply marks a request under way. Each check ends in finishCheck(), which stores the outcome
 * and emits finished().
 */
#include "update/updater.h"

#include "update/logging.h"
#include "update/manifestsignature.h"
#include "update/releasemanifest.h"
#include "update/updatefetch.h"

#include "model/urlpolicy.h"
#include "platform/systemqueries.h"
#include "updatebuild.h"
#include "version.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <iterator>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

constexpr int kFirstCheckDelayMs = 15000;
// 43200000 ms, well within the range of an int.
constexpr int kCheckIntervalMs = 12 * 60 * 60 * 1000;
constexpr qint64 kSignatureLimit = kSignatureFileMaxBytes;
// Used just for the wording of the time-out message; the limit itself comes from
// m_source.fetchTimeoutMs.
constexpr int kShownTimeoutSeconds = 20;
constexpr qsizetype kStatusTextMaxLength = 200;

const QString kFailedPrefix = u"Не удалось проверить обновления: "_s;
const QString kLogPrefix = u"Обновления: "_s;

} // namespace

QString platformKey()
{
    // Every system other than "linux" is treated as "windows", so callers deal with two keys only.
    // The key selects the manifest section and the kind of package file.
    return platform::osKey() == u"linux" ? u"linux"_s : u"windows"_s;
}

QString platformDisplayName(const QString &key)
{
    return key == u"linux" ? u"Linux"_s : u"Windows"_s;
}

bool isDebianLike()
{
    return QFile::exists(u"/etc/debian_version"_s);
}

bool isTrustedUpdateUrl(const QString &text)
{
    return isTrustedHttpsUrl(text);
}

bool isTrustedUpdateUrl(const QUrl &url)
{
    // The full encoding gives the text overload the URL in its escaped form, so both overloads
    // apply one rule.
    return isTrustedHttpsUrl(url.toString(QUrl::FullyEncoded));
}

QUrl manifestUrl()
{
    return QUrl(QString::fromUtf8(kManifestUrl), QUrl::TolerantMode);
}

QUrl downloadPageUrl()
{
    return QUrl(QString::fromUtf8(kDownloadPage), QUrl::TolerantMode);
}

UpdateSource UpdateSource::builtin()
{
    return {zorta::manifestUrl(), builtinPublicKeys()};
}

Updater::Updater(QObject *parent)
    : Updater(UpdateSource::builtin(), parent)
{}

Updater::Updater(const UpdateSource &source, QObject *parent)
    : QObject(parent)
    , m_nam(new QNetworkAccessManager(this))
    , m_timer(new QTimer(this))
    , m_source(source)
    , m_platform(platformKey())
    , m_debianLike(isDebianLike())
    , m_currentVersion(QString::fromLatin1(kAppVersion))
{
    m_nam->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    // The timer starts with the short first delay and is switched to the long interval when it
    // first fires.
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_timer->setInterval(kCheckIntervalMs);
        check(false);
    });
}

void Updater::start()
{
    m_timer->start(kFirstCheckDelayMs);
}

void Updater::check(bool manual)
{
    // A running check is not restarted, but a manual request is remembered. If the user asks
    // during an automatic check, finished(true) is emitted for it.
    if (m_reply) {
        m_manual = m_manual || manual;
        return;
    }
    m_manual = manual;
    const QUrl address = m_source.manifestUrl;
    // This failure is reported synchronously: finished() is emitted before check() returns.
    if (address.isEmpty()) {
        finishCheck(UpdateStatus::Failed, kFailedPrefix + u"адрес файла версий не принят",
                    u"адрес файла версий в этой сборке не принят"_s);
        return;
    }
    fetch(address, kManifestMaxBytes, u"файл версий"_s,
          [this](const Fetched &result) { onManifestFetched(result); });
}

void Updater::seedLastCheck(const QDateTime &time, const QString &text)
{
    // A result from this run takes precedence over the remembered one, so seeding works only until
    // the first check has finished. It leaves m_status alone and emits nothing.
    if (m_lastCheck.isValid() || !time.isValid())
        return;
    m_lastCheck = time;
    m_statusText = text.left(kStatusTextMaxLength);
}

void Updater::fetch(const QUrl &url, qint64 limit, const QString &label, Continuation continuation)
{
    // The provider is asked for each fetch, so a proxy change between the manifest and its
    // signature takes effect.
    const QNetworkProxy proxy = updateProxy(url, proxyProvider);
    m_nam->setProxy(proxy);
    Q_EMIT logLine(kLogPrefix +
                   u"загрузка: %1 %2 (%3)"_s.arg(label, url.toString(), proxyRouteText(proxy)));
    // Must be read before send(), which sets m_reply.
    const bool wasIdle = m_reply == nullptr;
    send(url, limit, label, std::move(continuation), 0);
    if (wasIdle)
        Q_EMIT checkingChanged();
}

void Updater::send(const QUrl &url, qint64 limit, const QString &label, Continuation continuation,
                   int redirects)
{
    const QString userAgent =
        u"RirevIZO/%1 (%2)"_s.arg(m_currentVersion, platformDisplayName(m_platform));
    QNetworkReply *reply = m_nam->get(updateRequest(url, userAgent, m_source.fetchTimeoutMs));
    m_reply = reply;

    // As in the installer, the reason is recorded first because abort() emits finished().
    const auto tooLarge = [reply] {
        reply->setProperty(kReplyTooLarge, true);
        reply->abort();
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, limit, tooLarge] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limit)
            tooLarge();
    });
    // No handler reads the body before the end, so bytesAvailable() is all that has been buffered.
    // This stops an oversized body whose length the server did not announce.
    connect(reply, &QIODevice::readyRead, reply, [reply, limit, tooLarge] {
        if (reply->bytesAvailable() > limit)
            tooLarge();
    });
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [limit, tooLarge](qint64 received, qint64) {
                if (received > limit)
                    tooLarge();
            });
    // Limits the whole request, however steadily data trickles in. Each redirect gets a new timer,
    // and the reply as context cancels it upon deletion.
    QTimer::singleShot(m_source.fetchTimeoutMs, reply, [reply] {
        if (reply->isRunning()) {
            reply->setProperty(kReplyTimedOut, true);
            reply->abort();
        }
    });
    // The continuation lives in this connection and is copied into the next request when a
    // redirect is followed.
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, limit, label, redirects, continuation = std::move(continuation)] {
                onFetchFinished(reply, limit, label, continuation, redirects);
            });
}

void Updater::onFetchFinished(QNetworkReply *reply, qint64 limit, const QString &label,
                              const Continuation &continuation, int redirects)
{
    reply->deleteLater();
    // A reply that is no longer the current one is dropped, so its continuation does not run.
    if (reply != m_reply)
        return;
    if (QUrl next; nextRedirect(reply, redirects, &next)) {
        send(next, limit, label, continuation, redirects + 1);
        return;
    }
    // Cleared before the continuation runs, because that may start the signature fetch; clearing
    // afterwards would lose the new reply.
    m_reply = nullptr;

    Fetched result;
    result.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    const int status = result.httpStatus;
    const auto fail = [&](const QString &reason, const QString &detail) {
        result.error = kFailedPrefix + reason;
        result.detail = u"%1: %2"_s.arg(label, detail);
    };

    // The recorded reasons are tested ahead of the status and error checks, since our own aborts
    // also appear as OperationCanceledError.
    if (reply->property(kReplyTooLarge).toBool()) {
        fail(u"%1 слишком большой"_s.arg(label), u"больше %1 байт"_s.arg(limit));
    } else if (const QString target = reply->property(kReplyBadRedirect).toString();
               !target.isEmpty()) {
        fail(u"сервер переадресовал на чужой адрес"_s,
             u"переадресация на недопустимый адрес %1"_s.arg(target));
    } else if (reply->property(kReplyTimedOut).toBool() ||
               error == QNetworkReply::OperationCanceledError ||
               error == QNetworkReply::TimeoutError) {
        fail(u"сервер не ответил вовремя"_s, u"нет ответа за %1 с"_s.arg(kShownTimeoutSeconds));
    } else if (reply->property(kReplyTooManyRedirects).toBool()) {
        fail(u"слишком много переадресаций"_s,
             u"больше %1 переадресаций"_s.arg(kUpdateMaxRedirects));
    } else if (error != QNetworkReply::NoError && status == 0) {
        fail(u"нет связи с сервером"_s, u"нет связи: %1"_s.arg(reply->errorString().left(200)));
    } else if (status < 200 || status > 299) {
        fail(u"сервер ответил ошибкой %1"_s.arg(status), u"ответ сервера HTTP %1"_s.arg(status));
    } else if (error != QNetworkReply::NoError) {
        fail(u"связь прервалась"_s, u"обрыв: %1"_s.arg(reply->errorString().left(200)));
    } else {
        result.ok = true;
        // Nothing has been read from the reply so far, so this starts at the first byte of the
        // body.
        result.body = reply->read(limit + 1);
    }
    continuation(result);
}

void Updater::onManifestFetched(const Fetched &result)
{
    if (!result.ok) {
        finishCheck(UpdateStatus::Failed, result.error, result.detail);
        return;
    }
    // Only the path is extended, so a query stays behind it: "/latest.json?a=1" becomes
    // "/latest.json.sig?a=1". Taking the path encoded and setting it in tolerant mode keeps
    // existing escapes such as "%20" intact.
    QUrl signatureUrl = m_source.manifestUrl;
    signatureUrl.setPath(m_source.manifestUrl.path(QUrl::FullyEncoded) + u".sig",
                         QUrl::TolerantMode);
    // The manifest travels unparsed inside the lambda, so the bytes that get verified are the very
    // ones parsed later.
    fetch(signatureUrl, kSignatureLimit, u"файл подписи"_s,
          [this, manifest = result.body](const Fetched &signature) {
              onSignatureFetched(signature, manifest);
          });
}

void Updater::onSignatureFetched(const Fetched &result, const QByteArray &manifest)
{
    // Tested before the general failure, because a 404 also has ok unset. A missing signature
    // withdraws an earlier offer, while other fetch failures leave it standing.
    if (!result.ok && result.httpStatus == 404) {
        finishCheck(UpdateStatus::NothingOffered,
                    u"Файл версий не подписан — обновление не предлагается"_s,
                    u"нет файла подписи latest.json.sig (HTTP 404) — файл версий "
                    "не читается"_s);
        return;
    }
    if (!result.ok) {
        finishCheck(UpdateStatus::Failed, result.error, result.detail);
        return;
    }
    const SignatureCheck signature =
        verifyManifestSignature(manifest, result.body, m_source.publicKeys);
    if (!signature.ok) {
        finishCheck(UpdateStatus::NothingOffered,
                    u"Файл версий не прошёл проверку подписи — обновление не "
                    "предлагается"_s,
                    u"подпись файла версий не принята: %1"_s.arg(signature.error));
        return;
    }
    // The key index counts from 0, so the first key is logged as 1.
    Q_EMIT logLine(kLogPrefix +
                   u"подпись файла версий подтверждена (ключ %1)"_s.arg(signature.keyIndex + 1));
    applyManifest(manifest);
}

void Updater::applyManifest(const QByteArray &manifest)
{
    const ManifestResult parsed = parseManifest(manifest, m_platform, m_debianLike);
    // The status chosen decides what happens to an earlier offer: an unreadable file is Failed and
    // keeps it, a rejected or absent section is NothingOffered and drops it.
    switch (parsed.status) {
    case ManifestResult::FileRejected:
        finishCheck(UpdateStatus::Failed, kFailedPrefix + u"файл версий повреждён",
                    u"файл версий не прочитан: %1"_s.arg(parsed.error));
        return;
    case ManifestResult::SectionRejected:
        finishCheck(UpdateStatus::NothingOffered,
                    u"Файл версий не прошёл проверку — обновление не предлагается"_s,
                    u"раздел «%1» пропущен: %2"_s.arg(m_platform, parsed.error));
        return;
    case ManifestResult::NoSection:
        finishCheck(UpdateStatus::NothingOffered,
                    u"Новых версий для %1 пока нет"_s.arg(platformDisplayName(m_platform)),
                    u"%1 — обновлений нет"_s.arg(parsed.error));
        return;
    default:
        break;
    }

    // An accepted section can still carry a message; it is logged and the check goes on.
    if (!parsed.error.isEmpty())
        Q_EMIT logLine(kLogPrefix + parsed.error);
    const ReleaseInfo &offered = parsed.release;
    // Equal and older versions both end here, so a manifest listing an older release never leads
    // to a downgrade.
    if (compareVersions(offered.version, m_currentVersion) <= 0) {
        finishCheck(UpdateStatus::UpToDate, u"Установлена последняя версия"_s,
                    u"в файле версия %1, у нас %2 — обновлений нет"_s.arg(offered.version,
                                                                          m_currentVersion));
        return;
    }
    // An empty m_release differs from any release, so the first offer is announced; finding the
    // same release again emits no releaseChanged().
    if (m_release != offered) {
        m_release = offered;
        Q_EMIT releaseChanged();
    }
    finishCheck(UpdateStatus::Offered, u"Доступна версия %1"_s.arg(offered.version),
                u"доступна версия %1 (у нас %2)%3: %4"_s.arg(
                    offered.version, m_currentVersion,
                    offered.critical ? u", важное обновление"_s : QString(), offered.url));
}

void Updater::finishCheck(int status, const QString &text, const QString &detail)
{
    // A Failed check is left out on purpose: being offline does not disprove a release that was
    // offered before.
    if ((status == UpdateStatus::UpToDate || status == UpdateStatus::NothingOffered) && m_release) {
        m_release.reset();
        Q_EMIT releaseChanged();
    }
    m_status = status;
    m_statusText = text;
    m_lastCheck = QDateTime::currentDateTime();
    static constexpr const char *outcomes[] = {"none", "release offered", "up to date",
                                               "nothing offered", "failed"};
    // The status is an index into outcomes, so the order of the strings must follow the
    // UpdateStatus values; one outside the array is logged as "?".
    qCInfo(lcUpdate) << "update check:"
                     << (status >= 0 && status < int(std::size(outcomes)) ? outcomes[status] : "?");
    Q_EMIT logLine(kLogPrefix + detail);
    // The flag is taken and cleared before the last signals, so a slot that calls check() from
    // them starts with its own flag instead of having it wiped.
    const bool manual = std::exchange(m_manual, false);
    Q_EMIT checkingChanged();
    Q_EMIT finished(manual);
}

} // namespace zorta
