#include "runtime/coreexit.h"

#include "runtime/fileverify.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

namespace zorta {

const QString tunInterfaceErrorText =
    QStringLiteral("Не удалось создать сетевой интерфейс VPN. Если ошибка повторяется, закройте "
                   "другие VPN-программы или перезагрузите компьютер");

namespace {

constexpr int kDetailMaxChars = 300;
constexpr int kVersionWaitMs = 8000;
constexpr int kVersionKillWaitMs = 1000;

// Compiled once; the first use may come from any thread.
const QRegularExpression &versionPattern()
{
    static const QRegularExpression pattern = [] {
        QRegularExpression re(QStringLiteral("(\\d+\\.\\d+\\.\\d+[\\w.\\-]*)"));
        re.optimize();
        return re;
    }();
    return pattern;
}

QString detailLine(const QStringList &tail)
{
    for (auto it = tail.crbegin(); it != tail.crend(); ++it) {
        const QString lower = it->toLower();
        if (lower.contains(QLatin1String("fatal")) || lower.contains(QLatin1String("error")) ||
            lower.contains(QLatin1String("failed")))
            return *it;
    }
    return tail.isEmpty() ? QString() : tail.constLast();
}

} // namespace

QString corePath(const QString &coreDir, CoreKind core)
{
    return QDir(coreDir).filePath(core == CoreXray ? QStringLiteral("xray")
                                                   : QStringLiteral("sing-box"));
}

bool verifyCoreFiles(const QString &coreDir, CoreKind core, QString *error)
{
    if (!verifyDistributionFile(corePath(coreDir, core), error))
        return false;
    const QString cronet = QDir(coreDir).filePath(QStringLiteral("libcronet.so"));
    return core == CoreXray || !QFileInfo::exists(cronet) || verifyDistributionFile(cronet, error);
}

QString describeExit(CoreKind core, const QStringList &tail, int exitCode)
{
    const QString detail = detailLine(tail);
    const QString lower = detail.toLower();
    if (lower.contains(QLatin1String("address already in use")) ||
        lower.contains(QLatin1String("only one usage of each socket")))
        return QStringLiteral(
            "Локальный порт уже занят другой программой — измените порт в настройках");
    if (lower.contains(QLatin1String("access is denied")) ||
        lower.contains(QLatin1String("operation not permitted")))
        return QStringLiteral(
            "Недостаточно прав для режима TUN — установите службу Zorta VPN в настройках");
    if (lower.contains(QLatin1String("configure tun interface")) ||
        lower.contains(QLatin1String("open interface take too much time")))
        return tunInterfaceErrorText;

    QString message = QStringLiteral("Ядро %1 завершилось (код %2)")
                          .arg(coreName(core), QString::number(exitCode));
    if (!detail.isEmpty())
        message += QStringLiteral(": ") + detail.left(kDetailMaxChars);
    return message;
}

bool isTunInterfaceError(const QString &message)
{
    return message.contains(QStringLiteral("сетевой интерфейс VPN"));
}

QString probeCoreVersion(const QString &coreDir, CoreKind core, bool verify)
{
    return probeCoreVersionWithin(coreDir, core, verify, kVersionWaitMs, kVersionKillWaitMs);
}

QString probeCoreVersionWithin(const QString &coreDir, CoreKind core, bool verify, int waitMs,
                               int killWaitMs)
{
    const QString path = corePath(coreDir, core);
    if (!QFileInfo::exists(path))
        return {};
    if (verify && !verifyCoreFiles(coreDir, core))
        return {};

    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(path, {QStringLiteral("version")}, QIODevice::ReadOnly);
    if (!process.waitForFinished(waitMs)) {
        process.kill();
        process.waitForFinished(killWaitMs);
        return {};
    }
    const QRegularExpressionMatch match =
        versionPattern().match(QString::fromUtf8(process.readAll()));
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace zorta
