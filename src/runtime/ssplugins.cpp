#include "runtime/ssplugins.h"

namespace zorta {

const ShadowsocksPluginTable &shadowsocksPluginTable()
{
    static const ShadowsocksPluginTable table;
    return table;
}

} // namespace zorta
