#pragma once

// The update checker: fetches the signed version file and its signature from the release server,
// checks both (manifestsignature.h, releasemanifest.h) and keeps the release it offers. It
// installs nothing; UpdateInstaller does that when the user asks.

#include "update/releaseinfo.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace zorta {

// Outcome of the last update check (Updater::status()).
namespace UpdateStatus {
enum : int {
    None = 0,           // no check has ended yet
    Offered = 1,        // a newer release is offered
    UpToDate = 2,       // the running version is the newest
    NothingOffered = 3, // no section for us, an unsigned or badly signed file, a rejected section
    Failed = 4,         // no address, a network or server failure, a damaged version file
};
} // namespace UpdateStatus

// "linux" on this system (the key of our section in the version file), else "windows".
QString platformKey();
// "Linux" or "Windows", for messages and the User-Agent.
QString platformDisplayName(const QString &key);
// The system installs ".deb" packages.
bool isDebianLike();
// A release, redirect or package address may be used: a strict https URL on our own domains.
bool isTrustedUpdateUrl(const QString &text);
bool isTrustedUpdateUrl(const QUrl &url);
// The built-in address of the version file (ZORTA_UPDATE_MANIFEST_URL).
QUrl manifestUrl();
// The project's download page (ZORTA_DOWNLOAD_PAGE).
QUrl downloadPageUrl();

// What one Updater checks against. A program always uses the built-in values; tests hand in a
// loopback server and keys of their own.
struct UpdateSource
{
    QUrl manifestUrl;
    QList<QByteArray> publicKeys;
    int fetchTimeoutMs = 20000;

    static UpdateSource builtin();
};

class Updater : public QObject
{
    Q_OBJECT

public:
    // The result of one fetch, handed to its continuation.
    struct Fetched
    {
        bool ok = false;    // a complete 2xx body arrived
        int httpStatus = 0; // 0 when there was none
        QByteArray body;    // only when ok
        QString error;      // user text
        QString detail;     // log text: the label and the detailed reason
    };

    explicit Updater(QObject *parent = nullptr);
    Updater(const UpdateSource &source, QObject *parent);

    // Arms the timer: the first check 15 s from now, then every 12 hours.
    void start();
    // Starts a check; while one runs only remembers that the user asked.
    void check(bool manual);
    // Shows the stored result of an earlier run until the first check of this one ends.
    void seedLastCheck(const QDateTime &time, const QString &text);

    bool busy() const { return m_reply != nullptr; }
    const std::optional<ReleaseInfo> &release() const { return m_release; }
    int status() const { return m_status; }
    QString statusText() const { return m_statusText; }
    QDateTime lastCheck() const { return m_lastCheck; }
    QString currentVersion() const { return m_currentVersion; }

    // The proxy for each request (the owner's current program proxy); none while empty. Loopback
    // hosts are always reached directly.
    std::function<QNetworkProxy()> proxyProvider;

Q_SIGNALS:
    void checkingChanged();
    void finished(bool manual);
    void releaseChanged();
    void logLine(const QString &text);

private:
    using Continuation = std::function<void(const Fetched &)>;

    void fetch(const QUrl &url, qint64 limit, const QString &label, Continuation continuation);
    // One request of a fetch; a redirect it answers with becomes the next one.
    void send(const QUrl &url, qint64 limit, const QString &label, Continuation continuation,
              int redirects);
    void onFetchFinished(QNetworkReply *reply, qint64 limit, const QString &label,
                         const Continuation &continuation, int redirects);
    void onManifestFetched(const Fetched &result);
    void onSignatureFetched(const Fetched &result, const QByteArray &manifest);
    void applyManifest(const QByteArray &manifest);
    void finishCheck(int status, const QString &text, const QString &detail);

    QNetworkAccessManager *m_nam = nullptr;
    QTimer *m_timer = nullptr;
    QNetworkReply *m_reply = nullptr;
    UpdateSource m_source;
    QString m_platform;
    bool m_debianLike = false;
    QString m_currentVersion;
    bool m_manual = false;
    std::optional<ReleaseInfo> m_release;
    int m_status = UpdateStatus::None;
    QString m_statusText;
    QDateTime m_lastCheck;
};

} // namespace zorta
