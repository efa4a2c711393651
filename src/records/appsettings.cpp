#include "records/appsettings.h"

#include "records/numbers.h"
#include "records/records.h"
#include "records/whitespace.h"

#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

void readString(const QJsonObject &object, const QString &key, QString &field)
{
    const QJsonValue value = object.value(key);
    if (value.isString())
        field = value.toString();
}

void readFlag(const QJsonObject &object, const QString &key, bool &field)
{
    const QJsonValue value = object.value(key);
    if (value.isBool())
        field = value.toBool();
}

// Only a JSON number counts; it is clamped to [low, high].
void readClamped(const QJsonObject &object, const QString &key, int &field, qint64 low, qint64 high)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return;
    const qint64 n = std::max(std::min(jsonToInt64(value), high), low);
    field = static_cast<int>(n);
}

QStringList readList(const QJsonObject &object, const QString &key)
{
    return readStringList(object.value(key)).value_or(QStringList());
}

// The trimmed text of a credential; none when it is not a string or still exceeds the limit.
std::optional<QString> trimmedCredential(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = trimWhitespace(value.toString());
    if (text.size() > kMaxProxyCredentialLength)
        return std::nullopt;
    return text;
}

QString readCredential(const QJsonObject &object, const QString &key)
{
    return trimmedCredential(object.value(key)).value_or(QString());
}

bool isOverLongCredential(const QJsonValue &value)
{
    return value.isString() && !trimmedCredential(value);
}

QJsonValue jsonValue(const QString &text)
{
    return text;
}

QJsonValue jsonValue(int number)
{
    return number;
}

QJsonValue jsonValue(bool flag)
{
    return flag;
}

QJsonValue jsonValue(const QStringList &list)
{
    return QJsonArray::fromStringList(list);
}

// Reads one key into its field, which holds the default before.
void readSetting(const QJsonObject &o, const SettingSpec &spec, AppSettings &s)
{
    switch (spec.kind) {
    case SettingKind::Choice: {
        QString &field = s.*std::get<QString AppSettings::*>(spec.member);
        field = readEnumString(o, spec.key, std::get<QStringList (*)()>(spec.limits)(), field);
        break;
    }
    case SettingKind::Text:
        readString(o, spec.key, s.*std::get<QString AppSettings::*>(spec.member));
        break;
    case SettingKind::Number: {
        const SettingBounds bounds = std::get<SettingBounds>(spec.limits);
        readClamped(o, spec.key, s.*std::get<int AppSettings::*>(spec.member), bounds.low,
                    bounds.high);
        break;
    }
    case SettingKind::Flag:
        readFlag(o, spec.key, s.*std::get<bool AppSettings::*>(spec.member));
        break;
    case SettingKind::List:
        s.*std::get<QStringList AppSettings::*>(spec.member) = readList(o, spec.key);
        break;
    case SettingKind::Credential:
        s.*std::get<QString AppSettings::*>(spec.member) = readCredential(o, spec.key);
        break;
    }
}

} // namespace

const SettingSpec *settingSpec(QStringView key)
{
    for (const SettingSpec &spec : kSettingSpecs) {
        if (spec.key == key)
            return &spec;
    }
    return nullptr;
}

QVariant settingValue(const AppSettings &settings, QStringView key)
{
    const SettingSpec *spec = settingSpec(key);
    if (!spec)
        return {};
    return std::visit([&](auto member) { return QVariant::fromValue(settings.*member); },
                      spec->member);
}

QJsonObject settingsToJson(const AppSettings &s)
{
    QJsonObject o;
    for (const SettingSpec &spec : kSettingSpecs)
        o.insert(spec.key,
                 std::visit([&](auto member) { return jsonValue(s.*member); }, spec.member));
    return o;
}

AppSettings settingsFromJson(const QJsonObject &o)
{
    AppSettings s;
    for (const SettingSpec &spec : kSettingSpecs)
        readSetting(o, spec, s);
    return s;
}

AppSettings applySettingsPatch(const AppSettings &current, const QJsonObject &patch)
{
    QJsonObject merged = settingsToJson(current);
    for (auto it = patch.constBegin(); it != patch.constEnd(); ++it) {
        // An over-long credential would read back as empty and quietly switch the local
        // proxy's authentication off; such a change is refused and the current value stays.
        const SettingSpec *spec = settingSpec(it.key());
        if (spec && spec->kind == SettingKind::Credential && isOverLongCredential(it.value()))
            continue;
        merged.insert(it.key(), it.value());
    }
    return settingsFromJson(merged);
}

} // namespace zorta
