#include "model/base64.h"

#include "records/numbers.h"

#include <QByteArray>
#include <QJsonArray>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cmath>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool allAsciiDigits(QStringView text)
{
    for (QChar c : text) {
        if (!isAsciiDigit(c))
            return false;
    }
    return true;
}

// Value of 1 to maxDigits ASCII digits; none for anything else.
std::optional<qint64> readDigits(QStringView text, qsizetype maxDigits)
{
    if (text.isEmpty() || text.size() > maxDigits || !allAsciiDigits(text))
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : text)
        value = value * 10 + (c.unicode() - u'0');
    return value;
}

// The value of each ASCII base64 digit, standard and URL-safe alike; -1 for anything else.
const std::array<qint8, 128> &base64Digits()
{
    static const std::array<qint8, 128> table = [] {
        std::array<qint8, 128> t{};
        t.fill(-1);
        for (int i = 0; i < 26; ++i) {
            t[size_t('A' + i)] = qint8(i);
            t[size_t('a' + i)] = qint8(26 + i);
        }
        for (int i = 0; i < 10; ++i)
            t[size_t('0' + i)] = qint8(52 + i);
        t['+'] = t['-'] = 62;
        t['/'] = t['_'] = 63;
        return t;
    }();
    return table;
}

bool isStrippedControl(char16_t u, bool keepLineFeed)
{
    if (u <= 0x1F)
        return !(keepLineFeed && u == 0x0A);
    return (u >= 0x7F && u <= 0x9F) || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) ||
           (u >= 0x2066 && u <= 0x2069);
}

// Writes v as 8 lower-case hexadecimal digits.
void writeHex8(QChar *out, quint32 v)
{
    for (int i = 7; i >= 0; --i, v >>= 4)
        out[i] = QLatin1Char("0123456789abcdef"[v & 0xF]);
}

// One item of a port list in canonical form, or none when it is not a valid port or range.
std::optional<QString> normalizePortItem(QStringView item)
{
    qsizetype i = 0;
    while (i < item.size() && isAsciiDigit(item[i]))
        ++i;
    const auto first = readDigits(item.first(i), 5);
    if (!first)
        return std::nullopt;
    if (i == item.size()) {
        if (*first < 1 || *first > 65535)
            return std::nullopt;
        return QString::number(*first);
    }
    if (item[i] != u'-' && item[i] != u':')
        return std::nullopt;
    const auto second = readDigits(item.sliced(i + 1), 5);
    if (!second || *first < 1 || *first > *second || *second > 65535)
        return std::nullopt;
    if (*first == *second)
        return QString::number(*first);
    return u"%1-%2"_s.arg(*first).arg(*second);
}

// UTF-8 of a text with every unpaired surrogate written as U+FFFD (Qt's own encoder writes '?').
QByteArray toUtf8Replacing(const QString &text)
{
    QString repaired;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        bool unpaired = false;
        if (c.isHighSurrogate())
            unpaired = i + 1 >= text.size() || !text[i + 1].isLowSurrogate();
        else if (c.isLowSurrogate())
            unpaired = i == 0 || !text[i - 1].isHighSurrogate();
        if (unpaired && repaired.isNull())
            repaired = text;
        if (unpaired)
            repaired[i] = QChar(QChar::ReplacementCharacter);
    }
    return (repaired.isNull() ? text : repaired).toUtf8();
}

} // namespace

std::optional<int> parseDecimal5(QStringView text)
{
    const auto value = readDigits(text, 5);
    if (!value)
        return std::nullopt;
    return int(*value);
}

std::optional<int> parseIntInRange(const std::optional<QString> &text, int lo, int hi)
{
    if (!text)
        return std::nullopt;
    const auto value = readDigits(*text, 9);
    if (!value || *value < lo || *value > hi)
        return std::nullopt;
    return int(*value);
}

std::optional<int> jsonIntInRange(const QJsonValue &value, int lo, int hi)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d || d < lo || d > hi)
        return std::nullopt;
    return int(d);
}

