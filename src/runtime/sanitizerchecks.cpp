#include "runtime/sanitizerchecks.h"

#include "records/corenames.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

#include <QVarLengthArray>

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace zorta {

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

constexpr char16_t asciiLower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? char16_t(c + (u'a' - u'A')) : c;
}

bool isAsciiText(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() > 0x7F)
            return false;
    }
    return true;
}

QString xrayValueMessage(const QString &text)
{
    return u"Недопустимое значение в конфигурации Xray: %1"_s.arg(
        cutForMessage(text, kMaxQuotedXrayValue));
}

} // namespace

namespace {

constexpr QLatin1String kFileKeyNames[] = {QLatin1String("output"),
                                           QLatin1String("masterkeylog"),
                                           QLatin1String("certificatefile"),
                                           QLatin1String("keyfile"),
                                           QLatin1String("cache_file"),
                                           QLatin1String("external_ui"),
                                           QLatin1String("external_ui_download_url"),
                                           QLatin1String("external_ui_download_detour"),
                                           QLatin1String("access"),
                                           QLatin1String("error"),
                                           QLatin1String("dnslog"),
                                           QLatin1String("set_system_proxy"),
                                           QLatin1String("extra_args"),
                                           QLatin1String("torrc"),
                                           QLatin1String("executable"),
                                           QLatin1String("netns")};
constexpr QLatin1String kFileKeyEndings[] = {QLatin1String("_path"), QLatin1String("_paths"),
                                             QLatin1String("_directory"), QLatin1String("_file"),
                                             QLatin1String("_dir")};

// Bit n set when some name (or ending) is n characters long.
constexpr quint64 lengthMask(std::span<const QLatin1String> names)
{
    quint64 mask = 0;
    for (const QLatin1String name : names)
        mask |= quint64(1) << name.size();
    return mask;
}

constexpr quint64 kFileKeyNameLengths = lengthMask(kFileKeyNames);
constexpr quint64 kFileKeyEndingLengths = lengthMask(kFileKeyEndings);

} // namespace

const KeyNames &fileKeyNames()
{
    static const KeyNames keys{KeyMatch::Lower, kFileKeyNames, kFileKeyEndings};
    return keys;
}

bool isFileKey(QStringView lowerKey)
{
    // Asked for every key of every configuration: a key of no listed length without "_" where
    // an ending would start is let through at once (every ending starts with "_").
    const qsizetype size = lowerKey.size();
    bool candidate = size < 64 && (kFileKeyNameLengths >> size) & 1;
    for (quint64 lengths = kFileKeyEndingLengths; !candidate && lengths != 0;
         lengths &= lengths - 1) {
        const int length = std::countr_zero(lengths);
        candidate = size >= length && lowerKey.at(size - length) == u'_';
    }
    return candidate && fileKeyNames().matchesCompared(lowerKey);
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

bool isObjectOf(const QJsonValue &value,
                std::initializer_list<std::pair<QString, QJsonValue>> members)
{
    if (!value.isObject())
        return false;
    const QJsonObject object = value.toObject();
    if (object.size() != qsizetype(members.size()))
        return false;
    for (const auto &[key, member] : members) {
        const auto it = object.constFind(key);
        if (it == object.constEnd() || it.value() != member)
            return false;
    }
    return true;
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
    return checkStructure(value, error, depth, nullptr);
}

namespace {

// Notes whether any key names a file.
struct FileKeyNotes
{
    using Role = bool; // unused: every member counts alike
    bool *fileKeys;

    Role member(Role, const QString &, QStringView lowerKey, const QJsonValue &)
    {
        if (fileKeys && !*fileKeys)
            *fileKeys = isFileKey(lowerKey);
        return false;
    }
    Role element(Role, const QJsonValue &) { return false; }
    void scalar(Role, const QJsonValue &) {}
};

} // namespace

bool checkStructure(const QJsonValue &value, QString *error, int depth, bool *fileKeys)
{
    FileKeyNotes notes{fileKeys};
    return walkStructure(value, error, depth, notes, false);
}

bool StructureKeys::check(QJsonObject::const_iterator it, const QString &key, QString *error)
{
    m_lower.resize(key.size());
    bool upper = false;
    for (qsizetype i = 0; i < key.size(); ++i) {
        const char16_t u = key.at(i).unicode();
        if (u < 0x20 || u > 0x7E)
            return rejectConfig(error, u"Недопустимое имя поля в конфигурации"_s);
        const bool isUpper = u >= u'A' && u <= u'Z';
        upper = upper || isUpper;
        m_lower[i] = isUpper ? char16_t(u + (u'a' - u'A')) : u;
    }
    const QStringView lower = this->lower();
    bool seen = seenFolded(lower);
    if (!seen && upper) {
        // Its all-lower-case twin, when that came earlier.
        const auto twin = m_object.constFind(lower);
        seen = twin != m_object.constEnd() &&
               twin - m_object.constBegin() < it - m_object.constBegin();
    }
    if (seen) {
        return rejectConfig(error, u"Повторяющееся поле «%1» в конфигурации"_s.arg(
                                       cutForMessage(lower.toString(), kMaxQuotedKey)));
    }
    if (upper)
        addFolded(lower);
    return true;
}

bool StructureKeys::seenFolded(QStringView lower) const
{
    if (m_foldedSet)
        return m_foldedSet->contains(lower.toString());
    qsizetype begin = 0;
    for (const qsizetype end : m_foldedEnds) {
        if (end - begin == lower.size() &&
            std::equal(lower.utf16(), lower.utf16() + lower.size(), m_folded.cbegin() + begin))
            return true;
        begin = end;
    }
    return false;
}

void StructureKeys::addFolded(QStringView lower)
{
    if (!m_foldedSet && m_foldedEnds.size() < 16) {
        m_folded.append(lower.utf16(), lower.size());
        m_foldedEnds.append(m_folded.size());
        return;
    }
    if (!m_foldedSet) {
        m_foldedSet.emplace();
        qsizetype begin = 0;
        for (const qsizetype end : m_foldedEnds) {
            m_foldedSet->insert(QStringView(m_folded.constData() + begin, end - begin).toString());
            begin = end;
        }
    }
    m_foldedSet->insert(lower.toString());
}

bool keyEqualsLower(QStringView key, QStringView lowerName)
{
    if (key.size() == lowerName.size()) {
        qsizetype i = 0;
        for (; i < key.size(); ++i) {
            const char16_t c = key.at(i).unicode();
            if (c > 0x7F)
                break;
            if (asciiLower(c) != lowerName.at(i).unicode())
                return false;
        }
        if (i == key.size())
            return true;
    } else if (isAsciiText(key)) {
        return false;
    }
    // Beyond ASCII, lower-casing may change the length: let it decide.
    return key.toString().toLower() == lowerName;
}

QString findKeyCi(const QJsonObject &object, const QString &lowerName)
{
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString key = it.key();
        if (keyEqualsLower(key, lowerName))
            return key;
    }
    return QString();
}

