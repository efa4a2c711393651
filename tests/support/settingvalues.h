#pragma once

// Values for the keys of the settings table, for tests that walk it key by key, and the keys in
// which two settings differ.

#include "records/appsettings.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

namespace zorta::test {

// A value for the key that reading keeps as it is and that differs from the key's default.
inline QJsonValue otherSettingValue(const SettingSpec &spec)
{
    const QJsonValue current = settingsToJson(AppSettings()).value(spec.key);
    switch (spec.kind) {
    case SettingKind::Choice:
        for (const QString &choice : std::get<QStringList (*)()>(spec.limits)()) {
            if (choice != current.toString())
                return choice;
        }
        return {};
    case SettingKind::Text:
        return QString(current.toString() + QStringLiteral("x"));
    case SettingKind::Number: {
        const SettingBounds bounds = std::get<SettingBounds>(spec.limits);
        return current.toInt() != bounds.low ? bounds.low : bounds.high;
    }
    case SettingKind::Flag:
        return !current.toBool();
    case SettingKind::List:
        return QJsonArray{QStringLiteral("example.com")};
    case SettingKind::Credential:
        return QStringLiteral("someone");
    }
    return {};
}

// The keys whose stored values differ between two settings.
inline QStringList changedKeys(const AppSettings &before, const AppSettings &after)
{
    const QJsonObject a = settingsToJson(before);
    const QJsonObject b = settingsToJson(after);
    QStringList keys;
    for (auto it = b.begin(); it != b.end(); ++it) {
        if (a.value(it.key()) != it.value())
            keys.append(it.key());
    }
    return keys;
}

} // namespace zorta::test
