#pragma once

// The per-protocol share-link parsers that parseLink (sharelink.h) dispatches to. Each one takes
// the link already trimmed, returns a complete Profile (id, group and source are filled in later
// by parseLink) or throws FormatError with the Russian message for the user.

#include "records/records.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace zorta {

// "vless://"
Profile parseVlessLink(const QString &link);
// "vmess://": the base64-encoded JSON object, or the URL form.
Profile parseVmessLink(const QString &link);
// "trojan://"
Profile parseTrojanLink(const QString &link);
// "ss://": the URL form and the older all-base64 form.
Profile parseShadowsocksLink(const QString &link);
// "socks://", "socks5://"
Profile parseSocksLink(const QString &link);
// "hysteria2://", "hy2://"
Profile parseHysteria2Link(const QString &link);
// "hysteria://"
Profile parseHysteriaLink(const QString &link);
// "tuic://"
Profile parseTuicLink(const QString &link);
// "wireguard://", "wg://"
Profile parseWireguardLink(const QString &link);
// "anytls://"
Profile parseAnyTlsLink(const QString &link);
// "ssh://"
Profile parseSshLink(const QString &link);
// "naive+https://", "naive+quic://"
Profile parseNaiveLink(const QString &link);

// The parser of each protocol that has share links; the schemes that reach it are those of the
// protocol's row in records/protocols.h.
using LinkParser = Profile (*)(const QString &link);
struct ProtocolLinkParser
{
    const QString &protocol;
    LinkParser parse;
};
inline constexpr ProtocolLinkParser kLinkParsers[] = {
    {ProtocolId::Vless, parseVlessLink},
    {ProtocolId::Vmess, parseVmessLink},
    {ProtocolId::Trojan, parseTrojanLink},
    {ProtocolId::Shadowsocks, parseShadowsocksLink},
    {ProtocolId::Socks, parseSocksLink},
    {ProtocolId::Hysteria2, parseHysteria2Link},
    {ProtocolId::Hysteria, parseHysteriaLink},
    {ProtocolId::Tuic, parseTuicLink},
    {ProtocolId::Wireguard, parseWireguardLink},
    {ProtocolId::AnyTls, parseAnyTlsLink},
    {ProtocolId::Ssh, parseSshLink},
    {ProtocolId::Naive, parseNaiveLink},
};

// The post-quantum VLESS "encryption" value: method, mode, round-trip item, optional padding
// items and one or more keys, separated by '.'.
bool isValidVlessEncryption(const QString &value);

// A member of a decoded VMess object as trimmed text (numbers and booleans through their text
// form); none when the key is missing, null or its text is empty.
std::optional<QString> jsonFieldText(const QJsonObject &object, QLatin1String key);

} // namespace zorta
