#pragma once

// The protocols a profile can speak, one row each: its identifier, the name the user sees, the
// share-link schemes that name it and what each core calls it. The display names, the core
// choice, the import of core configurations and both gates read their protocol lists from here;
// each protocol's link parser (model/link_*.cpp, listed in model/linkparsers.h) and its builder
// for each core (config/singboxoutbounds.cpp, config/xrayoutbound.cpp) stay where they are.

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>

#include <array>

namespace zorta {

// Which core runs a configuration. Any value other than CoreXray means sing-box.
using CoreKind = qint32;
inline constexpr CoreKind CoreSingBox = 0;
inline constexpr CoreKind CoreXray = 1;

// Protocol identifiers of Profile::protocol.
namespace ProtocolId {
inline const QString Vless = QStringLiteral("vless");
inline const QString Vmess = QStringLiteral("vmess");
inline const QString Trojan = QStringLiteral("trojan");
inline const QString Shadowsocks = QStringLiteral("shadowsocks");
inline const QString Socks = QStringLiteral("socks");
inline const QString Http = QStringLiteral("http");
inline const QString Hysteria2 = QStringLiteral("hysteria2");
inline const QString Hysteria = QStringLiteral("hysteria");
inline const QString Tuic = QStringLiteral("tuic");
inline const QString Wireguard = QStringLiteral("wireguard");
inline const QString AnyTls = QStringLiteral("anytls");
inline const QString Ssh = QStringLiteral("ssh");
inline const QString Naive = QStringLiteral("naive");
// Placeholder of a profile whose protocol is not known; the default of Profile::protocol.
inline const QString Unknown = QStringLiteral("unknown");
} // namespace ProtocolId

struct ProtocolSpec
{
    const QString &id;
    const char *displayName;
    std::array<const char *, 2> schemes; // of its share links, lower case; none: imports only
    const char *singboxType;  // the sing-box outbound "type"; null: sing-box does not speak it
    const char *xrayProtocol; // the Xray outbound "protocol"; null: Xray does not speak it

    // The cores that speak the protocol are the ones that have a name for it.
    constexpr bool spokenBy(CoreKind core) const
    {
        return (core == CoreXray ? xrayProtocol : singboxType) != nullptr;
    }
};

// Every protocol a profile can speak. A new one is its identifier above and its row here, its
// link parser, and its builder for each core that speaks it.
// clang-format off
inline constexpr ProtocolSpec kProtocolSpecs[] = {
    // identifier             shown as       share links           sing-box       Xray
    {ProtocolId::Vless,       "VLESS",       {"vless"},            "vless",       "vless"},
    {ProtocolId::Vmess,       "VMess",       {"vmess"},            "vmess",       "vmess"},
    {ProtocolId::Trojan,      "Trojan",      {"trojan"},           "trojan",      "trojan"},
    {ProtocolId::Shadowsocks, "Shadowsocks", {"ss"},               "shadowsocks", "shadowsocks"},
    {ProtocolId::Socks,       "SOCKS5",      {"socks", "socks5"},  "socks",       "socks"},
    {ProtocolId::Http,        "HTTP",        {},                   "http",        "http"},
    // Xray speaks Hysteria 2 under its "hysteria" protocol.
    {ProtocolId::Hysteria2,   "Hysteria2",   {"hysteria2", "hy2"}, "hysteria2",   "hysteria"},
    {ProtocolId::Hysteria,    "Hysteria",    {"hysteria"},         "hysteria",    nullptr},
    {ProtocolId::Tuic,        "TUIC",        {"tuic"},             "tuic",        nullptr},
    // sing-box runs WireGuard as an endpoint, not an outbound.
    {ProtocolId::Wireguard,   "WireGuard",   {"wireguard", "wg"},  "wireguard",   "wireguard"},
    {ProtocolId::AnyTls,      "AnyTLS",      {"anytls"},           "anytls",      nullptr},
    {ProtocolId::Ssh,         "SSH",         {"ssh"},              "ssh",         nullptr},
    {ProtocolId::Naive,       "NaiveProxy",  {"naive+https", "naive+quic"}, "naive", nullptr},
};
// clang-format on

// The row of a protocol identifier; null for one that no row has.
const ProtocolSpec *protocolSpec(QStringView id);

// What the core calls each protocol it speaks (sing-box outbound types, Xray outbound protocols),
// each once.
QStringList protocolNamesOf(CoreKind core);

} // namespace zorta
