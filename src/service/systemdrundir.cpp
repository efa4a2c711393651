#include "service/loginsession.h"

namespace zorta {

QString systemdRunDir()
{
    return QStringLiteral("/run/systemd");
}

} // namespace zorta
