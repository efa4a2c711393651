#pragma once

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

#include "records/keystrip.h"
#include "records/protocols.h"
#include "records/publichost.h" // isPublicHost, isPrivateIpv4: shared with the URL policy

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVarLengthArray>

#include <initializer_list>
#include <optional>
#include <utility>

namespace zorta {

// Deepest nesting level a configuration may use (the root object is level 0).
inline constexpr int kMaxConfigDepth = 64;
// A key quoted in the duplicate-key message (and values quoted by the per-core rules) are cut to
// this many characters.
inline constexpr int kMaxQuotedKey = 40;
// A value or key quoted in the Xray value message is cut to this many characters.
inline constexpr int kMaxQuotedXrayValue = 60;

// A set of lower-case names from constant Latin-1 names (string literals: only their addresses
// are kept). Sets are small, so a lookup compares lengths, then characters, with no hashing and
// no string built for the key.
class KeySet
{
public:
    KeySet(std::initializer_list<const char *> names);
    // What the core calls the protocols it speaks (records/protocols.h), and the other names.
    static KeySet protocolsOf(CoreKind core, std::initializer_list<const char *> others);

    qsizetype size() const { return m_names.size(); }
    // Whether text is one of the names, exactly.
    bool contains(QStringView text) const;
    // Whether the lower-case form of key (QString::toLower()) is one of the names.
    bool containsLowered(QStringView key) const;

private:
    QVarLengthArray<QLatin1String, 24> m_names;
};

// The first maxChars characters of text, for quoting in a message (a surrogate pair is never cut
// in half).
QString cutForMessage(const QString &text, int maxChars);

// Puts message into error (when given) and returns false, so that a refusal reads
// `return rejectConfig(error, ...);`.
bool rejectConfig(QString *error, const QString &message);

// Whether value is an object of exactly these members, compared member by member, so that a
// configuration already in the wanted form builds nothing to compare with.
bool isObjectOf(const QJsonValue &value,
                std::initializer_list<std::pair<QString, QJsonValue>> members);

// True for a JSON number that is a whole port from 1024 to 65535: the ports a core may listen on.
bool isListenPort(const QJsonValue &value);

// True for a non-empty array of objects that each give a non-empty string under userKey and
// passKey (lower-case names, matched as findKeyCi() does).
bool hasCompleteAccounts(const QJsonArray &accounts, const QString &userKey,
                         const QString &passKey);

// Depth-first structure check: depth limit, printable-ASCII keys, no two keys of one object equal
// up to case. Changes nothing; reports the first failure.
bool checkStructure(const QJsonValue &value, QString *error = nullptr, int depth = 0);
// The same check, also setting *fileKeys when some key names a file (isFileKey()), so that a
// configuration without one need not be walked again to strip them.
bool checkStructure(const QJsonValue &value, QString *error, int depth, bool *fileKeys);

// The key checks of checkStructure() for the members of one object, in iteration order.
class StructureKeys
{
public:
    explicit StructureKeys(const QJsonObject &object)
        : m_object(object)
    {}

    // Checks the key of the member at `it` (key is it.key()); false, with the message, when it is
    // not printable ASCII or equals an earlier key up to case. After a success lower() is its
    // lower-case form, valid until the next call.
    bool check(QJsonObject::const_iterator it, const QString &key, QString *error);
    QStringView lower() const { return QStringView(m_lower.constData(), m_lower.size()); }

private:
    bool seenFolded(QStringView lower) const;
    void addFolded(QStringView lower);

    const QJsonObject &m_object;
    QVarLengthArray<char16_t, 64> m_lower;
    // The lower-case forms of the earlier keys that held an upper-case letter (of two keys equal
    // up to case at least one does, since keys are unique as written): side by side in one
    // buffer while few, hashed beyond.
    QVarLengthArray<char16_t, 256> m_folded;
    QVarLengthArray<qsizetype, 16> m_foldedEnds;
    std::optional<QSet<QString>> m_foldedSet;
};

// checkStructure() as one read-only walk that also shows every member and array element to a
// visitor, so that a gate can note in the same pass what it would otherwise walk again for. The
// visitor gives each value a role from its parent's role:
//   Role member(Role parent, const QString &key, QStringView lowerKey, const QJsonValue &value)
//   Role element(Role parentArray, const QJsonValue &element)
//   void scalar(Role role, const QJsonValue &value)  (every value that is no container)
// Checks and their order, hence the message of a refusal, are those of checkStructure().
template<typename Visitor>
bool walkStructure(const QJsonValue &value, QString *error, int depth, Visitor &visitor,
                   typename Visitor::Role role)
{
    if (depth > kMaxConfigDepth)
        return rejectConfig(error, QStringLiteral("Слишком глубокая вложенность конфигурации"));
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (const QJsonValue &element : array) {
            if (!walkStructure(element, error, depth + 1, visitor, visitor.element(role, element)))
                return false;
        }
        return true;
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        StructureKeys keys(object);
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            const QString key = it.key();
            if (!keys.check(it, key, error))
                return false;
            const QJsonValue child = it.value();
            if (!walkStructure(child, error, depth + 1, visitor,
                               visitor.member(role, key, keys.lower(), child)))
                return false;
        }
        return true;
    }
    visitor.scalar(role, value);
    return true;
}

