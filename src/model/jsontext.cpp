#include "model/jsontext.h"

namespace zorta {

bool JsonValidator::readValue()
{
    return false;
}

void JsonValidator::skipWhitespace() {}
bool JsonValidator::readString()
{
    return false;
}
bool JsonValidator::readArray()
{
    return false;
}
bool JsonValidator::readObject()
{
    return false;
}
bool JsonValidator::readNumber()
{
    return false;
}
bool JsonValidator::readLiteral(const char *)
{
    return false;
}

bool isUnicodeSpace(QChar)
{
    return false;
}
bool isUnicodeSpaceExceptNel(QChar)
{
    return false;
}
bool isLineBreak(QChar)
{
    return false;
}
QString trimWhitespace(const QString &text)
{
    return text;
}
QString trimLeadingWhitespace(const QString &text)
{
    return text;
}
std::optional<qint64> parseInt64(const QString &)
{
    return std::nullopt;
}
qint64 saturatingToInt64(double)
{
    return 0;
}
int clampToInt32(qint64 v)
{
    return int(qBound<qint64>(qint64(INT_MIN), v, qint64(INT_MAX)));
}
bool isIntegralNumber(const QJsonValue &)
{
    return false;
}
qint64 jsonToInt64(const QJsonValue &)
{
    return 0;
}
std::optional<QString> decodeUtf8Strict(const QByteArray &)
{
    return std::nullopt;
}
std::optional<double> parseDouble(const QString &)
{
    return std::nullopt;
}
std::optional<ParsedNumber> parseNumber(const QString &)
{
    return std::nullopt;
}
std::optional<QJsonValue> parseJsonValue(const QString &)
{
    return std::nullopt;
}
QString toUpperInvariant(const QString &text)
{
    return text;
}
QString toLowerInvariant(const QString &text)
{
    return text;
}
QString formatNumber(double)
{
    return {};
}
QStringList splitLines(const QString &)
{
    return {};
}
QString jsonToText(const QJsonValue &)
{
    return {};
}

} // namespace zorta
