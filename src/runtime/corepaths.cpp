#include "runtime/corepaths.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace zorta {

QString corePath(const QString &coreDir, CoreKind core)
{
    return QDir(coreDir).filePath(core == CoreXray ? u"xray"_s : u"sing-box"_s);
}

} // namespace zorta
