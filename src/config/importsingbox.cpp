/*
 * Converts a parsed sing-box configuration into profiles. All outbounds are indexed by tag before
 * the first is converted, because a detour may name one listed later. Each object is then
 * normalised, its detour chain is followed through that index, and one profile is appended to the
 * context. A SingboxSanitizeError raised on the way is caught per object, so one refusal does not
 * stop the rest. All objects share one context, which also remembers how each chain member turned
 * out.
 */
#include "config/importsingbox.h"

#include "config/importcore.h"
#include "config/importsingboxnormalize.h"
#include "config/jsonreaders.h"
#include "config/singboxsanitizeerror.h"
#include "model/controlchars.h"
#include "model/identifiers.h"
#include "records/jsontotext.h"
#include "records/numbers.h"

#include <QJsonArray>
#include <QJsonValue>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

const QJsonValue NoValue(QJsonValue::Undefined);

// Only a JSON number counts: a port written as text, such as "443", gives 0, as does a missing
// key.
int portOf(const QJsonValue &value)
{
    return value.isDouble() ? clampToInt32(jsonToInt64(value)) : 0;
}

// A chain member normalised once per configuration, however many chains run through it.
QJsonObject normalizedMember(SingboxImportContext &context, const QString &tag,
                             const QJsonObject &member)
{
    const auto refused = context.refusedMembers.constFind(tag);
    // The remembered refusal is thrown again with the same message, so every object whose chain
    // reaches this member is refused too.
    if (refused != context.refusedMembers.constEnd())
        throw SingboxSanitizeError(*refused);
    const auto known = context.normalizedMembers.constFind(tag);
    if (known != context.normalizedMembers.constEnd())
        return *known;
    try {
        // The kind can be dropped: a WireGuard member is refused in a chain, so what comes back is
        // of the outbound kind.
        const QJsonObject json = normalizeSingboxOutbound(member, false, true).json;
        context.normalizedMembers.insert(tag, json);
        return json;
    } catch (const SingboxSanitizeError &error) {
        context.refusedMembers.insert(tag, error.message);
        throw;
    }
}

// The normalised members of the object's detour chain, in chain order. The walk ends without a
// message at a tag that is not an outbound or at a tag already walked (a loop).
QJsonArray detourChain(SingboxImportContext &context, const QJsonObject &object)
{
    QJsonArray deps;
    // The object's own tag counts as walked from the start, so a chain leading back to it stops
    // there: for a -> b -> a the result is just b.
    QSet<QString> visited = {jsonToText(object.value(u"tag"))};
    QJsonValue link = object.value(u"detour");
    while (link.isString()) {
        const QString tag = link.toString();
        const auto member = context.tags.constFind(tag);
        if (member == context.tags.constEnd() || visited.contains(tag))
            break;
        // Tested after the loop check, so a chain of exactly 16 members that then ends or loops is
        // accepted; a 17th new member throws.
        if (deps.size() >= kSingboxDetourChainLimit) {
            throw SingboxSanitizeError(
                u"sing-box: слишком длинная цепочка detour (больше %1 звеньев)"_s.arg(
                    kSingboxDetourChainLimit));
        }
        visited.insert(tag);
        deps.append(normalizedMember(context, tag, *member));
        // The next link comes from the member as imported, not from its normalised copy. The
        // iterator stays valid because the walk inserts into the two caches but not into
        // context.tags.
        link = member->value(u"detour");
    }
    return deps;
}

} // namespace

const QSet<QString> &singboxImportSkippedTypes()
{
    static const QSet<QString> types = {
        u"direct"_s, u"block"_s, u"dns"_s, u"selector"_s, u"urltest"_s,
    };
    return types;
}

