#pragma once

// The configuration gate as it stood before its walkers learnt to work in place: kept only so
// that a differential test can show the in-place gate gives the same results. Not built into
// any program.

#include "model/publichost.h"
#include "model/records.h"
#include "runtime/ssplugins.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <cmath>


// Checks and JSON walkers shared by the per-core configuration sanitizers.
//
// Every core configuration (generated or supplied by the user) passes these rules before a core
// runs it, and in the service the core runs as root. Nothing here throws: a refusal is a false
// result plus one Russian message in the optional error out-parameter, which is written only on
// refusal.
//
// Key matching is done on lower-cased keys: the cores read their JSON with case-insensitive key
// matching, so two keys that differ only in case are refused by checkStructure() first and every
// later lookup goes through findKeyCi()/valueCi().

#include "model/publichost.h" // isPublicHost, isPrivateIpv4: shared with the URL policy

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QStringList>

#include <initializer_list>

namespace zorta::legacy {

// Deepest nesting level a configuration may use (the root object is level 0).
inline constexpr int kMaxConfigDepth = 64;
// A key quoted in the duplicate-key message (and values quoted by the per-core rules) are cut to
// this many characters.
inline constexpr int kMaxQuotedKey = 40;
// A value or key quoted in the Xray value message is cut to this many characters.
inline constexpr int kMaxQuotedXrayValue = 60;

// A set of lower-case key names, built once from a constant list.
using KeySet = QSet<QString>;

// The first maxChars characters of text, for quoting in a message (a surrogate pair is never cut
// in half).
QString cutForMessage(const QString &text, int maxChars);

// Puts message into error (when given) and returns false, so that a refusal reads
// `return rejectConfig(error, ...);`.
bool rejectConfig(QString *error, const QString &message);

// True for a JSON number that is a whole port from 1024 to 65535: the ports a core may listen on.
bool isListenPort(const QJsonValue &value);

// True for a non-empty array of objects that each give a non-empty string under userKey and
// passKey (lower-case names, matched as findKeyCi() does).
bool hasCompleteAccounts(const QJsonArray &accounts, const QString &userKey,
                         const QString &passKey);

// Depth-first structure check: depth limit, printable-ASCII keys, no two keys of one object equal
// up to case. Changes nothing; reports the first failure.
bool checkStructure(const QJsonValue &value, QString *error = nullptr, int depth = 0);

// The first key, as written, whose lower-case form equals lowerName; a null string when none.
QString findKeyCi(const QJsonObject &object, const QString &lowerName);
// The value of findKeyCi(); an undefined value when none.
QJsonValue valueCi(const QJsonObject &object, const QString &lowerName);

// A key set from constant Latin-1 names (written in lower case).
KeySet keySet(std::initializer_list<const char *> names);

// Removes in place every member whose lower-cased key is in keys. Nothing is recorded.
void removeKeys(QJsonObject &object, const KeySet &keys);

// A new object with the members whose lower-cased key is in allowed (key as written, value
// untouched); each dropped member is recorded as path + "." + key in removed.
QJsonObject keepAllowedKeys(const QJsonObject &object, const KeySet &allowed, const QString &path,
                            QStringList *removed = nullptr);

// A copy of value without any object member, at any depth, whose lower-cased key equals
// lowerName; each drop is recorded with its path (".key" for members, "[i]" for array elements).
QJsonValue stripKeyEverywhere(const QJsonValue &value, const QString &lowerName,
                              const QString &path, QStringList *removed = nullptr);

// True when a lower-cased key names a file or directory: one of the fixed names, or a key ending
// in "_path", "_paths", "_directory", "_file" or "_dir".
bool isFileKey(const QString &lowerKey);

// A deep copy without members whose key names a file or directory (fixed names and the endings
// "_path", "_paths", "_directory", "_file", "_dir"). Nothing is recorded.
QJsonObject stripFileKeys(const QJsonObject &object);
QJsonValue stripFileKeysValue(const QJsonValue &value);

// True for a drive-letter path (C:\ or C:/) or a UNC path (\\ or //), after trimming and
// dropping leading "!".
bool isWindowsAbsPath(const QString &text);
// True for exactly "127.0.0.1:" followed by a port from 1024 to 65535.
bool isLoopbackPort(const QString &text);
// True for a private IPv4 range with a /24../30 prefix or a unique-local IPv6 range with a
// /64../126 prefix.
bool isPrivateTunCidr(const QString &text);
// True for an "ext:" geo-file reference whose file name is not a plain ".dat" name.
bool isUnsafeExtAsset(const QString &text);
// True for an http or https URL whose host passes isPublicHost().
bool isPublicHttpUrl(const QString &text);

// True when an Xray inbound's settings demand a user name and password for every account.
bool inboundHasPasswordAuth(const QJsonObject &inbound);
// False, with a message, when a string or key anywhere in value is a Windows path or an unsafe
// "ext:" reference.
bool xrayValuesSafe(const QJsonValue &value, QString *error = nullptr);
// False, with a message, when an Xray outbound (or anything inside one) redirects, uses a domain
// socket transport, kernel mode, or names a local socket or a Windows path as its address.
bool xrayOutboundSafe(const QJsonValue &value, QString *error = nullptr);

} // namespace zorta


// Per-block key allow-lists for Xray configurations. Each filter keeps only the keys of its
// block that a core may use and drops everything else silently; it never rejects a
// configuration. Blocks are found case-insensitively and stored back under the key as
// written. Every dropped key is appended to `removed` (when given) as "<block path>.<key>",
// the key as written.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace zorta::legacy {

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


// The rules a sing-box configuration must satisfy before a core runs it.

#include <QJsonObject>
#include <QString>

namespace zorta::legacy {

// Checks and cleans config in place. True: config now holds what the core may run. False: the
// optional error receives one Russian message; config may be partly rewritten and must not be
// used. ruleSetDir is the only directory local rule-set files may come from. Never throws.
bool sanitizeSingbox(QJsonObject &config, const QString &ruleSetDir, QString *error = nullptr);

} // namespace zorta


#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace zorta::legacy {

// Decides whether an Xray configuration may run and rewrites it in place into the subset of
// Xray's schema that a core started by this program may use: only the local mixed inbound,
// outbounds of known protocols that point at no local socket, per-block key allow-lists, no
// file keys, local statistics only, public probe URLs, and a log block reduced to its level.
//
// Returns true when the configuration may run. On refusal returns false and puts one message
// into `error` (when given); `config` may then be partly rewritten and must be discarded.
// `removed` (when given) receives the path of every key that an allow-list dropped.
// Never throws.
bool sanitizeXray(QJsonObject &config, QString *error = nullptr, QStringList *removed = nullptr);

} // namespace zorta


#include "model/records.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace zorta::legacy {

// The one gate every core configuration passes before a runner writes it out and starts a core
// with it. Xray configurations (kind CoreXray) go through the Xray rules, every other kind
// through the sing-box rules, which look for local rule-set files in `ruleSetDir`.
//
// Returns true when the configuration, possibly cleaned in place, may run. On refusal returns
// false with one message in `error` (when given); the configuration must then be discarded.
// `removed` (when given) receives the paths of the keys the Xray allow-lists dropped; it is left
// untouched for sing-box. Never throws.
bool sanitizeCoreConfig(CoreKind core, QJsonObject &config, const QString &ruleSetDir,
                        QString *error = nullptr, QStringList *removed = nullptr);

} // namespace zorta


