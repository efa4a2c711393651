#include "model/textutil.h"

namespace zorta {

std::optional<int> parseDecimal5(QStringView)
{
    return std::nullopt;
}
std::optional<int> parseIntInRange(const std::optional<QString> &, int, int)
{
    return std::nullopt;
}
std::optional<int> jsonIntInRange(const QJsonValue &, int, int)
{
    return std::nullopt;
}
qsizetype schemeLength(QStringView)
{
    return 0;
}
bool isTruthy(QStringView)
{
    return false;
}
bool equalsLiteral(QStringView, const char16_t *)
{
    return false;
}
bool jsonTruthy(const QJsonValue &)
{
    return false;
}
bool isIpLiteral(QStringView)
{
    return false;
}
bool isIpOrCidr(QStringView)
{
    return false;
}
int jsonNestingDepth(QStringView)
{
    return 0;
}
std::optional<QStringList> splitCommaList(const std::optional<QString> &)
{
    return std::nullopt;
}
QString randomHex(int)
{
    return {};
}
QString stripControls(const QString &text, bool)
{
    return text;
}
QString foldKey(QStringView key)
{
    return key.toString();
}
void removeFoldedKey(QJsonObject &, const QString &) {}
std::optional<QString> base64Decode(const QString &)
{
    return std::nullopt;
}
QString percentDecode(const QString &text)
{
    return text;
}
QString stableId(QStringView)
{
    return {};
}
QString formatBytes(double)
{
    return {};
}
std::optional<QString> normalizePortList(const std::optional<QString> &)
{
    return std::nullopt;
}
void dedupeFoldedKeys(QJsonObject &, const QStringList &) {}
QJsonValue stripTlsFileKeys(const QJsonValue &value)
{
    return value;
}

} // namespace zorta
