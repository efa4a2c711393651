#pragma once

// The Shadowsocks (SIP003) plugins a sing-box configuration may name, each with the option keys
// it may pass. Plugin names and option keys are matched exactly (case-sensitive, untrimmed).

#include <QHash>
#include <QSet>
#include <QString>

namespace zorta {

using ShadowsocksPluginTable = QHash<QString, QSet<QString>>;

// Plugin name -> allowed option keys. Built on first use; the same object for the whole run.
const ShadowsocksPluginTable &shadowsocksPluginTable();

} // namespace zorta
