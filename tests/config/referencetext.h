#pragma once

// The text helpers as they were before their fast paths: the reference that the differential
// test holds the fast ones to, byte for byte. Kept verbatim; do not optimise.

#include "model/formaterror.h"
#include "model/linkurl.h"
#include "records/numbers.h"
#include "records/records.h"
#include "records/whitespace.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace zorta::reference {

using zorta::hexDigitValue;
using zorta::isLineBreak;
using zorta::isUnicodeSpace;
using zorta::isUnicodeSpaceExceptNel;
using zorta::schemeLength;
using zorta::trimWhitespace;

inline int base64Value(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'A' && u <= u'Z')
        return u - u'A';
    if (u >= u'a' && u <= u'z')
        return u - u'a' + 26;
    if (u >= u'0' && u <= u'9')
        return u - u'0' + 52;
    if (u == u'+')
        return 62;
    if (u == u'/')
        return 63;
    return -1;
}

inline bool isStrippedControl(char16_t u, bool keepLineFeed)
{
    if (u <= 0x1F)
        return !(keepLineFeed && u == 0x0A);
    return (u >= 0x7F && u <= 0x9F) || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) ||
           (u >= 0x2066 && u <= 0x2069);
}

inline void appendCodePoint(QString &out, char32_t cp)
{
    if (QChar::requiresSurrogates(cp)) {
        out.append(QChar(QChar::highSurrogate(cp)));
        out.append(QChar(QChar::lowSurrogate(cp)));
    } else {
        out.append(QChar(char16_t(cp)));
    }
}

template<typename Map> inline QString mapCodePoints(const QString &text, Map map)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            appendCodePoint(out, map(QChar::surrogateToUcs4(c, text.at(i + 1))));
            ++i;
        } else if (c.isSurrogate()) {
            out.append(c);
        } else {
            appendCodePoint(out, map(char32_t(c.unicode())));
        }
    }
    return out;
}

inline std::optional<QString> decodeUtf8Strict(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const uchar *end = p + bytes.size();
    if (end - p >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        p += 3;

    QString out;
    out.reserve(end - p);
    while (p < end) {
        const uchar lead = *p++;
        if (lead < 0x80) {
            out.append(QChar(char16_t(lead)));
            continue;
        }
        int more = 0;     // continuation bytes after the first one
        uchar low = 0x80; // allowed range of the first continuation byte
        uchar high = 0xBF;
        char32_t cp = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            cp = lead & 0x0F;
            more = 1;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            cp = lead & 0x07;
            more = 2;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return std::nullopt;
        }
        if (p >= end || *p < low || *p > high)
            return std::nullopt;
        cp = (cp << 6) | (*p++ & 0x3F);
        for (int i = 0; i < more; ++i) {
            if (p >= end || *p < 0x80 || *p > 0xBF)
                return std::nullopt;
            cp = (cp << 6) | (*p++ & 0x3F);
        }
        appendCodePoint(out, cp);
    }
    return out;
}

inline std::optional<QString> base64Decode(const QString &text)
{
    QString work;
    work.reserve(text.size());
    for (QChar c : text) {
        if (isUnicodeSpaceExceptNel(c))
            continue;
        if (c == u'-')
            work.append(u'+');
        else if (c == u'_')
            work.append(u'/');
        else
            work.append(c);
    }
    if (work.isEmpty())
        return std::nullopt;
    if (work.endsWith(u"=="))
        work.chop(2);
    else if (work.endsWith(u'='))
        work.chop(1);
    if (work.isEmpty())
        return QStringLiteral("");

    if (work.size() % 4 == 1)
        return std::nullopt;
    QByteArray bytes;
    bytes.reserve(work.size() / 4 * 3 + 2);
    quint32 bits = 0;
    int count = 0;
    for (QChar c : work) {
        const int v = base64Value(c);
        if (v < 0)
            return std::nullopt;
        bits = (bits << 6) | quint32(v);
        if (++count == 4) {
            bytes.append(char(bits >> 16));
            bytes.append(char(bits >> 8));
            bytes.append(char(bits));
            bits = 0;
            count = 0;
        }
    }
    if (count == 3) {
        if (bits & 0x3)
            return std::nullopt;
        bytes.append(char(bits >> 10));
        bytes.append(char(bits >> 2));
    } else if (count == 2) {
        if (bits & 0xF)
            return std::nullopt;
        bytes.append(char(bits >> 4));
    }
    return decodeUtf8Strict(bytes);
}

inline QString toLowerInvariant(const QString &text)
{
    return mapCodePoints(text, [](char32_t c) -> char32_t {
        // The one-to-one mapping of capital I with dot above; the platform leaves it unchanged.
        if (c == 0x0130)
            return u'i';
        return QChar::toLower(c);
    });
}

inline QString hex8(quint32 v)
{
    return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0'));
}

inline QString stableId(QStringView text)
{
    constexpr quint64 mask = (quint64(1) << 30) - 1;
    quint64 h = 5381;
    quint64 g = 11069;
    for (QChar c : text) {
        const quint64 u = c.unicode();
        h = (h * 31 + u) & mask;
        g = (g * 131 + u + 7) & mask;
    }
    return hex8(quint32(h)) + hex8(quint32(g));
}

