/*
 * Builds the headers of a subscription request and turns the response headers into a
 * SubscriptionInfo. Titles and announcements are decoded first and stripped of control characters
 * afterwards, an order that matters because decoding can itself produce such characters. Figures,
 * intervals and links that fail their check are left unset without an error. Lookups use
 * lower-case names, so the map has to find its entries under that spelling. The check for HTTP
 * URLs stands apart: it walks the text by hand and judges its form alone, without resolving or
 * fetching anything.
 */
#include "model/subscriptionheaders.h"

#include "model/base64.h"
#include "model/casemap.h"
#include "model/controlchars.h"
#include "model/ipliteral.h"
#include "model/paramvalues.h"
#include "model/percentdecode.h"
#include "model/utf8.h"
#include "records/numbers.h"
#include "records/whitespace.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

// Largest integer a JSON number (a double) holds exactly.
constexpr qint64 kMaxExactInteger = (qint64(1) << 53) - 1;

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Position of needle (ASCII, lower case) in text, comparing ASCII letters in any case.
qsizetype indexOfAsciiNoCase(QStringView text, QLatin1String needle, qsizetype from)
{
    // A needle longer than the text makes this negative, so the loop does not run and the result
    // is -1.
    const qsizetype last = text.size() - needle.size();
    for (qsizetype i = std::max<qsizetype>(from, 0); i <= last; ++i) {
        if (text.sliced(i, needle.size()).compare(needle, Qt::CaseInsensitive) == 0) {
            // Qt's case folding maps a few non-ASCII letters onto ASCII ones; accept ASCII only.
            bool ascii = true;
            for (QChar c : text.sliced(i, needle.size()))
                ascii = ascii && c.unicode() < 0x80;
            if (ascii)
                return i;
        }
    }
    return -1;
}

bool startsWithAsciiNoCase(QStringView text, QLatin1String prefix)
{
    // The size test must come first, because first() needs that many characters. Cutting the text
    // to the prefix's length leaves position 0 as the only possible match.
    return text.size() >= prefix.size() &&
           indexOfAsciiNoCase(text.first(prefix.size()), prefix, 0) == 0;
}

// End of a header parameter value: the first of the given stop characters, or the end.
qsizetype valueEnd(QStringView text, qsizetype from, QStringView stops)
{
    qsizetype i = from;
    while (i < text.size() && !stops.contains(text[i]))
        ++i;
    return i;
}

// The file name of a Content-Disposition value; the RFC 5987 form wins over the plain one.
std::optional<QString> dispositionFileName(QStringView value)
{
    constexpr QLatin1String extended("filename*=");
    constexpr QLatin1String utf8Prefix("utf-8''");
    // A match followed by nothing or directly by ';' holds no name, so the search goes on from the
    // next position.
    for (qsizetype at = indexOfAsciiNoCase(value, extended, 0); at >= 0;
         at = indexOfAsciiNoCase(value, extended, at + 1)) {
        const qsizetype start = at + extended.size();
        qsizetype nameStart = -1;
        const QStringView after = value.sliced(start);
        if (startsWithAsciiNoCase(after, utf8Prefix) && after.size() > utf8Prefix.size() &&
            after[utf8Prefix.size()] != u';') {
            nameStart = start + utf8Prefix.size();
        } else if (!after.isEmpty() && after.front() != u';') {
            nameStart = start;
        }
        if (nameStart >= 0) {
            // In "filename*=UTF-8''My%20List; x=1" the name starts at 10 + 7 = 17, ends before the
            // ';' and decodes to "My List".
            const qsizetype end = valueEnd(value, nameStart, u";");
            return percentDecode(value.sliced(nameStart, end - nameStart).toString());
        }
    }

    constexpr QLatin1String plain("filename=");
    for (qsizetype at = indexOfAsciiNoCase(value, plain, 0); at >= 0;
         at = indexOfAsciiNoCase(value, plain, at + 1)) {
        qsizetype start = at + plain.size();
        if (start < value.size() && value[start] == u'"')
            ++start;
        const qsizetype end = valueEnd(value, start, u"\";");
        if (end > start)
            return value.sliced(start, end - start).toString();
    }
    return std::nullopt;
}

