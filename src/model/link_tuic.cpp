#include "model/formaterror.h"
#include "model/linkparsers.h"

namespace zorta {

Profile parseTuicLink(const QString &link)
{
    throw FormatError(QStringLiteral("не ссылка") + link.first(0));
}

} // namespace zorta
