/*
 * Removes from an Xray configuration the keys that its allow-lists do not name, and finds out
 * beforehand whether that work is needed. scanXrayStructure() makes one read-only walk, following
 * which Part each value sits in, and fills XrayScanNotes; when filterChanges stays false, the
 * caller can skip the filterXray functions that edit the blocks. The scan and the filters state
 * the same rules twice, so a change of nesting or of a dropped value in one has to be made in the
 * other too, or the scan passes over something a filter would have changed. The key lists
 * themselves are shared by both.
 */
#include "runtime/xrayallowlists.h"

#include "runtime/sanitizerchecks.h"

#include <QJsonArray>

#include <utility>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

// Lower-case key names; a configuration key survives when its lower-case form is listed.

const KeySet kXrayTopLevelKeys =
    keySet({"log", "dns", "inbounds", "outbounds", "routing", "policy", "stats", "metrics",
            "observatory", "burstobservatory", "fakedns"});

// "settings" is let through without a key list of its own, as its content depends on the protocol;
// only "reverse" is cut out of it.
const KeySet kOutboundKeys = keySet({"tag", "protocol", "settings", "streamsettings",
                                     "proxysettings", "mux", "targetstrategy", "domainstrategy"});

// Decides only which blocks may be present. Inside them keys are not restricted, except those of
// socket options, which are searched for at any depth.
const KeySet kStreamSettingsKeys =
    keySet({"network", "security", "tlssettings", "realitysettings", "rawsettings", "tcpsettings",
            "kcpsettings", "wssettings", "httpsettings", "grpcsettings", "httpupgradesettings",
            "xhttpsettings", "splithttpsettings", "quicsettings", "hysteriasettings", "sockopt",
            "finalmask", "udpmasks", "tcpmasks"});

// Applies wherever a socket options object turns up below the stream settings, so a key added here
// is let in at all of those places.
const KeySet kSockoptKeys =
    keySet({"domainstrategy", "interface", "tcpfastopen", "tcpkeepaliveidle",
            "tcpkeepaliveinterval", "tcpnodelay", "dialerproxy", "happyeyeballs", "tcpmptcp"});

const KeySet kProxySettingsKeys = keySet({"tag", "transportlayer"});

const KeySet kMuxKeys = keySet({"enabled", "concurrency", "xudpconcurrency", "xudpproxyudp443"});

const KeySet kInboundKeys = keySet({"tag", "protocol", "listen", "port", "settings", "sniffing"});

const KeySet kInboundSettingsKeys =
    keySet({"auth", "accounts", "udp", "ip", "userlevel", "timeout"});

const KeySet kAccountKeys = keySet({"user", "pass"});

const KeySet kSniffingKeys =
    keySet({"enabled", "destoverride", "routeonly", "metadataonly", "domainsexcluded"});

const KeySet kRoutingKeys = keySet({"domainstrategy", "domainmatcher", "rules", "balancers"});

const KeySet kRuleKeys =
    keySet({"type",        "domain",     "domains",      "ip",       "port",    "sourceport",
            "localport",   "network",    "source",       "sourceip", "localip", "user",
            "vlessroute",  "inboundtag", "protocol",     "attrs",    "process", "outboundtag",
            "balancertag", "ruletag",    "domainmatcher"});

const KeySet kBalancerKeys = keySet({"tag", "selector", "strategy", "fallbacktag"});

// The strategy's own "settings" are kept as they are.
const KeySet kStrategyKeys = keySet({"type", "settings"});

// "hosts" is kept whole: its keys are host names, so an allow-list cannot apply below it.
const KeySet kDnsKeys =
    keySet({"servers", "hosts", "clientip", "querystrategy", "disablecache", "disablefallback",
            "disablefallbackifmatch", "tag", "usesystemhosts", "servestale", "serveexpiredttl",
            "enableparallelquery"});

// Applies to servers written as objects; a server written as plain text has no keys and passes the
// filters unchanged.
const KeySet kDnsServerKeys =
    keySet({"address", "port", "domains", "expectips", "expectedips", "unexpectedips",
            "skipfallback", "clientip", "querystrategy", "tag", "timeoutms", "finalquery",
            "disablecache", "servestale", "serveexpiredttl"});

