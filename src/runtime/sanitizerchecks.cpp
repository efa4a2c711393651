#include "runtime/sanitizerchecks.h"

namespace zorta {

QString cutForMessage(const QString &text, int maxChars)
{
    return text.left(maxChars);
}
bool checkStructure(const QJsonValue &, QString *, int)
{
    return false;
}
QString findKeyCi(const QJsonObject &, const QString &)
{
    return QString();
}
QJsonValue valueCi(const QJsonObject &, const QString &)
{
    return QJsonValue(QJsonValue::Undefined);
}
KeySet keySet(std::initializer_list<const char *>)
{
    return {};
}
void removeKeys(QJsonObject &, const KeySet &) {}
QJsonObject keepAllowedKeys(const QJsonObject &, const KeySet &, const QString &, QStringList *)
{
    return {};
}
QJsonValue stripKeyEverywhere(const QJsonValue &v, const QString &, const QString &, QStringList *)
{
    return v;
}
QJsonObject stripFileKeys(const QJsonObject &o)
{
    return o;
}
QJsonValue stripFileKeysValue(const QJsonValue &v)
{
    return v;
}
bool isWindowsAbsPath(const QString &)
{
    return true;
}
bool isLoopbackPort(const QString &)
{
    return false;
}
bool isPrivateTunCidr(const QString &)
{
    return false;
}
bool isUnsafeExtAsset(const QString &)
{
    return true;
}
bool isPublicHost(const QString &)
{
    return false;
}
bool isPublicHttpUrl(const QString &)
{
    return false;
}
bool inboundHasPasswordAuth(const QJsonObject &)
{
    return false;
}
bool xrayValuesSafe(const QJsonValue &, QString *)
{
    return false;
}
bool xrayOutboundSafe(const QJsonValue &, QString *)
{
    return false;
}

} // namespace zorta