#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace zorta::legacy {

namespace {

bool isAsciiLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z');
}

// Trimmed, with every leading "!" (a negation in routing lists) removed.
QString trimNegation(const QString &text)
{
    QString t = text.trimmed();
    while (t.startsWith(u'!'))
        t = t.mid(1).trimmed();
    return t;
}

bool isXrayUnsafeText(const QString &text)
{
    return isWindowsAbsPath(text) || isUnsafeExtAsset(text);
}

QString xrayValueMessage(const QString &text)
{
    return QStringLiteral("Недопустимое значение в конфигурации Xray: %1")
        .arg(cutForMessage(text, kMaxQuotedXrayValue));
}

} // namespace

bool isFileKey(const QString &lowerKey)
{
    static const KeySet names =
        keySet({"output", "masterkeylog", "certificatefile", "keyfile", "cache_file", "external_ui",
                "external_ui_download_url", "external_ui_download_detour", "access", "error",
                "dnslog", "set_system_proxy", "extra_args", "torrc", "executable", "netns"});
    static const QStringList suffixes = {u"_path"_qs, u"_paths"_qs, u"_directory"_qs, u"_file"_qs,
                                         u"_dir"_qs};
    if (names.contains(lowerKey))
        return true;
    for (const QString &suffix : suffixes) {
        if (lowerKey.endsWith(suffix))
            return true;
    }
    return false;
}

QString cutForMessage(const QString &text, int maxChars)
{
    if (maxChars < 0 || text.size() <= maxChars)
        return text;
    int n = maxChars;
    if (n > 0 && text.at(n - 1).isHighSurrogate() && text.at(n).isLowSurrogate())
        --n;
    return text.left(n);
}

bool rejectConfig(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

bool isListenPort(const QJsonValue &value)
{
    if (!value.isDouble())
        return false;
    const double port = value.toDouble();
    return std::isfinite(port) && std::floor(port) == port && port >= 1024 && port <= 65535;
}

bool hasCompleteAccounts(const QJsonArray &accounts, const QString &userKey, const QString &passKey)
{
    if (accounts.isEmpty())
        return false;
    for (const QJsonValue &account : accounts) {
        if (!account.isObject())
            return false;
        const QJsonObject object = account.toObject();
        if (valueCi(object, userKey).toString().isEmpty() ||
            valueCi(object, passKey).toString().isEmpty())
            return false;
    }
    return true;
}

bool checkStructure(const QJsonValue &value, QString *error, int depth)
{
    if (depth > kMaxConfigDepth) {
        return rejectConfig(error, QStringLiteral("Слишком глубокая вложенность конфигурации"));
    }
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (const QJsonValue &element : array) {
            if (!checkStructure(element, error, depth + 1))
                return false;
        }
        return true;
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        QSet<QString> seen;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            const QString key = it.key();
            for (QChar c : key) {
                if (c.unicode() < 0x20 || c.unicode() > 0x7E) {
                    return rejectConfig(error,
                                        QStringLiteral("Недопустимое имя поля в конфигурации"));
                }
            }
            const QString lower = key.toLower();
            if (seen.contains(lower)) {
                return rejectConfig(error, QStringLiteral("Повторяющееся поле «%1» в конфигурации")
                                               .arg(cutForMessage(lower, kMaxQuotedKey)));
            }
            seen.insert(lower);
            if (!checkStructure(it.value(), error, depth + 1))
                return false;
        }
        return true;
    }
    return true;
}

QString findKeyCi(const QJsonObject &object, const QString &lowerName)
{
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (it.key().toLower() == lowerName)
            return it.key();
    }
    return QString();
}

QJsonValue valueCi(const QJsonObject &object, const QString &lowerName)
{
    const QString key = findKeyCi(object, lowerName);
    if (key.isNull())
        return QJsonValue(QJsonValue::Undefined);
    return object.value(key);
}

KeySet keySet(std::initializer_list<const char *> names)
{
    KeySet set;
    set.reserve(qsizetype(names.size()));
    for (const char *name : names)
        set.insert(QString::fromLatin1(name));
    return set;
}

void removeKeys(QJsonObject &object, const KeySet &keys)
{
    const QStringList all = object.keys();
    for (const QString &key : all) {
        if (keys.contains(key.toLower()))
            object.remove(key);
    }
}

QJsonObject keepAllowedKeys(const QJsonObject &object, const KeySet &allowed, const QString &path,
                            QStringList *removed)
{
    QJsonObject out;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (allowed.contains(it.key().toLower()))
            out.insert(it.key(), it.value());
        else if (removed)
            removed->append(path + u'.' + it.key());
    }
    return out;
}

QJsonValue stripKeyEverywhere(const QJsonValue &value, const QString &lowerName,
                              const QString &path, QStringList *removed)
{
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        QJsonArray out;
        for (qsizetype i = 0; i < array.size(); ++i) {
            out.append(stripKeyEverywhere(array.at(i), lowerName,
                                          path + u'[' + QString::number(i) + u']', removed));
        }
        return out;
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        QJsonObject out;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            const QString childPath = path + u'.' + it.key();
            if (it.key().toLower() == lowerName) {
                if (removed)
                    removed->append(childPath);
                continue;
            }
            out.insert(it.key(), stripKeyEverywhere(it.value(), lowerName, childPath, removed));
        }
        return out;
    }
    return value;
}

QJsonObject stripFileKeys(const QJsonObject &object)
{
    QJsonObject out;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (isFileKey(it.key().toLower()))
            continue;
        out.insert(it.key(), stripFileKeysValue(it.value()));
    }
    return out;
}

QJsonValue stripFileKeysValue(const QJsonValue &value)
{
    if (value.isObject())
        return stripFileKeys(value.toObject());
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        QJsonArray out;
        for (const QJsonValue &element : array)
            out.append(stripFileKeysValue(element));
        return out;
    }
    return value;
}

bool isWindowsAbsPath(const QString &text)
{
    const QString t = trimNegation(text);
    if (t.startsWith(QLatin1String("\\\\")) || t.startsWith(QLatin1String("//")))
        return true;
    return t.size() >= 3 && isAsciiLetter(t.at(0)) && t.at(1) == u':' &&
           (t.at(2) == u'\\' || t.at(2) == u'/');
}

bool isLoopbackPort(const QString &text)
{
    static const QString prefix = QStringLiteral("127.0.0.1:");
    if (!text.startsWith(prefix))
        return false;
    const QString rest = text.mid(prefix.size());
    if (rest.isEmpty() || rest.size() > 5)
        return false;
    bool ok = false;
    const int port = rest.toInt(&ok, 10);
    return ok && port >= 1024 && port <= 65535;
}

bool isPrivateTunCidr(const QString &text)
{
    const qsizetype slash = text.indexOf(u'/');
    if (slash <= 0 || slash == text.size() - 1)
        return false;
    bool ok = false;
    const int prefix = text.mid(slash + 1).toInt(&ok, 10);
    if (!ok)
        return false;
    QHostAddress address;
    if (!address.setAddress(text.left(slash)) || address.isNull() || address.isLoopback() ||
        address.isMulticast())
        return false;
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return isPrivateIpv4(address.toIPv4Address()) && prefix >= 24 && prefix <= 30;
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return address.isUniqueLocalUnicast() && prefix >= 64 && prefix <= 126;
    return false;
}

