#include "model/formaterror.h"
#include "model/linkparsers.h"

namespace zorta {

Profile parseAnyTlsLink(const QString &link)
{
    throw FormatError(QStringLiteral("не ссылка") + link.first(0));
}

} // namespace zorta
