#pragma once

#include "records/records.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariant>

#include <iterator>
#include <variant>

namespace zorta {

// Which core runs a profile that both cores can run.
namespace PreferredCore {
inline const QString Auto = QStringLiteral("auto");
inline const QString SingBox = QStringLiteral("sing-box");
inline const QString Xray = QStringLiteral("xray");
inline QStringList values()
{
    return {Auto, SingBox, Xray};
}
} // namespace PreferredCore

// Network stack of the TUN interface.
namespace TunStack {
inline const QString Mixed = QStringLiteral("mixed");
inline const QString System = QStringLiteral("system");
inline const QString Gvisor = QStringLiteral("gvisor");
inline QStringList values()
{
    return {Mixed, System, Gvisor};
}
} // namespace TunStack

// Log level handed to the cores.
namespace LogLevel {
inline const QString Debug = QStringLiteral("debug");
inline const QString Info = QStringLiteral("info");
inline const QString Warn = QStringLiteral("warn");
inline const QString Error = QStringLiteral("error");
inline QStringList values()
{
    return {Debug, Info, Warn, Error};
}
} // namespace LogLevel

// Interface languages.
namespace Language {
inline const QString Ru = QStringLiteral("ru");
inline const QString En = QStringLiteral("en");
inline QStringList values()
{
    return {Ru, En};
}
} // namespace Language

// Longest local proxy user name or password, in UTF-16 code units after trimming.
inline constexpr int kMaxProxyCredentialLength = 64;

// The user's settings. Every way in goes through settingsFromJson, so the allowed values,
// clamps and credential trimming hold for stored settings and for every patch alike.
struct AppSettings
{
    QString preferredCore = PreferredCore::Auto;
    QString mode = ConnectionMode::Tun;
    int mixedPort = 2080; // 1024..65535
    bool allowLan = false;
    QString routing = RoutingMode::Global;
    QStringList rulesDirect;
    QStringList rulesProxy;
    QStringList rulesBlock;
    QString dnsRemote = QStringLiteral("https://1.1.1.1/dns-query");
    QString dnsDirect = QStringLiteral("local"); // "local" is the system resolver
    bool ipv6 = false;
    QString tunStack = TunStack::Mixed;
    int tunMtu = 9000; // 1280..65535
    QString logLevel = LogLevel::Warn;
    bool autoConnect = false;
    bool autoStart = false;
    bool startMinimized = false;
    bool hwidEnabled = true;
    QString subUserAgent;    // empty: the default User-Agent
    int subUpdateHours = 12; // 0..720, 0 turns automatic refresh off
    QString language = Language::Ru;
    QString appMode = AppRoutingMode::All;
    QStringList apps;
    QString proxyUser; // trimmed, at most kMaxProxyCredentialLength
    QString proxyPass;