inline QString stripControls(const QString &text, bool keepLineFeed)
{
    QString kept;
    kept.reserve(text.size());
    for (QChar c : text) {
        if (!isStrippedControl(c.unicode(), keepLineFeed))
            kept.append(c);
    }
    return trimWhitespace(kept);
}

inline void uniquifyProfileIds(QList<Profile> &profiles)
{
    QSet<QString> listed;
    listed.reserve(profiles.size());
    for (const Profile &profile : profiles)
        listed.insert(profile.id);

    QSet<QString> handedOut;
    handedOut.reserve(profiles.size());
    QHash<QString, qint64> nextNumber;
    for (Profile &profile : profiles) {
        const QString id = profile.id;
        const auto next = nextNumber.constFind(id);
        if (next == nextNumber.constEnd() && !handedOut.contains(id)) {
            handedOut.insert(id);
            nextNumber.insert(id, 1);
            continue;
        }
        qint64 n = next == nextNumber.constEnd() ? 1 : *next;
        QString candidate = id + u'-' + QString::number(n);
        while (handedOut.contains(candidate) || listed.contains(candidate)) {
            ++n;
            candidate = id + u'-' + QString::number(n);
        }
        profile.id = candidate;
        handedOut.insert(candidate);
        nextNumber.insert(id, n + 1);
    }
}

inline bool isClashYaml(const QString &text)
{
    static const QString key = QStringLiteral("proxies:");
    const qsizetype n = text.size();
    for (qsizetype at = text.indexOf(key); at >= 0; at = text.indexOf(key, at + 1)) {
        if (at > 0 && !isLineBreak(text.at(at - 1)))
            continue;
        qsizetype i = at + key.size();
        while (i < n && isUnicodeSpaceExceptNel(text.at(i)) && !isLineBreak(text.at(i)))
            ++i;
        if (i == n || isLineBreak(text.at(i)))
            return true;
    }
    return false;
}

inline ParsedLink parseLinkUrl(const QString &text)
{
    const QString t = trimWhitespace(text);
    const qsizetype schemeEnd = schemeLength(t);
    if (schemeEnd == 0)
        throw FormatError(QStringLiteral("не ссылка"));

    ParsedLink link;
    link.scheme = toLowerInvariant(t.first(schemeEnd));
    QString rest = t.sliced(schemeEnd + 3);

    const qsizetype hash = rest.indexOf(u'#');
    if (hash >= 0) {
        link.fragment = trimWhitespace(percentDecode(rest.sliced(hash + 1)));
        rest.truncate(hash);
    }

    const qsizetype question = rest.indexOf(u'?');
    if (question >= 0) {
        // Links copied from web pages and chat exports often carry the HTML escape "&amp;"
        // between parameters; it separates them exactly like '&'.
        QString queryText = rest.sliced(question + 1);
        if (queryText.contains(u"&amp;"))
            queryText.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        for (QStringView piece : QStringView(queryText).split(u'&', Qt::SkipEmptyParts)) {
            const qsizetype eq = piece.indexOf(u'=');
            const QStringView key = eq >= 0 ? piece.first(eq) : piece;
            const QStringView value = eq >= 0 ? piece.sliced(eq + 1) : QStringView();
            link.query.insert(percentDecode(key.toString()), percentDecode(value.toString()));
        }
        rest.truncate(question);
    }

    // The last '@' ends the user information, so a password may hold unencoded '@'.
    QString hostPart = rest;
    const qsizetype at = rest.lastIndexOf(u'@');
    if (at >= 0) {
        link.userinfo = rest.first(at);
        hostPart = rest.sliced(at + 1);
    }

    const qsizetype slash = hostPart.indexOf(u'/');
    if (slash >= 0) {
        link.path = hostPart.sliced(slash);
        hostPart.truncate(slash);
    }

    if (hostPart.startsWith(u'[')) {
        const qsizetype close = hostPart.indexOf(u']');
        if (close < 0)
            throw FormatError(QStringLiteral("некорректный IPv6-адрес"));
        link.host = hostPart.sliced(1, close - 1);
        const QStringView after = QStringView(hostPart).sliced(close + 1);
        if (after.startsWith(u':'))
            link.portText = after.sliced(1).toString();
    } else {
        const qsizetype colon = hostPart.lastIndexOf(u':');
        if (colon >= 0) {
            link.host = hostPart.first(colon);
            link.portText = hostPart.sliced(colon + 1);
        } else {
            link.host = hostPart;
        }
    }
    return link;
}

inline QByteArray toUtf8Replacing(const QString &text)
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

inline QString percentDecode(const QString &text)
{
    if (!text.contains(u'%'))
        return text;
    const QByteArray utf8 = toUtf8Replacing(text);
    QByteArray bytes;
    bytes.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (c != '%') {
            bytes.append(c);
            continue;
        }
        if (i + 2 >= utf8.size())
            return text;
        const int high = hexDigitValue(QLatin1Char(utf8[i + 1]));
        const int low = hexDigitValue(QLatin1Char(utf8[i + 2]));
        if (high < 0 || low < 0)
            return text;
        bytes.append(char(high * 16 + low));
        i += 2;
    }
    const std::optional<QString> decoded = decodeUtf8Strict(bytes);
    if (!decoded)
        return text;
    // The strict decoder drops a leading byte-order mark; a decoded escape keeps every character.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QChar(0xFEFF) + *decoded;
    return *decoded;
}

} // namespace zorta::reference
