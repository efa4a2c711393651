/*
 * Reduces a user's Xray configuration to known sections and, as a separate pass, ties its
 * outbounds to one network interface. trimCustomXrayConfig first notes the declared inbound tags,
 * then merges key spellings, drops other sections and hands outbounds, routing and DNS to their
 * own helpers. Qt's JSON getters return copies, so each helper edits a copy and the result must be
 * inserted back at every level, or the edit is lost. bindOutboundsToInterface looks up "outbounds"
 * by exact spelling, so other spellings reach it only once trimming has merged them. The only
 * shared state is a few constant tables.
 */
#include "config/xraycustom.h"

#include "config/foldedkeys.h"
#include "config/jsonreaders.h"
#include "model/casemap.h"
#include "records/keystrip.h"
#include "records/whitespace.h"

#include <QJsonArray>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

// References to files in the core's asset directory, "ext:file.dat:tag" and its variants.
const QStringList &assetReferencePrefixes()
{
    // Entries are lower case because they are compared with lowered text. "ext-ip:" does not begin
    // with "ext:", so each variant needs its own entry.
    static const QStringList prefixes{u"ext:"_s, u"ext-ip:"_s, u"ext-domain:"_s, u"ext-site:"_s};
    return prefixes;
}

// Protocols that send nothing out through a network interface of their own.
const QSet<QString> &unboundProtocols()
{
    static const QSet<QString> protocols{u"blackhole"_s, u"dns"_s, u"loopback"_s};
    return protocols;
}

// Tags of the inbounds a custom configuration declares, under every spelling of the keys.
QSet<QString> declaredInboundTags(const QJsonObject &config)
{
    QSet<QString> tags;
    // A value that is not an array yields an empty one, so malformed inbounds add no tags. The set
    // also absorbs tags that are declared twice.
    for (const QJsonValue &inbounds : valuesForKeyAnyCase(config, u"inbounds"_s)) {
        for (const QJsonValue &inbound : inbounds.toArray()) {
            for (const QJsonValue &tag : valuesForKeyAnyCase(inbound, u"tag"_s)) {
                if (tag.isString())
                    tags.insert(tag.toString());
            }
        }
    }
    return tags;
}

// Rewrites every object element of the array under `key` with `clean`; other elements, and a
// value that is not an array, stay as written.
template<typename Clean>
void cleanObjectElements(QJsonObject &parent, const QString &key, Clean clean)
{
    // A missing key counts as "not an array" too, so the function never creates the member.
    if (!parent.value(key).isArray())
        return;
    QJsonArray array = parent.value(key).toArray();
    for (auto it = array.begin(); it != array.end(); ++it) {
        if (!(*it).isObject())
            continue;
        QJsonObject element = (*it).toObject();
        clean(element);
        *it = element;
    }
    parent.insert(key, array);
}

// Each level has its key spellings merged before it is searched: "settings", then "vnext", then
// "users". Without that, a second spelling such as "Users" would be passed over by the exact
// lookup and keep its "reverse" key. That key is removed at all three levels: settings, server and
// user.
void cleanOutbound(QJsonObject &outbound)
{
    outbound = stripTlsFileKeys(outbound).toObject();
    dedupeFoldedKeys(outbound, {u"settings"_s});
    if (!outbound.value(u"settings"_s).isObject())
        return;

    // Reverse-proxy bridges would let a remote peer open connections into this machine.
    QJsonObject settings = outbound.value(u"settings"_s).toObject();
    removeFoldedKey(settings, u"reverse"_s);
    dedupeFoldedKeys(settings, {u"vnext"_s});
    cleanObjectElements(settings, u"vnext"_s, [](QJsonObject &server) {
        removeFoldedKey(server, u"reverse"_s);
        dedupeFoldedKeys(server, {u"users"_s});
        cleanObjectElements(server, u"users"_s,
                            [](QJsonObject &user) { removeFoldedKey(user, u"reverse"_s); });
    });
    outbound.insert(u"settings"_s, settings);
}