const KeySet kObservatoryKeys =
    keySet({"subjectselector", "probeurl", "probeinterval", "enableconcurrency"});

const KeySet kBurstObservatoryKeys = keySet({"subjectselector", "pingconfig"});

const KeySet kPingConfigKeys =
    keySet({"destination", "connectivity", "interval", "sampling", "timeout", "httpmethod"});

const KeySet kPolicyKeys = keySet({"levels", "system"});

const KeySet kPolicyLevelKeys =
    keySet({"handshake", "connidle", "uplinkonly", "downlinkonly", "statsuseruplink",
            "statsuserdownlink", "statsuseronline", "buffersize"});

const KeySet kSystemPolicyKeys = keySet(
    {"statsinbounduplink", "statsinbounddownlink", "statsoutbounduplink", "statsoutbounddownlink"});

const KeySet kMetricsKeys = keySet({"tag", "listen"});

// Used for a single pool object and for each pool of a list.
const KeySet kFakeDnsKeys = keySet({"ippool", "poolsize"});

// Xray reads socket options under "sockopt" and under longer names that reach the same dialer
// code (the ECH configuration query's "echSockopt", for one), so every key ending in "sockopt"
// counts.
bool isSocketOptionsKey(const QString &key)
{
    // memberPart() makes the same test on lower-cased keys for the scan, and the two have to
    // agree.
    return key.endsWith(u"sockopt"_s, Qt::CaseInsensitive);
}

QString indexed(const QString &path, qsizetype index)
{
    // For example, "routing.rules" and 2 give "routing.rules[2]".
    return path + u'[' + QString::number(index) + u']';
}

// Applies the in-place `filter` to the member `lowerName` of `object` when it holds a JSON
// object, storing the result back under the key as written when the filter changed it. True
// when it did.
template<typename Filter>
bool rewriteObjectMember(QJsonObject &object, QLatin1String lowerName, Filter filter)
{
    const QString key = findKeyCi(object, QString(lowerName));
    if (key.isNull())
        return false;
    const QJsonValue value = object.value(key);
    if (!value.isObject())
        return false;
    // This is a copy, so the filter's edits reach `object` only through the insert below.
    QJsonObject member = value.toObject();
    if (!filter(member))
        return false;
    // The key keeps the spelling of the configuration. Inserted under `lowerName`, a member
    // written "Mux" would stay unfiltered beside a new "mux".
    object.insert(key, member);
    return true;
}

// Applies the in-place `filter(element, index)` to every object element of the array member
// `lowerName`; other elements stay as they are. The array is stored back only when an element
// changed. True when one did.
template<typename Filter>
bool rewriteArrayMember(QJsonObject &object, QLatin1String lowerName, Filter filter)
{
    const QString key = findKeyCi(object, QString(lowerName));
    if (key.isNull())
        return false;
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return false;
    QJsonArray array = value.toArray();
    bool changed = false;
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue element = array.at(i);
        // A DNS server given as plain text is one such element.
        if (!element.isObject())
            continue;
        QJsonObject member = element.toObject();
        // The filter runs for each object element, also after an earlier one changed. Replacing
        // keeps the array's length, so the index stays right for the loop and for the reported
        // paths.
        if (filter(member, i)) {
            array.replace(i, member);
            changed = true;
        }
    }
    if (changed)
        object.insert(key, array);
    return changed;
}

// A block that is a plain allow-list with nothing nested.
void filterFlatBlock(QJsonObject &config, QLatin1String lowerName, const KeySet &keys,
                     const QString &path, QStringList *removed)
{
    // The result can be ignored: the block sits directly in `config`, so no enclosing object has
    // to be stored back.
    rewriteObjectMember(config, lowerName, [&](QJsonObject &block) {
        return keepAllowedKeysInPlace(block, keys, path, removed);
    });
}