qsizetype schemeLength(QStringView text)
{
    if (text.isEmpty() || !isAsciiLetter(text.front()))
        return 0;
    qsizetype i = 1;
    while (i < text.size()) {
        const QChar c = text[i];
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != u'+' && c != u'-' && c != u'.')
            break;
        ++i;
    }
    return text.sliced(i).startsWith(u"://") ? i : 0;
}

bool isTruthy(QStringView text)
{
    return text == u"1" || text == u"true" || text == u"True" || text == u"yes";
}

bool equalsLiteral(QStringView text, const char16_t *literal)
{
    if (!literal)
        return text.isEmpty();
    return text == QStringView(literal);
}

bool jsonTruthy(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double:
        return value.toDouble() == 1.0;
    case QJsonValue::String:
        return isTruthy(value.toString());
    default:
        return false;
    }
}

int jsonNestingDepth(QStringView text)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inString) {
            if (c == u'\\')
                ++i;
            else if (c == u'"')
                inString = false;
        } else if (c == u'"') {
            inString = true;
        } else if (c == u'[' || c == u'{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == u']' || c == u'}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

std::optional<QStringList> splitCommaList(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    QStringList items;
    for (const QString &piece : text->split(u',')) {
        QString item = trimWhitespace(piece);
        if (!item.isEmpty())
            items.append(item);
    }
    if (items.isEmpty())
        return std::nullopt;
    return items;
}

QString randomHex(int byteCount)
{
    QByteArray bytes;
    bytes.reserve(std::max(byteCount, 0));
    QRandomGenerator *generator = QRandomGenerator::system();
    for (int i = 0; i < byteCount; ++i)
        bytes.append(char(generator->generate() >> 24));
    return QString::fromLatin1(bytes.toHex());
}

QString stripControls(const QString &text, bool keepLineFeed)
{
    const auto stripped = [keepLineFeed](QChar c) {
        return isStrippedControl(c.unicode(), keepLineFeed);
    };
    // Most texts hold nothing to strip and are only trimmed.
    if (!text.isEmpty() && std::none_of(text.begin(), text.end(), stripped))
        return trimWhitespace(text);
    QString kept;
    kept.reserve(text.size());
    for (QChar c : text) {
        if (!stripped(c))
            kept.append(c);
    }
    return trimWhitespace(kept);
}

void removeFoldedKey(QJsonObject &object, const QString &key)
{
    const QString folded = foldKey(key);
    for (auto it = object.begin(); it != object.end();) {
        if (foldKey(it.key()) == folded)
            it = object.erase(it);
        else
            ++it;
    }
}

std::optional<QString> base64Decode(const QString &text)
{
    // One pass validates the text and decodes it: white space is skipped, the URL-safe digits
    // read as their standard twins, and at most two '=' may end the digits.
    const auto *in = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    QByteArray bytes(n / 4 * 3 + 3, Qt::Uninitialized);
    auto *out = reinterpret_cast<uchar *>(bytes.data());
    const auto &table = base64Digits();
    quint32 bits = 0;
    qsizetype digits = 0;
    int pads = 0;
    qsizetype i = 0;
    while (i < n) {
        // Whole groups of four digits, the bulk of any real text, go straight through.
        if (digits % 4 == 0 && pads == 0) {
            for (; i + 4 <= n; i += 4) {
                const char16_t c0 = in[i], c1 = in[i + 1], c2 = in[i + 2], c3 = in[i + 3];
                if ((c0 | c1 | c2 | c3) >= 128)
                    break;
                const int v0 = table[c0], v1 = table[c1], v2 = table[c2], v3 = table[c3];
                if ((v0 | v1 | v2 | v3) < 0)
                    break;
                const quint32 group =
                    quint32(v0) << 18 | quint32(v1) << 12 | quint32(v2) << 6 | quint32(v3);
                *out++ = uchar(group >> 16);
                *out++ = uchar(group >> 8);
                *out++ = uchar(group);
                digits += 4;
            }
            if (i == n)
                break;
        }
        const char16_t c = in[i++];
        const int v = c < 128 ? table[c] : -1;
        if (v >= 0) {
            if (pads > 0)
                return std::nullopt;
            bits = (bits << 6) | quint32(v);
            if (++digits % 4 == 0) {
                *out++ = uchar(bits >> 16);
                *out++ = uchar(bits >> 8);
                *out++ = uchar(bits);
                bits = 0;
            }
        } else if (c == u'=') {
            if (++pads > 2)
                return std::nullopt;
        } else if (!isUnicodeSpaceExceptNel(QChar(c))) {
            return std::nullopt;
        }
    }
    if (digits == 0)
        return pads > 0 ? std::optional<QString>(u""_s) : std::nullopt;
    switch (digits % 4) {
    case 1:
        return std::nullopt;
    case 2:
        if (bits & 0xF)
            return std::nullopt;
        *out++ = uchar(bits >> 4);
        break;
    case 3:
        if (bits & 0x3)
            return std::nullopt;
        *out++ = uchar(bits >> 10);
        *out++ = uchar(bits >> 2);
        break;
    }
    bytes.truncate(out - reinterpret_cast<uchar *>(bytes.data()));
    return decodeUtf8Strict(bytes);
}