bool isUnsafeExtAsset(const QString &text)
{
    static const QRegularExpression prefixPattern(QStringLiteral("^ext(-[a-z]+)?:"),
                                                  QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression namePattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-z0-9._-]{1,64}\\.dat")));
    const QString t = trimNegation(text);
    const QRegularExpressionMatch match = prefixPattern.match(t);
    if (!match.hasMatch())
        return false;
    const QString rest = t.mid(match.capturedEnd());
    if (rest.contains(u'/') || rest.contains(u'\\') || rest.contains(QLatin1String("..")))
        return true;
    const QString name = rest.section(u':', 0, 0);
    return !namePattern.match(name.toLower()).hasMatch();
}

bool isPublicHttpUrl(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::TolerantMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"https" && scheme != u"http")
        return false;
    return isPublicHost(url.host(QUrl::FullyDecoded));
}

bool inboundHasPasswordAuth(const QJsonObject &inbound)
{
    const QJsonObject settings = valueCi(inbound, u"settings"_qs).toObject();
    if (valueCi(settings, u"auth"_qs).toString().toLower() != u"password")
        return false;
    return hasCompleteAccounts(valueCi(settings, u"accounts"_qs).toArray(), u"user"_qs, u"pass"_qs);
}

bool xrayValuesSafe(const QJsonValue &value, QString *error)
{
    if (value.isString()) {
        const QString s = value.toString();
        if (isXrayUnsafeText(s)) {
            return rejectConfig(error, xrayValueMessage(s));
        }
        return true;
    }
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (const QJsonValue &element : array) {
            if (!xrayValuesSafe(element, error))
                return false;
        }
        return true;
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (isXrayUnsafeText(it.key())) {
                return rejectConfig(error, xrayValueMessage(it.key()));
            }
            if (!xrayValuesSafe(it.value(), error))
                return false;
        }
        return true;
    }
    return true;
}

bool xrayOutboundSafe(const QJsonValue &value, QString *error)
{
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (const QJsonValue &element : array) {
            if (!xrayOutboundSafe(element, error))
                return false;
        }
        return true;
    }
    if (!value.isObject())
        return true;

    const QJsonObject object = value.toObject();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString l = it.key().toLower();
        const QJsonValue member = it.value();
        if (l == u"redirect") {
            return rejectConfig(error, QStringLiteral("Поле redirect в исходящих Xray запрещено"));
        }
        if (l == u"dssettings") {
            return rejectConfig(error, QStringLiteral("Транспорт domainsocket в Xray запрещён"));
        }
        if (l == u"kernelmode" && member.isBool() && member.toBool()) {
            return rejectConfig(error,
                                QStringLiteral("Поле kernelMode в исходящих Xray запрещено"));
        }
        if (l == u"network" && member.toString().toLower() == u"domainsocket") {
            return rejectConfig(error, QStringLiteral("Транспорт domainsocket в Xray запрещён"));
        }
        if (member.isString()) {
            if (l == u"address" || l == u"endpoint" || l == u"server") {
                const QString s = member.toString();
                const QString t = s.trimmed();
                if (t.startsWith(u'/') || t.startsWith(u'@') || t.startsWith(u'\\') ||
                    s.contains(QChar(u'\0')) || isWindowsAbsPath(s)) {
                    return rejectConfig(error,
                                        QStringLiteral("Недопустимый адрес исходящего Xray"));
                }
            }
            continue;
        }
        if (!xrayOutboundSafe(member, error))
            return false;
    }
    return true;
}

} // namespace zorta



#include <QJsonArray>
#include <QSet>

using namespace Qt::StringLiterals;

namespace zorta::legacy {

namespace {

// Lower-case key names; a configuration key survives when its lower-case form is listed.

const QSet<QString> &outboundKeys()
{
    static const QSet<QString> keys =
        keySet({"tag", "protocol", "settings", "streamsettings", "proxysettings", "mux",
                "targetstrategy", "domainstrategy"});
    return keys;
}

const QSet<QString> &streamSettingsKeys()
{
    static const QSet<QString> keys =
        keySet({"network", "security", "tlssettings", "realitysettings", "rawsettings",
                "tcpsettings", "kcpsettings", "wssettings", "httpsettings", "grpcsettings",
                "httpupgradesettings", "xhttpsettings", "splithttpsettings", "quicsettings",
                "hysteriasettings", "sockopt", "finalmask", "udpmasks", "tcpmasks"});
    return keys;
}

const QSet<QString> &sockoptKeys()
{
    static const QSet<QString> keys =
        keySet({"domainstrategy", "interface", "tcpfastopen", "tcpkeepaliveidle",
                "tcpkeepaliveinterval", "tcpnodelay", "dialerproxy", "happyeyeballs", "tcpmptcp"});
    return keys;
}

const QSet<QString> &proxySettingsKeys()
{
    static const QSet<QString> keys = keySet({"tag", "transportlayer"});
    return keys;
}

const QSet<QString> &muxKeys()
{
    static const QSet<QString> keys =
        keySet({"enabled", "concurrency", "xudpconcurrency", "xudpproxyudp443"});
    return keys;
}

const QSet<QString> &inboundKeys()
{
    static const QSet<QString> keys =
        keySet({"tag", "protocol", "listen", "port", "settings", "sniffing"});
    return keys;
}

const QSet<QString> &inboundSettingsKeys()
{
    static const QSet<QString> keys =
        keySet({"auth", "accounts", "udp", "ip", "userlevel", "timeout"});
    return keys;
}

const QSet<QString> &accountKeys()
{
    static const QSet<QString> keys = keySet({"user", "pass"});
    return keys;
}

const QSet<QString> &sniffingKeys()
{
    static const QSet<QString> keys =
        keySet({"enabled", "destoverride", "routeonly", "metadataonly", "domainsexcluded"});
    return keys;
}

const QSet<QString> &routingKeys()
{
    static const QSet<QString> keys =
        keySet({"domainstrategy", "domainmatcher", "rules", "balancers"});
    return keys;
}

const QSet<QString> &ruleKeys()
{
    static const QSet<QString> keys =
        keySet({"type",        "domain",     "domains",      "ip",       "port",    "sourceport",
                "localport",   "network",    "source",       "sourceip", "localip", "user",
                "vlessroute",  "inboundtag", "protocol",     "attrs",    "process", "outboundtag",
                "balancertag", "ruletag",    "domainmatcher"});
    return keys;
}

const QSet<QString> &balancerKeys()
{
    static const QSet<QString> keys = keySet({"tag", "selector", "strategy", "fallbacktag"});
    return keys;
}

const QSet<QString> &strategyKeys()
{
    static const QSet<QString> keys = keySet({"type", "settings"});
    return keys;
}

const QSet<QString> &dnsKeys()
{
    static const QSet<QString> keys =
        keySet({"servers", "hosts", "clientip", "querystrategy", "disablecache", "disablefallback",
                "disablefallbackifmatch", "tag", "usesystemhosts", "servestale", "serveexpiredttl",
                "enableparallelquery"});
    return keys;
}

const QSet<QString> &dnsServerKeys()
{
    static const QSet<QString> keys =
        keySet({"address", "port", "domains", "expectips", "expectedips", "unexpectedips",
                "skipfallback", "clientip", "querystrategy", "tag", "timeoutms", "finalquery",
                "disablecache", "servestale", "serveexpiredttl"});
    return keys;
}

const QSet<QString> &observatoryKeys()
{
    static const QSet<QString> keys =
        keySet({"subjectselector", "probeurl", "probeinterval", "enableconcurrency"});
    return keys;
}

const QSet<QString> &burstObservatoryKeys()
{
    static const QSet<QString> keys = keySet({"subjectselector", "pingconfig"});
    return keys;
}

const QSet<QString> &pingConfigKeys()
{
    static const QSet<QString> keys =
        keySet({"destination", "connectivity", "interval", "sampling", "timeout", "httpmethod"});
    return keys;
}

const QSet<QString> &policyKeys()
{
    static const QSet<QString> keys = keySet({"levels", "system"});
    return keys;
}

const QSet<QString> &policyLevelKeys()
{
    static const QSet<QString> keys =
        keySet({"handshake", "connidle", "uplinkonly", "downlinkonly", "statsuseruplink",
                "statsuserdownlink", "statsuseronline", "buffersize"});
    return keys;
}

const QSet<QString> &systemPolicyKeys()
{
    static const QSet<QString> keys = keySet({"statsinbounduplink", "statsinbounddownlink",
                                              "statsoutbounduplink", "statsoutbounddownlink"});
    return keys;
}

const QSet<QString> &metricsKeys()
{
    static const QSet<QString> keys = keySet({"tag", "listen"});
    return keys;
}

const QSet<QString> &fakeDnsKeys()
{
    static const QSet<QString> keys = keySet({"ippool", "poolsize"});
    return keys;
}

// Xray reads socket options under "sockopt" and under longer names that reach the same dialer
// code (the ECH configuration query's "echSockopt", for one), so every key ending in "sockopt"
// counts.
bool isSocketOptionsKey(const QString &key)
{
    return key.endsWith(u"sockopt"_s, Qt::CaseInsensitive);
}

QString indexed(const QString &path, qsizetype index)
{
    return path + u'[' + QString::number(index) + u']';
}

// Applies `filter` to the member `lowerName` of `object` when it holds a JSON object, storing
// the result back under the key as written.
template<typename Filter>
void rewriteObjectMember(QJsonObject &object, QLatin1StringView lowerName, Filter filter)
{
    const QString key = findKeyCi(object, QString(lowerName));
    if (key.isNull())
        return;
    const QJsonValue value = object.value(key);
    if (!value.isObject())
        return;
    object.insert(key, filter(value.toObject()));
}

// Applies `filter(element, index)` to every object element of the array member `lowerName`;
// other elements stay as they are.
template<typename Filter>
void rewriteArrayMember(QJsonObject &object, QLatin1StringView lowerName, Filter filter)
{
    const QString key = findKeyCi(object, QString(lowerName));
    if (key.isNull())
        return;
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return;
    QJsonArray array = value.toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue element = array.at(i);
        if (element.isObject())
            array.replace(i, filter(element.toObject(), i));
    }
    object.insert(key, array);
}

// A block that is a plain allow-list with nothing nested.
void filterFlatBlock(QJsonObject &config, QLatin1StringView lowerName, const QSet<QString> &keys,
                     const QString &path, QStringList *removed)
{
    rewriteObjectMember(config, lowerName, [&](const QJsonObject &block) {
        return keepAllowedKeys(block, keys, path, removed);
    });
}

} // namespace

