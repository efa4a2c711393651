#pragma once

// The stored records of one server (Profile with its TLS, transport and custom-JSON parts), their
// JSON writers and tolerant readers, and the string constants the whole program shares (the core
// and protocol identifiers with the protocol table are in records/protocols.h).
//
// Stored form: keys are the field names; writers leave out absent optional fields and false flags;
// readers never fail: a missing key or a value of another JSON type leaves the field's default.
// An optional string holding "" is present and distinct from an absent one.
//
// Shared constants are `inline const QString` values in small namespaces, compared and assigned by
// name everywhere (ProtocolId::Vless, RoutingMode::BypassRu, ...).

#include "records/linktext.h"
#include "records/protocols.h"
#include "records/sharedoptional.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace zorta {

// Group of the profiles the user added by hand; the default of Profile::groupId.
inline const QString ManualGroup = QStringLiteral("manual");

// The setting "routing".
namespace RoutingMode {
inline const QString Global = QStringLiteral("global");
inline const QString BypassLan = QStringLiteral("bypass-lan");
inline const QString BypassRu = QStringLiteral("bypass-ru");
// The allowed values, in the order above.
inline QStringList values()
{
    return {Global, BypassLan, BypassRu};
}
} // namespace RoutingMode

// The setting "mode".
namespace ConnectionMode {
inline const QString Proxy = QStringLiteral("proxy");
inline const QString Tun = QStringLiteral("tun");
// The allowed values, in the order above.
inline QStringList values()
{
    return {Proxy, Tun};
}
} // namespace ConnectionMode

// The setting "appMode": which applications go through the connection.
namespace AppRoutingMode {
inline const QString All = QStringLiteral("all");
inline const QString Include = QStringLiteral("include");
inline const QString Exclude = QStringLiteral("exclude");
// The allowed values, in the order above.
inline QStringList values()
{
    return {All, Include, Exclude};
}
} // namespace AppRoutingMode

// What a CustomConfig's JSON is.
namespace CustomConfigKind {
inline const QString Outbound = QStringLiteral("outbound"); // one sing-box outbound
inline const QString Endpoint = QStringLiteral("endpoint"); // one sing-box endpoint
inline const QString Config = QStringLiteral("config");     // a whole core configuration
} // namespace CustomConfigKind

// Tail of the link-parser messages for JSON inside a link that nests too deeply.
inline const QString JsonNestingError = QStringLiteral("слишком глубокая вложенность JSON");

// The product's name: the default User-Agent, the application and settings name, the instance
// socket.
inline const QString ProductName = QStringLiteral("RirevIZO");

struct TlsOptions
{
    std::optional<QString> sni;
    std::optional<QStringList> alpn;
    std::optional<QString> fp;
    bool insecure = false;
    bool disableSni = false;
    std::optional<QString> pbk; // REALITY public key; present and non-empty means REALITY
    std::optional<QString> sid;
    std::optional<QString> spx;
    std::optional<QString> pin;

    bool operator==(const TlsOptions &) const = default;
};

struct TransportOptions
{
    QString type = QStringLiteral("tcp");
    std::optional<QString> host;
    std::optional<QString> path;
    std::optional<QString> serviceName;
    std::optional<QString> authority;
    std::optional<QString> mode;
    std::optional<QString> headerType;
    std::optional<QString> seed;
    QJsonValue extra = QJsonValue(QJsonValue::Undefined); // stored unchanged

    bool operator==(const TransportOptions &) const = default;
};

struct CustomConfig
{
    CoreKind core = CoreSingBox;
    QString kind = CustomConfigKind::Outbound;
    QJsonObject json;
    std::optional<QJsonArray> deps; // the detour chain, each element an outbound object

    bool operator==(const CustomConfig &) const = default;
};

// A profile's TLS, transport and custom parts, and the texts only some protocols have, are held in
// copy-on-write boxes: a list of tens of thousands of profiles keeps one pointer per part instead
// of the whole part inline, and copies of a profile share them until one copy changes.
struct Profile
{
    QString id;
    QString groupId = ManualGroup;
    QString name;
    QString protocol = ProtocolId::Unknown;
    QString server;
    int port = 0;
    std::optional<QString> uuid;
    std::optional<QString> password;
    SharedOptional<QString> username;
    SharedOptional<QString> method;
    SharedOptional<QString> flow;
    SharedOptional<QString> encryption;
    std::optional<int> alterId;
    SharedOptional<QString> packetEncoding;
    SharedOptional<TlsOptions> tls;
    SharedOptional<TransportOptions> transport;
    SharedOptional<QString> pluginName;
    SharedOptional<QString> pluginOpts;
    QJsonObject opts;
    SharedOptional<CustomConfig> custom;
    std::optional<LinkText> source; // the share link it was made from

    bool operator==(const Profile &) const = default;
};

// Present exactly when the key holds a JSON string.
std::optional<QString> readOptionalString(const QJsonObject &object, const QString &key);
// Present exactly when the value is a JSON array; each element converted with jsonToText.
std::optional<QStringList> readStringList(const QJsonValue &value);
// The key's string when it equals one of the allowed texts exactly, else the fallback.
QString readEnumString(const QJsonObject &object, const QString &key, const QStringList &allowed,
                       const QString &fallback);
// True exactly when the key holds the JSON value true.
bool readFlag(const QJsonObject &object, const QString &key);

// Inserts the value under key when it is present; an absent one leaves the key out.
template<typename T>
void writeOptional(QJsonObject &object, const QString &key, const std::optional<T> &value)
{
    if (value)
        object.insert(key, *value);
}

QJsonObject tlsToJson(const TlsOptions &tls);
TlsOptions tlsFromJson(const QJsonObject &object);

QJsonObject transportToJson(const TransportOptions &transport);
TransportOptions transportFromJson(const QJsonObject &object);

QJsonObject customConfigToJson(const CustomConfig &custom);
CustomConfig customConfigFromJson(const QJsonObject &object);

QJsonObject profileToJson(const Profile &profile);
Profile profileFromJson(const QJsonObject &object);

// "xray" for CoreXray, "sing-box" for every other value.
QString coreName(CoreKind core);
// CoreXray for exactly "xray", CoreSingBox for anything else.
CoreKind parseCoreKind(const QString &text);

} // namespace zorta
