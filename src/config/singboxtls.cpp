#include "config/singboxtls.h"

namespace zorta {

std::optional<QJsonObject> buildSingboxTls(const Profile &, bool)
{
    return std::nullopt;
}

QJsonObject buildSingboxQuicTls(const Profile &, bool)
{
    return {};
}

std::optional<QJsonObject> buildSingboxTransport(const std::optional<TransportOptions> &)
{
    return std::nullopt;
}

QString replaceFirstMatch(const QString &text, const QRegularExpression &, const QString &)
{
    return text;
}

} // namespace zorta