void singboxOutboundToProfile(SingboxImportContext &context, const QJsonObject &object,
                              bool asEndpoint)
{
    const QString type = jsonToText(object.value(u"type"));
    // Only outbounds are skipped silently. An endpoint of type "direct" goes on and is refused
    // with a message.
    if (!asEndpoint && singboxImportSkippedTypes().contains(type))
        return;

    try {
        // Both calls can throw, and they run before the profile is built, so a refused object
        // leaves no partial profile behind.
        const NormalizedOutbound main = normalizeSingboxOutbound(object, asEndpoint, false);
        const QJsonArray deps = detourChain(context, object);

        const QJsonValue tag = object.value(u"tag");
        QString server;
        int port = 0;
        QString idSource;
        QString name;
        if (!asEndpoint) {
            // A WireGuard outbound may keep its server in its first peer instead.
            QJsonObject source = object;
            const QJsonValue ownServer = object.value(u"server");
            if (type == u"wireguard" && !isPresent(ownServer)) {
                const QList<QJsonObject> peers = objectsOfArray(object.value(u"peers"));
                if (!peers.isEmpty())
                    source = peers.first();
            }
            server = stringOr(source.value(u"server"), NoValue, QString());
            port = portOf(source.value(u"server_port"));
            // The id is built from the object's own keys, even when server and port were taken
            // from a peer. The same group and object thus give the same id source on a repeated
            // import, and changing a key used here changes it.
            idSource = context.groupId + u"|sb|" + jsonToText(tag) + u'|' +
                       jsonToText(object.value(u"server")) + u'|' +
                       jsonToText(object.value(u"server_port")) + u'|' + type;
            name = endpointLabel(stringOr(tag, object.value(u"server"), type), server, port, type);
        } else {
            const QList<QJsonObject> peers = objectsOfArray(object.value(u"peers"));
            // Without a peer the empty object makes each read undefined: the server becomes empty
            // and the port 0, and the endpoint is still converted.
            const QJsonObject peer = peers.isEmpty() ? QJsonObject() : peers.first();
            server = stringOr(peer.value(u"address"), NoValue, QString());
            port = portOf(peer.value(u"port"));
            idSource = context.groupId + u"|sbep|" + jsonToText(tag) + u'|' +
                       jsonToText(peer.value(u"address")) + u'|' + jsonToText(peer.value(u"port"));
            const QString fallback = u"WireGuard"_s;
            name = endpointLabel(stringOr(tag, peer.value(u"address"), fallback), server, port,
                                 fallback);
        }

        Profile profile;
        profile.id = stableId(idSource);
        profile.groupId = context.groupId;
        profile.name = name;
        profile.protocol = asEndpoint ? ProtocolId::Wireguard : type;
        profile.server = server;
        profile.port = port;
        CustomConfig custom;
        custom.core = CoreSingBox;
        // The kind comes from the normaliser, not from asEndpoint: a WireGuard outbound is stored
        // as an endpoint.
        custom.kind = main.kind;
        custom.json = main.json;
        if (!deps.isEmpty())
            custom.deps = deps;
        profile.custom = custom;
        context.profiles.append(profile);
    } catch (const SingboxSanitizeError &error) {
        if (!context.errors)
            return;
        QString message = error.message;
        const QJsonValue tag = object.value(u"tag");
        if (tag.isString()) {
            // The tag comes from the imported text, so it is cleaned before it enters a message;
            // if nothing remains, the message goes without a label.
            const QString label = stripControls(tag.toString(), false);
            if (!label.isEmpty())
                message += u" («" + label + u"»)";
        }
        context.errors->append(message);
    }
}

QList<Profile> singboxConfigToProfiles(const QJsonObject &config, const QString &groupId,
                                       QStringList *errors)
{
    const QList<QJsonObject> outbounds = objectsOfArray(config.value(u"outbounds"));

    SingboxImportContext context;
    context.groupId = groupId;
    context.errors = errors;
    // With duplicate tags the last outbound wins as chain member, though each is still converted
    // on its own. Endpoints are not indexed, so a detour naming one ends the chain.
    for (const QJsonObject &outbound : outbounds)
        context.tags.insert(jsonToText(outbound.value(u"tag")), outbound);

    for (const QJsonObject &outbound : outbounds)
        singboxOutboundToProfile(context, outbound, false);
    for (const QJsonObject &endpoint : objectsOfArray(config.value(u"endpoints")))
        singboxOutboundToProfile(context, endpoint, true);
    return context.profiles;
}

} // namespace zorta
