#include "config/pluginoptions.h"

#include <QStringList>

namespace zorta {

const PluginOptionTable &pluginOptionAllowList()
{
    static const PluginOptionTable table{
        {QStringLiteral("obfs-local"), {QStringLiteral("obfs"), QStringLiteral("obfs-host")}},
        {QStringLiteral("v2ray-plugin"),
         {QStringLiteral("mode"), QStringLiteral("tls"), QStringLiteral("host"),
          QStringLiteral("path"), QStringLiteral("mux")}},
    };
    return table;
}

bool isKnownPlugin(const QString &name)
{
    return pluginOptionAllowList().contains(name);
}

QString filterPluginOptions(const QString &pluginName, const QString &options)
{
    const auto row = pluginOptionAllowList().constFind(pluginName);
    if (row == pluginOptionAllowList().constEnd())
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
