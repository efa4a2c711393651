#pragma once

// The stored members of a profile and of its parts, handed one by one to a writer: the one list
// behind profileToJson (which fills a QJsonObject) and the store's JSON text (which writes the
// same members as text, byte for byte what QJsonDocument writes for that object).
//
// Members come in the order QJsonObject keeps its keys, ascending by name, so that a writer of
// text produces them in the order QJsonDocument does. Absent optional members and false flags
// are left out.
//
// A writer `out` offers, for a member name `key` (an ASCII constant):
//   out.member(key, v)   QString, int: always; std::optional of QString, LinkText, int or
//   QStringList
//                        (an array of strings): when present; QJsonObject, QJsonArray, QJsonValue
//                        (left out when undefined): as they are
//   out.flag(key, on)    true when on, else nothing
//   out.object(key, fill) an object member whose members fill(writer) writes

#include "records/records.h"

#include <QLatin1StringView>

namespace zorta {

template<typename Out> void writeTlsMembers(Out &out, const TlsOptions &tls)
{
    using namespace Qt::StringLiterals;
    out.member("alpn"_L1, tls.alpn);
    out.flag("disableSni"_L1, tls.disableSni);
    out.member("fp"_L1, tls.fp);
    out.flag("insecure"_L1, tls.insecure);
    out.member("pbk"_L1, tls.pbk);
    out.member("pin"_L1, tls.pin);
    out.member("sid"_L1, tls.sid);
    out.member("sni"_L1, tls.sni);
    out.member("spx"_L1, tls.spx);
}

template<typename Out> void writeTransportMembers(Out &out, const TransportOptions &transport)
{
    using namespace Qt::StringLiterals;
    out.member("authority"_L1, transport.authority);
    if (!transport.extra.isNull() && !transport.extra.isUndefined())
        out.member("extra"_L1, transport.extra);
    out.member("headerType"_L1, transport.headerType);
    out.member("host"_L1, transport.host);
    out.member("mode"_L1, transport.mode);
    out.member("path"_L1, transport.path);
    out.member("seed"_L1, transport.seed);
    out.member("serviceName"_L1, transport.serviceName);
    out.member("type"_L1, transport.type);
}

template<typename Out> void writeCustomConfigMembers(Out &out, const CustomConfig &custom)
{
    using namespace Qt::StringLiterals;
    out.member("core"_L1, coreName(custom.core));
    if (custom.deps)
        out.member("deps"_L1, *custom.deps);
    out.member("json"_L1, custom.json);
    out.member("kind"_L1, custom.kind);
}

template<typename Out> void writeProfileMembers(Out &out, const Profile &p)
{
    using namespace Qt::StringLiterals;
    out.member("alterId"_L1, p.alterId);
    if (p.custom)
        out.object("custom"_L1, [&p](auto &inner) { writeCustomConfigMembers(inner, *p.custom); });
    if (p.encryption)
        out.member("encryption"_L1, *p.encryption);
    if (p.flow)
        out.member("flow"_L1, *p.flow);
    out.member("groupId"_L1, p.groupId);
    out.member("id"_L1, p.id);
    if (p.method)
        out.member("method"_L1, *p.method);
    out.member("name"_L1, p.name);
    if (!p.opts.isEmpty())
        out.member("opts"_L1, p.opts);
    if (p.packetEncoding)
        out.member("packetEncoding"_L1, *p.packetEncoding);
    out.member("password"_L1, p.password);
    if (p.pluginName)
        out.member("pluginName"_L1, *p.pluginName);
    if (p.pluginOpts)
        out.member("pluginOpts"_L1, *p.pluginOpts);
    out.member("port"_L1, p.port);
    out.member("protocol"_L1, p.protocol);
    out.member("server"_L1, p.server);
    out.member("source"_L1, p.source);
    if (p.tls)
        out.object("tls"_L1, [&p](auto &inner) { writeTlsMembers(inner, *p.tls); });
    if (p.transport)
        out.object("transport"_L1,
                   [&p](auto &inner) { writeTransportMembers(inner, *p.transport); });
    if (p.username)
        out.member("username"_L1, *p.username);
    out.member("uuid"_L1, p.uuid);
}

} // namespace zorta
