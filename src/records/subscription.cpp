#include "records/subscription.h"

#include "records/jsontext.h"
#include "records/records.h"

#include <QJsonValue>

namespace zorta {

namespace {

std::optional<qint64> readOptionalInt64(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    return jsonToInt64(value);
}

} // namespace

QJsonObject subscriptionToJson(const Subscription &subscription)
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), subscription.id);
    object.insert(QStringLiteral("name"), subscription.name);
    object.insert(QStringLiteral("url"), subscription.url);
    writeOptional(object, QStringLiteral("updatedAt"), subscription.updatedAt);
    writeOptional(object, QStringLiteral("updateInterval"), subscription.updateInterval);
    writeOptional(object, QStringLiteral("upload"), subscription.upload);
    writeOptional(object, QStringLiteral("download"), subscription.download);
    writeOptional(object, QStringLiteral("total"), subscription.total);
    writeOptional(object, QStringLiteral("expire"), subscription.expire);
    writeOptional(object, QStringLiteral("supportUrl"), subscription.supportUrl);
    writeOptional(object, QStringLiteral("webPageUrl"), subscription.webPageUrl);
    writeOptional(object, QStringLiteral("announce"), subscription.announce);
    writeOptional(object, QStringLiteral("lastError"), subscription.lastError);
    if (subscription.hwidLimited)
        object.insert(QStringLiteral("hwidLimited"), true);
    if (subscription.customName)
        object.insert(QStringLiteral("customName"), true);
    return object;
}

Subscription subscriptionFromJson(const QJsonObject &object)
{
    Subscription s;
    s.id = readOptionalString(object, QStringLiteral("id")).value_or(QString());
    s.name = readOptionalString(object, QStringLiteral("name")).value_or(QString());
    s.url = readOptionalString(object, QStringLiteral("url")).value_or(QString());
    s.updatedAt = readOptionalInt64(object, QStringLiteral("updatedAt"));
    s.updateInterval = readOptionalInt64(object, QStringLiteral("updateInterval"));
    s.upload = readOptionalInt64(object, QStringLiteral("upload"));
    s.download = readOptionalInt64(object, QStringLiteral("download"));
    s.total = readOptionalInt64(object, QStringLiteral("total"));
    s.expire = readOptionalInt64(object, QStringLiteral("expire"));
    s.supportUrl = readOptionalString(object, QStringLiteral("supportUrl"));
    s.webPageUrl = readOptionalString(object, QStringLiteral("webPageUrl"));
    s.announce = readOptionalString(object, QStringLiteral("announce"));
    s.lastError = readOptionalString(object, QStringLiteral("lastError"));
    s.hwidLimited = readFlag(object, QStringLiteral("hwidLimited"));
    s.customName = readFlag(object, QStringLiteral("customName"));
    return s;
}

} // namespace zorta