// The walk of filterSockoptKeys() in place; `path` is null when nothing is recorded. True when
// anything changed.
bool filterSockoptKeysInPlace(QJsonValue &value, const QString *path, QStringList *removed)
{
    if (value.isArray()) {
        // The lambda only translates this function's bool into the result type of the array walk;
        // the array counts as changed when an element was changed.
        return walkArrayInPlace(value, path, [&](QJsonValue &element, const QString *childPath) {
                   return filterSockoptKeysInPlace(element, childPath, removed)
                              ? WalkResult::Changed
                              : WalkResult::Unchanged;
               }) == WalkResult::Changed;
    }
    if (!value.isObject())
        return false;

    QJsonObject object = value.toObject();
    // Edits are collected by position and applied after the loop, since changing the object while
    // iterating over it would invalidate the iterators. The position has to advance for skipped
    // members too, which is why it is counted in the loop header.
    MemberEdits edits;
    qsizetype position = 0;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it, ++position) {
        const QJsonValue member = it.value();
        if (!member.isObject() && !member.isArray())
            continue;
        const QString key = it.key();
        // The path is built only when drops are recorded, which spares a string per nested member
        // otherwise.
        const QString childPath = path ? *path + u'.' + key : QString();
        // Only an object is taken as socket options. An array under such a key goes to the other
        // branch, where its elements are searched like any other content.
        if (isSocketOptionsKey(key) && member.isObject()) {
            // The socket options themselves are not walked any further.
            QJsonObject options = member.toObject();
            if (keepAllowedKeysInPlace(options, kSockoptKeys, childPath, path ? removed : nullptr))
                edits.replace(position, options);
        } else {
            QJsonValue child = member;
            // Recursing with a null path keeps recording switched off for the whole branch.
            if (filterSockoptKeysInPlace(child, path ? &childPath : nullptr, removed))
                edits.replace(position, child);
        }
    }
    // Without edits `value` is not assigned, and the false result tells the caller that nothing
    // has to be stored.
    if (!edits.applyTo(object))
        return false;
    value = object;
    return true;
}

// The part of a configuration a value sits in, as the filters below see it.
enum class Part : quint8 {
    // Final for the filter rules: values below an Other part are Other too, while the scan still
    // collects its remaining notes there.
    Other, // nothing below is filtered
    Top,
    InboundList,
    Inbound,
    InboundSettings,
    AccountList,
    Account,
    Sniffing,
    OutboundList,
    Outbound,
    OutboundSettings, // "reverse" is dropped at any depth
    // Its own keys have an allow-list, which is what sets it apart from SockoptSearch; members of
    // both are classified alike.
    StreamSettings,
    SockoptSearch, // below the stream settings: socket options are looked for at any depth
    Sockopt,
    ProxySettings,
    Mux,
    Routing,
    RuleList,
    Rule,
    BalancerList,
    Balancer,
    Strategy,
    Dns,
    DnsServerList,
    DnsServer,
    Observatory,
    BurstObservatory,
    PingConfig,
    Policy,
    // The keys here are level names, so they have no allow-list; only the values are judged.
    PolicyLevels,
    PolicyLevel,
    SystemPolicy,
    Metrics,
    FakeDnsList,
    FakeDnsPool,
};

// The allow-list of an object in that part; null when its keys are not filtered.
const KeySet *allowList(Part part)
{
    // The scan takes its lists from here, while the filters name the same lists directly. A filter
    // given another list needs the matching case changed.
    switch (part) {
    case Part::Top:
        return &kXrayTopLevelKeys;
    case Part::Inbound:
        return &kInboundKeys;
    case Part::InboundSettings:
        return &kInboundSettingsKeys;
    case Part::Account:
        return &kAccountKeys;
    case Part::Sniffing:
        return &kSniffingKeys;
    case Part::Outbound:
        return &kOutboundKeys;
    case Part::StreamSettings:
        return &kStreamSettingsKeys;
    case Part::Sockopt:
        return &kSockoptKeys;
    case Part::ProxySettings:
        return &kProxySettingsKeys;
    case Part::Mux:
        return &kMuxKeys;
    case Part::Routing:
        return &kRoutingKeys;
    case Part::Rule:
        return &kRuleKeys;
    case Part::Balancer:
        return &kBalancerKeys;
    case Part::Strategy:
        return &kStrategyKeys;
    case Part::Dns:
        return &kDnsKeys;
    case Part::DnsServer:
        return &kDnsServerKeys;
    case Part::Observatory:
        return &kObservatoryKeys;
    case Part::BurstObservatory:
        return &kBurstObservatoryKeys;
    case Part::PingConfig:
        return &kPingConfigKeys;
    case Part::Policy:
        return &kPolicyKeys;
    case Part::PolicyLevel:
        return &kPolicyLevelKeys;
    case Part::SystemPolicy:
        return &kSystemPolicyKeys;
    case Part::Metrics:
        return &kMetricsKeys;
    case Part::FakeDnsPool:
        return &kFakeDnsKeys;
    // Lists, policy levels, outbound settings and the socket options search end up here. A new
    // part with restricted keys needs a case above, because with null the scan accepts whatever
    // keys it holds.
    default:
        return nullptr;
    }
}

