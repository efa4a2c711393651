#include "platform/serviceunit.h"

#include "platform/logging.h"
#include "platform/systemtools.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace zorta::platform {

namespace {

const QString kUnit = u"zorta-vpn.service"_s;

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
        return fail(
            u"Служба ставится вместе с программой: установите пакет .deb или выполните «sudo "
            "./install.sh» из архива. Без неё доступен режим «Только браузер»."_s);

    const QString commandText = enable ? u"enable --now"_s : u"disable --now"_s;
    if (!QFileInfo(paths.systemdRunDir).isDir())
        return fail(u"Система работает без systemd — запустите службу сами: sudo "
                    "/opt/zorta-vpn/zorta-vpn-service --console"_s);

    const QString pkexec = findSystemTool(u"pkexec"_s, paths.toolDirs);
    const QString systemctl = findSystemTool(u"systemctl"_s, paths.toolDirs);
    if (pkexec.isEmpty() || systemctl.isEmpty())
        return fail(
            u"Нет pkexec — выполните в терминале: sudo systemctl %1 %2"_s.arg(commandText, kUnit));

    QStringList args{systemctl};
    if (!enable)
        args << u"disable"_s << u"--now"_s << kUnit;
    else if (isServiceEnabled(paths))
        args << u"restart"_s << kUnit;
    else
        args << u"enable"_s << u"--now"_s << kUnit;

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
        return fail(
            u"Не удалось запустить pkexec — выполните в терминале: sudo systemctl %1 %2"_s.arg(
                commandText, kUnit));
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
