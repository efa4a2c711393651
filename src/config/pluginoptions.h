#pragma once

// The generators' names for the Shadowsocks plugin allow-list, which the gate shares.

#include "records/ssplugins.h"

namespace zorta {

using PluginOptionTable = ShadowsocksPluginTable;

// Plugin name -> allowed option keys; built once, never changes. Names and keys are exact.
inline const PluginOptionTable &pluginOptionAllowList()
{
    return shadowsocksPluginTable();
}

} // namespace zorta
