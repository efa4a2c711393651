/*
 * Reads loosely typed JSON and option text into values that can be used directly. Unsuitable input
 * does not throw: depending on the function it gives no value, a default or an empty list. The
 * readers keep no state between calls. Presence is decided in isPresent, so stringOr treats JSON
 * null just like a missing key.
 */
#include "config/jsonreaders.h"

#include "model/casemap.h"
#include "model/paramvalues.h"
#include "records/jsontotext.h"
#include "records/keystrip.h"
#include "records/whitespace.h"

#include <QJsonObject>
#include <QSet>

using namespace Qt::StringLiterals;

namespace zorta {

bool hasText(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

QJsonValue textOrNull(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

bool isPresent(const QJsonValue &value)
{
    return !value.isUndefined() && !value.isNull();
}

QJsonValue valueOrNull(const QJsonValue &value)
{
    return value.isUndefined() ? QJsonValue(QJsonValue::Null) : value;
}

// All or nothing: [1, 2, 3] passes, while [1, 2], [1, 2, 256] and a string give no value, so a
// partly valid array is not repaired.
std::optional<QJsonArray> wireguardReserved(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray input = value.toArray();
    if (input.size() != 3)
        return std::nullopt;
    QJsonArray result;
    for (const QJsonValue &element : input) {
        const std::optional<int> byte = jsonIntInRange(element, 0, 255);
        if (!byte)
            return std::nullopt;
        result.append(*byte);
    }
    return result;
}

int mtuOrDefault(const QJsonValue &value, int defaultMtu)
{
    // A value outside the range is not clamped: 9001 gives the default, not 9000.
    return jsonIntInRange(value, 576, 9000).value_or(defaultMtu);
}

std::optional<int> mbpsValue(const QJsonValue &value)
{
    return jsonIntInRange(value, 1, 100000);
}

std::optional<QString> normalizeFingerprint(const std::optional<QString> &fingerprint)
{
    static const QSet<QString> known = {
        u"chrome"_s, u"firefox"_s, u"edge"_s,    u"safari"_s, u"360"_s,
        u"qq"_s,     u"ios"_s,     u"android"_s, u"random"_s, u"randomized"_s,
    };
    // Empty text counts as unset, unlike an unknown name: "" gives no value, "Firefox" gives
    // "firefox" and "opera" gives "chrome".
    if (!fingerprint || fingerprint->isEmpty())
        return std::nullopt;
    const QString lower = toLowerInvariant(*fingerprint);
    return known.contains(lower) ? lower : u"chrome"_s;
}

QList<QJsonValue> valuesForKeyAnyCase(const QJsonValue &value, const QString &key)
{
    QList<QJsonValue> values;
    if (!value.isObject())
        return values;
    const QString folded = foldKey(key);
    const QJsonObject object = value.toObject();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        // Several spellings may match, so "Path" and "path" in one object yield two values.
        if (foldKey(it.key()) == folded)
            values.append(it.value());
    }
    return values;
}

QList<QJsonValue> objectElements(const QJsonValue &value)
{
    QList<QJsonValue> objects;
    // toArray() gives an empty array for any other type, so no type check is needed.
    const QJsonArray array = value.toArray();
    for (const QJsonValue &element : array) {
        if (element.isObject())
            objects.append(element);
    }
    return objects;
}

QStringList splitHostList(const std::optional<QString> &text)
{
    QStringList hosts;
    if (!text)
        return hosts;
    const QStringList parts = text->split(u',');
    for (const QString &part : parts) {
        // Trimming comes before the empty test, so " a, ,b,a" gives a, b, a.
        const QString host = trimWhitespace(part);
        if (!host.isEmpty())
            hosts << host;
    }
    return hosts;
}

QString stringOr(const QJsonValue &value, const QJsonValue &alternative, const QString &fallback)
{
    // Only undefined and null move on to the alternative; 0, false and "" end the search.
    if (isPresent(value))
        return jsonToText(value);
    if (isPresent(alternative))
        return jsonToText(alternative);
    return fallback;
}

QList<QJsonObject> objectsOfArray(const QJsonValue &value)
{
    QList<QJsonObject> objects;
    if (!value.isArray())
        return objects;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &element : array) {
        if (element.isObject())
            objects.append(element.toObject());
    }
    return objects;
}

} // namespace zorta
