#include "runtime/coreexit.h"

using namespace Qt::StringLiterals;

namespace zorta {

const QString tunInterfaceErrorText =
    u"Не удалось создать сетевой интерфейс VPN. Если ошибка повторяется, закройте "
    "другие VPN-программы или перезагрузите компьютер"_s;

namespace {

constexpr int kDetailMaxChars = 300;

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

QString describeExit(CoreKind core, const QStringList &tail, int exitCode)
{
    const QString detail = detailLine(tail);
    const QString lower = detail.toLower();
    if (lower.contains(QLatin1String("address already in use")) ||
        lower.contains(QLatin1String("only one usage of each socket")))
        return u"Локальный порт уже занят другой программой — измените порт в настройках"_s;
    if (lower.contains(QLatin1String("access is denied")) ||
        lower.contains(QLatin1String("operation not permitted")))
        return u"Недостаточно прав для режима TUN — установите службу Zorta VPN в настройках"_s;
    if (lower.contains(QLatin1String("configure tun interface")) ||
        lower.contains(QLatin1String("open interface take too much time")))
        return tunInterfaceErrorText;

    QString message =
        u"Ядро %1 завершилось (код %2)"_s.arg(coreName(core), QString::number(exitCode));
    if (!detail.isEmpty())
        message += u": "_s + detail.left(kDetailMaxChars);
    return message;
}

bool isTunInterfaceError(const QString &message)
{
    return message.contains(u"сетевой интерфейс VPN"_s);
}

} // namespace zorta
