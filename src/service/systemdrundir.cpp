#include "service/loginsession.h"

using namespace Qt::StringLiterals;

namespace zorta {

QString systemdRunDir()
{
    return u"/run/systemd"_s;
}

} // namespace zorta