// A member's part: what the filters do with the member `lowerKey` of an object in `parent`.
// `changes` is set where the filter rewrites the member whatever it holds.
Part memberPart(Part parent, QStringView lowerKey, const QJsonValue &value, bool *changes)
{
    // The shape counts as well as the name: most filters act on a member only when it has the
    // expected type, so with another type the scan has nothing to announce and answers Other.
    const bool object = value.isObject();
    const bool array = value.isArray();
    const auto is = [&](const char *name) { return lowerKey == QLatin1String(name); };
    switch (parent) {
    case Part::Top:
        if (is("inbounds"))
            return array ? Part::InboundList : Part::Other;
        if (is("outbounds"))
            return array ? Part::OutboundList : Part::Other;
        // The one top-level block that is filtered both as an object and as an array, so it is
        // handled before the test for objects below.
        if (is("fakedns")) {
            if (!object && !array)
                *changes = true; // any other value goes
            return object ? Part::FakeDnsPool : array ? Part::FakeDnsList : Part::Other;
        }
        if (!object)
            return Part::Other;
        if (is("routing"))
            return Part::Routing;
        if (is("dns"))
            return Part::Dns;
        if (is("observatory"))
            return Part::Observatory;
        if (is("burstobservatory"))
            return Part::BurstObservatory;
        if (is("policy"))
            return Part::Policy;
        if (is("metrics"))
            return Part::Metrics;
        // "log" and "stats" arrive here: no filter edits them, and sanitizeXray() rewrites both on
        // its own.
        return Part::Other;
    case Part::Inbound:
        if (object && is("settings"))
            return Part::InboundSettings;
        return object && is("sniffing") ? Part::Sniffing : Part::Other;
    case Part::InboundSettings:
        return array && is("accounts") ? Part::AccountList : Part::Other;
    case Part::Outbound:
        // Followed whatever its type, because filterXrayOutbounds() hands any value of "settings"
        // to stripKeyEverywhereInPlace().
        if (is("settings"))
            return Part::OutboundSettings;
        if (object && is("streamsettings"))
            return Part::StreamSettings;
        if (object && is("proxysettings"))
            return Part::ProxySettings;
        return object && is("mux") ? Part::Mux : Part::Other;
    case Part::OutboundSettings:
        // The part passes itself on to members and elements alike. In {"vnext":[{"reverse":{}}]}
        // the array, its element and then "reverse" are all OutboundSettings, so the nested key is
        // noticed.
        if (is("reverse"))
            *changes = true;
        return Part::OutboundSettings;
    case Part::StreamSettings:
    case Part::SockoptSearch:
        // Members of a Sockopt part become Other, just as filterSockoptKeysInPlace() does not go
        // into socket options. A value under such a key that is no object keeps being searched.
        if (object && endsWithLatin1(lowerKey, QLatin1String("sockopt")))
            return Part::Sockopt;
        return Part::SockoptSearch;
    case Part::Routing:
        if (array && is("rules"))
            return Part::RuleList;
        return array && is("balancers") ? Part::BalancerList : Part::Other;
    case Part::Balancer:
        return object && is("strategy") ? Part::Strategy : Part::Other;
    case Part::Dns:
        return array && is("servers") ? Part::DnsServerList : Part::Other;
    case Part::BurstObservatory:
        return object && is("pingconfig") ? Part::PingConfig : Part::Other;
    case Part::Policy:
        if (object && is("levels"))
            return Part::PolicyLevels;
        return object && is("system") ? Part::SystemPolicy : Part::Other;
    case Part::PolicyLevels:
        if (!object)
            *changes = true; // an entry that is no object goes
        return object ? Part::PolicyLevel : Part::Other;
    // Parts such as Rule, Mux or Account have their own keys checked, but nothing inside their
    // members is filtered.
    default:
        return Part::Other;
    }
}