// Points every "inboundTag" of a rule that names one of the custom configuration's own inbounds
// at the generated inbounds instead; tags of inbounds it does not declare are kept.
void retargetRule(QJsonObject &rule, const QSet<QString> &ownTags,
                  const QStringList &generatedInboundTags)
{
    const QString folded = foldKey(u"inboundTag");
    // The key list is a snapshot, so the rule can be changed inside the loop. Each matching
    // spelling is handled separately and written back under the spelling it had.
    const QStringList keys = rule.keys();
    for (const QString &key : keys) {
        if (foldKey(key) != folded)
            continue;
        const QJsonValue value = rule.value(key);
        QJsonArray list;
        if (value.isString())
            list.append(value);
        else if (value.isArray())
            list = value.toArray();
        else
            continue;

        const auto isOwn = [&ownTags](const QJsonValue &element) {
            return element.isString() && ownTags.contains(element.toString());
        };
        // A rule that names none of the own inbounds keeps its value exactly as written, including
        // a single string that would otherwise become an array.
        if (std::none_of(list.begin(), list.end(), isOwn))
            continue;

        // Foreign tags keep their order and the generated ones follow without duplicates. With own
        // tag "in-a" and generated tag "mixed-in", ["in-a", "api"] becomes ["api", "mixed-in"],
        // and the plain string "in-a" becomes ["mixed-in"].
        QJsonArray retargeted;
        for (const QJsonValue &element : std::as_const(list)) {
            if (!isOwn(element))
                retargeted.append(element);
        }
        for (const QString &tag : generatedInboundTags) {
            if (!retargeted.contains(QJsonValue(tag)))
                retargeted.append(tag);
        }
        rule.insert(key, retargeted);
    }
}

void trimRouting(QJsonObject &routing, const QSet<QString> &ownTags,
                 const QStringList &generatedInboundTags)
{
    removeFoldedKey(routing, u"script"_s);
    dedupeFoldedKeys(routing, {u"rules"_s});
    if (!routing.value(u"rules"_s).isArray())
        return;
    // The array is rebuilt in its old order because Xray applies the first rule that matches.
    // Elements that are not objects pass through unchanged.
    QJsonArray rules;
    for (const QJsonValue &element : routing.value(u"rules"_s).toArray()) {
        if (!element.isObject()) {
            rules.append(element);
            continue;
        }
        QJsonObject rule = element.toObject();
        removeFoldedKey(rule, u"webhook"_s);
        // This call may also shorten arrays inside the rule, so the rule appended below can differ
        // from the one read. A rule is dropped whole when a condition would be left empty, since
        // losing just that condition would make it match more traffic.
        if (!hasSafeAssetReferences(rule))
            continue;
        retargetRule(rule, ownTags, generatedInboundTags);
        rules.append(rule);
    }
    routing.insert(u"rules"_s, rules);
}

void trimDns(QJsonObject &dns)
{
    removeFoldedKey(dns, u"script"_s);
    dedupeFoldedKeys(dns, {u"servers"_s, u"hosts"_s});

    if (dns.value(u"servers"_s).isArray()) {
        QJsonArray servers;
        // A server can be a plain string or an object; only objects have members to check, so
        // other elements are kept as they are.
        for (const QJsonValue &element : dns.value(u"servers"_s).toArray()) {
            if (!element.isObject()) {
                servers.append(element);
                continue;
            }
            QJsonObject server = element.toObject();
            if (hasSafeAssetReferences(server))
                servers.append(server);
        }
        dns.insert(u"servers"_s, servers);
    }

    if (dns.value(u"hosts"_s).isObject()) {
        // In "hosts" the domain matcher is the key itself, so the key is tested and its entry is
        // removed along with it.
        QJsonObject hosts = dns.value(u"hosts"_s).toObject();
        const QStringList keys = hosts.keys();
        for (const QString &key : keys) {
            if (isUnsafeAssetReference(key))
                hosts.remove(key);
        }
        dns.insert(u"hosts"_s, hosts);
    }
}

// The object under `key` (created empty when missing or of another type), after its other
// spellings were merged into `key`.
QJsonObject takeObjectMember(QJsonObject &parent, const QString &key)
{
    // The merge changes the parent, but the returned object is a copy that the caller has to
    // insert again.
    dedupeFoldedKeys(parent, {key});
    return parent.value(key).toObject();
}

bool isUnboundOutbound(const QJsonObject &outbound)
{
    // The protocol's value is lowered before the lookup, so "BlackHole" counts as "blackhole". An
    // outbound without a protocol string is treated as one that needs binding.
    for (const QJsonValue &protocol : valuesForKeyAnyCase(outbound, u"protocol"_s)) {
        if (protocol.isString() &&
            unboundProtocols().contains(toLowerInvariant(protocol.toString())))
            return true;
    }
    return false;
}

} // namespace

