#include "model/linkurl.h"

#include "model/casemap.h"
#include "model/formaterror.h"
#include "model/paramvalues.h"
#include "model/percentdecode.h"
#include "records/numbers.h"
#include "records/whitespace.h"

#include <QHash>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace zorta {

int ParsedLink::port() const
{
    // A port list ("443,8443") or a range ("20000-30000") connects to its first port.
    qsizetype end = 0;
    while (end < portText.size() && portText[end] != u',' && portText[end] != u'-')
        ++end;
    const std::optional<int> value = parseDecimal5(QStringView(portText).first(end));
    if (!value || *value < 1 || *value > 65535)
        throw FormatError(u"некорректный порт «%1»"_s.arg(portText));
    return *value;
}

namespace {

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The query keys the parsers read and the values most links carry, as texts that need no memory
// of their own: a subscription's thousands of links and profiles share them.
QString sharedText(QStringView text)
{
    static const QHash<QStringView, QString> common = [] {
        static const QString texts[] = {
            // Keys.
            u"security"_s, u"sni"_s, u"fp"_s, u"pbk"_s, u"sid"_s, u"spx"_s, u"type"_s, u"net"_s,
            u"flow"_s, u"encryption"_s, u"host"_s, u"path"_s, u"serviceName"_s, u"mode"_s,
            u"authority"_s, u"extra"_s, u"headerType"_s, u"seed"_s, u"alpn"_s, u"allowInsecure"_s,
            u"allow_insecure"_s, u"insecure"_s, u"disable_sni"_s, u"peer"_s, u"obfs"_s,
            u"obfs-password"_s, u"congestion_control"_s, u"congestion-control"_s,
            u"udp_relay_mode"_s, u"udp-relay-mode"_s, u"publickey"_s, u"publicKey"_s,
            u"privatekey"_s, u"privateKey"_s, u"presharedkey"_s, u"preSharedKey"_s, u"psk"_s,
            u"address"_s, u"ip"_s, u"mtu"_s, u"reserved"_s, u"packetEncoding"_s, u"plugin"_s,
            u"scy"_s, u"aid"_s, u"alterId"_s,
            // Values.
            u"none"_s, u"tls"_s, u"reality"_s, u"tcp"_s, u"raw"_s, u"ws"_s, u"grpc"_s, u"gun"_s,
            u"http"_s, u"h2"_s, u"h3"_s, u"httpupgrade"_s, u"xhttp"_s, u"splithttp"_s, u"kcp"_s,
            u"quic"_s, u"multi"_s, u"auto"_s, u"chrome"_s, u"firefox"_s, u"safari"_s, u"edge"_s,
            u"ios"_s, u"android"_s, u"random"_s, u"randomized"_s, u"qq"_s, u"360"_s,
            u"xtls-rprx-vision"_s, u"xtls-rprx-vision-udp443"_s, u"xudp"_s, u"packetaddr"_s,
            u"bbr"_s, u"cubic"_s, u"new_reno"_s, u"native"_s, u"salamander"_s, u"/"_s, u"0"_s,
            u"1"_s, u"true"_s, u"false"_s};
        QHash<QStringView, QString> table;
        for (const QString &text : texts)
            table.insert(text, text);
        return table;
    }();
    const auto it = common.constFind(text);
    return it != common.constEnd() ? *it : text.toString();
}

// Index of the first c at or after from, or -1. The pieces of a query are a few characters
// long, where a plain scan costs less than setting up the library's vectorised search.
qsizetype findUnit(QStringView text, char16_t c, qsizetype from = 0)
{
    const auto found = std::find(text.begin() + from, text.end(), QChar(c));
    return found == text.end() ? -1 : found - text.begin();
}

// A query key or value, percent-decoded.
QString queryText(QStringView text)
{
    return findUnit(text, u'%') >= 0 ? percentDecode(text.toString()) : sharedText(text);
}

void insertQueryPiece(ParsedLink &link, QStringView piece)
{
    if (piece.isEmpty())
        return;
    const qsizetype eq = findUnit(piece, u'=');
    const QStringView key = eq >= 0 ? piece.first(eq) : piece;
    const QStringView value = eq >= 0 ? piece.sliced(eq + 1) : QStringView();
    link.query.insert(queryText(key), queryText(value));
}

void readQuery(ParsedLink &link, QStringView queryText)
{
    qsizetype start = 0;
    for (qsizetype amp = findUnit(queryText, u'&'); amp >= 0;
         amp = findUnit(queryText, u'&', start)) {
        insertQueryPiece(link, queryText.sliced(start, amp - start));
        start = amp + 1;
    }
    insertQueryPiece(link, queryText.sliced(start));
}

} // namespace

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

ParsedLink parseLinkUrl(const QString &text)
{
    const QString t = trimWhitespace(text);
    const qsizetype schemeEnd = schemeLength(t);
    if (schemeEnd == 0)
        throw FormatError(u"не ссылка"_s);

    ParsedLink link;
    link.scheme = toLowerInvariant(t.first(schemeEnd));
    // The cuts are made on views; only the parts kept become strings.
    QStringView rest = QStringView(t).sliced(schemeEnd + 3);

    const qsizetype hash = rest.indexOf(u'#');
    if (hash >= 0) {
        link.fragment = trimWhitespace(percentDecode(rest.sliced(hash + 1).toString()));
        rest.truncate(hash);
    }

    const qsizetype question = rest.indexOf(u'?');
    if (question >= 0) {
        // Links copied from web pages and chat exports often carry the HTML escape "&amp;"
        // between parameters; it separates them exactly like '&'.
        const QStringView queryText = rest.sliced(question + 1);
        if (queryText.contains(u';') && queryText.contains(u"&amp;")) {
            QString unescaped = queryText.toString();
            unescaped.replace(u"&amp;"_s, u"&"_s);
            readQuery(link, unescaped);
        } else {
            readQuery(link, queryText);
        }
        rest.truncate(question);
    }

    // The last '@' ends the user information, so a password may hold unencoded '@'.
    QStringView hostPart = rest;
    const qsizetype at = rest.lastIndexOf(u'@');
    if (at >= 0) {
        link.userinfo = rest.first(at).toString();
        hostPart = rest.sliced(at + 1);
    }

    const qsizetype slash = hostPart.indexOf(u'/');
    if (slash >= 0) {
        link.path = hostPart.sliced(slash).toString();
        hostPart.truncate(slash);
    }

    if (hostPart.startsWith(u'[')) {
        const qsizetype close = hostPart.indexOf(u']');
        if (close < 0)
            throw FormatError(u"некорректный IPv6-адрес"_s);
        link.host = hostPart.sliced(1, close - 1).toString();
        const QStringView after = hostPart.sliced(close + 1);
        if (after.startsWith(u':'))
            link.portText = after.sliced(1).toString();
    } else {
        const qsizetype colon = hostPart.lastIndexOf(u':');
        if (colon >= 0) {
            link.host = hostPart.first(colon).toString();
            link.portText = hostPart.sliced(colon + 1).toString();
        } else {
            link.host = hostPart.toString();
        }
    }
    return link;
}

std::optional<QString> firstQueryValue(const ParsedLink &link, QueryKeys keys)
{
    for (const QString &key : keys) {
        const auto it = link.query.constFind(key);
        if (it != link.query.constEnd() && !it->isEmpty())
            return *it;
    }
    return std::nullopt;
}

bool queryFlag(const ParsedLink &link, QueryKeys keys)
{
    const std::optional<QString> value = firstQueryValue(link, keys);
    return value && isTruthy(*value);
}

} // namespace zorta
