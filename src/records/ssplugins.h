#pragma once

// The Shadowsocks plugins (SIP003: a plugin name plus "key=value;bare-key" options) that
// generated and imported configurations may name and the gate lets through, each with the option
// keys passed on to it. The generators and the gate read this one table, so what is generated is
// exactly what passes. Anything outside it could make the core start an arbitrary local program or
// hand it unchecked arguments. Plugin names and option keys are matched exactly (case-sensitive,
// untrimmed).

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace zorta {

using ShadowsocksPluginTable = QHash<QString, QSet<QString>>;

// Plugin name -> allowed option keys. Built on first use; the same object for the whole run.
inline const ShadowsocksPluginTable &shadowsocksPluginTable()
{
    static const ShadowsocksPluginTable table = {
        {QStringLiteral("obfs-local"), {QStringLiteral("obfs"), QStringLiteral("obfs-host")}},
        {QStringLiteral("v2ray-plugin"),
         {QStringLiteral("mode"), QStringLiteral("tls"), QStringLiteral("host"),
          QStringLiteral("path"), QStringLiteral("mux")}},
    };
    return table;
}

// True exactly when the name is a key of shadowsocksPluginTable() (case-sensitive).
inline bool isKnownPlugin(const QString &name)
{
    return shadowsocksPluginTable().contains(name);
}

// The options reduced to the keys the plugin allows, in input order, joined by ";". Parts that
// contain a backslash are dropped (escaped options are never passed on). Empty for an unknown
// plugin.
inline QString filterPluginOptions(const QString &pluginName, const QString &options)
{
    const auto row = shadowsocksPluginTable().constFind(pluginName);
    if (row == shadowsocksPluginTable().constEnd())
        return {};

    QStringList kept;
    const QStringList parts = options.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        // A backslash means SIP003 escaping; the split above has already cut through it, so the
        // part no longer means what its author wrote.
        if (part.contains(QLatin1Char('\\')))
            continue;
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        const QString key = eq < 0 ? part : part.left(eq);
        if (row->contains(key))
            kept.append(part);
    }
    return kept.join(QLatin1Char(';'));
}

} // namespace zorta
