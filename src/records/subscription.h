#pragma once

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace zorta {

// One subscription as the store keeps it: a URL whose reply lists servers, plus what its
// provider said about it in the reply headers. Profiles delivered by it carry `id` as their
// group id.
struct Subscription
{
    QString id;
    QString name;
    QString url;
    std::optional<qint64> updatedAt;      // last successful update, ms since the epoch
    std::optional<qint64> updateInterval; // hours, as the provider asks
    std::optional<qint64> upload;         // bytes
    std::optional<qint64> download;       // bytes
    std::optional<qint64> total;          // traffic quota, bytes
    std::optional<qint64> expire;         // seconds since the epoch
    std::optional<QString> supportUrl;
    std::optional<QString> webPageUrl;
    std::optional<QString> announce;
    std::optional<QString> lastError; // absent after a successful update
    bool hwidLimited = false;         // the provider's device limit is reached
    bool customName = false;          // the user named it; provider titles no longer apply

    friend bool operator==(const Subscription &, const Subscription &) = default;
};

// Absent optional fields and false flags are left out.
QJsonObject subscriptionToJson(const Subscription &subscription);

// Never fails: a missing key or a value of another JSON type reads as the field's default.
Subscription subscriptionFromJson(const QJsonObject &object);

} // namespace zorta