// A traffic or expiry figure: a non-negative number a double holds exactly, truncated.
std::optional<qint64> readUserinfoFigure(const QString &text)
{
    const std::optional<ParsedNumber> number = parseNumber(text);
    if (!number)
        return std::nullopt;
    // Integers are compared as integers, so the limit is exact. A figure such as 1024.7 takes the
    // floating-point path below and becomes 1024.
    if (number->isInteger) {
        if (number->integer < 0 || number->integer > kMaxExactInteger)
            return std::nullopt;
        return number->integer;
    }
    const double v = number->value;
    // These checks have to precede the cast, since converting a double outside the range of qint64
    // is undefined behaviour.
    if (!std::isfinite(v) || v < 0 || v > double(kMaxExactInteger))
        return std::nullopt;
    return qint64(std::trunc(v));
}

void readUserinfo(const QString &text, SubscriptionInfo &info)
{
    // Pieces may come in any order and with spaces around them: "upload=10; total=100" sets two
    // fields. A repeated key overwrites the earlier figure, but an unreadable repeat leaves it in
    // place.
    for (QStringView piece : QStringView(text).split(u';')) {
        const qsizetype eq = piece.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString key = toLowerInvariant(trimWhitespace(piece.first(eq).toString()));
        const std::optional<qint64> figure =
            readUserinfoFigure(trimWhitespace(piece.sliced(eq + 1).toString()));
        if (!figure)
            continue;
        if (key == u"upload")
            info.upload = figure;
        else if (key == u"download")
            info.download = figure;
        else if (key == u"total")
            info.total = figure;
        else if (key == u"expire")
            info.expire = figure;
    }
}

std::optional<QString> nonEmpty(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

bool isIpvFuture(QStringView text)
{
    // 'v', hexadecimal digits, '.', then unreserved, sub-delims or ':'.
    qsizetype i = 1;
    while (i < text.size() && isHexDigit(text[i]))
        ++i;
    // Still being at 1 means that no hexadecimal digit followed the 'v' the caller matched.
    if (i == 1 || i >= text.size() || text[i] != u'.')
        return false;
    const QStringView tail = text.sliced(i + 1);
    if (tail.isEmpty())
        return false;
    constexpr QStringView allowed = u"!$&'()*+,-.:;=_~";
    for (QChar c : tail) {
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && !allowed.contains(c))
            return false;
    }
    return true;
}

bool isBracketedHost(QStringView host)
{
    // The caller has already seen the opening '['. This makes sure that the closing one ends the
    // text, so "[::1]x" fails, and that the slice below has no negative length.
    if (host.size() < 2 || !host.endsWith(u']'))
        return false;
    const QStringView inner = host.sliced(1, host.size() - 2);
    if (inner.startsWith(u'v'))
        return isIpvFuture(inner);
    // In "fe80::1%25eth0" the address is "fe80::1" and the zone is "eth0": a leading "25", the
    // rest of an escaped '%', is skipped. The unescaped form "%eth0" is accepted as well.
    const qsizetype percent = inner.indexOf(u'%');
    if (percent >= 0) {
        QStringView zone = inner.sliced(percent + 1);
        if (zone.startsWith(u"25"))
            zone = zone.sliced(2);
        for (qsizetype i = 0; i < zone.size(); ++i) {
            if (zone[i] != u'%')
                continue;
            // A '%' left in the zone must start a complete escape. The size test runs first so
            // that neither digit is read past the end.
            if (i + 2 >= zone.size() || !isHexDigit(zone[i + 1]) || !isHexDigit(zone[i + 2]))
                return false;
        }
        return isIpv6Text(inner.first(percent));
    }
    return isIpv6Text(inner);
}

} // namespace

bool isHexDigit(QChar c)
{
    return hexDigitValue(c) >= 0;
}

