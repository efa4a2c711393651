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

namespace zorta {

namespace {

constexpr int FirstCheckDelayMs = 15000;
constexpr int CheckIntervalMs = 12 * 60 * 60 * 1000;
constexpr qint64 SignatureLimit = SignatureFileMaxBytes;
constexpr int ShownTimeoutSeconds = 20;
constexpr qsizetype StatusTextMaxLength = 200;

const QString FailedPrefix = QStringLiteral("Не удалось проверить обновления: ");
const QString LogPrefix = QStringLiteral("Обновления: ");

} // namespace

QString platformKey()
{
    return platform::osKey() == u"linux" ? QStringLiteral("linux") : QStringLiteral("windows");
}

QString platformDisplayName(const QString &key)
{
    return key == u"linux" ? QStringLiteral("Linux") : QStringLiteral("Windows");
}

bool isDebianLike()
{
    return QFile::exists(QStringLiteral("/etc/debian_version"));
}

bool isTrustedUpdateUrl(const QString &text)
{
    return isTrustedHttpsUrl(text);
}

bool isTrustedUpdateUrl(const QUrl &url)
{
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
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_timer->setInterval(CheckIntervalMs);
        check(false);
    });
}

void Updater::start()
{
    m_timer->start(FirstCheckDelayMs);
}

void Updater::check(bool manual)
{
    if (m_reply) {
        m_manual = m_manual || manual;
        return;
    }
    m_manual = manual;
    const QUrl address = m_source.manifestUrl;
    if (address.isEmpty()) {
        finishCheck(UpdateStatus::Failed, FailedPrefix + u"адрес файла версий не принят",
                    QStringLiteral("адрес файла версий в этой сборке не принят"));
        return;
    }
    fetch(address, ManifestMaxBytes, QStringLiteral("файл версий"),
          [this](const Fetched &result) { onManifestFetched(result); });
}

void Updater::seedLastCheck(const QDateTime &time, const QString &text)
{
    if (m_lastCheck.isValid() || !time.isValid())
        return;
    m_lastCheck = time;
    m_statusText = text.left(StatusTextMaxLength);
}

void Updater::fetch(const QUrl &url, qint64 limit, const QString &label, Continuation continuation)
{
    const QNetworkProxy proxy = updateProxy(url, proxyProvider);
    m_nam->setProxy(proxy);
    Q_EMIT logLine(
        LogPrefix +
        QStringLiteral("загрузка: %1 %2 (%3)").arg(label, url.toString(), proxyRouteText(proxy)));
    const bool wasIdle = m_reply == nullptr;
    send(url, limit, label, std::move(continuation), 0);
    if (wasIdle)
        Q_EMIT checkingChanged();
}

