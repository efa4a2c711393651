#pragma once

// Downloads an offered release into the "updates" directory, checks its size and SHA-256 against
// the signed version file, installs it as administrator through pkexec (a ".deb" with apt-get, a
// ".tar.gz" through its install.sh) and then asks the program to restart.

#include "update/releaseinfo.h"

#include <QNetworkProxy>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace zorta {

struct DownloadSink;

// State of the update installer; Downloading, Verifying and Installing are busy.
namespace InstallerState {
enum : int {
    Idle = 0,
    Downloading = 1,
    Verifying = 2,
    Downloaded = 3, // downloaded and verified, not installed
    Installing = 4, // unpacking or installing
    Installed = 5,  // the restart request follows
    Failed = 6,
};
} // namespace InstallerState

inline constexpr qint64 kPackageMaxBytes = 536870912; // 512 MiB

// The package's file name from its URL, or empty when it is not a plain name of the right kind
// (".deb" or ".tar.gz" for "linux", ".exe" elsewhere).
QString assetFileName(const QString &url, const QString &platform);

// Where pkexec, apt-get and tar are looked for: the system directories first, then PATH, so that
// a directory the user put on PATH cannot stand in for the programs run as administrator.
QStringList systemToolSearchPath();

struct InstallerOptions
{
    QStringList toolSearchPath = systemToolSearchPath();
    int installTimeoutMs = 600000;
};

class UpdateInstaller : public QObject
{
    Q_OBJECT

public:
    explicit UpdateInstaller(const QString &downloadDir, QObject *parent = nullptr);
    // Tests hand in their own search path for the tools and a shorter installation time-out.
    UpdateInstaller(const QString &downloadDir, const InstallerOptions &options, QObject *parent);
    ~UpdateInstaller() override;

    // Downloads (or reuses an already verified copy of) the release and, with installAfterDownload,
    // installs it. Does nothing while downloading, verifying or installing.
    void start(const ReleaseInfo &release, bool installAfterDownload);

    int state() const { return m_state; }
    QString statusText() const { return m_statusText; }
    int lastPercent() const { return m_lastPercent; }
    const ReleaseInfo &target() const { return m_target; }

    // The proxy for downloads (the owner's current program proxy); none while empty. Loopback
    // hosts are always reached directly.
    std::function<QNetworkProxy()> proxyProvider;

Q_SIGNALS:
    void changed();
    void logLine(const QString &text);
    void quitRequested(bool restart);

private:
    void cleanDownloadDir(const QString &keep);
    // One request of the download; a redirect it answers with becomes the next one.
    void sendDownload(const QUrl &url);
    void onReadyRead();
    void onProgress(qint64 received, qint64 total);
    void onDownloadFinished();
    void onDownloaded();
    void install();
    void runInstaller(const QStringList &command, const QString &label);
    void onInstallerFinished(int exitCode, QProcess::ExitStatus exitStatus, const QString &label);
    void failInstall(const QString &userText, const QString &logText);
    void setState(int state, const QString &text);
    QString findTool(const QString &name) const;

    QString m_downloadDir;
    QString m_platform;
    InstallerOptions m_options;
    QNetworkAccessManager *m_nam = nullptr;
    QNetworkReply *m_reply = nullptr;
    int m_redirects = 0;
    QProcess *m_process = nullptr;
    std::unique_ptr<DownloadSink> m_sink;
    ReleaseInfo m_target;
    bool m_installAfterDownload = true;
    int m_state = InstallerState::Idle;
    int m_lastPercent = -1;
    QString m_statusText;
    QString m_filePath;
};

} // namespace zorta