QString printableAscii(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (QChar c : text) {
        // Other characters are dropped, not replaced, so a text without printable ASCII comes out
        // empty.
        if (c.unicode() >= 0x20 && c.unicode() <= 0x7E)
            kept.append(c);
    }
    return trimWhitespace(kept);
}

HeaderList subscriptionRequestHeaders(const DeviceInfo &device, const AppSettings &settings)
{
    // No header value may carry a control character: a CR or LF inside one would end the header
    // line and let the rest of the text pose as headers of its own.
    QString userAgent = stripControls(settings.subUserAgent, false);
    // Checked after stripping, so a setting made up of nothing but control characters also gets
    // the default.
    if (userAgent.isEmpty())
        userAgent =
            stripControls(ProductName + u'/' + device.appVersion + u" (" + device.os + u')', false);

    HeaderList headers;
    headers.append({u"User-Agent"_s, userAgent});
    headers.append({u"Accept"_s, u"*/*"_s});
    // The setting and a non-empty hwid gate the whole x- group: without an id, no x-device-os,
    // x-ver-os or x-device-model is added either.
    if (settings.hwidEnabled && !device.hwid.isEmpty()) {
        headers.append({u"x-hwid"_s, stripControls(device.hwid, false)});
        headers.append({u"x-device-os"_s, stripControls(device.os, false)});
        if (!device.osVersion.isEmpty())
            headers.append({u"x-ver-os"_s, printableAscii(device.osVersion)});
        if (!device.model.isEmpty())
            headers.append({u"x-device-model"_s, printableAscii(device.model)});
    }
    return headers;
}

std::optional<QString> headerValue(const HeaderMap &headers, const QString &name)
{
    const auto it = headers.constFind(name);
    if (it == headers.constEnd())
        return std::nullopt;
    return nonEmpty(trimWhitespace(*it));
}

std::optional<QString> headerUrl(const HeaderMap &headers, const QString &name)
{
    std::optional<QString> value = headerValue(headers, name);
    if (value && (value->startsWith(u"https://") || value->startsWith(u"http://") ||
                  value->startsWith(u"tg://")))
        return value;
    return std::nullopt;
}

QString decodeHeaderValue(const QString &text)
{
    QString t = trimWhitespace(text);
    // The size test guards first(7), which needs seven characters. The prefix matches in any case,
    // and a body that fails to decode returns the trimmed text with its prefix.
    if (t.size() >= 7 && toLowerInvariant(t.first(7)) == u"base64:") {
        if (std::optional<QString> decoded = base64Decode(t.sliced(7)))
            return *decoded;
        return t;
    }
    if (t.contains(u'%'))
        t = percentDecode(t);

    // UTF-8 that reached us one byte per character (Latin-1) is read again as UTF-8.
    bool allLatin1 = true;
    bool anyHigh = false;
    for (QChar c : std::as_const(t)) {
        allLatin1 = allLatin1 && c.unicode() < 0x100;
        anyHigh = anyHigh || c.unicode() >= 0x80;
    }
    // An "é" sent as UTF-8 arrives as U+00C3 U+00A9; toLatin1 restores the bytes C3 A9, which read
    // as U+00E9. A genuine lone U+00E9 becomes the byte E9, which is not valid UTF-8, so the text
    // stays as it is. ASCII needs no repair, and a character from U+0100 up cannot stand for a
    // single byte.
    if (!t.isEmpty() && allLatin1 && anyHigh) {
        if (std::optional<QString> repaired = decodeUtf8Strict(t.toLatin1()))
            t = *repaired;
    }
    return t;
}