// The part of an element of an array in `parent`.
Part elementPart(Part parent, const QJsonValue &element, bool *changes)
{
    // An element that is no object turns into Other, since rewriteArrayMember() leaves it as it
    // is; the pool list is the exception, because its filter replaces such elements.
    const bool object = element.isObject();
    switch (parent) {
    case Part::InboundList:
        return object ? Part::Inbound : Part::Other;
    case Part::AccountList:
        return object ? Part::Account : Part::Other;
    case Part::OutboundList:
        return object ? Part::Outbound : Part::Other;
    case Part::RuleList:
        return object ? Part::Rule : Part::Other;
    case Part::BalancerList:
        return object ? Part::Balancer : Part::Other;
    case Part::DnsServerList:
        return object ? Part::DnsServer : Part::Other;
    case Part::FakeDnsList:
        if (!object)
            *changes = true; // becomes an empty pool
        return object ? Part::FakeDnsPool : Part::Other;
    case Part::OutboundSettings:
    case Part::SockoptSearch:
        // Both searches go on through arrays, nested ones included, at any depth.
        return parent;
    default:
        return Part::Other;
    }
}

// The visitor of the structure walk that fills XrayScanNotes.
class XrayScan
{
public:
    // What the walk hands from a value to its children. Context thus travels with the walk, and
    // the notes are the only state the scan changes.
    struct Role
    {
        Part part;
        bool values;    // inside a block whose texts xrayValuesSafe() checks
        bool outbounds; // inside "outbounds", which xrayOutboundSafe() checks
    };

    explicit XrayScan(XrayScanNotes *notes)
        : m_notes(notes)
    {}

    Role member(Role parent, const QString &key, QStringView lowerKey, const QJsonValue &value)
    {
        // A note only turns from false to true, so a test is skipped once its note is set.
        if (!m_notes->fileKeys)
            m_notes->fileKeys = isFileKey(lowerKey);
        // Keys are tested as texts too, since scalar() sees only values and a DNS "hosts" entry
        // carries its host name in the key. The key is passed as written, not lower-cased.
        if (parent.values && !m_notes->unsafeValues)
            m_notes->unsafeValues = isXrayUnsafeText(key);
        // Tested in every block, not just in routing and DNS, because the xrayAssetsSafe() check
        // that depends on this note covers the whole configuration.
        if (!m_notes->unsafeAssets)
            m_notes->unsafeAssets = isXrayUnsafeAsset(key);
        // A null refusal means the member is acceptable. The flag comes from the parent, so
        // "outbounds" itself is not tested, only what lies below it.
        if (parent.outbounds && !m_notes->outboundRefusal)
            m_notes->outboundRefusal = !xrayOutboundMemberRefusal(lowerKey, value).isNull();
        Role role{Part::Other, parent.values, parent.outbounds};
        // The two flags are decided at direct members of the root and inherited further down, so a
        // "dns" key deeper inside does not switch one on. This has to precede the return below, or
        // the flags would be lost once filterChanges is set.
        if (parent.part == Part::Top) {
            role.values = lowerKey == QLatin1String("routing") ||
                          lowerKey == QLatin1String("dns") ||
                          lowerKey == QLatin1String("observatory") ||
                          lowerKey == QLatin1String("burstobservatory");
            role.outbounds = lowerKey == QLatin1String("outbounds");
        }
        // One needed change is enough to make the filters run, so the part is no longer followed.
        // The walk itself goes on for the other notes.
        if (m_notes->filterChanges || parent.part == Part::Other)
            return role;
        const KeySet *allowed = allowList(parent.part);
        // For example, a top-level "api" is not listed, so filterXrayTopLevel() would drop it and
        // the note is set.
        if (allowed && !allowed->contains(lowerKey)) {
            m_notes->filterChanges = true;
            return role;
        }
        role.part = memberPart(parent.part, lowerKey, value, &m_notes->filterChanges);
        return role;
    }