QString percentDecode(const QString &text)
{
    if (!text.contains(u'%'))
        return text;
    const QByteArray utf8 = toUtf8Replacing(text);
    const char *in = utf8.constData();
    const qsizetype n = utf8.size();
    QByteArray bytes(n, Qt::Uninitialized);
    char *out = bytes.data();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = in[i];
        if (c != '%') {
            *out++ = c;
            continue;
        }
        if (i + 2 >= n)
            return text;
        const int high = hexDigitValue(QLatin1Char(in[i + 1]));
        const int low = hexDigitValue(QLatin1Char(in[i + 2]));
        if (high < 0 || low < 0)
            return text;
        *out++ = char(high * 16 + low);
        i += 2;
    }
    bytes.truncate(out - bytes.data());
    const std::optional<QString> decoded = decodeUtf8Strict(bytes);
    if (!decoded)
        return text;
    // The strict decoder drops a leading byte-order mark; a decoded escape keeps every character.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QChar(0xFEFF) + *decoded;
    return *decoded;
}

QString stableId(QStringView text)
{
    return stableId({text});
}

QString stableId(std::initializer_list<QStringView> parts)
{
    constexpr quint64 mask = (quint64(1) << 30) - 1;
    quint64 h = 5381;
    quint64 g = 11069;
    for (const QStringView text : parts) {
        for (QChar c : text) {
            const quint64 u = c.unicode();
            h = (h * 31 + u) & mask;
            g = (g * 131 + u + 7) & mask;
        }
    }
    QString id(16, Qt::Uninitialized);
    writeHex8(id.data(), quint32(h));
    writeHex8(id.data() + 8, quint32(g));
    return id;
}

QString formatBytes(double bytes)
{
    static const std::array<QString, 5> units = {
        u"Б"_s, u"КБ"_s, u"МБ"_s, u"ГБ"_s, u"ТБ"_s,
    };
    if (!std::isfinite(bytes) || !(bytes > 0))
        return u"0 "_s + units[0];
    double value = bytes;
    int i = 0;
    while (value >= 1024 && i < 4) {
        value *= 1.0 / 1024;
        ++i;
    }
    const QString number = value >= 1e21
                               ? formatNumber(value)
                               : QString::number(value, 'f', (value < 100 && i > 0) ? 1 : 0);
    return number + u' ' + units[i];
}

std::optional<QString> normalizePortList(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QStringList ports;
    for (const QString &piece : text->split(u',')) {
        const QString item = trimWhitespace(piece);
        if (item.isEmpty())
            continue;
        if (auto port = normalizePortItem(item))
            ports.append(*port);
    }
    if (ports.isEmpty())
        return std::nullopt;
    return ports.join(u',');
}

void dedupeFoldedKeys(QJsonObject &object, const QStringList &canonicalKeys)
{
    for (const QString &canonical : canonicalKeys) {
        const QString folded = foldKey(canonical);
        QStringList others;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (it.key() != canonical && foldKey(it.key()) == folded)
                others.append(it.key());
        }
        if (others.isEmpty())
            continue;
        if (others.size() == 1 && !object.contains(canonical)) {
            object.insert(canonical, object.take(others.front()));
            continue;
        }
        for (const QString &key : others)
            object.remove(key);
    }
}

} // namespace zorta