void filterXrayOutbounds(QJsonObject &config, QStringList *removed)
{
    rewriteArrayMember(config, "outbounds"_L1, [&](const QJsonObject &element, qsizetype i) {
        const QString path = indexed(u"outbounds"_s, i);
        QJsonObject outbound = keepAllowedKeys(element, outboundKeys(), path, removed);

        const QString settingsKey = findKeyCi(outbound, u"settings"_s);
        if (!settingsKey.isNull()) {
            outbound.insert(settingsKey,
                            stripKeyEverywhere(outbound.value(settingsKey), u"reverse"_s,
                                               path + u".settings"_s, removed));
        }

        rewriteObjectMember(outbound, "streamsettings"_L1, [&](const QJsonObject &stream) {
            const QString streamPath = path + u".streamSettings"_s;
            const QJsonObject kept =
                keepAllowedKeys(stream, streamSettingsKeys(), streamPath, removed);
            return filterSockoptKeys(kept, streamPath, removed).toObject();
        });
        rewriteObjectMember(outbound, "proxysettings"_L1, [&](const QJsonObject &proxy) {
            return keepAllowedKeys(proxy, proxySettingsKeys(), path + u".proxySettings"_s, removed);
        });
        rewriteObjectMember(outbound, "mux"_L1, [&](const QJsonObject &mux) {
            return keepAllowedKeys(mux, muxKeys(), path + u".mux"_s, removed);
        });
        return outbound;
    });
}

QJsonValue filterSockoptKeys(const QJsonValue &value, const QString &path, QStringList *removed)
{
    if (value.isArray()) {
        const QJsonArray source = value.toArray();
        QJsonArray result;
        for (qsizetype i = 0; i < source.size(); ++i)
            result.append(filterSockoptKeys(source.at(i), indexed(path, i), removed));
        return result;
    }
    if (!value.isObject())
        return value;

    const QJsonObject source = value.toObject();
    QJsonObject result;
    for (auto it = source.constBegin(); it != source.constEnd(); ++it) {
        const QString childPath = path + u'.' + it.key();
        if (isSocketOptionsKey(it.key()) && it.value().isObject()) {
            // The socket options themselves are not walked any further.
            result.insert(it.key(), keepAllowedKeys(it.value().toObject(), sockoptKeys(), childPath,
                                                    removed));
        } else {
            result.insert(it.key(), filterSockoptKeys(it.value(), childPath, removed));
        }
    }
    return result;
}

void filterXrayInbounds(QJsonObject &config, QStringList *removed)
{
    rewriteArrayMember(config, "inbounds"_L1, [&](const QJsonObject &element, qsizetype i) {
        const QString path = indexed(u"inbounds"_s, i);
        QJsonObject inbound = keepAllowedKeys(element, inboundKeys(), path, removed);
        rewriteObjectMember(inbound, "settings"_L1, [&](const QJsonObject &settings) {
            QJsonObject kept =
                keepAllowedKeys(settings, inboundSettingsKeys(), path + u".settings"_s, removed);
            rewriteArrayMember(kept, "accounts"_L1, [&](const QJsonObject &account, qsizetype) {
                return keepAllowedKeys(account, accountKeys(), path + u".settings.accounts"_s,
                                       removed);
            });
            return kept;
        });
        rewriteObjectMember(inbound, "sniffing"_L1, [&](const QJsonObject &sniffing) {
            return keepAllowedKeys(sniffing, sniffingKeys(), path + u".sniffing"_s, removed);
        });
        return inbound;
    });
}

