#include "model/formaterror.h"
#include "model/linkparsers.h"

namespace zorta {

Profile parseHysteria2Link(const QString &link)
{
    throw FormatError(QStringLiteral("не ссылка") + link.first(0));
}

Profile parseHysteriaLink(const QString &link)
{
    throw FormatError(QStringLiteral("не ссылка") + link.first(0));
}

} // namespace zorta