SubscriptionInfo parseSubscriptionHeaders(const HeaderMap &headers)
{
    SubscriptionInfo info;

    if (const auto userinfo = headerValue(headers, u"subscription-userinfo"_s))
        readUserinfo(*userinfo, info);

    // A non-empty profile-title shuts out the file name, even when stripping leaves nothing of it
    // and the title stays unset.
    if (const auto title = headerValue(headers, u"profile-title"_s)) {
        info.title = nonEmpty(stripControls(decodeHeaderValue(*title), false));
    } else if (const auto disposition = headerValue(headers, u"content-disposition"_s)) {
        if (const auto name = dispositionFileName(*disposition))
            info.title = nonEmpty(stripControls(*name, false));
    }

    if (const auto interval = headerValue(headers, u"profile-update-interval"_s)) {
        const std::optional<qint64> hours = parseInt64(*interval);
        if (hours && *hours > 0)
            info.updateInterval = hours;
    }

    info.supportUrl = headerUrl(headers, u"support-url"_s);
    info.webPageUrl = headerUrl(headers, u"profile-web-page-url"_s);

    if (const auto announce = headerValue(headers, u"announce"_s))
        info.announce = nonEmpty(stripControls(decodeHeaderValue(*announce), true));

    const auto reached = headers.constFind(u"x-hwid-max-devices-reached"_s);
    const auto limit = headers.constFind(u"x-hwid-limit"_s);
    // A truthy "reached" header settles the matter; otherwise "limit" decides if present, so
    // reached=0 with limit=1 still gives true. When "reached" is not truthy and "limit" is absent,
    // the field keeps its initial value.
    if (reached != headers.constEnd() && isTruthy(*reached))
        info.hwidLimited = true;
    else if (limit != headers.constEnd())
        info.hwidLimited = isTruthy(*limit);

    return info;
}

bool isHttpUrl(const QString &text)
{
    const QStringView t(text);
    qsizetype pos = 0;
    if (startsWithAsciiNoCase(t, QLatin1String("https:")))
        pos = 6;
    else if (startsWithAsciiNoCase(t, QLatin1String("http:")))
        pos = 5;
    else
        return false;
    // Two slashes are required and a backslash counts as one; afterwards pos stands at the start
    // of the authority.
    for (int i = 0; i < 2; ++i, ++pos) {
        if (pos >= t.size() || (t[pos] != u'/' && t[pos] != u'\\'))
            return false;
    }

    // The authority ends at the first '#', '/', '?' or backslash outside brackets.
    qsizetype end = pos;
    bool inBrackets = false;
    for (; end < t.size(); ++end) {
        const QChar c = t[end];
        if (c == u'[')
            inBrackets = true;
        else if (c == u']')
            inBrackets = false;
        else if (!inBrackets && (c == u'#' || c == u'/' || c == u'?' || c == u'\\'))
            break;
    }
    const QStringView authority = t.sliced(pos, end - pos);

    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0) {
        // The split is made at the last '@', so an earlier one falls into this part and is
        // refused: "a@b@host" fails.
        for (QChar c : authority.first(at)) {
            if (c == u'/' || c == u'?' || c == u'#' || c == u'[' || c == u']' || c == u'@')
                return false;
        }
    }
    // Without an '@', at is -1 and the slice keeps the whole authority.
    const QStringView hostAndPort = authority.sliced(at + 1);

    // Colons inside brackets belong to the address: in "[::1]:8080" the colon before the port is
    // the one at index 5.
    qsizetype colon = -1;
    inBrackets = false;
    for (qsizetype i = 0; i < hostAndPort.size(); ++i) {
        const QChar c = hostAndPort[i];
        if (c == u'[') {
            inBrackets = true;
        } else if (c == u']') {
            inBrackets = false;
        } else if (c == u':' && !inBrackets) {
            colon = i;
            break;
        }
    }
    const QStringView host = colon >= 0 ? hostAndPort.first(colon) : hostAndPort;
    if (host.isEmpty())
        return false;
    if (host.startsWith(u'[')) {
        if (!isBracketedHost(host))
            return false;
    } else if (host.contains(u'[') || host.contains(u']')) {
        return false;
    }

    if (colon >= 0) {
        const QStringView port = hostAndPort.sliced(colon + 1);
        // An empty port, as in "host:", leaves this true and passes.
        bool digits = true;
        for (QChar c : port)
            digits = digits && isAsciiDigit(c);
        if (!digits && !parseInt64(port.toString()))
            return false;
    }
    return true;
}

} // namespace zorta