void filterXrayRouting(QJsonObject &config, QStringList *removed)
{
    rewriteObjectMember(config, "routing"_L1, [&](const QJsonObject &block) {
        QJsonObject routing = keepAllowedKeys(block, routingKeys(), u"routing"_s, removed);
        rewriteArrayMember(routing, "rules"_L1, [&](const QJsonObject &rule, qsizetype i) {
            return keepAllowedKeys(rule, ruleKeys(), indexed(u"routing.rules"_s, i), removed);
        });
        rewriteArrayMember(routing, "balancers"_L1, [&](const QJsonObject &element, qsizetype i) {
            const QString path = indexed(u"routing.balancers"_s, i);
            QJsonObject balancer = keepAllowedKeys(element, balancerKeys(), path, removed);
            rewriteObjectMember(balancer, "strategy"_L1, [&](const QJsonObject &strategy) {
                return keepAllowedKeys(strategy, strategyKeys(), path + u".strategy"_s, removed);
            });
            return balancer;
        });
        return routing;
    });
}

void filterXrayDns(QJsonObject &config, QStringList *removed)
{
    rewriteObjectMember(config, "dns"_L1, [&](const QJsonObject &block) {
        QJsonObject dns = keepAllowedKeys(block, dnsKeys(), u"dns"_s, removed);
        rewriteArrayMember(dns, "servers"_L1, [&](const QJsonObject &server, qsizetype i) {
            return keepAllowedKeys(server, dnsServerKeys(), indexed(u"dns.servers"_s, i), removed);
        });
        return dns;
    });
}

void filterXrayObservatory(QJsonObject &config, QStringList *removed)
{
    filterFlatBlock(config, "observatory"_L1, observatoryKeys(), u"observatory"_s, removed);
}

void filterXrayBurstObservatory(QJsonObject &config, QStringList *removed)
{
    rewriteObjectMember(config, "burstobservatory"_L1, [&](const QJsonObject &block) {
        QJsonObject burst =
            keepAllowedKeys(block, burstObservatoryKeys(), u"burstObservatory"_s, removed);
        rewriteObjectMember(burst, "pingconfig"_L1, [&](const QJsonObject &ping) {
            return keepAllowedKeys(ping, pingConfigKeys(), u"burstObservatory.pingConfig"_s,
                                   removed);
        });
        return burst;
    });
}

void filterXrayPolicy(QJsonObject &config, QStringList *removed)
{
    rewriteObjectMember(config, "policy"_L1, [&](const QJsonObject &block) {
        QJsonObject policy = keepAllowedKeys(block, policyKeys(), u"policy"_s, removed);
        rewriteObjectMember(policy, "levels"_L1, [&](const QJsonObject &levels) {
            // Entries that are not objects cannot describe a level and are left out.
            QJsonObject result;
            for (auto it = levels.constBegin(); it != levels.constEnd(); ++it) {
                if (!it.value().isObject())
                    continue;
                result.insert(it.key(), keepAllowedKeys(it.value().toObject(), policyLevelKeys(),
                                                        u"policy.levels."_s + it.key(), removed));
            }
            return result;
        });
        rewriteObjectMember(policy, "system"_L1, [&](const QJsonObject &system) {
            return keepAllowedKeys(system, systemPolicyKeys(), u"policy.system"_s, removed);
        });
        return policy;
    });
}

void filterXrayMetrics(QJsonObject &config, QStringList *removed)
{
    filterFlatBlock(config, "metrics"_L1, metricsKeys(), u"metrics"_s, removed);
}

void filterXrayFakeDns(QJsonObject &config, QStringList *removed)
{
    const QString key = findKeyCi(config, u"fakedns"_s);
    if (key.isNull())
        return;
    const QJsonValue value = config.value(key);
    if (value.isObject()) {
        config.insert(key, keepAllowedKeys(value.toObject(), fakeDnsKeys(), u"fakedns"_s, removed));
    } else if (value.isArray()) {
        const QJsonArray source = value.toArray();
        QJsonArray pools;
        for (const QJsonValue &element : source)
            pools.append(
                keepAllowedKeys(element.toObject(), fakeDnsKeys(), u"fakedns[]"_s, removed));
        config.insert(key, pools);
    } else {
        config.remove(key);
    }
}

} // namespace zorta



#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>

