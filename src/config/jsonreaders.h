#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zorta {

// Loosely typed profile options turned into values a core accepts; "no value" tells the caller
// to leave the key out (or use its own default).

// Set and not empty.
bool hasText(const std::optional<QString> &text);

// The text, or JSON null when unset.
QJsonValue textOrNull(const std::optional<QString> &text);

// Neither undefined (a missing key) nor JSON null.
bool isPresent(const QJsonValue &value);

// The value as it is, except that undefined (a missing key) becomes JSON null.
QJsonValue valueOrNull(const QJsonValue &value);

// WireGuard "reserved": exactly three integers 0..255.
std::optional<QJsonArray> wireguardReserved(const QJsonValue &value);

// WireGuard MTU in 576..9000, else the caller's default.
int mtuOrDefault(const QJsonValue &value, int defaultMtu);

// Hysteria bandwidth in Mbit/s, 1..100000.
std::optional<int> mbpsValue(const QJsonValue &value);

// TLS client fingerprint: a known name lower-cased, any other non-empty name becomes "chrome".
std::optional<QString> normalizeFingerprint(const std::optional<QString> &fingerprint);

// Reading user-supplied Xray JSON the way the core does: keys match regardless of letter case
// (foldKey), and every matching key counts, in the object's iteration order.
QList<QJsonValue> valuesForKeyAnyCase(const QJsonValue &value, const QString &key);

// The object elements of an array, in order; anything else is skipped. A non-array gives none.
QList<QJsonValue> objectElements(const QJsonValue &value);

// objectElements as objects: the object elements of an array, in order; a non-array gives none.
QList<QJsonObject> objectsOfArray(const QJsonValue &value);

// A transport's comma-separated host list: parts trimmed, empty parts dropped, order and
// duplicates kept.
QStringList splitHostList(const std::optional<QString> &text);

// jsonToText of value when it is present and not null, else of alternative under the same rule,
// else fallback. An empty string counts as present. Pass an undefined QJsonValue for "no
// alternative".
QString stringOr(const QJsonValue &value, const QJsonValue &alternative, const QString &fallback);

} // namespace zorta
