#include "config/pluginoptions.h"

namespace zorta {

const PluginOptionTable &pluginOptionAllowList()
{
    static const PluginOptionTable table;
    return table;
}

bool isKnownPlugin(const QString &)
{
    return false;
}

QString filterPluginOptions(const QString &, const QString &)
{
    return {};
}

} // namespace zorta
