#pragma once

// Shadowsocks plugins (SIP003: a plugin name plus "key=value;bare-key" options) that generated
// and imported configurations may use, and the option keys passed on for each. Anything outside
// the table could make the core start an arbitrary local program or hand it unchecked arguments.

#include <QHash>
#include <QSet>
#include <QString>

namespace zorta {

using PluginOptionTable = QHash<QString, QSet<QString>>;

// Plugin name -> allowed option keys; built once, never changes. Names and keys are exact.
const PluginOptionTable &pluginOptionAllowList();

// True exactly when the name is a key of pluginOptionAllowList() (case-sensitive).
bool isKnownPlugin(const QString &name);

// The options reduced to the keys the plugin allows, in input order, joined by ";". Parts that
// contain a backslash are dropped (escaped options are never passed on). Empty for an unknown
// plugin.
QString filterPluginOptions(const QString &pluginName, const QString &options);

} // namespace zorta