    Role element(Role parent, const QJsonValue &element)
    {
        // The flags are passed on even when the part no longer matters, since texts deeper down
        // still have to be tested.
        if (m_notes->filterChanges || parent.part == Part::Other)
            return {Part::Other, parent.values, parent.outbounds};
        return {elementPart(parent.part, element, &m_notes->filterChanges), parent.values,
                parent.outbounds};
    }

    void scalar(Role role, const QJsonValue &value)
    {
        // True while this text can still change the unsafeValues note. With that settled and
        // unsafeAssets set as well, the string is not even extracted.
        const bool values = role.values && !m_notes->unsafeValues;
        if (!value.isString() || (!values && m_notes->unsafeAssets))
            return;
        const QString text = value.toString();
        if (values)
            m_notes->unsafeValues = isXrayUnsafeText(text);
        if (!m_notes->unsafeAssets)
            m_notes->unsafeAssets = isXrayUnsafeAsset(text);
    }

private:
    XrayScanNotes *m_notes;
};

} // namespace

void filterXrayTopLevel(QJsonObject &config, QStringList *removed)
{
    keepAllowedKeysInPlace(config, kXrayTopLevelKeys, QString(), removed);
}

void filterXrayOutbounds(QJsonObject &config, QStringList *removed)
{
    rewriteArrayMember(config, QLatin1String("outbounds"), [&](QJsonObject &outbound, qsizetype i) {
        const QString path = indexed(u"outbounds"_s, i);
        // The outbound's own keys come first, so the steps below spend no work on members that are
        // dropped anyway.
        bool changed = keepAllowedKeysInPlace(outbound, kOutboundKeys, path, removed);

        const QString settingsKey = findKeyCi(outbound, u"settings"_s);
        if (!settingsKey.isNull()) {
            // Taken as a value of any type, not as an object, to match the part that memberPart()
            // gives to "settings".
            QJsonValue settings = outbound.value(settingsKey);
            if (stripKeyEverywhereInPlace(settings, u"reverse"_s, path + u".settings"_s, removed)) {
                outbound.insert(settingsKey, settings);
                changed = true;
            }
        }

        // The call stands to the left of || on purpose, here and in the filters below: with
        // `changed` first, an earlier change would short-circuit the expression and leave this
        // block unfiltered.
        changed =
            rewriteObjectMember(outbound, QLatin1String("streamsettings"),
                                [&](QJsonObject &stream) {
                                    // Reported paths use this fixed spelling even when the
                                    // configuration writes the key with other capitals.
                                    const QString streamPath = path + u".streamSettings"_s;
                                    bool streamChanged = keepAllowedKeysInPlace(
                                        stream, kStreamSettingsKeys, streamPath, removed);
                                    // The search works on a QJsonValue, as it also recurses
                                    // through arrays, so the object is wrapped for the call and
                                    // unwrapped after a change. For outbound 0, options under
                                    // "sockopt" get the path
                                    // "outbounds[0].streamSettings.sockopt".
                                    QJsonValue walked = stream;
                                    if (filterSockoptKeysInPlace(
                                            walked, removed ? &streamPath : nullptr, removed)) {
                                        stream = walked.toObject();
                                        streamChanged = true;
                                    }
                                    return streamChanged;
                                }) ||
            changed;
        changed = rewriteObjectMember(outbound, QLatin1String("proxysettings"),
                                      [&](QJsonObject &proxy) {
                                          return keepAllowedKeysInPlace(proxy, kProxySettingsKeys,
                                                                        path + u".proxySettings"_s,
                                                                        removed);
                                      }) ||
                  changed;
        changed = rewriteObjectMember(outbound, QLatin1String("mux"),
                                      [&](QJsonObject &mux) {
                                          return keepAllowedKeysInPlace(mux, kMuxKeys,
                                                                        path + u".mux"_s, removed);
                                      }) ||
                  changed;
        // True makes rewriteArrayMember() store this outbound; a change lost from this result
        // would be lost from the configuration too.
        return changed;
    });
}

QJsonValue filterSockoptKeys(const QJsonValue &value, const QString &path, QStringList *removed)
{
    // Works on a copy, so the caller's value is untouched and comes back equal when no key had to
    // go.
    QJsonValue out = value;
    filterSockoptKeysInPlace(out, removed ? &path : nullptr, removed);
    return out;
}

