#include "update/updateinstaller.h"

#include "update/downloadsink.h"
#include "update/releasemanifest.h"
#include "update/updatefetch.h"
#include "update/updater.h"

#include "platform/systemtools.h"
#include "runtime/fileverify.h"
#include "version.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

namespace zorta {

namespace {

constexpr int DownloadTimeoutMs = 60000;
constexpr int PkexecStartWaitMs = 5000;
constexpr int UnpackWaitMs = 120000;
constexpr int RestartDelayMs = 300;
constexpr qint64 MiB = 1048576;
constexpr QFile::Permissions OwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

const QString LogPrefix = QStringLiteral("Обновление: ");
const QString DownloadFailed = QStringLiteral("Не удалось скачать обновление: ");
const QString DownloadDirName = QStringLiteral("updates");

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / double(MiB), 'f', 1);
}

// The last three lines of an installer's output, joined by " | ".
QString lastLines(const QString &output)
{
    const QStringList parts = output.split(u'\n');
    const qsizetype skip = std::max<qsizetype>(0, output.count(u'\n') - 2);
    return parts.sliced(skip).join(QStringLiteral(" | "));
}

// The first subdirectory of dir holding a regular install.sh, neither the directory nor the
// script being a symbolic link; empty when there is none.
QString findInstallScript(const QString &dir)
{
    QDirIterator it(dir, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        if (entry.isSymLink() || !entry.isDir())
            continue;
        const QFileInfo script(entry.absoluteFilePath() + u"/install.sh");
        if (!script.isSymLink() && script.isFile())
            return script.absoluteFilePath();
    }
    return {};
}

} // namespace

QString assetFileName(const QString &url, const QString &platform)
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,120}$"));
    const QString name = QUrl(url, QUrl::TolerantMode).fileName(QUrl::FullyDecoded);
    if (!allowed.match(name).hasMatch() || name.contains(u".."))
        return {};
    const bool fits = platform == u"linux" ? name.endsWith(u".deb") || name.endsWith(u".tar.gz")
                                           : name.endsWith(u".exe");
    return fits ? name : QString();
}

QStringList systemToolSearchPath()
{
    return platform::systemToolSearchPath({QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"),
                                           QStringLiteral("/sbin"), QStringLiteral("/bin")});
}

UpdateInstaller::UpdateInstaller(const QString &downloadDir, QObject *parent)
    : UpdateInstaller(downloadDir, InstallerOptions(), parent)
{}

UpdateInstaller::UpdateInstaller(const QString &downloadDir, const InstallerOptions &options,
                                 QObject *parent)
    : QObject(parent)
    // pkexec starts its program in root's home directory: every path it is handed is absolute.
    , m_downloadDir(QDir::cleanPath(QFileInfo(downloadDir).absoluteFilePath()))
    , m_platform(platformKey())
    , m_options(options)
    , m_nam(new QNetworkAccessManager(this))
{
    m_nam->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

UpdateInstaller::~UpdateInstaller() = default;

void UpdateInstaller::start(const ReleaseInfo &release, bool installAfterDownload)
{
    if (m_state == InstallerState::Downloading || m_state == InstallerState::Verifying ||
        m_state == InstallerState::Installing)
        return;
    m_target = release;
    m_installAfterDownload = installAfterDownload;
    m_lastPercent = -1;
    m_filePath.clear();

    const QString name = assetFileName(release.url, m_platform);
    if (name.isEmpty() || !isSha256Hex(release.sha256) || !isTrustedUpdateUrl(release.url)) {
        failInstall(QStringLiteral("Не удалось обновить: ссылка на установщик не подходит"),
                    QStringLiteral("ссылка %1 не подходит (имя файла, домен или SHA-256)")
                        .arg(release.url.left(200)));
        return;
    }
    if (!QDir().mkpath(m_downloadDir)) {
        failInstall(
            QStringLiteral("Не удалось обновить: нет доступа к папке загрузок"),
            QStringLiteral("не создаётся папка %1").arg(QDir::toNativeSeparators(m_downloadDir)));
        return;
    }
    cleanDownloadDir(name);

    const QString path = QDir(m_downloadDir).filePath(name);
    if (QFileInfo::exists(path) && sha256Hex(path) == release.sha256.toLower()) {
        m_filePath = path;
        Q_EMIT logLine(LogPrefix + QStringLiteral("%1 уже скачан и проверен").arg(name));
        onDownloaded();
        return;
    }
    QFile::remove(path);
    m_sink = std::make_unique<DownloadSink>();
    QString error;
    if (!m_sink->open(path, &error)) {
        failInstall(QStringLiteral("Не удалось обновить: нет доступа к папке загрузок"), error);
        return;
    }

    const QUrl url(release.url);
    const QNetworkProxy proxy = updateProxy(url, proxyProvider);
    m_nam->setProxy(proxy);
    Q_EMIT logLine(LogPrefix +
                   QStringLiteral("скачивание %1 (%2)").arg(release.url, proxyRouteText(proxy)));
    m_redirects = 0;
    sendDownload(url);
    setState(InstallerState::Downloading, QStringLiteral("Скачивание…"));
}

void UpdateInstaller::sendDownload(const QUrl &url)
{
    QNetworkReply *reply = m_nam->get(updateRequest(
        url, QStringLiteral("RirevIZO/%1").arg(QLatin1String(kAppVersion)), DownloadTimeoutMs));
    m_reply = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > PackageMaxBytes) {
            reply->setProperty(ReplyTooLarge, true);
            reply->abort();
        }
    });
    connect(reply, &QIODevice::readyRead, this, &UpdateInstaller::onReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &UpdateInstaller::onProgress);
    connect(reply, &QNetworkReply::finished, this, &UpdateInstaller::onDownloadFinished);
}