QJsonValue valueCi(const QJsonObject &object, const QString &lowerName)
{
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (keyEqualsLower(it.key(), lowerName))
            return it.value();
    }
    return QJsonValue(QJsonValue::Undefined);
}

KeySet::KeySet(std::initializer_list<const char *> names)
{
    for (const char *name : names)
        m_names.append(QLatin1String(name));
}

KeySet KeySet::protocolsOf(CoreKind core, std::initializer_list<const char *> others)
{
    KeySet set(others);
    for (const ProtocolSpec &spec : kProtocolSpecs) {
        const char *name = core == CoreXray ? spec.xrayProtocol : spec.singboxType;
        if (name && !set.m_names.contains(QLatin1String(name)))
            set.m_names.append(QLatin1String(name));
    }
    return set;
}

bool KeySet::contains(QStringView text) const
{
    for (const QLatin1String name : m_names) {
        if (text.size() == name.size() && text == name)
            return true;
    }
    return false;
}

bool KeySet::containsLowered(QStringView key) const
{
    return contains(LoweredKey(key).view());
}

KeySet keySet(std::initializer_list<const char *> names)
{
    return KeySet(names);
}

void removeKeys(QJsonObject &object, const KeySet &keys)
{
    removeKeysWhere(object, [&](const QString &key) { return keys.containsLowered(key); });
}

QJsonObject keepAllowedKeys(const QJsonObject &object, const KeySet &allowed, const QString &path,
                            QStringList *removed)
{
    QJsonObject out = object;
    keepAllowedKeysInPlace(out, allowed, path, removed);
    return out;
}

bool keepAllowedKeysInPlace(QJsonObject &object, const KeySet &allowed, const QString &path,
                            QStringList *removed)
{
    return removeKeysWhere(object, [&](const QString &key) {
        if (allowed.containsLowered(key))
            return false;
        if (removed)
            removed->append(path + u'.' + key);
        return true;
    });
}

bool stripKeyEverywhereInPlace(QJsonValue &value, const QString &lowerName, const QString &path,
                               QStringList *removed)
{
    // Paths are built only when they are recorded.
    return stripKeysInPlace(
        value, [&](const QString &key) { return keyEqualsLower(key, lowerName); },
        removed ? &path : nullptr, removed);
}

QJsonValue stripKeyEverywhere(const QJsonValue &value, const QString &lowerName,
                              const QString &path, QStringList *removed)
{
    QJsonValue out = value;
    stripKeyEverywhereInPlace(out, lowerName, path, removed);
    return out;
}

bool stripFileKeysInPlace(QJsonObject &object)
{
    QJsonValue value = object;
    if (!stripFileKeysValueInPlace(value))
        return false;
    object = value.toObject();
    return true;
}

bool stripFileKeysValueInPlace(QJsonValue &value)
{
    return stripKeysInPlace(value, fileKeyNames());
}

QJsonObject stripFileKeys(const QJsonObject &object)
{
    QJsonObject out = object;
    stripFileKeysInPlace(out);
    return out;
}