void filterXrayInbounds(QJsonObject &config, QStringList *removed)
{
    rewriteArrayMember(config, QLatin1String("inbounds"), [&](QJsonObject &inbound, qsizetype i) {
        const QString path = indexed(u"inbounds"_s, i);
        bool changed = keepAllowedKeysInPlace(inbound, kInboundKeys, path, removed);
        changed =
            rewriteObjectMember(
                inbound, QLatin1String("settings"),
                [&](QJsonObject &settings) {
                    bool settingsChanged = keepAllowedKeysInPlace(settings, kInboundSettingsKeys,
                                                                  path + u".settings"_s, removed);
                    // The accounts are edited inside `settings`, so a change in one account has to
                    // travel through three results, settings, inbound and array, before it reaches
                    // `config`.
                    return rewriteArrayMember(settings, QLatin1String("accounts"),
                                              [&](QJsonObject &account, qsizetype) {
                                                  // The accounts of one inbound share a path without
                                                  // an account index, such as
                                                  // "inbounds[0].settings.accounts".
                                                  return keepAllowedKeysInPlace(
                                                      account, kAccountKeys,
                                                      path + u".settings.accounts"_s, removed);
                                              }) ||
                           settingsChanged;
                }) ||
            changed;
        changed =
            rewriteObjectMember(inbound, QLatin1String("sniffing"),
                                [&](QJsonObject &sniffing) {
                                    return keepAllowedKeysInPlace(sniffing, kSniffingKeys,
                                                                  path + u".sniffing"_s, removed);
                                }) ||
            changed;
        return changed;
    });
}

void filterXrayRouting(QJsonObject &config, QStringList *removed)
{
    rewriteObjectMember(config, QLatin1String("routing"), [&](QJsonObject &routing) {
        bool changed = keepAllowedKeysInPlace(routing, kRoutingKeys, u"routing"_s, removed);
        changed =
            rewriteArrayMember(routing, QLatin1String("rules"),
                               [&](QJsonObject &rule, qsizetype i) {
                                   // Only the names of a rule's keys are judged here; its values
                                   // are covered by the value and asset checks of sanitizeXray().
                                   return keepAllowedKeysInPlace(
                                       rule, kRuleKeys, indexed(u"routing.rules"_s, i), removed);
                               }) ||
            changed;
        changed = rewriteArrayMember(
                      routing, QLatin1String("balancers"),
                      [&](QJsonObject &balancer, qsizetype i) {
                          const QString path = indexed(u"routing.balancers"_s, i);
                          // Kept apart because the strategy filter has to run whether or not the
                          // balancer's own keys changed.
                          const bool balancerChanged =
                              keepAllowedKeysInPlace(balancer, kBalancerKeys, path, removed);
                          return rewriteObjectMember(balancer, QLatin1String("strategy"),
                                                     [&](QJsonObject &strategy) {
                                                         return keepAllowedKeysInPlace(
                                                             strategy, kStrategyKeys,
                                                             path + u".strategy"_s, removed);
                                                     }) ||
                                 balancerChanged;
                      }) ||
                  changed;
        return changed;
    });
}

void filterXrayDns(QJsonObject &config, QStringList *removed)
{
    rewriteObjectMember(config, QLatin1String("dns"), [&](QJsonObject &dns) {
        const bool changed = keepAllowedKeysInPlace(dns, kDnsKeys, u"dns"_s, removed);
        // The server list is looked up in the already filtered block, and text entries in it are
        // passed over.
        return rewriteArrayMember(dns, QLatin1String("servers"),
                                  [&](QJsonObject &server, qsizetype i) {
                                      return keepAllowedKeysInPlace(server, kDnsServerKeys,
                                                                    indexed(u"dns.servers"_s, i),
                                                                    removed);
                                  }) ||
               changed;
    });
}

void filterXrayObservatory(QJsonObject &config, QStringList *removed)
{
    filterFlatBlock(config, QLatin1String("observatory"), kObservatoryKeys, u"observatory"_s,
                    removed);
}

