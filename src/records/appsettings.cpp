#include "records/appsettings.h"

#include "records/jsontext.h"
#include "records/records.h"

#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>
#include <optional>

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

const QString kPreferredCore = QStringLiteral("preferredCore");
const QString kMode = QStringLiteral("mode");
const QString kMixedPort = QStringLiteral("mixedPort");
const QString kAllowLan = QStringLiteral("allowLan");
const QString kRouting = QStringLiteral("routing");
const QString kRulesDirect = QStringLiteral("rulesDirect");
const QString kRulesProxy = QStringLiteral("rulesProxy");
const QString kRulesBlock = QStringLiteral("rulesBlock");
const QString kDnsRemote = QStringLiteral("dnsRemote");
const QString kDnsDirect = QStringLiteral("dnsDirect");
const QString kIpv6 = QStringLiteral("ipv6");
const QString kTunStack = QStringLiteral("tunStack");
const QString kTunMtu = QStringLiteral("tunMtu");
const QString kLogLevel = QStringLiteral("logLevel");
const QString kAutoConnect = QStringLiteral("autoConnect");
const QString kAutoStart = QStringLiteral("autoStart");
const QString kStartMinimized = QStringLiteral("startMinimized");
const QString kHwidEnabled = QStringLiteral("hwidEnabled");
const QString kSubUserAgent = QStringLiteral("subUserAgent");
const QString kSubUpdateHours = QStringLiteral("subUpdateHours");
const QString kLanguage = QStringLiteral("language");
const QString kAppMode = QStringLiteral("appMode");
const QString kApps = QStringLiteral("apps");
const QString kProxyUser = QStringLiteral("proxyUser");
const QString kProxyPass = QStringLiteral("proxyPass");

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
