/*
 * Builds the plugin allow-list in a function-local static, which the language initialises once
 * even when several threads make the first call together.
 */
#include "runtime/ssplugins.h"

namespace zorta {

const ShadowsocksPluginTable &shadowsocksPluginTable()
{
    static const ShadowsocksPluginTable table = {
        {QStringLiteral("obfs-local"), {QStringLiteral("obfs"), QStringLiteral("obfs-host")}},
        {QStringLiteral("v2ray-plugin"),
         {QStringLiteral("mode"), QStringLiteral("tls"), QStringLiteral("host"),
          QStringLiteral("path"), QStringLiteral("mux")}},
    };
    return table;
}

} // namespace zorta
