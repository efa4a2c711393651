#include "app/appcontroller.h"

#include <QTime>

namespace zorta {

namespace {

constexpr qsizetype kMaxLogLines = 2000;

// sing-box's words when a REALITY handshake is refused; the hint names the setting that helps.
constexpr QLatin1StringView kRealityFailure("reality verification failed");

} // namespace

void AppController::appendLog(const QString &source, const QString &text)
{
    const QString line = QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) +
                         QStringLiteral("  ") + source.leftJustified(8, u' ') +
                         QStringLiteral("  ") + text;
    logLines.append(line);
    if (logLines.size() > kMaxLogLines)
        logLines.remove(0, logLines.size() - kMaxLogLines);
    Q_EMIT logAdded(line);

    if (!realityNoticeShown && source == u"sing-box" && text.contains(kRealityFailure)) {
        realityNoticeShown = true;
        Q_EMIT notice(QStringLiteral("Сервер не принял Reality-подключение ядра sing-box. Выберите "
                                     "ядро «Авто» или «Xray» в настройках."),
                      true);
    }
}

void AppController::clearLog()
{
    logLines.clear();
}

} // namespace zorta
