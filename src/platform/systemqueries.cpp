#include "platform/systemqueries.h"

namespace zorta::platform {

QString osKey()
{
    return QStringLiteral("linux");
}

} // namespace zorta::platform
