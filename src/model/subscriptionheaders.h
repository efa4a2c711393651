#pragma once

// Request headers of a subscription fetch and the provider's reply headers read into values.
// Reply headers come from outside servers: every reader here accepts any text and never throws.

#include "records/appsettings.h"
#include "records/deviceinfo.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <optional>

namespace zorta {

// Request header pairs in sending order.
using HeaderList = QList<QPair<QString, QString>>;
// Reply headers keyed by lower-case name, values read byte by byte as Latin-1.
using HeaderMap = QMap<QString, QString>;

// What a provider told about a subscription in its reply headers.
struct SubscriptionInfo
{
    std::optional<QString> title;
    std::optional<qint64> updateInterval; // hours
    std::optional<qint64> upload;         // bytes
    std::optional<qint64> download;       // bytes
    std::optional<qint64> total;          // bytes
    std::optional<qint64> expire;         // as sent (seconds since the epoch)
    std::optional<QString> supportUrl;
    std::optional<QString> webPageUrl;
    std::optional<QString> announce; // line feeds kept
    bool hwidLimited = false;

    friend bool operator==(const SubscriptionInfo &, const SubscriptionInfo &) = default;
};

// User-Agent and Accept, then the device headers when the user allows them.
HeaderList subscriptionRequestHeaders(const DeviceInfo &device, const AppSettings &settings);

SubscriptionInfo parseSubscriptionHeaders(const HeaderMap &headers);

// Whether a pasted line is an http(s) URL with a well-formed authority.
bool isHttpUrl(const QString &text);

// The trimmed value of a header; none when absent or blank.
std::optional<QString> headerValue(const HeaderMap &headers, const QString &name);
// headerValue when it starts with "https://", "http://" or "tg://".
std::optional<QString> headerUrl(const HeaderMap &headers, const QString &name);
// "base64:" values, percent escapes, and UTF-8 that arrived as Latin-1 characters.
QString decodeHeaderValue(const QString &text);
// Only U+0020 to U+007E, trimmed.
QString printableAscii(const QString &text);
// ASCII '0'-'9', 'a'-'f', 'A'-'F'.
bool isHexDigit(QChar c);

} // namespace zorta
