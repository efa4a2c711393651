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

QStringList PreferredCore::values()
{
    return {Auto, SingBox, Xray};
}

QStringList TunStack::values()
{
    return {Mixed, System, Gvisor};
}

QStringList LogLevel::values()
{
    return {Debug, Info, Warn, Error};
}

QStringList Language::values()
{
    return {Ru, En};
}

namespace {

const QString kPreferredCore = u"preferredCore"_s;
const QString kMode = u"mode"_s;
const QString kMixedPort = u"mixedPort"_s;
const QString kAllowLan = u"allowLan"_s;
const QString kRouting = u"routing"_s;
const QString kRulesDirect = u"rulesDirect"_s;
const QString kRulesProxy = u"rulesProxy"_s;
const QString kRulesBlock = u"rulesBlock"_s;
const QString kDnsRemote = u"dnsRemote"_s;
const QString kDnsDirect = u"dnsDirect"_s;
const QString kIpv6 = u"ipv6"_s;
const QString kTunStack = u"tunStack"_s;
const QString kTunMtu = u"tunMtu"_s;
const QString kLogLevel = u"logLevel"_s;
const QString kAutoConnect = u"autoConnect"_s;
const QString kAutoStart = u"autoStart"_s;
const QString kStartMinimized = u"startMinimized"_s;
const QString kHwidEnabled = u"hwidEnabled"_s;
const QString kSubUserAgent = u"subUserAgent"_s;
const QString kSubUpdateHours = u"subUpdateHours"_s;
const QString kLanguage = u"language"_s;
const QString kAppMode = u"appMode"_s;
const QString kApps = u"apps"_s;
const QString kProxyUser = u"proxyUser"_s;
const QString kProxyPass = u"proxyPass"_s;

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

} // namespace

QJsonObject settingsToJson(const AppSettings &s)
{
    QJsonObject o;
    o.insert(kPreferredCore, s.preferredCore);
    o.insert(kMode, s.mode);
    o.insert(kMixedPort, s.mixedPort);
    o.insert(kAllowLan, s.allowLan);
    o.insert(kRouting, s.routing);
    o.insert(kRulesDirect, QJsonArray::fromStringList(s.rulesDirect));
    o.insert(kRulesProxy, QJsonArray::fromStringList(s.rulesProxy));
    o.insert(kRulesBlock, QJsonArray::fromStringList(s.rulesBlock));
    o.insert(kDnsRemote, s.dnsRemote);
    o.insert(kDnsDirect, s.dnsDirect);
    o.insert(kIpv6, s.ipv6);
    o.insert(kTunStack, s.tunStack);
    o.insert(kTunMtu, s.tunMtu);
    o.insert(kLogLevel, s.logLevel);
    o.insert(kAutoConnect, s.autoConnect);
    o.insert(kAutoStart, s.autoStart);
    o.insert(kStartMinimized, s.startMinimized);
    o.insert(kHwidEnabled, s.hwidEnabled);
    o.insert(kSubUserAgent, s.subUserAgent);
    o.insert(kSubUpdateHours, s.subUpdateHours);
    o.insert(kLanguage, s.language);
    o.insert(kAppMode, s.appMode);
    o.insert(kApps, QJsonArray::fromStringList(s.apps));
    o.insert(kProxyUser, s.proxyUser);
    o.insert(kProxyPass, s.proxyPass);
    return o;
}

AppSettings settingsFromJson(const QJsonObject &o)
{
    const AppSettings defaults;
    AppSettings s;
    s.preferredCore =
        readEnumString(o, kPreferredCore, PreferredCore::values(), defaults.preferredCore);
    s.mode = readEnumString(o, kMode, ConnectionMode::values(), defaults.mode);
    readClamped(o, kMixedPort, s.mixedPort, 1024, 65535);
    readFlag(o, kAllowLan, s.allowLan);
    s.routing = readEnumString(o, kRouting, RoutingMode::values(), defaults.routing);
    s.rulesDirect = readList(o, kRulesDirect);
    s.rulesProxy = readList(o, kRulesProxy);
    s.rulesBlock = readList(o, kRulesBlock);
    readString(o, kDnsRemote, s.dnsRemote);
    readString(o, kDnsDirect, s.dnsDirect);
    readFlag(o, kIpv6, s.ipv6);
    s.tunStack = readEnumString(o, kTunStack, TunStack::values(), defaults.tunStack);
    readClamped(o, kTunMtu, s.tunMtu, 1280, 65535);
    s.logLevel = readEnumString(o, kLogLevel, LogLevel::values(), defaults.logLevel);
    readFlag(o, kAutoConnect, s.autoConnect);
    readFlag(o, kAutoStart, s.autoStart);
    readFlag(o, kStartMinimized, s.startMinimized);
    readFlag(o, kHwidEnabled, s.hwidEnabled);
    readString(o, kSubUserAgent, s.subUserAgent);
    readClamped(o, kSubUpdateHours, s.subUpdateHours, 0, 720);
    s.language = readEnumString(o, kLanguage, Language::values(), defaults.language);
    s.appMode = readEnumString(o, kAppMode, AppRoutingMode::values(), defaults.appMode);
    s.apps = readList(o, kApps);
    s.proxyUser = readCredential(o, kProxyUser);
    s.proxyPass = readCredential(o, kProxyPass);
    return s;
}

AppSettings applySettingsPatch(const AppSettings &current, const QJsonObject &patch)
{
    QJsonObject merged = settingsToJson(current);
    for (auto it = patch.constBegin(); it != patch.constEnd(); ++it) {
        // An over-long credential would read back as empty and quietly switch the local
        // proxy's authentication off; such a change is refused and the current value stays.
        if ((it.key() == kProxyUser || it.key() == kProxyPass) && isOverLongCredential(it.value()))
            continue;
        merged.insert(it.key(), it.value());
    }
    return settingsFromJson(merged);
}

} // namespace zorta
