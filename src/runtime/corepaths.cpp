#include "runtime/corepaths.h"

#include <QDir>

namespace zorta {

QString corePath(const QString &coreDir, CoreKind core)
{
    return QDir(coreDir).filePath(core == CoreXray ? QStringLiteral("xray")
                                                   : QStringLiteral("sing-box"));
}

} // namespace zorta
