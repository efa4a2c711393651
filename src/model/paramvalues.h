#pragma once

// Values of link parameters and JSON settings: bounded integers, flags and comma-separated
// lists. None of them throws: failure is an empty optional or false.

#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace zorta {

// 1 to 5 ASCII digits and nothing else: their decimal value.
std::optional<int> parseDecimal5(QStringView text);
// Present, 1 to 9 ASCII digits, and lo <= value <= hi.
std::optional<int> parseIntInRange(const std::optional<QString> &text, int lo, int hi);
// A finite JSON number without a fractional part that lies in [lo, hi].
std::optional<int> jsonIntInRange(const QJsonValue &value, int lo, int hi);

// Exactly "1", "true", "True" or "yes".
bool isTruthy(QStringView text);
// Same length and same UTF-16 units; a null literal counts as the empty text.
bool equalsLiteral(QStringView text, const char16_t *literal);
// A boolean's value, a number equal to 1, or a string accepted by isTruthy.
bool jsonTruthy(const QJsonValue &value);

// Comma-separated items, trimmed, empty ones dropped; none when nothing is left.
std::optional<QStringList> splitCommaList(const std::optional<QString> &text);

} // namespace zorta
