/*
 * Keeps a bounded log in memory and passes each new line on through logAdded, while watching the
 * text for one known sing-box failure.
 */
#include "app/appcontroller.h"

#include <QTime>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

constexpr qsizetype kMaxLogLines = 2000;

// sing-box's words when a REALITY handshake is refused; the hint names the setting that helps.
constexpr QLatin1String kRealityFailure("reality verification failed");

} // namespace

void AppController::appendLog(const QString &source, const QString &text)
{
    // Padding to eight columns lines up the texts: "app" gets five spaces, "sing-box" none, and a
    // longer source is kept whole.
    const QString line = QTime::currentTime().toString(u"HH:mm:ss"_s) + u"  "_s +
                         source.leftJustified(8, u' ') + u"  "_s + text;
    logLines.append(line);
    // The oldest lines go first: at 2001 lines, one is removed.
    if (logLines.size() > kMaxLogLines)
        logLines.remove(0, logLines.size() - kMaxLogLines);
    Q_EMIT logAdded(line);

    if (!realityNoticeShown && source == u"sing-box" && text.contains(kRealityFailure)) {
        realityNoticeShown = true;
        Q_EMIT notice(u"Сервер не принял Reality-подключение ядра sing-box. Выберите "
                      "ядро «Авто» или «Xray» в настройках."_s,
                      true);
    }
}

void AppController::clearLog()
{
    logLines.clear();
}

} // namespace zorta
