#include "platform/serviceunit.h"

#include "platform/logging.h"
#include "platform/systemtools.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

namespace zorta::platform {

namespace {

const QString kUnit = QStringLiteral("zorta-vpn.service");

int commandCode(QProcess *process, int exitCode, QProcess::ExitStatus status)
{
    if (process->property("timedOut").toBool())
        return ServiceCommandTimedOut;
    if (status != QProcess::NormalExit)
        return ServiceCommandCrashed;
    if (exitCode == 126)
        return ServiceCommandDismissed;
    if (exitCode == 127)
        return ServiceCommandNotAuthorised;
    return exitCode;
}

} // namespace

bool serviceControl(bool enable, QString *error, QObject *parent, std::function<void(int)> done,
                    const ServiceUnitPaths &paths)
{
    const auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return false;
    };

    bool unitFound = false;
    for (const QString &dir : paths.unitDirs) {
        if (QFileInfo::exists(QDir(dir).filePath(kUnit))) {
            unitFound = true;
            break;
        }
    }
    if (!unitFound)
        return fail(QStringLiteral(
            "Служба ставится вместе с программой: установите пакет .deb или выполните «sudo "
            "./install.sh» из архива. Без неё доступен режим «Только браузер»."));

    const QString commandText =
        enable ? QStringLiteral("enable --now") : QStringLiteral("disable --now");
    if (!QFileInfo(paths.systemdRunDir).isDir())
        return fail(QStringLiteral("Система работает без systemd — запустите службу сами: sudo "
                                   "/opt/zorta-vpn/zorta-vpn-service --console"));

    const QString pkexec = findSystemTool(QStringLiteral("pkexec"), paths.toolDirs);
    const QString systemctl = findSystemTool(QStringLiteral("systemctl"), paths.toolDirs);
    if (pkexec.isEmpty() || systemctl.isEmpty())
        return fail(QStringLiteral("Нет pkexec — выполните в терминале: sudo systemctl %1 %2")
                        .arg(commandText, kUnit));

    QStringList args{systemctl};
    if (!enable)
        args << QStringLiteral("disable") << QStringLiteral("--now") << kUnit;
    else if (isServiceEnabled(paths))
        args << QStringLiteral("restart") << kUnit;
    else
        args << QStringLiteral("enable") << QStringLiteral("--now") << kUnit;

    auto *process = new QProcess(parent);
    process->setProgram(pkexec);
    process->setArguments(args);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(process, &QProcess::finished, process,
                     [process, done](int exitCode, QProcess::ExitStatus status) {
                         process->deleteLater();
                         const int code = commandCode(process, exitCode, status);
                         qCInfo(lcPlatform) << "service unit command ended, code" << code;
                         if (done)
                             done(code);
                     });
    QTimer::singleShot(paths.killAfterMs, Qt::CoarseTimer, process, [process] {
        if (process->state() != QProcess::NotRunning) {
            process->setProperty("timedOut", true);
            process->kill();
        }
    });
    process->start();
    if (!process->waitForStarted(5000)) {
        delete process;
        return fail(QStringLiteral(
                        "Не удалось запустить pkexec — выполните в терминале: sudo systemctl %1 %2")
                        .arg(commandText, kUnit));
    }
    return true;
}

bool isServiceEnabled(const ServiceUnitPaths &paths)
{
    if (qEnvironmentVariableIsSet("ZORTA_SERVICE_PIPE"))
        return false;
    // The marker is the symbolic link that enabling creates; it counts even when dangling.
    const QFileInfo marker(paths.enabledMarker);
    return marker.isSymLink() || marker.exists();
}

} // namespace zorta::platform
