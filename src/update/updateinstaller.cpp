/*
 * Takes one offered release from its URL to an installed package. start() checks the link and the
 * download directory, sendDownload() and the reply handlers stream the body into a DownloadSink,
 * and install() passes the verified file to pkexec. Redirects loop from onDownloadFinished() back
 * into sendDownload(). The steps share m_reply, m_sink, m_target and m_filePath, which hold one
 * download at a time, so m_state keeps a second start() out while work is going on. Failures end
 * in failInstall(), after which start() may be called again.
 */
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

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

constexpr int kDownloadTimeoutMs = 60000;
constexpr int kPkexecStartWaitMs = 5000;
constexpr int kUnpackWaitMs = 120000;
constexpr int kRestartDelayMs = 300;
constexpr qint64 kMiB = 1048576;
constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

const QString kLogPrefix = u"Обновление: "_s;
const QString kDownloadFailed = u"Не удалось скачать обновление: "_s;
const QString kDownloadDirName = u"updates"_s;

// One decimal place in units of 1048576 bytes: 1572864 bytes becomes "1.5".
QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / double(kMiB), 'f', 1);
}

// The last three lines of an installer's output, joined by " | ".
QString lastLines(const QString &output)
{
    const QStringList parts = output.split(u'\n');
    // Text with n line breaks splits into n + 1 parts, so skipping n - 2 leaves three. Five lines
    // have four breaks: two are skipped and three stay. Shorter output gives a negative number,
    // which the maximum turns into 0.
    const qsizetype skip = std::max<qsizetype>(0, output.count(u'\n') - 2);
    return parts.sliced(skip).join(u" | "_s);
}

