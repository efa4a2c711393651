/*
 * Turns loosely typed text and JSON values into bounded integers, flags and lists. The integer
 * readers for text share one digit reader that caps the length before it multiplies, so overflow
 * cannot happen and a sign, a space or a non-ASCII digit is refused. The JSON readers look at the
 * value's type first, and a JSON string used as a flag follows the same rule as a link parameter.
 */
#include "model/paramvalues.h"

#include "records/numbers.h"
#include "records/whitespace.h"

#include <cmath>

namespace zorta {

namespace {

// Value of 1 to maxDigits ASCII digits; none for anything else.
std::optional<qint64> readDigits(QStringView text, qsizetype maxDigits)
{
    // Leading zeros count towards the cap: with maxDigits 5, "00443" gives 443 but "000443" gives
    // none.
    if (text.isEmpty() || text.size() > maxDigits || !allAsciiDigits(text))
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : text)
        value = value * 10 + (c.unicode() - u'0');
    return value;
}

} // namespace

std::optional<int> parseDecimal5(QStringView text)
{
    const auto value = readDigits(text, 5);
    if (!value)
        return std::nullopt;
    return int(*value);
}

std::optional<int> parseIntInRange(const std::optional<QString> &text, int lo, int hi)
{
    if (!text)
        return std::nullopt;
    // Nine digits reach at most 999999999, which fits an int, so the cast below loses nothing.
    const auto value = readDigits(*text, 9);
    if (!value || *value < lo || *value > hi)
        return std::nullopt;
    return int(*value);
}

std::optional<int> jsonIntInRange(const QJsonValue &value, int lo, int hi)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // Checking for a whole number within int bounds first keeps the cast defined: 443.0 passes,
    // 443.5 does not.
    if (!std::isfinite(d) || std::trunc(d) != d || d < lo || d > hi)
        return std::nullopt;
    return int(d);
}

bool isTruthy(QStringView text)
{
    return text == u"1" || text == u"true" || text == u"True" || text == u"yes";
}

bool equalsLiteral(QStringView text, const char16_t *literal)
{
    if (!literal)
        return text.isEmpty();
    return text == QStringView(literal);
}

bool jsonTruthy(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double:
        return value.toDouble() == 1.0;
    case QJsonValue::String:
        return isTruthy(value.toString());
    default:
        return false;
    }
}

std::optional<QStringList> splitCommaList(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    QStringList items;
    for (const QString &piece : text->split(u',')) {
        QString item = trimWhitespace(piece);
        if (!item.isEmpty())
            items.append(item);
    }
    if (items.isEmpty())
        return std::nullopt;
    return items;
}

} // namespace zorta
