#pragma once

// JSON helpers of the tests: objects and arrays written as JSON text (a malformed fixture stops the
// test program at once, so it never passes or fails for the wrong reason), compact and indented
// text for failure messages, a comparison that prints both sides when they differ, and the
// message of the error a call throws.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QTest>
#include <QtGlobal>

#include <optional>

namespace zorta::testjson {

inline QJsonDocument parseOrDie(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test JSON (%s): %s", qPrintable(error.errorString()), json.constData());
    return doc;
}

inline QJsonDocument parseOrDie(const char *json)
{
    return parseOrDie(QByteArray(json));
}

inline QJsonDocument parseOrDie(const QString &json)
{
    return parseOrDie(json.toUtf8());
}

// The object the text holds; text that is no JSON object stops the test program.
template<typename Text> QJsonObject obj(const Text &json)
{
    const QJsonDocument doc = parseOrDie(json);
    if (!doc.isObject())
        qFatal("test JSON is no object: %s", doc.toJson(QJsonDocument::Compact).constData());
    return doc.object();
}

// The array the text holds; text that is no JSON array stops the test program.
template<typename Text> QJsonArray arr(const Text &json)
{
    const QJsonDocument doc = parseOrDie(json);
    if (!doc.isArray())
        qFatal("test JSON is no array: %s", doc.toJson(QJsonDocument::Compact).constData());
    return doc.array();
}

inline QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

inline QString indented(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

// Any value as compact JSON text (strings quoted), and "(none)" for an absent one.
inline QString dump(const QJsonValue &value)
{
    if (value.isUndefined())
        return QStringLiteral("(none)");
    if (value.isObject())
        return compact(value.toObject());
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    const QString inArray =
        QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
    return inArray.mid(1, inArray.size() - 2);
}

// What COMPARE_JSON compares: JSON values, with an absent optional object as an undefined value.
inline QJsonValue jsonValue(const QJsonValue &value)
{
    return value;
}

inline QJsonValue jsonValue(const QJsonObject &object)
{
    return object;
}

inline QJsonValue jsonValue(const QJsonArray &array)
{
    return array;
}

inline QJsonValue jsonValue(const std::optional<QJsonObject> &object)
{
    return object ? QJsonValue(*object) : QJsonValue(QJsonValue::Undefined);
}

// Equal as values and as text: the text also tells apart large integers that compare equal as
// doubles.
inline bool sameJson(const QJsonValue &actual, const QJsonValue &expected)
{
    return actual == expected && dump(actual) == dump(expected);
}

inline QString differenceText(const QJsonValue &actual, const QJsonValue &expected)
{
    return QStringLiteral("\n actual:   ") + dump(actual) + QStringLiteral("\n expected: ") +
           dump(expected);
}

// The message of the Error that call throws; empty when it throws none.
template<typename Error, typename Call> QString messageOf(Call &&call)
{
    try {
        call();
    } catch (const Error &error) {
        return error.message;
    }
    return {};
}

} // namespace zorta::testjson

#define COMPARE_JSON(actual, expected)                                                             \
    do {                                                                                           \
        const QJsonValue actual_ = zorta::testjson::jsonValue(actual);                             \
        const QJsonValue expected_ = zorta::testjson::jsonValue(expected);                         \
        QVERIFY2(zorta::testjson::sameJson(actual_, expected_),                                    \
                 qPrintable(zorta::testjson::differenceText(actual_, expected_)));                 \
    } while (false)