void UpdateInstaller::cleanDownloadDir(const QString &keep)
{
    const QDir dir(m_downloadDir);
    if (!dir.exists() || dir.dirName() != DownloadDirName)
        return;
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (entry.fileName() == keep)
            continue;
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
}

void UpdateInstaller::onReadyRead()
{
    if (!m_reply || !m_sink)
        return;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray data = m_reply->readAll();
    if (status < 200 || status > 299)
        return;
    QString error;
    if (!m_sink->write(data, PackageMaxBytes, &error)) {
        m_reply->setProperty(ReplyWriteError, error);
        m_reply->abort();
    }
}

void UpdateInstaller::onProgress(qint64 received, qint64 total)
{
    if (m_state != InstallerState::Downloading)
        return;
    if (total <= 0) {
        m_lastPercent = -1;
        setState(InstallerState::Downloading,
                 QStringLiteral("Скачивание: %1 МБ").arg(megabytes(received)));
        return;
    }
    const int percent = int(std::clamp<qint64>(received * 100 / total, 0, 100));
    if (percent == m_lastPercent)
        return;
    m_lastPercent = percent;
    setState(InstallerState::Downloading,
             QStringLiteral("Скачивание: %1% (%2 из %3 МБ)")
                 .arg(QString::number(percent), megabytes(received), megabytes(total)));
}