// Callers compare these names exactly, so they also serve as the spellings that other variants are
// merged into.
const QStringList &allowedXrayTopLevelKeys()
{
    static const QStringList keys{u"dns"_s,         u"routing"_s,          u"outbounds"_s,
                                  u"observatory"_s, u"burstObservatory"_s, u"policy"_s,
                                  u"fakedns"_s};
    return keys;
}

bool isUnsafeAssetReference(const QString &text)
{
    // Spaces and '!' may alternate, so white space is trimmed again after each '!' removed: " !
    // !ext:a/b.dat:x" is reduced to "ext:a/b.dat:x" before the prefix test.
    QString rest = trimLeadingWhitespace(text);
    while (rest.startsWith(u'!'))
        rest = trimLeadingWhitespace(rest.mid(1));

    const QString lower = toLowerInvariant(rest);
    const bool prefixed =
        std::any_of(assetReferencePrefixes().cbegin(), assetReferencePrefixes().cend(),
                    [&lower](const QString &prefix) { return lower.startsWith(prefix); });
    // Both parts must hold. "ext:my.dat:x" has a prefix but no path characters, and "a/b" has path
    // characters but no prefix, so both give false.
    return prefixed && (rest.contains(u'/') || rest.contains(u'\\') || rest.contains(u".."));
}

bool hasSafeAssetReferences(QJsonObject &object)
{
    const QStringList keys = object.keys();
    for (const QString &key : keys) {
        const QJsonValue value = object.value(key);
        if (value.isString()) {
            if (isUnsafeAssetReference(value.toString()))
                return false;
        } else if (value.isArray()) {
            const QJsonArray original = value.toArray();
            QJsonArray kept;
            for (const QJsonValue &element : original) {
                if (!(element.isString() && isUnsafeAssetReference(element.toString())))
                    kept.append(element);
            }
            // Equal sizes mean nothing was removed. This also lets an array that was empty from
            // the start pass, so only one emptied by the removal makes the object unusable.
            if (kept.size() == original.size())
                continue;
            if (kept.isEmpty())
                return false;
            object.insert(key, kept);
        }
    }
    return true;
}

void trimCustomXrayConfig(QJsonObject &config, const QStringList &generatedInboundTags)
{
    // The tags must be read before the filter below, which removes "inbounds" because it is not an
    // allowed section. Read later, the set would be empty and no rule would be retargeted.
    const QSet<QString> ownTags = declaredInboundTags(config);

    const QStringList &allowed = allowedXrayTopLevelKeys();
    // Merging comes before filtering because the filter compares names exactly; a section written
    // as "DNS" would otherwise be deleted instead of being kept as "dns".
    dedupeFoldedKeys(config, allowed);
    const QStringList keys = config.keys();
    for (const QString &key : keys) {
        if (!allowed.contains(key))
            config.remove(key);
    }

    cleanObjectElements(config, u"outbounds"_s, cleanOutbound);

    if (config.value(u"routing"_s).isObject()) {
        QJsonObject routing = config.value(u"routing"_s).toObject();
        trimRouting(routing, ownTags, generatedInboundTags);
        config.insert(u"routing"_s, routing);
    }

    if (config.value(u"dns"_s).isObject()) {
        QJsonObject dns = config.value(u"dns"_s).toObject();
        trimDns(dns);
        config.insert(u"dns"_s, dns);
    }
}

void bindOutboundsToInterface(QJsonObject &config, const QString &interfaceName)
{
    if (!config.value(u"outbounds"_s).isArray())
        return;
    // Order is preserved because Xray sends traffic that no rule matches to the first outbound.
    QJsonArray bound;
    for (const QJsonValue &element : config.value(u"outbounds"_s).toArray()) {
        if (!element.isObject() || isUnboundOutbound(element.toObject())) {
            bound.append(element);
            continue;
        }
        QJsonObject outbound = element.toObject();
        // Members are taken from the outside in and put back from the inside out. An outbound with
        // no stream settings gains {"sockopt": {"interface": name}}; existing settings stay,
        // except that an interface already set is replaced.
        QJsonObject stream = takeObjectMember(outbound, u"streamSettings"_s);
        QJsonObject sockopt = takeObjectMember(stream, u"sockopt"_s);
        dedupeFoldedKeys(sockopt, {u"interface"_s});
        sockopt.insert(u"interface"_s, interfaceName);
        stream.insert(u"sockopt"_s, sockopt);
        outbound.insert(u"streamSettings"_s, stream);
        bound.append(outbound);
    }
    config.insert(u"outbounds"_s, bound);
}

} // namespace zorta
