#pragma once

// Profiles (and the subscriptions that deliver them) for tests that need a server record but are
// about something else: each builder sets only what its kind of record needs, and a test changes
// the members it is about. Header-only, for tests linked with the records (every layer from the
// model up).

#include "records/records.h"
#include "records/subscription.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace zorta::test {

// A UUID in the form the link parsers store.
inline const QString kTestUuid = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");

// A profile of `protocol` at server:port with nothing else set.
inline Profile profileAt(const QString &protocol,
                         const QString &server = QStringLiteral("srv.example"), int port = 443)
{
    Profile profile;
    profile.protocol = protocol;
    profile.server = server;
    profile.port = port;
    return profile;
}

inline TransportOptions transportOf(const QString &type)
{
    TransportOptions transport;
    transport.type = type;
    return transport;
}

// A server of the list as the user sees it (id, name, group); what it connects to does not matter.
inline Profile listedProfile(const QString &id, const QString &name,
                             const QString &group = ManualGroup)
{
    Profile profile = profileAt(ProtocolId::Vless, QStringLiteral("example.com"), 443);
    profile.id = id;
    profile.name = name;
    profile.groupId = group;
    profile.uuid = kTestUuid;
    return profile;
}

// A subscription of the list as the user sees it (id, name) at https://sub.example.org/<id>.
inline Subscription listedSubscription(const QString &id, const QString &name)
{
    Subscription subscription;
    subscription.id = id;
    subscription.name = name;
    subscription.url = QStringLiteral("https://sub.example.org/") + id;
    return subscription;
}

// A Trojan server named after its id at "<id>.example":443 with TLS, which both cores run: the
// profile the controller tests connect to through the stand-in core.
inline Profile trojanProfile(const QString &id)
{
    Profile profile = profileAt(ProtocolId::Trojan, id + QStringLiteral(".example"), 443);
    profile.id = id;
    profile.name = id;
    profile.password = QStringLiteral("secret");
    profile.tls = TlsOptions{};
    profile.tls->sni = profile.server;
    return profile;
}

// The user's own configuration for a core, with its detour chain.
inline Profile customProfile(const QJsonObject &json,
                             const std::optional<QJsonArray> &deps = std::nullopt,
                             const QString &kind = CustomConfigKind::Outbound,
                             CoreKind core = CoreSingBox)
{
    Profile profile;
    profile.custom = CustomConfig{core, kind, json, deps};
    return profile;
}

// TUIC at tuic.example:443: runs only on sing-box.
inline Profile tuicProfile()
{
    Profile profile = profileAt(ProtocolId::Tuic, QStringLiteral("tuic.example"), 443);
    profile.uuid = kTestUuid;
    profile.password = QStringLiteral("pw");
    profile.tls = TlsOptions();
    return profile;
}

// VLESS over XHTTP (path "/x") with TLS on port 443: runs only on Xray.
inline Profile xhttpVlessProfile(const QString &server)
{
    Profile profile = profileAt(ProtocolId::Vless, server, 443);
    profile.uuid = kTestUuid;
    profile.tls = TlsOptions();
    profile.transport = transportOf(QStringLiteral("xhttp"));
    profile.transport->path = QStringLiteral("/x");
    return profile;
}

} // namespace zorta::test