namespace zorta::legacy {

namespace {

const QString kTunInterfaceName = QStringLiteral("RirevIZO");

const KeySet &topLevelBlocks()
{
    static const KeySet set =
        keySet({"log", "dns", "inbounds", "outbounds", "endpoints", "route", "experimental"});
    return set;
}

const KeySet &logLevels()
{
    static const KeySet set = keySet({"trace", "debug", "info", "warn", "error", "fatal"});
    return set;
}

const KeySet &mixedInboundKeys()
{
    static const KeySet set = keySet(
        {"type", "tag", "listen", "listen_port", "users", "sniff", "sniff_override_destination"});
    return set;
}

const KeySet &tunInboundKeys()
{
    static const KeySet set = keySet(
        {"type", "tag", "interface_name", "address", "mtu", "auto_route", "strict_route", "stack"});
    return set;
}

const KeySet &tunStacks()
{
    static const KeySet set = keySet({"mixed", "system", "gvisor"});
    return set;
}

const KeySet &outboundTypes()
{
    static const KeySet set =
        keySet({"direct", "block", "socks", "http", "shadowsocks", "vmess", "trojan", "vless",
                "hysteria", "hysteria2", "tuic", "anytls", "ssh", "naive", "shadowtls", "wireguard",
                "selector", "urltest"});
    return set;
}

const KeySet &bindingKeys()
{
    static const KeySet set =
        keySet({"bind_interface", "inet4_bind_address", "inet6_bind_address", "routing_mark"});
    return set;
}

// Options that let a WireGuard peer create or name a kernel interface, listen, or bind; the core
// runs as root in the service, so none of them may come from a configuration.
const KeySet &wireguardDroppedKeys()
{
    static const KeySet set =
        keySet({"system", "name", "listen_port", "udp_timeout", "system_interface",
                "interface_name", "gso", "network", "bind_interface", "inet4_bind_address",
                "inet6_bind_address", "routing_mark"});
    return set;
}

const KeySet &dnsServerTypes()
{
    static const KeySet set = keySet({"local", "udp", "tcp", "tls", "https", "h3", "quic"});
    return set;
}

const KeySet &encryptedDnsTypes()
{
    static const KeySet set = keySet({"https", "h3", "tls", "quic"});
    return set;
}

const KeySet &routeDroppedKeys()
{
    static const KeySet set = keySet({"default_interface", "default_mark"});
    return set;
}

QString quoted(const QString &message, const QString &value)
{
    return message.arg(cutForMessage(value, kMaxQuotedKey));
}

// A new object with the members whose lower-cased key is in allowed, stored under that
// lower-cased key.
QJsonObject filteredCopy(const QJsonObject &source, const KeySet &allowed)
{
    QJsonObject out;
    for (auto it = source.constBegin(); it != source.constEnd(); ++it) {
        const QString lower = it.key().toLower();
        if (allowed.contains(lower))
            out.insert(lower, it.value());
    }
    return out;
}

bool sanitizeMixedInbound(QJsonObject &inbound, QString *error)
{
    inbound = filteredCopy(inbound, mixedInboundKeys());
    const QString listen = inbound.value(u"listen"_qs).toString();
    if (listen != u"127.0.0.1" && listen != u"0.0.0.0")
        return rejectConfig(error, QStringLiteral("Недопустимый адрес прослушивания sing-box"));
    if (!isListenPort(inbound.value(u"listen_port"_qs)))
        return rejectConfig(error, QStringLiteral("Недопустимый порт прослушивания sing-box"));
    if (listen == u"0.0.0.0" && !hasCompleteAccounts(valueCi(inbound, u"users"_qs).toArray(),
                                                     u"username"_qs, u"password"_qs))
        return rejectConfig(
            error, QStringLiteral("Доступ из локальной сети sing-box требует логин и пароль"));
    return true;
}

bool sanitizeTunInbound(QJsonObject &inbound, QString *error)
{
    inbound = filteredCopy(inbound, tunInboundKeys());
    const QString name = inbound.value(u"interface_name"_qs).toString();
    if (!name.isEmpty() && name != kTunInterfaceName)
        return rejectConfig(error, QStringLiteral("Недопустимое имя интерфейса TUN"));
    const QString stack = inbound.value(u"stack"_qs).toString();
    if (!stack.isEmpty() && !tunStacks().contains(stack))
        return rejectConfig(error, quoted(QStringLiteral("Недопустимый стек TUN: %1"), stack));
    if (inbound.contains(u"mtu"_qs)) {
        const int mtu = inbound.value(u"mtu"_qs).toInt(-1);
        if (mtu < 1280 || mtu > 65535)
            return rejectConfig(error, QStringLiteral("Недопустимый MTU интерфейса TUN"));
    }
    const QJsonValue address = inbound.value(u"address"_qs);
    bool addressOk = true;
    if (address.isString()) {
        addressOk = isPrivateTunCidr(address.toString());
    } else if (address.isArray()) {
        const QJsonArray list = address.toArray();
        for (const QJsonValue &item : list) {
            if (!item.isString() || !isPrivateTunCidr(item.toString())) {
                addressOk = false;
                break;
            }
        }
    }
    if (!addressOk)
        return rejectConfig(error, QStringLiteral("Недопустимый адрес интерфейса TUN"));
    return true;
}

bool sanitizeInbounds(QJsonObject &config, QString *error)
{
    QJsonArray inbounds = config.value(u"inbounds"_qs).toArray();
    for (qsizetype i = 0; i < inbounds.size(); ++i) {
        QJsonObject inbound = inbounds.at(i).toObject();
        const QString type = valueCi(inbound, u"type"_qs).toString();
        if (type == u"mixed") {
            if (!sanitizeMixedInbound(inbound, error))
                return false;
        } else if (type == u"tun") {
            if (!sanitizeTunInbound(inbound, error))
                return false;
        } else {
            return rejectConfig(
                error, quoted(QStringLiteral("Недопустимый тип входа sing-box: %1"), type));
        }
        inbounds.replace(i, inbound);
    }
    config.insert(u"inbounds"_qs, inbounds);
    return true;
}

// Keeps only the options the plugin may take, in their order; parts with a backslash go, since
// the plugin's option parser treats it as an escape.
QString filterPluginOptions(const QString &options, const QSet<QString> &allowed)
{
    QStringList kept;
    const QStringList parts = options.split(u';', Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (part.contains(u'\\'))
            continue;
        if (allowed.contains(part.section(u'=', 0, 0)))
            kept.append(part);
    }
    return kept.join(u';');
}

bool sanitizePlugin(QJsonObject &outbound, const QString &type, QString *error)
{
    const QString pluginKey = findKeyCi(outbound, u"plugin"_qs);
    const QString optionsKey = findKeyCi(outbound, u"plugin_opts"_qs);
    const QString plugin = pluginKey.isNull() ? QString() : outbound.value(pluginKey).toString();
    const QString options = optionsKey.isNull() ? QString() : outbound.value(optionsKey).toString();
    if (!pluginKey.isNull())
        outbound.remove(pluginKey);
    if (!optionsKey.isNull())
        outbound.remove(optionsKey);
    if (plugin.isEmpty())
        return true;

    const ShadowsocksPluginTable &table = shadowsocksPluginTable();
    const auto entry = table.constFind(plugin);
    if (type != u"shadowsocks" || entry == table.constEnd())
        return rejectConfig(error,
                            quoted(QStringLiteral("Недопустимый плагин Shadowsocks: %1"), plugin));
    outbound.insert(u"plugin"_qs, plugin);
    outbound.insert(u"plugin_opts"_qs, filterPluginOptions(options, entry.value()));
    return true;
}

bool sanitizeOutbounds(QJsonObject &config, QString *error)
{
    QJsonArray outbounds = config.value(u"outbounds"_qs).toArray();
    for (qsizetype i = 0; i < outbounds.size(); ++i) {
        QJsonObject outbound = outbounds.at(i).toObject();
        const QString type = valueCi(outbound, u"type"_qs).toString();
        if (!outboundTypes().contains(type))
            return rejectConfig(
                error, quoted(QStringLiteral("Недопустимый тип сервера sing-box: %1"), type));
        removeKeys(outbound, bindingKeys());
        // The older WireGuard outbound form still accepts the endpoint's interface options.
        if (type == u"wireguard")
            removeKeys(outbound, wireguardDroppedKeys());
        if (type == u"urltest") {
            const QString url = valueCi(outbound, u"url"_qs).toString();
            if (!url.isEmpty() && !isPublicHttpUrl(url))
                return rejectConfig(error, QStringLiteral("Недопустимый адрес проверки urltest"));
        }
        if (!sanitizePlugin(outbound, type, error))
            return false;
        outbounds.replace(i, outbound);
    }
    config.insert(u"outbounds"_qs, outbounds);
    return true;
}

bool sanitizeEndpoints(QJsonObject &config, QString *error)
{
    QJsonArray endpoints = config.value(u"endpoints"_qs).toArray();
    if (endpoints.isEmpty())
        return true;
    for (qsizetype i = 0; i < endpoints.size(); ++i) {
        QJsonObject endpoint = endpoints.at(i).toObject();
        const QString type = valueCi(endpoint, u"type"_qs).toString();
        if (type != u"wireguard")
            return rejectConfig(
                error, quoted(QStringLiteral("Недопустимый тип endpoint sing-box: %1"), type));
        removeKeys(endpoint, wireguardDroppedKeys());
        endpoints.replace(i, endpoint);
    }
    config.insert(u"endpoints"_qs, endpoints);
    return true;
}

bool sanitizeDns(QJsonObject &config, QString *error)
{
    QJsonObject dns = config.value(u"dns"_qs).toObject();
    const QString serversKey = findKeyCi(dns, u"servers"_qs);
    if (serversKey.isNull())
        return true;
    QJsonArray servers = dns.value(serversKey).toArray();
    for (qsizetype i = 0; i < servers.size(); ++i) {
        QJsonObject server = servers.at(i).toObject();
        const QString type = valueCi(server, u"type"_qs).toString();
        if (!dnsServerTypes().contains(type))
            return rejectConfig(
                error, quoted(QStringLiteral("Недопустимый тип DNS-сервера sing-box: %1"), type));
        removeKeys(server, bindingKeys());
        if (encryptedDnsTypes().contains(type)) {
            const QString address = valueCi(server, u"server"_qs).toString();
            if (!address.isEmpty() && !isPublicHost(address))
                return rejectConfig(error,
                                    QStringLiteral("Недопустимый адрес DNS-сервера sing-box"));
        }
        servers.replace(i, server);
    }
    dns.remove(serversKey);
    dns.insert(u"servers"_qs, servers);
    config.insert(u"dns"_qs, dns);
    return true;
}

bool sanitizeExperimental(QJsonObject &config, QString *error)
{
    const QJsonObject experimental = config.value(u"experimental"_qs).toObject();
    const QJsonObject clashApi = valueCi(experimental, u"clash_api"_qs).toObject();
    config.remove(u"experimental"_qs);
    const QString controller = valueCi(clashApi, u"external_controller"_qs).toString();
    if (controller.isEmpty())
        return true;
    if (!isLoopbackPort(controller))
        return rejectConfig(error, QStringLiteral("Clash API разрешён только на 127.0.0.1"));
    // Without a secret the core asks no one for credentials and answers every origin, so any
    // local user, or a web page in a local browser, could read and steer a core run as root.
    const QString secret = valueCi(clashApi, u"secret"_qs).toString();
    if (secret.trimmed().isEmpty())
        return rejectConfig(error, QStringLiteral("Clash API требует секрет"));
    QJsonObject api;
    api.insert(u"external_controller"_qs, controller);
    api.insert(u"secret"_qs, secret);
    config.insert(u"experimental"_qs, QJsonObject{{u"clash_api"_qs, api}});
    return true;
}

// The file name of a path written with either separator.
QString fileNameOf(const QString &path)
{
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(cut + 1);
}

bool sanitizeRoute(QJsonObject &config, const QString &ruleSetDir, QString *error)
{
    static const QRegularExpression ruleSetName(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._-]{1,64}\\.srs")));

    QJsonObject route = config.value(u"route"_qs).toObject();
    removeKeys(route, routeDroppedKeys());
    const QString ruleSetKey = findKeyCi(route, u"rule_set"_qs);
    if (!ruleSetKey.isNull()) {
        QJsonArray ruleSets = route.value(ruleSetKey).toArray();
        for (qsizetype i = 0; i < ruleSets.size(); ++i) {
            QJsonObject ruleSet = ruleSets.at(i).toObject();
            if (valueCi(ruleSet, u"type"_qs).toString() != u"local")
                return rejectConfig(error, QStringLiteral("Разрешены только локальные rule-set'ы"));
            const QString name = fileNameOf(valueCi(ruleSet, u"path"_qs).toString());
            const QString joined =
                ruleSetDir.isEmpty() ? QString() : QDir(ruleSetDir).filePath(name);
            if (ruleSetDir.isEmpty() || !ruleSetName.match(name).hasMatch() ||
                name.contains(QLatin1String("..")) || !QFileInfo(joined).isFile())
                return rejectConfig(error, QStringLiteral("Rule-set вне каталога приложения"));
            const QString pathKey = findKeyCi(ruleSet, u"path"_qs);
            if (!pathKey.isNull())
                ruleSet.remove(pathKey);
            ruleSet.insert(u"path"_qs, QDir::toNativeSeparators(joined));
            ruleSets.replace(i, ruleSet);
        }
        route.remove(ruleSetKey);
        route.insert(u"rule_set"_qs, ruleSets);
    }
    if (route.isEmpty())
        config.remove(u"route"_qs);
    else
        config.insert(u"route"_qs, route);
    return true;
}

QJsonArray stripRuleListFileKeys(const QJsonArray &rules, QString *error, bool *ok);

// A route or DNS rule matches on what its keys name. "process_path" names the program whose
// connections the rule catches, not a file the core opens, so it stays. Any other key that names
// a file may have been a condition of the rule: dropping it would widen the rule (to every
// connection, when it was the only one), so such a rule is refused instead.
QJsonObject stripRuleFileKeys(const QJsonObject &rule, QString *error, bool *ok)
{
    QJsonObject out;
    for (auto it = rule.constBegin(); it != rule.constEnd() && *ok; ++it) {
        const QString lower = it.key().toLower();
        if (lower == u"process_path") {
            out.insert(it.key(), it.value());
        } else if (isFileKey(lower)) {
            *ok = rejectConfig(
                error, quoted(QStringLiteral("Недопустимое поле правила sing-box: %1"), it.key()));
        } else if (lower == u"rules" && it.value().isArray()) {
            // The sub-rules of a logical rule.
            out.insert(it.key(), stripRuleListFileKeys(it.value().toArray(), error, ok));
        } else {
            out.insert(it.key(), stripFileKeysValue(it.value()));
        }
    }
    return out;
}

QJsonArray stripRuleListFileKeys(const QJsonArray &rules, QString *error, bool *ok)
{
    QJsonArray out;
    for (qsizetype i = 0; i < rules.size() && *ok; ++i) {
        const QJsonValue rule = rules.at(i);
        out.append(rule.isObject() ? QJsonValue(stripRuleFileKeys(rule.toObject(), error, ok))
                                   : stripFileKeysValue(rule));
    }
    return out;
}

// stripFileKeys() of the whole configuration, with the rules of "dns" and "route" kept whole
// as stripRuleFileKeys() says.
bool stripConfigFileKeys(QJsonObject &config, QString *error)
{
    bool ok = true;
    QJsonObject out;
    for (auto it = config.constBegin(); it != config.constEnd() && ok; ++it) {
        const QString lower = it.key().toLower();
        if (isFileKey(lower))
            continue;
        if ((lower != u"dns" && lower != u"route") || !it.value().isObject()) {
            out.insert(it.key(), stripFileKeysValue(it.value()));
            continue;
        }
        const QJsonObject block = it.value().toObject();
        QJsonObject cleaned;
        for (auto member = block.constBegin(); member != block.constEnd() && ok; ++member) {
            const QString memberLower = member.key().toLower();
            if (isFileKey(memberLower))
                continue;
            if (memberLower == u"rules" && member.value().isArray())
                cleaned.insert(member.key(),
                               stripRuleListFileKeys(member.value().toArray(), error, &ok));
            else
                cleaned.insert(member.key(), stripFileKeysValue(member.value()));
        }
        out.insert(it.key(), cleaned);
    }
    if (ok)
        config = out;
    return ok;
}

} // namespace

bool sanitizeSingbox(QJsonObject &config, const QString &ruleSetDir, QString *error)
{
    if (!checkStructure(config, error, 0))
        return false;

    config = filteredCopy(config, topLevelBlocks());

    const QJsonObject log = config.value(u"log"_qs).toObject();
    QString level = valueCi(log, u"level"_qs).toString().toLower();
    if (!logLevels().contains(level))
        level = QStringLiteral("warn");
    config.insert(u"log"_qs, QJsonObject{{u"level"_qs, level}, {u"timestamp"_qs, true}});

    if (!sanitizeInbounds(config, error) || !sanitizeOutbounds(config, error) ||
        !sanitizeEndpoints(config, error) || !sanitizeDns(config, error) ||
        !sanitizeExperimental(config, error) || !sanitizeRoute(config, ruleSetDir, error))
        return false;

    return stripConfigFileKeys(config, error);
}

} // namespace zorta