void Updater::send(const QUrl &url, qint64 limit, const QString &label, Continuation continuation,
                   int redirects)
{
    const QString userAgent =
        QStringLiteral("RirevIZO/%1 (%2)").arg(m_currentVersion, platformDisplayName(m_platform));
    QNetworkReply *reply = m_nam->get(updateRequest(url, userAgent, m_source.fetchTimeoutMs));
    m_reply = reply;

    const auto tooLarge = [reply] {
        reply->setProperty(ReplyTooLarge, true);
        reply->abort();
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, limit, tooLarge] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limit)
            tooLarge();
    });
    connect(reply, &QIODevice::readyRead, reply, [reply, limit, tooLarge] {
        if (reply->bytesAvailable() > limit)
            tooLarge();
    });
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [limit, tooLarge](qint64 received, qint64) {
                if (received > limit)
                    tooLarge();
            });
    QTimer::singleShot(m_source.fetchTimeoutMs, reply, [reply] {
        if (reply->isRunning()) {
            reply->setProperty(ReplyTimedOut, true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, limit, label, redirects, continuation = std::move(continuation)] {
                onFetchFinished(reply, limit, label, continuation, redirects);
            });
}

void Updater::onFetchFinished(QNetworkReply *reply, qint64 limit, const QString &label,
                              const Continuation &continuation, int redirects)
{
    reply->deleteLater();
    if (reply != m_reply)
        return;
    if (QUrl next; nextRedirect(reply, redirects, &next)) {
        send(next, limit, label, continuation, redirects + 1);
        return;
    }
    m_reply = nullptr;

    Fetched result;
    result.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    const int status = result.httpStatus;
    const auto fail = [&](const QString &reason, const QString &detail) {
        result.error = FailedPrefix + reason;
        result.detail = QStringLiteral("%1: %2").arg(label, detail);
    };

    if (reply->property(ReplyTooLarge).toBool()) {
        fail(QStringLiteral("%1 слишком большой").arg(label),
             QStringLiteral("больше %1 байт").arg(limit));
    } else if (const QString target = reply->property(ReplyBadRedirect).toString();
               !target.isEmpty()) {
        fail(QStringLiteral("сервер переадресовал на чужой адрес"),
             QStringLiteral("переадресация на недопустимый адрес %1").arg(target));
    } else if (reply->property(ReplyTimedOut).toBool() ||
               error == QNetworkReply::OperationCanceledError ||
               error == QNetworkReply::TimeoutError) {
        fail(QStringLiteral("сервер не ответил вовремя"),
             QStringLiteral("нет ответа за %1 с").arg(ShownTimeoutSeconds));
    } else if (reply->property(ReplyTooManyRedirects).toBool()) {
        fail(QStringLiteral("слишком много переадресаций"),
             QStringLiteral("больше %1 переадресаций").arg(UpdateMaxRedirects));
    } else if (error != QNetworkReply::NoError && status == 0) {
        fail(QStringLiteral("нет связи с сервером"),
             QStringLiteral("нет связи: %1").arg(reply->errorString().left(200)));
    } else if (status < 200 || status > 299) {
        fail(QStringLiteral("сервер ответил ошибкой %1").arg(status),
             QStringLiteral("ответ сервера HTTP %1").arg(status));
    } else if (error != QNetworkReply::NoError) {
        fail(QStringLiteral("связь прервалась"),
             QStringLiteral("обрыв: %1").arg(reply->errorString().left(200)));
    } else {
        result.ok = true;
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
    QUrl signatureUrl = m_source.manifestUrl;
    signatureUrl.setPath(m_source.manifestUrl.path(QUrl::FullyEncoded) + u".sig",
                         QUrl::TolerantMode);
    fetch(signatureUrl, SignatureLimit, QStringLiteral("файл подписи"),
          [this, manifest = result.body](const Fetched &signature) {
              onSignatureFetched(signature, manifest);
          });
}

void Updater::onSignatureFetched(const Fetched &result, const QByteArray &manifest)
{
    if (!result.ok && result.httpStatus == 404) {
        finishCheck(UpdateStatus::NothingOffered,
                    QStringLiteral("Файл версий не подписан — обновление не предлагается"),
                    QStringLiteral("нет файла подписи latest.json.sig (HTTP 404) — файл версий "
                                   "не читается"));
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
                    QStringLiteral("Файл версий не прошёл проверку подписи — обновление не "
                                   "предлагается"),
                    QStringLiteral("подпись файла версий не принята: %1").arg(signature.error));
        return;
    }
    Q_EMIT logLine(
        LogPrefix +
        QStringLiteral("подпись файла версий подтверждена (ключ %1)").arg(signature.keyIndex + 1));
    applyManifest(manifest);
}

void Updater::applyManifest(const QByteArray &manifest)
{
    const ManifestResult parsed = parseManifest(manifest, m_platform, m_debianLike);
    switch (parsed.status) {
    case ManifestResult::FileRejected:
        finishCheck(UpdateStatus::Failed, FailedPrefix + u"файл версий повреждён",
                    QStringLiteral("файл версий не прочитан: %1").arg(parsed.error));
        return;
    case ManifestResult::SectionRejected:
        finishCheck(UpdateStatus::NothingOffered,
                    QStringLiteral("Файл версий не прошёл проверку — обновление не предлагается"),
                    QStringLiteral("раздел «%1» пропущен: %2").arg(m_platform, parsed.error));
        return;
    case ManifestResult::NoSection:
        finishCheck(
            UpdateStatus::NothingOffered,
            QStringLiteral("Новых версий для %1 пока нет").arg(platformDisplayName(m_platform)),
            QStringLiteral("%1 — обновлений нет").arg(parsed.error));
        return;
    default:
        break;
    }

    if (!parsed.error.isEmpty())
        Q_EMIT logLine(LogPrefix + parsed.error);
    const ReleaseInfo &offered = parsed.release;
    if (compareVersions(offered.version, m_currentVersion) <= 0) {
        finishCheck(UpdateStatus::UpToDate, QStringLiteral("Установлена последняя версия"),
                    QStringLiteral("в файле версия %1, у нас %2 — обновлений нет")
                        .arg(offered.version, m_currentVersion));
        return;
    }
    if (m_release != offered) {
        m_release = offered;
        Q_EMIT releaseChanged();
    }
    finishCheck(UpdateStatus::Offered, QStringLiteral("Доступна версия %1").arg(offered.version),
                QStringLiteral("доступна версия %1 (у нас %2)%3: %4")
                    .arg(offered.version, m_currentVersion,
                         offered.critical ? QStringLiteral(", важное обновление") : QString(),
                         offered.url));
}

void Updater::finishCheck(int status, const QString &text, const QString &detail)
{
    if ((status == UpdateStatus::UpToDate || status == UpdateStatus::NothingOffered) && m_release) {
        m_release.reset();
        Q_EMIT releaseChanged();
    }
    m_status = status;
    m_statusText = text;
    m_lastCheck = QDateTime::currentDateTime();
    static constexpr const char *outcomes[] = {"none", "release offered", "up to date",
                                               "nothing offered", "failed"};
    qCInfo(lcUpdate) << "update check:"
                     << (status >= 0 && status < int(std::size(outcomes)) ? outcomes[status] : "?");
    Q_EMIT logLine(LogPrefix + detail);
    const bool manual = std::exchange(m_manual, false);
    Q_EMIT checkingChanged();
    Q_EMIT finished(manual);
}

} // namespace zorta