void UpdateInstaller::onDownloadFinished()
{
    QNetworkReply *reply = m_reply;
    if (!reply)
        return;
    if (reply->error() == QNetworkReply::NoError)
        onReadyRead();
    reply->deleteLater();
    if (QUrl next; nextRedirect(reply, m_redirects, &next)) {
        ++m_redirects;
        sendDownload(next);
        return;
    }
    m_reply = nullptr;

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    const QString badRedirect = reply->property(ReplyBadRedirect).toString();
    const QString writeError = reply->property(ReplyWriteError).toString();
    if (reply->property(ReplyTooLarge).toBool()) {
        failInstall(DownloadFailed + u"файл слишком большой",
                    QStringLiteral("установщик больше %1 МБ").arg(PackageMaxBytes / MiB));
    } else if (!badRedirect.isEmpty()) {
        failInstall(DownloadFailed + u"сервер переадресовал на чужой адрес",
                    QStringLiteral("переадресация на недопустимый адрес %1").arg(badRedirect));
    } else if (!writeError.isEmpty()) {
        failInstall(DownloadFailed + writeError, writeError);
    } else if (reply->property(ReplyTooManyRedirects).toBool()) {
        failInstall(DownloadFailed + u"слишком много переадресаций",
                    QStringLiteral("больше %1 переадресаций").arg(UpdateMaxRedirects));
    } else if (error == QNetworkReply::OperationCanceledError ||
               error == QNetworkReply::TimeoutError) {
        failInstall(DownloadFailed + u"связь прервалась",
                    QStringLiteral("нет данных %1 с").arg(DownloadTimeoutMs / 1000));
    } else if (status < 200 || status > 299) {
        if (status != 0 || error == QNetworkReply::NoError) {
            failInstall(DownloadFailed + QStringLiteral("сервер ответил ошибкой %1").arg(status),
                        QStringLiteral("ответ сервера HTTP %1").arg(status));
        } else {
            failInstall(DownloadFailed + u"нет связи с сервером",
                        QStringLiteral("нет связи: %1").arg(reply->errorString().left(200)));
        }
    } else if (error != QNetworkReply::NoError) {
        failInstall(DownloadFailed + u"связь прервалась",
                    QStringLiteral("обрыв: %1").arg(reply->errorString().left(200)));
    } else {
        setState(InstallerState::Verifying, QStringLiteral("Проверка файла…"));
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        const qint64 expectedSize = length.isValid() ? length.toLongLong() : -1;
        QString message;
        const bool ok = m_sink && m_sink->finish(m_target.sha256, expectedSize, &message);
        const QString path = m_sink ? m_sink->path : QString();
        m_sink.reset();
        if (!ok) {
            failInstall(QStringLiteral("Скачанный файл не прошёл проверку — обновление отменено"),
                        message);
            return;
        }
        m_filePath = path;
        Q_EMIT logLine(LogPrefix +
                       QStringLiteral("%1 скачан, SHA-256 совпадает с подписанным файлом версий")
                           .arg(QFileInfo(path).fileName()));
        onDownloaded();
    }
}

void UpdateInstaller::onDownloaded()
{
    if (m_installAfterDownload)
        install();
    else
        setState(InstallerState::Downloaded,
                 QStringLiteral("Версия %1 скачана и проверена").arg(m_target.version));
}

QString UpdateInstaller::findTool(const QString &name) const
{
    return QStandardPaths::findExecutable(name, m_options.toolSearchPath);
}

void UpdateInstaller::install()
{
    const QString name = QFileInfo(m_filePath).fileName();
    const bool deb = name.endsWith(u".deb");
    const QString pkexec = findTool(QStringLiteral("pkexec"));
    if (pkexec.isEmpty()) {
        const QString hint =
            deb ? QStringLiteral("sudo apt install %1").arg(m_filePath)
                : QStringLiteral("распакуйте %1 и выполните sudo ./install.sh").arg(m_filePath);
        failInstall(QStringLiteral("Файл скачан и проверен, но установить его можно только "
                                   "вручную: %1")
                        .arg(hint),
                    QStringLiteral("нет pkexec — установка вручную: %1").arg(hint));
        return;
    }
    if (sha256Hex(m_filePath) != m_target.sha256.toLower()) {
        QFile::remove(m_filePath);
        failInstall(QStringLiteral("Файл обновления был изменён до запуска — установка отменена"),
                    QStringLiteral("SHA-256 не совпал перед запуском установки"));
        return;
    }

    if (deb) {
        const QString aptGet = findTool(QStringLiteral("apt-get"));
        if (aptGet.isEmpty()) {
            failInstall(
                QStringLiteral("Не найден apt-get — установите пакет вручную: %1").arg(m_filePath),
                QStringLiteral("нет apt-get"));
            return;
        }
        runInstaller({pkexec, aptGet, QStringLiteral("install"), QStringLiteral("-y"), m_filePath},
                     QStringLiteral("apt-get install"));
        return;
    }

    const QString tar = findTool(QStringLiteral("tar"));
    if (tar.isEmpty()) {
        failInstall(QStringLiteral("Не найден tar — распакуйте архив вручную: %1").arg(m_filePath),
                    QStringLiteral("нет tar"));
        return;
    }
    const QString dir = m_filePath + u".d";
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    QFile::setPermissions(dir, OwnerOnly);
    setState(InstallerState::Installing, QStringLiteral("Распаковка…"));

    QProcess unpack;
    unpack.setStandardInputFile(QProcess::nullDevice());
    unpack.start(tar, {QStringLiteral("-xzf"), m_filePath, QStringLiteral("-C"), dir});
    if (!unpack.waitForFinished(UnpackWaitMs) && unpack.state() != QProcess::NotRunning) {
        unpack.kill();
        unpack.waitForFinished(1000);
    }
    const bool unpacked = unpack.error() == QProcess::UnknownError &&
                          unpack.exitStatus() == QProcess::NormalExit && unpack.exitCode() == 0;
    // The archive's own entry for its root would otherwise set the directory's mode: keep the
    // script that pkexec is about to run where no other user can reach it.
    QFile::setPermissions(dir, OwnerOnly);
    if (!unpacked) {
        failInstall(QStringLiteral("Не удалось распаковать архив обновления"),
                    QStringLiteral("tar: %1").arg(
                        QString::fromLocal8Bit(unpack.readAllStandardError()).trimmed().left(300)));
        return;
    }
    const QString script = findInstallScript(dir);
    if (script.isEmpty()) {
        failInstall(QStringLiteral("В архиве обновления нет install.sh"),
                    QStringLiteral("install.sh не найден в архиве"));
        return;
    }
    runInstaller({pkexec, script}, QStringLiteral("install.sh"));
}

