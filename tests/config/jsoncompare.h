#pragma once

// JSON helpers of the configuration generator tests: objects and arrays written as JSON text,
// and a comparison that prints both sides as compact JSON when they differ.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QtGlobal>

namespace zorta::testjson {

inline QJsonDocument parseOrDie(const char *json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json), &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test JSON: %s", qPrintable(error.errorString()));
    return doc;
}

inline QJsonObject obj(const char *json)
{
    return parseOrDie(json).object();
}

inline QJsonArray arr(const char *json)
{
    return parseOrDie(json).array();
}

inline QString dump(const QJsonValue &value)
{
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return value.toVariant().toString();
}

} // namespace zorta::testjson

#define COMPARE_JSON(actual, expected)                                                             \
    QCOMPARE(zorta::testjson::dump(actual), zorta::testjson::dump(expected))
