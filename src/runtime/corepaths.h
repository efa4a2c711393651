#pragma once

// Where a core's executable lives in the directory of the shipped cores.

#include "records/records.h"

#include <QString>

namespace zorta {

// `coreDir` joined with "xray" for CoreXray and with "sing-box" for every other value.
QString corePath(const QString &coreDir, CoreKind core);

} // namespace zorta
