#pragma once

// Per-block key allow-lists for Xray configurations. Each filter keeps only the keys of its
// block that a core may use and drops everything else silently; it never rejects a
// configuration. Blocks are found case-insensitively and stored back under the key as
// written. Every dropped key is appended to `removed` (when given) as "<block path>.<key>",
// the key as written.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace zorta {

// What the structure walk of an Xray configuration notes on its way, so that the gate can leave
// out the passes that would find nothing to do.
struct XrayScanNotes
{
    // Some filter below would drop or rewrite something (when false, none changes anything).
    bool filterChanges = false;
    // Some key or string in "routing", "dns", "observatory" or "burstObservatory" is a text
    // that xrayValuesSafe() refuses (when false, it passes them all).
    bool unsafeValues = false;
    // Some key or string anywhere is an unsafe "ext:" reference (when false, xrayAssetsSafe()
    // passes the whole configuration).
    bool unsafeAssets = false;
    // Some member below "outbounds" is one that xrayOutboundSafe() refuses.
    bool outboundRefusal = false;
    // Some key names a file (isFileKey()).
    bool fileKeys = false;
};

// checkStructure() of an Xray configuration, same checks and messages, that fills notes in the
// same read-only walk. The notes may err only towards true.
bool scanXrayStructure(const QJsonObject &config, QString *error, XrayScanNotes *notes);

// The top-level blocks (a dropped block is recorded as "." + its key).
void filterXrayTopLevel(QJsonObject &config, QStringList *removed);

// The "outbounds" array: outbound keys, "reverse" removed at any depth of "settings", stream
// settings (with their socket options), proxy settings and multiplexing.
void filterXrayOutbounds(QJsonObject &config, QStringList *removed);

// The "inbounds" array: inbound keys, inbound settings, accounts and sniffing.
void filterXrayInbounds(QJsonObject &config, QStringList *removed);

// The "routing" object: routing keys, rules, balancers and balancer strategies.
void filterXrayRouting(QJsonObject &config, QStringList *removed);

// The "dns" object: DNS keys and the object entries of "servers".
void filterXrayDns(QJsonObject &config, QStringList *removed);

// The "observatory" object.
void filterXrayObservatory(QJsonObject &config, QStringList *removed);

// The "burstObservatory" object and its "pingConfig".
void filterXrayBurstObservatory(QJsonObject &config, QStringList *removed);

// The "policy" object: "levels" entries (non-object entries are left out) and "system".
void filterXrayPolicy(QJsonObject &config, QStringList *removed);

// The "metrics" object.
void filterXrayMetrics(QJsonObject &config, QStringList *removed);

// "fakedns": an object is filtered as one pool, an array pool by pool (a non-object element
// becomes an empty object); any other value is removed.
void filterXrayFakeDns(QJsonObject &config, QStringList *removed);

// Reduces every socket-options object (the value of a key ending in "sockopt", in any letter
// case) found at any depth of `value` to the socket options a core may use. `path` is the path of
// `value` itself.
QJsonValue filterSockoptKeys(const QJsonValue &value, const QString &path, QStringList *removed);

} // namespace zorta
