#pragma once

// Small text, number and JSON-object helpers shared by the link parsers, the subscription code,
// the rule parser and the configuration generators. None of them throws: failure is an empty
// optional, false, or the input handed back unchanged.

#include "records/keystrip.h" // foldKey

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <initializer_list>
#include <optional>

namespace zorta {

// 1 to 5 ASCII digits and nothing else: their decimal value.
std::optional<int> parseDecimal5(QStringView text);

// Present, 1 to 9 ASCII digits, and lo <= value <= hi.
std::optional<int> parseIntInRange(const std::optional<QString> &text, int lo, int hi);

// A finite JSON number without a fractional part that lies in [lo, hi].
std::optional<int> jsonIntInRange(const QJsonValue &value, int lo, int hi);

// Length of a leading scheme (letter, then letters, digits, '+', '-', '.') that is directly
// followed by "://"; 0 when the text does not start that way.
qsizetype schemeLength(QStringView text);

// Exactly "1", "true", "True" or "yes".
bool isTruthy(QStringView text);

// Same length and same UTF-16 units; a null literal counts as the empty text.
bool equalsLiteral(QStringView text, const char16_t *literal);

// A boolean's value, a number equal to 1, or a string accepted by isTruthy.
bool jsonTruthy(const QJsonValue &value);

// Deepest nesting of '[' and '{' outside JSON strings; never negative.
int jsonNestingDepth(QStringView text);

// Comma-separated items, trimmed, empty ones dropped; none when nothing is left.
std::optional<QStringList> splitCommaList(const std::optional<QString> &text);

// 2 * byteCount lower-case hexadecimal digits from the system's secure generator.
QString randomHex(int byteCount);

// Removes C0/C1 controls (line feed optionally kept) and bidirectional marks, then trims.
QString stripControls(const QString &text, bool keepLineFeed);

// Removes every member whose key folds to the same text as key (the exact spelling included).
void removeFoldedKey(QJsonObject &object, const QString &key);

// Standard or URL-safe base64 (white space ignored, padding optional) holding UTF-8 text.
std::optional<QString> base64Decode(const QString &text);

// Decodes %XX escapes through UTF-8; any malformed escape or byte sequence leaves the whole
// input unchanged. '+' stays '+'.
QString percentDecode(const QString &text);

// Derived 16-character lower-case hexadecimal identifier of a text.
QString stableId(QStringView text);
// The identifier of the parts joined, without joining them.
QString stableId(std::initializer_list<QStringView> parts);

// Byte count with Russian units, e.g. "1.5 КБ".
QString formatBytes(double bytes);

// Canonical port list "443,20000-30000"; invalid items are dropped, none when none is valid.
std::optional<QString> normalizePortList(const std::optional<QString> &text);

// For each canonical key, merges or drops the members spelled differently but folding to it.
void dedupeFoldedKeys(QJsonObject &object, const QStringList &canonicalKeys);

} // namespace zorta