// True when key's lower-case form equals lowerName (written in lower case); allocates nothing
// for ASCII keys.
bool keyEqualsLower(QStringView key, QStringView lowerName);

// The first key, as written, whose lower-case form equals lowerName; a null string when none.
QString findKeyCi(const QJsonObject &object, const QString &lowerName);
// The value of findKeyCi(); an undefined value when none.
QJsonValue valueCi(const QJsonObject &object, const QString &lowerName);

// A key set from constant Latin-1 names (written in lower case).
KeySet keySet(std::initializer_list<const char *> names);

// Removes in place every member whose lower-cased key is in keys. Nothing is recorded.
void removeKeys(QJsonObject &object, const KeySet &keys);

// Removes, in place, the members whose key (as written) `drop` accepts, visited in key order,
// in time linear in the object's size. The object is written only when a member goes, so an
// object that keeps everything is never copied. True when any member went.
template<typename Drop> bool removeKeysWhere(QJsonObject &object, const Drop &drop)
{
    MemberEdits edits;
    qsizetype position = 0;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it, ++position) {
        if (drop(it.key()))
            edits.drop(position);
    }
    return edits.applyTo(object);
}

// The members whose lower-cased key is in allowed (key as written, value untouched); each
// dropped member is recorded as path + "." + key in removed. The in-place form returns true
// when it dropped anything.
QJsonObject keepAllowedKeys(const QJsonObject &object, const KeySet &allowed, const QString &path,
                            QStringList *removed = nullptr);
bool keepAllowedKeysInPlace(QJsonObject &object, const KeySet &allowed, const QString &path,
                            QStringList *removed = nullptr);

// value without any object member, at any depth, whose lower-cased key equals lowerName; each
// drop is recorded with its path (".key" for members, "[i]" for array elements). The in-place
// form returns true when it dropped anything.
QJsonValue stripKeyEverywhere(const QJsonValue &value, const QString &lowerName,
                              const QString &path, QStringList *removed = nullptr);
bool stripKeyEverywhereInPlace(QJsonValue &value, const QString &lowerName, const QString &path,
                               QStringList *removed = nullptr);

// The keys that name a file or directory: fixed names, and keys ending in "_path", "_paths",
// "_directory", "_file" or "_dir", compared lower-cased.
const KeyNames &fileKeyNames();

// True when a lower-cased key is one of fileKeyNames().
bool isFileKey(QStringView lowerKey);

// Without members, at any depth, whose key names a file or directory (fixed names and the
// endings "_path", "_paths", "_directory", "_file", "_dir"). Nothing is recorded. The in-place
// forms write only the objects and arrays that change and return true when anything went.
QJsonObject stripFileKeys(const QJsonObject &object);
QJsonValue stripFileKeysValue(const QJsonValue &value);
bool stripFileKeysInPlace(QJsonObject &object);
bool stripFileKeysValueInPlace(QJsonValue &value);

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
// True for a Windows path or an unsafe "ext:" reference, which no Xray value may hold.
bool isXrayUnsafeText(const QString &text);
// False, with a message, when a string or key anywhere in value is a Windows path or an unsafe
// "ext:" reference.
bool xrayValuesSafe(const QJsonValue &value, QString *error = nullptr);
// isUnsafeExtAsset(), let through at once for most texts: for every text of a configuration.
bool isXrayUnsafeAsset(const QString &text);
// False, with the message of xrayValuesSafe(), when a string or key anywhere in value is an
// unsafe "ext:" reference.
bool xrayAssetsSafe(const QJsonValue &value, QString *error = nullptr);
// The message xrayOutboundSafe() refuses one member with (key lower-cased), or a null string.
QString xrayOutboundMemberRefusal(QStringView lowerKey, const QJsonValue &member);
// False, with a message, when an Xray outbound (or anything inside one) redirects, uses a domain
// socket transport, kernel mode, or names a local socket or a Windows path as its address.
bool xrayOutboundSafe(const QJsonValue &value, QString *error = nullptr);

} // namespace zorta