#include <QJsonArray>
#include <QSet>

using namespace Qt::StringLiterals;

namespace zorta::legacy {

namespace {

const QSet<QString> &topLevelKeys()
{
    static const QSet<QString> keys =
        keySet({"log", "dns", "inbounds", "outbounds", "routing", "policy", "stats", "metrics",
                "observatory", "burstobservatory", "fakedns"});
    return keys;
}

const QSet<QString> &outboundProtocols()
{
    static const QSet<QString> protocols =
        keySet({"vless", "vmess", "trojan", "shadowsocks", "socks", "http", "wireguard", "hysteria",
                "freedom", "blackhole", "dns", "loopback"});
    return protocols;
}

bool isLogLevel(const QString &level)
{
    static const QSet<QString> levels = keySet({"debug", "info", "warning", "error", "none"});
    return levels.contains(level);
}

QJsonObject memberObject(const QJsonObject &object, const QString &lowerName)
{
    return valueCi(object, lowerName).toObject();
}

bool admitInbounds(const QJsonObject &config, QString *error)
{
    const QJsonValue inbounds = valueCi(config, u"inbounds"_s);
    if (!inbounds.isArray())
        return true;
    for (const QJsonValue &element : inbounds.toArray()) {
        const QJsonObject inbound = element.toObject();
        const QString protocol = valueCi(inbound, u"protocol"_s).toString();
        if (protocol != u"mixed"_s) {
            return rejectConfig(error, u"Недопустимый тип входа Xray: %1"_s.arg(
                                           cutForMessage(protocol, kMaxQuotedKey)));
        }
        const QString listen = valueCi(inbound, u"listen"_s).toString();
        if (listen != u"127.0.0.1"_s && listen != u"0.0.0.0"_s)
            return rejectConfig(error, u"Недопустимый адрес прослушивания Xray"_s);
        if (!isListenPort(valueCi(inbound, u"port"_s)))
            return rejectConfig(error, u"Недопустимый порт прослушивания Xray"_s);
        if (listen == u"0.0.0.0"_s && !inboundHasPasswordAuth(inbound))
            return rejectConfig(error, u"Доступ из локальной сети Xray требует логин и пароль"_s);
    }
    return true;
}

bool admitOutbounds(const QJsonObject &config, QString *error)
{
    const QJsonValue outbounds = valueCi(config, u"outbounds"_s);
    if (!outbounds.isArray())
        return true;
    for (const QJsonValue &element : outbounds.toArray()) {
        const QJsonObject outbound = element.toObject();
        const QString protocol = valueCi(outbound, u"protocol"_s).toString().toLower();
        if (!outboundProtocols().contains(protocol)) {
            return rejectConfig(error, u"Недопустимый тип сервера Xray: %1"_s.arg(
                                           cutForMessage(protocol, kMaxQuotedKey)));
        }
        if (!xrayOutboundSafe(outbound, error))
            return false;
    }
    return true;
}

// With network-admin rights Xray turns a WireGuard outbound into a kernel TUN device and changes
// system-wide network settings that outlive the core, unless the outbound asks for the
// user-space implementation. Cores may run as root, so every WireGuard outbound is pinned to it.
void pinUserSpaceWireGuard(QJsonObject &config)
{
    const QString outboundsKey = findKeyCi(config, u"outbounds"_s);
    if (outboundsKey.isNull() || !config.value(outboundsKey).isArray())
        return;
    QJsonArray outbounds = config.value(outboundsKey).toArray();
    for (qsizetype i = 0; i < outbounds.size(); ++i) {
        QJsonObject outbound = outbounds.at(i).toObject();
        if (valueCi(outbound, u"protocol"_s).toString().toLower() != u"wireguard"_s)
            continue;
        QString settingsKey = findKeyCi(outbound, u"settings"_s);
        if (settingsKey.isNull())
            settingsKey = u"settings"_s;
        QJsonObject settings = outbound.value(settingsKey).toObject();
        QString flagKey = findKeyCi(settings, u"nokerneltun"_s);
        if (flagKey.isNull())
            flagKey = u"noKernelTun"_s;
        settings.insert(flagKey, true);
        outbound.insert(settingsKey, settings);
        outbounds.replace(i, outbound);
    }
    config.insert(outboundsKey, outbounds);
}

bool checkProbeTargets(const QJsonObject &config, QString *error)
{
    const QString probeUrl =
        valueCi(memberObject(config, u"observatory"_s), u"probeurl"_s).toString();
    if (!probeUrl.isEmpty() && !isPublicHttpUrl(probeUrl))
        return rejectConfig(error, u"Недопустимый адрес проверки observatory"_s);

    const QJsonObject ping =
        memberObject(memberObject(config, u"burstobservatory"_s), u"pingconfig"_s);
    const QString destination = valueCi(ping, u"destination"_s).toString();
    if (!destination.isEmpty() && !isPublicHttpUrl(destination))
        return rejectConfig(error, u"Недопустимый адрес проверки burstObservatory"_s);
    const QString connectivity = valueCi(ping, u"connectivity"_s).toString();
    if (!connectivity.isEmpty() && !isPublicHttpUrl(connectivity))
        return rejectConfig(error, u"Недопустимый адрес проверки burstObservatory.connectivity"_s);
    return true;
}

} // namespace

bool sanitizeXray(QJsonObject &config, QString *error, QStringList *removed)
{
    if (!checkStructure(config, error, 0))
        return false;

    config = keepAllowedKeys(config, topLevelKeys(), QString(), removed);

    const QString requestedLevel =
        valueCi(memberObject(config, u"log"_s), u"loglevel"_s).toString();

    if (!admitInbounds(config, error))
        return false;
    filterXrayInbounds(config, removed);

    if (!admitOutbounds(config, error))
        return false;
    filterXrayOutbounds(config, removed);
    pinUserSpaceWireGuard(config);

    filterXrayRouting(config, removed);
    filterXrayDns(config, removed);
    filterXrayObservatory(config, removed);
    filterXrayBurstObservatory(config, removed);
    filterXrayPolicy(config, removed);

    const QString statsKey = findKeyCi(config, u"stats"_s);
    if (!statsKey.isNull())
        config.insert(statsKey, QJsonObject());

    filterXrayMetrics(config, removed);
    const QString metricsListen =
        valueCi(memberObject(config, u"metrics"_s), u"listen"_s).toString();
    if (!metricsListen.isEmpty() && !isLoopbackPort(metricsListen))
        return rejectConfig(error, u"Метрики Xray разрешены только на 127.0.0.1"_s);

    filterXrayFakeDns(config, removed);

    for (const QString &block : {u"routing"_s, u"dns"_s, u"observatory"_s, u"burstobservatory"_s}) {
        if (!xrayValuesSafe(valueCi(config, block), error))
            return false;
    }

    if (!checkProbeTargets(config, error))
        return false;

    config = stripFileKeys(config);

    // The core never writes log files: only the level survives.
    const QStringList keys = config.keys();
    for (const QString &key : keys) {
        if (key.toLower() == u"log"_s)
            config.remove(key);
    }
    config.insert(
        u"log"_s,
        QJsonObject{{u"loglevel"_s, isLogLevel(requestedLevel) ? requestedLevel : u"warning"_s}});
    return true;
}

} // namespace zorta



namespace zorta::legacy {

bool sanitizeCoreConfig(CoreKind core, QJsonObject &config, const QString &ruleSetDir,
                        QString *error, QStringList *removed)
{
    if (core == CoreXray)
        return sanitizeXray(config, error, removed);
    return sanitizeSingbox(config, ruleSetDir, error);
}

} // namespace zorta