// The first subdirectory of dir holding a regular install.sh, neither the directory nor the
// script being a symbolic link; empty when there is none.
QString findInstallScript(const QString &dir)
{
    // Without the Subdirectories flag the iterator stays one level deep, so an install.sh nested
    // further down, or lying directly in dir, is not found.
    QDirIterator it(dir, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        // isDir() follows links and would accept a link to a directory, so the link test has to
        // come as well.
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
    // The first character must be a letter or digit, which excludes hidden names and names that a
    // command would read as an option. Escapes are decoded before the match, so a name with "%20"
    // is judged by its space and refused.
    static const QRegularExpression allowed(u"^[A-Za-z0-9][A-Za-z0-9._-]{0,120}$"_s);
    const QString name = QUrl(url, QUrl::TolerantMode).fileName(QUrl::FullyDecoded);
    // The pattern allows single dots anywhere after the first character, so a doubled dot needs
    // its own test: "a..deb" matches but is refused.
    if (!allowed.match(name).hasMatch() || name.contains(u".."))
        return {};
    const bool fits = platform == u"linux" ? name.endsWith(u".deb") || name.endsWith(u".tar.gz")
                                           : name.endsWith(u".exe");
    return fits ? name : QString();
}

QStringList systemToolSearchPath()
{
    return platform::systemToolSearchPath({u"/usr/sbin"_s, u"/usr/bin"_s, u"/sbin"_s, u"/bin"_s});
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
    // Until start() picks a proxy for the download, this keeps the manager from falling back to
    // the application-wide proxy.
    m_nam->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

// Defined here because the header only forward-declares DownloadSink, and unique_ptr needs the
// complete type to delete it.
UpdateInstaller::~UpdateInstaller() = default;

void UpdateInstaller::start(const ReleaseInfo &release, bool installAfterDownload)
{
    // A second run would overwrite m_reply, m_sink or m_process while their handlers still rely on
    // them. Downloaded is let through, so a release fetched earlier can be installed by a second
    // call that reuses the file.
    if (m_state == InstallerState::Downloading || m_state == InstallerState::Verifying ||
        m_state == InstallerState::Installing)
        return;
    m_target = release;
    m_installAfterDownload = installAfterDownload;
    // -1 differs from every real percentage, so even 0% is reported by onProgress().
    m_lastPercent = -1;
    m_filePath.clear();

    const QString name = assetFileName(release.url, m_platform);
    // Checked before the disk is touched: the name becomes part of a path and later an argument of
    // a command run as administrator.
    if (name.isEmpty() || !isSha256Hex(release.sha256) || !isTrustedUpdateUrl(release.url)) {
        failInstall(
            u"Не удалось обновить: ссылка на установщик не подходит"_s,
            u"ссылка %1 не подходит (имя файла, домен или SHA-256)"_s.arg(release.url.left(200)));
        return;
    }
    if (!QDir().mkpath(m_downloadDir)) {
        failInstall(u"Не удалось обновить: нет доступа к папке загрузок"_s,
                    u"не создаётся папка %1"_s.arg(QDir::toNativeSeparators(m_downloadDir)));
        return;
    }
    cleanDownloadDir(name);

    const QString path = QDir(m_downloadDir).filePath(name);
    // This shortcut skips the network and the Downloading state. The manifest's hash may be in
    // upper case, hence the conversion before comparing.
    if (QFileInfo::exists(path) && sha256Hex(path) == release.sha256.toLower()) {
        m_filePath = path;
        Q_EMIT logLine(kLogPrefix + u"%1 уже скачан и проверен"_s.arg(name));
        onDownloaded();
        return;
    }
    // Whatever is still at this path did not match the hash, so the download starts without it.
    QFile::remove(path);
    m_sink = std::make_unique<DownloadSink>();
    QString error;
    if (!m_sink->open(path, &error)) {
        failInstall(u"Не удалось обновить: нет доступа к папке загрузок"_s, error);
        return;
    }

    const QUrl url(release.url);
    const QNetworkProxy proxy = updateProxy(url, proxyProvider);
    // Set once per download; the requests that follow redirects go through the same manager and so
    // use the same proxy.
    m_nam->setProxy(proxy);
    Q_EMIT logLine(kLogPrefix + u"скачивание %1 (%2)"_s.arg(release.url, proxyRouteText(proxy)));
    m_redirects = 0;
    sendDownload(url);
    setState(InstallerState::Downloading, u"Скачивание…"_s);
}

// Runs once for the original URL and once for each redirect followed. It replaces m_reply, so the
// handlers work on the newest request, while the sink opened by start() is kept across all of
// them.
void UpdateInstaller::sendDownload(const QUrl &url)
{
    QNetworkReply *reply = m_nam->get(
        updateRequest(url, u"RirevIZO/%1"_s.arg(QLatin1String(kAppVersion)), kDownloadTimeoutMs));
    m_reply = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // Refuses an oversized package by its announced length, before the body is stored:
        // 536870912 bytes pass, one more does not. When no length is announced, the limit passed
        // to the sink's write() applies instead.
        if (length.isValid() && length.toLongLong() > kPackageMaxBytes) {
            // The property must be set before abort(), because abort() emits finished() and
            // onDownloadFinished() then looks for the reason.
            reply->setProperty(kReplyTooLarge, true);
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
    // Everything but the kept file is deleted below, so this runs only in a directory named
    // "updates". With any other download directory, old files simply stay.
    if (!dir.exists() || dir.dirName() != kDownloadDirName)
        return;
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (entry.fileName() == keep)
            continue;
        // A link to a directory is removed as a link; recursing into it would empty the directory
        // it points to.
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
    // The body is read even when the status is not 2xx, which empties the reply's buffer, but the
    // text of a redirect or error page never reaches the sink.
    const QByteArray data = m_reply->readAll();
    if (status < 200 || status > 299)
        return;
    QString error;
    if (!m_sink->write(data, kPackageMaxBytes, &error)) {
        // The sink's message travels on the reply, so that onDownloadFinished() shows it instead
        // of a lost connection. When this runs from there, the reply has already finished and the
        // property alone carries the failure.
        m_reply->setProperty(kReplyWriteError, error);
        m_reply->abort();
    }
}

void UpdateInstaller::onProgress(qint64 received, qint64 total)
{
    if (m_state != InstallerState::Downloading)
        return;
    // Qt reports -1 when the total size is unknown. Zero is caught here too, as it would be a
    // divisor below.
    if (total <= 0) {
        m_lastPercent = -1;
        setState(InstallerState::Downloading, u"Скачивание: %1 МБ"_s.arg(megabytes(received)));
        return;
    }
    // Integer division rounds down: 3 MiB of 8 MiB is 37.5 and shows as 37. A repeated value
    // returns early, so changed() is not emitted for every network packet.
    const int percent = int(std::clamp<qint64>(received * 100 / total, 0, 100));
    if (percent == m_lastPercent)
        return;
    m_lastPercent = percent;
    setState(InstallerState::Downloading,
             u"Скачивание: %1% (%2 из %3 МБ)"_s.arg(QString::number(percent), megabytes(received),
                                                    megabytes(total)));
}

void UpdateInstaller::onDownloadFinished()
{
    QNetworkReply *reply = m_reply;
    if (!reply)
        return;
    // Collects bytes that arrived without a readyRead() of their own; without them the hash could
    // not match.
    if (reply->error() == QNetworkReply::NoError)
        onReadyRead();
    // Deletion waits for the event loop, so the reply can still be read throughout this function.
    reply->deleteLater();
    // Must precede the property checks below, since nextRedirect() is what records a refused
    // target or one redirect too many. When a redirect is followed, the state stays Downloading
    // and sendDownload() replaces m_reply.
    if (QUrl next; nextRedirect(reply, m_redirects, &next)) {
        ++m_redirects;
        sendDownload(next);
        return;
    }
    m_reply = nullptr;

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    const QString badRedirect = reply->property(kReplyBadRedirect).toString();
    const QString writeError = reply->property(kReplyWriteError).toString();
    // The recorded reasons come before the network error: a reply aborted by a guard also carries
    // OperationCanceledError and would otherwise be reported as a broken connection.
    if (reply->property(kReplyTooLarge).toBool()) {
        failInstall(kDownloadFailed + u"файл слишком большой",
                    u"установщик больше %1 МБ"_s.arg(kPackageMaxBytes / kMiB));
    } else if (!badRedirect.isEmpty()) {
        failInstall(kDownloadFailed + u"сервер переадресовал на чужой адрес",
                    u"переадресация на недопустимый адрес %1"_s.arg(badRedirect));
    } else if (!writeError.isEmpty()) {
        failInstall(kDownloadFailed + writeError, writeError);
    } else if (reply->property(kReplyTooManyRedirects).toBool()) {
        failInstall(kDownloadFailed + u"слишком много переадресаций",
                    u"больше %1 переадресаций"_s.arg(kUpdateMaxRedirects));
    } else if (error == QNetworkReply::OperationCanceledError ||
               error == QNetworkReply::TimeoutError) {
        failInstall(kDownloadFailed + u"связь прервалась",
                    u"нет данных %1 с"_s.arg(kDownloadTimeoutMs / 1000));
    } else if (status < 200 || status > 299) {
        // Status 0 means that no HTTP answer arrived. A 404 is reported as the server's error, a
        // refused connection as no connection.
        if (status != 0 || error == QNetworkReply::NoError) {
            failInstall(kDownloadFailed + u"сервер ответил ошибкой %1"_s.arg(status),
                        u"ответ сервера HTTP %1"_s.arg(status));
        } else {
            failInstall(kDownloadFailed + u"нет связи с сервером",
                        u"нет связи: %1"_s.arg(reply->errorString().left(200)));
        }
    } else if (error != QNetworkReply::NoError) {
        failInstall(kDownloadFailed + u"связь прервалась",
                    u"обрыв: %1"_s.arg(reply->errorString().left(200)));
    } else {
        setState(InstallerState::Verifying, u"Проверка файла…"_s);
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // -1 tells the sink that the server announced no size.
        const qint64 expectedSize = length.isValid() ? length.toLongLong() : -1;
        QString message;
        const bool ok = m_sink && m_sink->finish(m_target.sha256, expectedSize, &message);
        // The path is copied out first, because reset() destroys the sink that holds it.
        const QString path = m_sink ? m_sink->path : QString();
        m_sink.reset();
        if (!ok) {
            failInstall(u"Скачанный файл не прошёл проверку — обновление отменено"_s, message);
            return;
        }
        m_filePath = path;
        Q_EMIT logLine(kLogPrefix +
                       u"%1 скачан, SHA-256 совпадает с подписанным файлом версий"_s.arg(
                           QFileInfo(path).fileName()));
        onDownloaded();
    }
}

// Reached from a fresh download and from the reuse shortcut in start(); in both cases m_filePath
// is set and its hash has matched.
void UpdateInstaller::onDownloaded()
{
    if (m_installAfterDownload)
        install();
    else
        setState(InstallerState::Downloaded,
                 u"Версия %1 скачана и проверена"_s.arg(m_target.version));
}

QString UpdateInstaller::findTool(const QString &name) const
{
    // Qt searches just the given directories, but would use PATH if the list were empty.
    return QStandardPaths::findExecutable(name, m_options.toolSearchPath);
}

void UpdateInstaller::install()
{
    const QString name = QFileInfo(m_filePath).fileName();
    const bool deb = name.endsWith(u".deb");
    const QString pkexec = findTool(u"pkexec"_s);
    // The verified file is kept, so the user can follow the hint by hand.
    if (pkexec.isEmpty()) {
        const QString hint = deb ? u"sudo apt install %1"_s.arg(m_filePath)
                                 : u"распакуйте %1 и выполните sudo ./install.sh"_s.arg(m_filePath);
        failInstall(u"Файл скачан и проверен, но установить его можно только "
                    "вручную: %1"_s.arg(hint),
                    u"нет pkexec — установка вручную: %1"_s.arg(hint));
        return;
    }
    // The file may have lain on disk since it was verified, so it is hashed again right before
    // use. On a mismatch it is deleted, and the next start() downloads it anew.
    if (sha256Hex(m_filePath) != m_target.sha256.toLower()) {
        QFile::remove(m_filePath);
        failInstall(u"Файл обновления был изменён до запуска — установка отменена"_s,
                    u"SHA-256 не совпал перед запуском установки"_s);
        return;
    }

    if (deb) {
        const QString aptGet = findTool(u"apt-get"_s);
        if (aptGet.isEmpty()) {
            failInstall(u"Не найден apt-get — установите пакет вручную: %1"_s.arg(m_filePath),
                        u"нет apt-get"_s);
            return;
        }
        // apt-get takes an argument containing a slash as a local file rather than a package name.
        // "-y" is needed because standard input is the null device and no prompt could be
        // answered.
        runInstaller({pkexec, aptGet, u"install"_s, u"-y"_s, m_filePath}, u"apt-get install"_s);
        return;
    }

    const QString tar = findTool(u"tar"_s);
    if (tar.isEmpty()) {
        failInstall(u"Не найден tar — распакуйте архив вручную: %1"_s.arg(m_filePath),
                    u"нет tar"_s);
        return;
    }
    // For "app-1.2.tar.gz" this is "app-1.2.tar.gz.d". Leftovers of an earlier run are removed
    // first, or findInstallScript() could pick an old script.
    const QString dir = m_filePath + u".d";
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    QFile::setPermissions(dir, kOwnerOnly);
    // Set before the unpacking, which blocks this thread for up to two minutes and leaves no later
    // chance to show it.
    setState(InstallerState::Installing, u"Распаковка…"_s);

    QProcess unpack;
    unpack.setStandardInputFile(QProcess::nullDevice());
    unpack.start(tar, {u"-xzf"_s, m_filePath, u"-C"_s, dir});
    // waitForFinished() also returns false when tar never started, so only a process still running
    // is killed.
    if (!unpack.waitForFinished(kUnpackWaitMs) && unpack.state() != QProcess::NotRunning) {
        unpack.kill();
        unpack.waitForFinished(1000);
    }
    // All three tests are needed: a tar that failed to start still has the default normal exit and
    // code 0, and only error() tells it apart.
    const bool unpacked = unpack.error() == QProcess::UnknownError &&
                          unpack.exitStatus() == QProcess::NormalExit && unpack.exitCode() == 0;
    // The archive's own entry for its root would otherwise set the directory's mode: keep the
    // script that pkexec is about to run where no other user can reach it.
    QFile::setPermissions(dir, kOwnerOnly);
    if (!unpacked) {
        failInstall(u"Не удалось распаковать архив обновления"_s,
                    u"tar: %1"_s.arg(
                        QString::fromLocal8Bit(unpack.readAllStandardError()).trimmed().left(300)));
        return;
    }
    const QString script = findInstallScript(dir);
    if (script.isEmpty()) {
        failInstall(u"В архиве обновления нет install.sh"_s, u"install.sh не найден в архиве"_s);
        return;
    }
    runInstaller({pkexec, script}, u"install.sh"_s);
}

void UpdateInstaller::runInstaller(const QStringList &command, const QString &label)
{
    setState(InstallerState::Installing, u"Установка… (система спросит пароль администратора)"_s);
    Q_EMIT logLine(kLogPrefix + command.join(u' '));

    QProcess *process = new QProcess(this);
    m_process = process;
    process->setProgram(command.first());
    process->setArguments(command.mid(1));
    process->setStandardInputFile(QProcess::nullDevice());
    // Merges error output into standard output, so that onInstallerFinished() gets both with one
    // readAll().
    process->setProcessChannelMode(QProcess::MergedChannels);
    connect(process, &QProcess::finished, this,
            [this, label](int exitCode, QProcess::ExitStatus exitStatus) {
                onInstallerFinished(exitCode, exitStatus, label);
            });
    // With the process as context, the timer dies with it and cannot touch a deleted object. The
    // property is set before the kill, so the handler can tell a time-out from a crash.
    QTimer::singleShot(m_options.installTimeoutMs, process, [process] {
        if (process->state() != QProcess::NotRunning) {
            process->setProperty("timedOut", true);
            process->kill();
        }
    });
    process->start(QIODevice::ReadWrite);
    if (!process->waitForStarted(kPkexecStartWaitMs)) {
        process->deleteLater();
        // Cleared so that a late finished() returns at once in onInstallerFinished() and the
        // failure is not reported twice.
        m_process = nullptr;
        failInstall(u"Не удалось запустить pkexec"_s, u"pkexec не запустился"_s);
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
        Q_EMIT logLine(kLogPrefix + u"версия %1 установлена, перезапуск"_s.arg(m_target.version));
        setState(InstallerState::Installed,
                 u"Версия %1 установлена — перезапуск…"_s.arg(m_target.version));
        // The short delay lets the "installed" text be shown before the owner is asked to restart.
        QTimer::singleShot(kRestartDelayMs, this, [this] { Q_EMIT quitRequested(true); });
    } else if (process->property("timedOut").toBool()) {
        failInstall(u"Установка обновления не закончилась за 10 минут"_s,
                    u"%1: тайм-аут"_s.arg(label));
    } else if (exitStatus == QProcess::CrashExit) {
        failInstall(u"Установка обновления прервана"_s, u"%1 завершился аварийно"_s.arg(label));
    } else if (exitCode == 126 || exitCode == 127) {
        failInstall(u"Пароль администратора не введён — обновление не установлено"_s,
                    u"pkexec: код %1"_s.arg(exitCode));
    } else {
        failInstall(
            u"Установка обновления не удалась (код %1)"_s.arg(exitCode),
            u"%1: код %2: %3"_s.arg(label, QString::number(exitCode), lastLines(output).left(300)));
    }
}

// userText becomes the status shown to the user, logText the more technical log line. Works at any
// stage, as resetting an empty sink does nothing.
void UpdateInstaller::failInstall(const QString &userText, const QString &logText)
{
    m_sink.reset(); // discards the partial file
    Q_EMIT logLine(kLogPrefix + logText);
    setState(InstallerState::Failed, userText);
}

void UpdateInstaller::setState(int state, const QString &text)
{
    // Both fields are stored before the signal, so a slot reading state() and statusText() sees
    // matching values. It is emitted even for an unchanged state, since progress changes only the
    // text.
    m_state = state;
    m_statusText = text;
    Q_EMIT changed();
}

} // namespace zorta