void UpdateInstaller::runInstaller(const QStringList &command, const QString &label)
{
    setState(InstallerState::Installing,
             QStringLiteral("Установка… (система спросит пароль администратора)"));
    Q_EMIT logLine(LogPrefix + command.join(u' '));

    QProcess *process = new QProcess(this);
    m_process = process;
    process->setProgram(command.first());
    process->setArguments(command.mid(1));
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::MergedChannels);
    connect(process, &QProcess::finished, this,
            [this, label](int exitCode, QProcess::ExitStatus exitStatus) {
                onInstallerFinished(exitCode, exitStatus, label);
            });
    QTimer::singleShot(m_options.installTimeoutMs, process, [process] {
        if (process->state() != QProcess::NotRunning) {
            process->setProperty("timedOut", true);
            process->kill();
        }
    });
    process->start(QIODevice::ReadWrite);
    if (!process->waitForStarted(PkexecStartWaitMs)) {
        process->deleteLater();
        m_process = nullptr;
        failInstall(QStringLiteral("Не удалось запустить pkexec"),
                    QStringLiteral("pkexec не запустился"));
    }
}

void UpdateInstaller::onInstallerFinished(int exitCode, QProcess::ExitStatus exitStatus,
                                          const QString &label)
{
    QProcess *process = m_process;
    if (!process)
        return;
    process->deleteLater();
    m_process = nullptr;
    const QString output = QString::fromLocal8Bit(process->readAll()).trimmed();

    // Once the administrator has authenticated, pkexec runs as root and our kill cannot end it;
    // an installation that finished well after the time-out is still a success.
    if (exitStatus == QProcess::NormalExit && exitCode == 0) {
        Q_EMIT logLine(LogPrefix +
                       QStringLiteral("версия %1 установлена, перезапуск").arg(m_target.version));
        setState(InstallerState::Installed,
                 QStringLiteral("Версия %1 установлена — перезапуск…").arg(m_target.version));
        QTimer::singleShot(RestartDelayMs, this, [this] { Q_EMIT quitRequested(true); });
    } else if (process->property("timedOut").toBool()) {
        failInstall(QStringLiteral("Установка обновления не закончилась за 10 минут"),
                    QStringLiteral("%1: тайм-аут").arg(label));
    } else if (exitStatus == QProcess::CrashExit) {
        failInstall(QStringLiteral("Установка обновления прервана"),
                    QStringLiteral("%1 завершился аварийно").arg(label));
    } else if (exitCode == 126 || exitCode == 127) {
        failInstall(QStringLiteral("Пароль администратора не введён — обновление не установлено"),
                    QStringLiteral("pkexec: код %1").arg(exitCode));
    } else {
        failInstall(QStringLiteral("Установка обновления не удалась (код %1)").arg(exitCode),
                    QStringLiteral("%1: код %2: %3")
                        .arg(label, QString::number(exitCode), lastLines(output).left(300)));
    }
}

void UpdateInstaller::failInstall(const QString &userText, const QString &logText)
{
    m_sink.reset(); // discards the partial file
    Q_EMIT logLine(LogPrefix + logText);
    setState(InstallerState::Failed, userText);
}

void UpdateInstaller::setState(int state, const QString &text)
{
    m_state = state;
    m_statusText = text;
    Q_EMIT changed();
}

} // namespace zorta
