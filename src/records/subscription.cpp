#include "records/subscription.h"

#include "records/numbers.h"
#include "records/records.h"

#include <QJsonValue>

using namespace Qt::StringLiterals;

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
    object.insert(u"id"_s, subscription.id);
    object.insert(u"name"_s, subscription.name);
    object.insert(u"url"_s, subscription.url);
    writeOptional(object, u"updatedAt"_s, subscription.updatedAt);
    writeOptional(object, u"updateInterval"_s, subscription.updateInterval);
    writeOptional(object, u"upload"_s, subscription.upload);
    writeOptional(object, u"download"_s, subscription.download);
    writeOptional(object, u"total"_s, subscription.total);
    writeOptional(object, u"expire"_s, subscription.expire);
    writeOptional(object, u"supportUrl"_s, subscription.supportUrl);
    writeOptional(object, u"webPageUrl"_s, subscription.webPageUrl);
    writeOptional(object, u"announce"_s, subscription.announce);
    writeOptional(object, u"lastError"_s, subscription.lastError);
    if (subscription.hwidLimited)
        object.insert(u"hwidLimited"_s, true);
    if (subscription.customName)
        object.insert(u"customName"_s, true);
    return object;
}

Subscription subscriptionFromJson(const QJsonObject &object)
{
    Subscription s;
    s.id = readOptionalString(object, u"id"_s).value_or(QString());
    s.name = readOptionalString(object, u"name"_s).value_or(QString());
    s.url = readOptionalString(object, u"url"_s).value_or(QString());
    s.updatedAt = readOptionalInt64(object, u"updatedAt"_s);
    s.updateInterval = readOptionalInt64(object, u"updateInterval"_s);
    s.upload = readOptionalInt64(object, u"upload"_s);
    s.download = readOptionalInt64(object, u"download"_s);
    s.total = readOptionalInt64(object, u"total"_s);
    s.expire = readOptionalInt64(object, u"expire"_s);
    s.supportUrl = readOptionalString(object, u"supportUrl"_s);
    s.webPageUrl = readOptionalString(object, u"webPageUrl"_s);
    s.announce = readOptionalString(object, u"announce"_s);
    s.lastError = readOptionalString(object, u"lastError"_s);
    s.hwidLimited = readFlag(object, u"hwidLimited"_s);
    s.customName = readFlag(object, u"customName"_s);
    return s;
}

} // namespace zorta
