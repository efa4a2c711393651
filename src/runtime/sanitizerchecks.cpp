#include "runtime/sanitizerchecks.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cmath>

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
