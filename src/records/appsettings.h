#pragma once

#include "records/records.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace zorta {

// Which core runs a profile that both cores can run.
namespace PreferredCore {
inline const QString Auto = QStringLiteral("auto");
inline const QString SingBox = QStringLiteral("sing-box");
inline const QString Xray = QStringLiteral("xray");
QStringList values();
} // namespace PreferredCore

// Network stack of the TUN interface.
namespace TunStack {
inline const QString Mixed = QStringLiteral("mixed");
inline const QString System = QStringLiteral("system");
inline const QString Gvisor = QStringLiteral("gvisor");
QStringList values();
} // namespace TunStack

// Log level handed to the cores.
namespace LogLevel {
inline const QString Debug = QStringLiteral("debug");
inline const QString Info = QStringLiteral("info");
inline const QString Warn = QStringLiteral("warn");
inline const QString Error = QStringLiteral("error");
QStringList values();
} // namespace LogLevel

// Interface languages.
namespace Language {
inline const QString Ru = QStringLiteral("ru");
inline const QString En = QStringLiteral("en");
QStringList values();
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

// All 25 keys, whatever their values.
QJsonObject settingsToJson(const AppSettings &settings);

// Never fails: wrong types and disallowed choices give the defaults, numbers are clamped,
// over-long credentials read as empty.
AppSettings settingsFromJson(const QJsonObject &object);

// Puts the patch's keys over the current settings and reads the result back through
// settingsFromJson. An over-long proxyUser or proxyPass in the patch keeps the current value.
AppSettings applySettingsPatch(const AppSettings &current, const QJsonObject &patch);

} // namespace zorta