    friend bool operator==(const AppSettings &, const AppSettings &) = default;
};

// The keys of the settings, as they are stored and as patches name them. Callers name keys
// through these, so that a mistyped key does not compile.
namespace SettingKey {
inline const QString PreferredCore = QStringLiteral("preferredCore");
inline const QString Mode = QStringLiteral("mode");
inline const QString MixedPort = QStringLiteral("mixedPort");
inline const QString AllowLan = QStringLiteral("allowLan");
inline const QString Routing = QStringLiteral("routing");
inline const QString RulesDirect = QStringLiteral("rulesDirect");
inline const QString RulesProxy = QStringLiteral("rulesProxy");
inline const QString RulesBlock = QStringLiteral("rulesBlock");
inline const QString DnsRemote = QStringLiteral("dnsRemote");
inline const QString DnsDirect = QStringLiteral("dnsDirect");
inline const QString Ipv6 = QStringLiteral("ipv6");
inline const QString TunStack = QStringLiteral("tunStack");
inline const QString TunMtu = QStringLiteral("tunMtu");
inline const QString LogLevel = QStringLiteral("logLevel");
inline const QString AutoConnect = QStringLiteral("autoConnect");
inline const QString AutoStart = QStringLiteral("autoStart");
inline const QString StartMinimized = QStringLiteral("startMinimized");
inline const QString HwidEnabled = QStringLiteral("hwidEnabled");
inline const QString SubUserAgent = QStringLiteral("subUserAgent");
inline const QString SubUpdateHours = QStringLiteral("subUpdateHours");
inline const QString Language = QStringLiteral("language");
inline const QString AppMode = QStringLiteral("appMode");
inline const QString Apps = QStringLiteral("apps");
inline const QString ProxyUser = QStringLiteral("proxyUser");
inline const QString ProxyPass = QStringLiteral("proxyPass");
} // namespace SettingKey

// How a stored or patched value of a key is read back.
enum class SettingKind {
    Choice,     // a text out of the key's allowed values; any other value gives the default
    Text,       // any text, the empty one included
    Number,     // a JSON number, clamped to the key's bounds
    Flag,       // a JSON boolean
    List,       // an array, each element as its text
    Credential, // a text, trimmed; one still longer than kMaxProxyCredentialLength reads as empty
};

// Whether a change of the key restarts a connection that is being made or is up.
enum class SettingReconnect {
    Never,
    Always,
    InTunMode, // only a connection in TUN mode: per-application routing exists only there
};

struct SettingBounds
{
    int low = 0;
    int high = 0;
};

// The field of AppSettings that holds a key's value.
using SettingMember = std::variant<QString AppSettings::*, int AppSettings::*, bool AppSettings::*,
                                   QStringList AppSettings::*>;

// One key of the settings. A wrong JSON type always leaves the default.
struct SettingSpec
{
    const QString &key;
    SettingMember member;
    SettingKind kind;
    SettingReconnect reconnect;
    // The allowed values of a Choice, the bounds of a Number.
    std::variant<std::monostate, QStringList (*)(), SettingBounds> limits = {};
};

// Every key of the settings, in field order: settingsToJson, settingsFromJson,
// applySettingsPatch and the controller's reconnect rule are all read from here. A new setting is
// a field of AppSettings, its key above and its row here.
inline constexpr SettingSpec kSettingSpecs[] = {
    {SettingKey::PreferredCore, &AppSettings::preferredCore, SettingKind::Choice,
     SettingReconnect::Always, PreferredCore::values},
    {SettingKey::Mode, &AppSettings::mode, SettingKind::Choice, SettingReconnect::Always,
     ConnectionMode::values},
    {SettingKey::MixedPort, &AppSettings::mixedPort, SettingKind::Number, SettingReconnect::Always,
     SettingBounds{1024, 65535}},
    {SettingKey::AllowLan, &AppSettings::allowLan, SettingKind::Flag, SettingReconnect::Always},
    {SettingKey::Routing, &AppSettings::routing, SettingKind::Choice, SettingReconnect::Always,
     RoutingMode::values},
    {SettingKey::RulesDirect, &AppSettings::rulesDirect, SettingKind::List,
     SettingReconnect::Always},
    {SettingKey::RulesProxy, &AppSettings::rulesProxy, SettingKind::List, SettingReconnect::Always},
    {SettingKey::RulesBlock, &AppSettings::rulesBlock, SettingKind::List, SettingReconnect::Always},
    {SettingKey::DnsRemote, &AppSettings::dnsRemote, SettingKind::Text, SettingReconnect::Always},
    {SettingKey::DnsDirect, &AppSettings::dnsDirect, SettingKind::Text, SettingReconnect::Always},
    {SettingKey::Ipv6, &AppSettings::ipv6, SettingKind::Flag, SettingReconnect::Always},
    {SettingKey::TunStack, &AppSettings::tunStack, SettingKind::Choice, SettingReconnect::Always,
     TunStack::values},
    {SettingKey::TunMtu, &AppSettings::tunMtu, SettingKind::Number, SettingReconnect::Always,
     SettingBounds{1280, 65535}},
    {SettingKey::LogLevel, &AppSettings::logLevel, SettingKind::Choice, SettingReconnect::Always,
     LogLevel::values},
    {SettingKey::AutoConnect, &AppSettings::autoConnect, SettingKind::Flag,
     SettingReconnect::Never},
    {SettingKey::AutoStart, &AppSettings::autoStart, SettingKind::Flag, SettingReconnect::Never},
    {SettingKey::StartMinimized, &AppSettings::startMinimized, SettingKind::Flag,
     SettingReconnect::Never},
    {SettingKey::HwidEnabled, &AppSettings::hwidEnabled, SettingKind::Flag,
     SettingReconnect::Never},
    {SettingKey::SubUserAgent, &AppSettings::subUserAgent, SettingKind::Text,
     SettingReconnect::Never},
    {SettingKey::SubUpdateHours, &AppSettings::subUpdateHours, SettingKind::Number,
     SettingReconnect::Never, SettingBounds{0, 720}},
    {SettingKey::Language, &AppSettings::language, SettingKind::Choice, SettingReconnect::Never,
     Language::values},
    {SettingKey::AppMode, &AppSettings::appMode, SettingKind::Choice, SettingReconnect::InTunMode,
     AppRoutingMode::values},
    {SettingKey::Apps, &AppSettings::apps, SettingKind::List, SettingReconnect::InTunMode},
    {SettingKey::ProxyUser, &AppSettings::proxyUser, SettingKind::Credential,
     SettingReconnect::Always},
    {SettingKey::ProxyPass, &AppSettings::proxyPass, SettingKind::Credential,
     SettingReconnect::Always},
};

// Each row's field holds what its kind reads, a Choice has its allowed values, a Number its
// bounds, nothing else either, and no field has two rows.
consteval bool settingSpecsAreSound()
{
    for (std::size_t i = 0; i < std::size(kSettingSpecs); ++i) {
        const SettingSpec &spec = kSettingSpecs[i];
        std::size_t field = 0;
        std::size_t limits = 0;
        switch (spec.kind) {
        case SettingKind::Choice:
            limits = 1;
            break;
        case SettingKind::Text:
        case SettingKind::Credential:
            break;
        case SettingKind::Number:
            field = 1;
            limits = 2;
            break;
        case SettingKind::Flag:
            field = 2;
            break;
        case SettingKind::List:
            field = 3;
            break;
        }
        if (spec.member.index() != field || spec.limits.index() != limits)
            return false;
        if (limits == 2 &&
            std::get<SettingBounds>(spec.limits).low > std::get<SettingBounds>(spec.limits).high)
            return false;
        for (std::size_t j = 0; j < i; ++j) {
            if (kSettingSpecs[j].member == spec.member)
                return false;
        }
    }
    return true;
}
static_assert(settingSpecsAreSound());

// The row of a key; null for a text that is no key of the settings.
const SettingSpec *settingSpec(QStringView key);

// The value of a key as its field holds it (QString, int, bool or QStringList); invalid for a
// text that is no key of the settings.
QVariant settingValue(const AppSettings &settings, QStringView key);

// All 25 keys, whatever their values.
QJsonObject settingsToJson(const AppSettings &settings);

// Never fails: wrong types and disallowed choices give the defaults, numbers are clamped,
// over-long credentials read as empty.
AppSettings settingsFromJson(const QJsonObject &object);

// Puts the patch's keys over the current settings and reads the result back through
// settingsFromJson. An over-long proxyUser or proxyPass in the patch keeps the current value.
AppSettings applySettingsPatch(const AppSettings &current, const QJsonObject &patch);

} // namespace zorta
