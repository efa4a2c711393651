#include "config/xraycustom.h"

namespace zorta {

const QStringList &allowedXrayTopLevelKeys()
{
    static const QStringList keys{QStringLiteral("dns"),
                                  QStringLiteral("routing"),
                                  QStringLiteral("outbounds"),
                                  QStringLiteral("observatory"),
                                  QStringLiteral("burstObservatory"),
                                  QStringLiteral("policy"),
                                  QStringLiteral("fakedns")};
    return keys;
}

bool isUnsafeAssetReference(const QString &text)
{
    Q_UNUSED(text);
    return false;
}

bool hasSafeAssetReferences(QJsonObject &object)
{
    Q_UNUSED(object);
    return true;
}

void trimCustomXrayConfig(QJsonObject &config, const QStringList &generatedInboundTags)
{
    Q_UNUSED(config);
    Q_UNUSED(generatedInboundTags);
}

void bindOutboundsToInterface(QJsonObject &config, const QString &interfaceName)
{
    Q_UNUSED(config);
    Q_UNUSED(interfaceName);
}

} // namespace zorta