QJsonValue stripFileKeysValue(const QJsonValue &value)
{
    QJsonValue out = value;
    stripFileKeysValueInPlace(out);
    return out;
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
    static const QString prefix = kLoopbackAddress + u':';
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
    static const QRegularExpression prefixPattern(u"^ext(-[a-z]+)?:"_s,
                                                  QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression namePattern(
        QRegularExpression::anchoredPattern(u"[a-z0-9._-]{1,64}\\.dat"_s));
    const QString t = trimNegation(text);
    // Most values are no such reference: only "ext:" or "ext-" (any case) can start one.
    if (t.size() < 4 || asciiLower(t.at(0).unicode()) != u'e' ||
        asciiLower(t.at(1).unicode()) != u'x' || asciiLower(t.at(2).unicode()) != u't' ||
        (t.at(3) != u':' && t.at(3) != u'-'))
        return false;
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

namespace {

// Where a text starts after the blanks and "!" that the path and "ext:" checks skip; its size
// when nothing is left.
qsizetype significantStart(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && (text.at(i) == u'!' || text.at(i).isSpace()))
        ++i;
    return i;
}

// The first key or string anywhere in value for which `unsafe` holds, depth first in key order
// (a member's key before its value); false with the value message for it.
template<typename Unsafe>
bool textsSafe(const QJsonValue &value, const Unsafe &unsafe, QString *error)
{
    if (value.isString()) {
        const QString s = value.toString();
        return !unsafe(s) || rejectConfig(error, xrayValueMessage(s));
    }
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (const QJsonValue &element : array) {
            if (!textsSafe(element, unsafe, error))
                return false;
        }
        return true;
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            const QString key = it.key();
            if (unsafe(key))
                return rejectConfig(error, xrayValueMessage(key));
            if (!textsSafe(it.value(), unsafe, error))
                return false;
        }
        return true;
    }
    return true;
}

} // namespace

bool isXrayUnsafeText(const QString &text)
{
    // Most texts are neither: both kinds start, after blanks and "!", with a slash, a drive letter
    // and a colon, or "ext"; anything else is let through without the full checks.
    const qsizetype i = significantStart(text);
    if (i == text.size())
        return false;
    const char16_t first = text.at(i).unicode();
    const bool maybe = first == u'\\' || first == u'/' || asciiLower(first) == u'e' ||
                       (isAsciiLetter(text.at(i)) && i + 1 < text.size() && text.at(i + 1) == u':');
    return maybe && (isWindowsAbsPath(text) || isUnsafeExtAsset(text));
}

bool isXrayUnsafeAsset(const QString &text)
{
    // Only a text starting (after blanks and "!") with "e" can be an "ext:" reference.
    const qsizetype i = significantStart(text);
    return i < text.size() && asciiLower(text.at(i).unicode()) == u'e' && isUnsafeExtAsset(text);
}

bool inboundHasPasswordAuth(const QJsonObject &inbound)
{
    const QJsonObject settings = valueCi(inbound, u"settings"_s).toObject();
    if (valueCi(settings, u"auth"_s).toString().toLower() != u"password")
        return false;
    return hasCompleteAccounts(valueCi(settings, u"accounts"_s).toArray(), u"user"_s, u"pass"_s);
}

bool xrayValuesSafe(const QJsonValue &value, QString *error)
{
    return textsSafe(value, isXrayUnsafeText, error);
}

bool xrayAssetsSafe(const QJsonValue &value, QString *error)
{
    return textsSafe(value, isXrayUnsafeAsset, error);
}

QString xrayOutboundMemberRefusal(QStringView lowerKey, const QJsonValue &member)
{
    const QStringView l = lowerKey;
    if (l == u"redirect")
        return u"Поле redirect в исходящих Xray запрещено"_s;
    if (l == u"dssettings")
        return u"Транспорт domainsocket в Xray запрещён"_s;
    if (l == u"kernelmode" && member.isBool() && member.toBool())
        return u"Поле kernelMode в исходящих Xray запрещено"_s;
    if (l == u"network" && member.toString().toLower() == u"domainsocket")
        return u"Транспорт domainsocket в Xray запрещён"_s;
    if (member.isString() && (l == u"address" || l == u"endpoint" || l == u"server")) {
        const QString s = member.toString();
        const QString t = s.trimmed();
        if (t.startsWith(u'/') || t.startsWith(u'@') || t.startsWith(u'\\') ||
            s.contains(QChar(u'\0')) || isWindowsAbsPath(s))
            return u"Недопустимый адрес исходящего Xray"_s;
    }
    return QString();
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
        const QString key = it.key();
        const QJsonValue member = it.value();
        const QString refusal = xrayOutboundMemberRefusal(LoweredKey(key).view(), member);
        if (!refusal.isNull())
            return rejectConfig(error, refusal);
        if (member.isString())
            continue;
        if (!xrayOutboundSafe(member, error))
            return false;
    }
    return true;
}

} // namespace zorta