void filterXrayBurstObservatory(QJsonObject &config, QStringList *removed)
{
    rewriteObjectMember(config, QLatin1String("burstobservatory"), [&](QJsonObject &burst) {
        const bool changed =
            keepAllowedKeysInPlace(burst, kBurstObservatoryKeys, u"burstObservatory"_s, removed);
        // The ping block is nested, which is why this block cannot go through filterFlatBlock() as
        // "observatory" does.
        return rewriteObjectMember(burst, QLatin1String("pingconfig"),
                                   [&](QJsonObject &ping) {
                                       return keepAllowedKeysInPlace(
                                           ping, kPingConfigKeys, u"burstObservatory.pingConfig"_s,
                                           removed);
                                   }) ||
               changed;
    });
}

void filterXrayPolicy(QJsonObject &config, QStringList *removed)
{
    rewriteObjectMember(config, QLatin1String("policy"), [&](QJsonObject &policy) {
        bool changed = keepAllowedKeysInPlace(policy, kPolicyKeys, u"policy"_s, removed);
        changed =
            rewriteObjectMember(
                policy, QLatin1String("levels"),
                [&](QJsonObject &levels) {
                    // Entries that are not objects cannot describe a
                    // level and are left out.
                    MemberEdits edits;
                    // Counts each member, dropped and unchanged ones included, because MemberEdits
                    // addresses members by their place in the iteration.
                    qsizetype position = 0;
                    for (auto it = levels.constBegin(); it != levels.constEnd(); ++it, ++position) {
                        if (!it.value().isObject()) {
                            // Such an entry is not added to `removed`, which receives what an
                            // allow-list dropped. memberPart() sets the change note for the same
                            // case.
                            edits.drop(position);
                            continue;
                        }
                        QJsonObject level = it.value().toObject();
                        // The level's key ends the path: level "0" is reported under
                        // "policy.levels.0".
                        if (keepAllowedKeysInPlace(level, kPolicyLevelKeys,
                                                   u"policy.levels."_s + it.key(), removed))
                            edits.replace(position, level);
                    }
                    return edits.applyTo(levels);
                }) ||
            changed;
        changed =
            rewriteObjectMember(policy, QLatin1String("system"),
                                [&](QJsonObject &system) {
                                    return keepAllowedKeysInPlace(system, kSystemPolicyKeys,
                                                                  u"policy.system"_s, removed);
                                }) ||
            changed;
        return changed;
    });
}

void filterXrayMetrics(QJsonObject &config, QStringList *removed)
{
    filterFlatBlock(config, QLatin1String("metrics"), kMetricsKeys, u"metrics"_s, removed);
}

bool scanXrayStructure(const QJsonObject &config, QString *error, XrayScanNotes *notes)
{
    XrayScan scan(notes);
    // The walk starts at the root with both flags off; member() turns them on at the blocks they
    // belong to. When the result is false the notes may be incomplete, so they must not be used to
    // skip a filter.
    return walkStructure(config, error, 0, scan, XrayScan::Role{Part::Top, false, false});
}

void filterXrayFakeDns(QJsonObject &config, QStringList *removed)
{
    // Handled without the rewrite helpers, because those leave a value of an unexpected type alone
    // while here it has to be replaced or removed.
    const QString key = findKeyCi(config, u"fakedns"_s);
    if (key.isNull())
        return;
    const QJsonValue value = config.value(key);
    if (value.isObject()) {
        QJsonObject pool = value.toObject();
        if (keepAllowedKeysInPlace(pool, kFakeDnsKeys, u"fakedns"_s, removed))
            config.insert(key, pool);
    } else if (value.isArray()) {
        QJsonArray pools = value.toArray();
        bool changed = false;
        for (qsizetype i = 0; i < pools.size(); ++i) {
            const QJsonValue element = pools.at(i);
            QJsonObject pool = element.toObject();
            // An element that is no object gives an empty pool in which there is nothing to drop,
            // so the second condition forces the replacement: a list of one pool and the number 5
            // becomes that pool and {}. The list keeps its length.
            if (keepAllowedKeysInPlace(pool, kFakeDnsKeys, u"fakedns[]"_s, removed) ||
                !element.isObject()) {
                pools.replace(i, pool);
                changed = true;
            }
        }
        if (changed)
            config.insert(key, pools);
    } else {
        // A value such as true or a text cannot describe a pool, so the whole key goes, without an
        // entry in `removed`.
        config.remove(key);
    }
}

} // namespace zorta
