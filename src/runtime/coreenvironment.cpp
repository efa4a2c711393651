#include "runtime/coreenvironment.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace zorta {

QProcessEnvironment coreEnvironment(const QString &coreDir, bool inherited)
{
    QProcessEnvironment environment =
        inherited ? QProcessEnvironment::systemEnvironment() : QProcessEnvironment();
    if (!inherited)
        environment.insert(u"PATH"_s,
                           u"/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"_s);
    environment.insert(u"XRAY_LOCATION_ASSET"_s, QDir::toNativeSeparators(coreDir));
    return environment;
}

} // namespace zorta
