/*
 * Dispatches a share link to its protocol's parser by scheme, then completes the profile that
 * comes back. One static table, built from the protocol records, drives both the dispatch and the
 * set of supported schemes, so the two cannot disagree. Unknown text yields an empty optional,
 * while a malformed link of a known scheme ends in a FormatError. The shared readers work on a
 * link that is already split and look parameters up through a helper that skips empty values, so
 * an empty parameter counts as absent.
 */
#include "model/sharelink.h"

#include "model/casemap.h"
#include "model/controlchars.h"
#include "model/formaterror.h"
#include "model/identifiers.h"
#include "model/linkparsers.h"
#include "model/linkurl.h"
#include "model/paramvalues.h"
#include "records/jsonvalidator.h"
#include "records/protocols.h"
#include "records/whitespace.h"

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

struct SchemeEntry
{
    QString scheme;
    LinkParser parse;
};

// Each scheme of the protocol table with the parser of its protocol.
const QList<SchemeEntry> &schemeTable()
{
    // Built on the first call and kept for the life of the program. A parser whose protocol has no
    // spec adds nothing, and null slots in a scheme list are skipped.
    static const QList<SchemeEntry> table = [] {
        QList<SchemeEntry> entries;
        for (const ProtocolLinkParser &parser : kLinkParsers) {
            if (const ProtocolSpec *spec = protocolSpec(parser.protocol)) {
                for (const char *scheme : spec->schemes) {
                    if (scheme)
                        entries.append({QString::fromLatin1(scheme), parser.parse});
                }
            }
        }
        return entries;
    }();
    return table;
}

// Needs a lower-case scheme, because the comparison is exact; null means that no protocol claims
// it.
LinkParser parserFor(const QString &scheme)
{
    for (const SchemeEntry &entry : schemeTable()) {
        if (entry.scheme == scheme)
            return entry.parse;
    }
    return nullptr;
}

// The lower-cased scheme of a trimmed text, empty when it does not start with "scheme://".
QString lowerScheme(const QString &trimmed)
{
    const qsizetype length = schemeLength(trimmed);
    return length == 0 ? QString() : toLowerInvariant(trimmed.first(length));
}

std::optional<QString> param(const ParsedLink &link, QueryKeys names)
{
    return firstQueryValue(link, names);
}

QJsonValue parseXhttpExtra(const QString &text)
{
    // The depth is measured before parsing, so text nested beyond the limit never reaches the JSON
    // parser.
    if (jsonNestingDepth(text) > kLinkJsonNestingLimit)
        throw FormatError(u"XHTTP: в параметре extra "_s + JsonNestingError);
    const std::optional<QJsonValue> value = parseJsonValue(text);
    if (!value)
        throw FormatError(u"XHTTP: параметр extra — не JSON"_s);
    return *value;
}

} // namespace

std::optional<Profile> parseLink(const QString &link, const QString &groupId)
{
    const QString trimmed = trimWhitespace(link);
    const QString scheme = lowerScheme(trimmed);
    if (scheme.isEmpty())
        return std::nullopt;
    const LinkParser parse = parserFor(scheme);
    if (!parse)
        return std::nullopt;

    Profile profile = parse(trimmed);

    if (profile.server.isEmpty())
        throw FormatError(u"в ссылке нет адреса сервера"_s);
    // Replaces the default group that makeProfile fills in; source keeps the whole trimmed link,
    // name included.
    profile.groupId = groupId;
    profile.source = trimmed;
    // The id ignores the name after '#', so renaming a server keeps its identity.
    const qsizetype hash = trimmed.indexOf(u'#');
    const QStringView identity =
        hash >= 0 ? QStringView(trimmed).first(hash) : QStringView(trimmed);
    // The group goes into the id too, so the same link is told apart between groups, while
    // "...:443#Home" and "...:443#Work" within one group share an id.
    profile.id = stableId({groupId, u"|", identity});
    // Stripping comes before the empty check, so a name that it empties also falls back to server
    // and port, such as "example.com:443".
    profile.name = stripControls(profile.name, false);
    if (profile.name.isEmpty())
        profile.name = profile.server + u':' + QString::number(profile.port);
    // Decoded from UTF-8 into room for one unit a byte: a name in Cyrillic or with flags needs
    // half of it or less, and the list keeps every name.
    profile.name.squeeze();
    return profile;
}

bool isSupportedLink(const QString &text)
{
    const QString scheme = lowerScheme(trimWhitespace(text));
    return !scheme.isEmpty() && supportedLinkSchemes().contains(scheme);
}

const QSet<QString> &supportedLinkSchemes()
{
    static const QSet<QString> schemes = [] {
        QSet<QString> set;
        for (const SchemeEntry &entry : schemeTable())
            set.insert(entry.scheme);
        return set;
    }();
    return schemes;
}

Profile makeProfile(const QString &protocol, const ParsedLink &link)
{
    Profile profile;
    profile.groupId = ManualGroup;
    profile.name = link.fragment;
    profile.protocol = protocol;
    profile.server = link.host;
    profile.port = link.port();
    return profile;
}

QString normalizeTransportName(const std::optional<QString> &name)
{
    if (!name)
        return u"tcp"_s;
    struct Alias
    {
        QStringView alias;
        QStringView canonical;
    };
    // An empty name counts as tcp here, just as an absent one does above.
    static constexpr std::array<Alias, 14> aliases = {{
        {u"raw", u"tcp"},
        {u"tcp", u"tcp"},
        {u"", u"tcp"},
        {u"ws", u"ws"},
        {u"websocket", u"ws"},
        {u"grpc", u"grpc"},
        {u"gun", u"grpc"},
        {u"h2", u"http"},
        {u"http", u"http"},
        {u"httpupgrade", u"httpupgrade"},
        {u"xhttp", u"xhttp"},
        {u"splithttp", u"xhttp"},
        {u"kcp", u"kcp"},
        {u"mkcp", u"kcp"},
    }};
    const QString lower = toLowerInvariant(*name);
    for (const Alias &entry : aliases) {
        if (entry.alias == lower)
            return entry.canonical.toString();
    }
    if (lower == u"quic")
        return u"quic"_s;
    // The message quotes the name as the link wrote it, not the lower-cased copy.
    throw FormatError(u"неподдерживаемый транспорт «%1»"_s.arg(*name));
}

std::optional<TransportOptions> parseTransport(const ParsedLink &link)
{
    // "type" wins over "net" when both have a value, as the lookup takes the first filled key.
    const QString type = normalizeTransportName(param(link, {u"type"_s, u"net"_s}));
    const std::optional<QString> headerType = param(link, {u"headerType"_s});
    const std::optional<QString> host = param(link, {u"host"_s});
    const std::optional<QString> path = param(link, {u"path"_s});

    TransportOptions transport;
    transport.type = type;
    // The name is canonical by now, so each branch tests one spelling and fills only the fields of
    // its own transport: "splithttp" lands in the xhttp branch.
    if (type == u"tcp") {
        // Plain TCP unless it carries the HTTP header disguise.
        if (headerType != u"http"_s)
            return std::nullopt;
        transport.headerType = headerType;
        transport.host = host;
        transport.path = path;
    } else if (type == u"grpc") {
        // The service name may also come from "path" when "serviceName" is missing or empty.
        transport.serviceName = param(link, {u"serviceName"_s, u"path"_s});
        transport.authority = param(link, {u"authority"_s});
        transport.mode = param(link, {u"mode"_s});
    } else if (type == u"xhttp") {
        if (const std::optional<QString> extra = param(link, {u"extra"_s}))
            transport.extra = parseXhttpExtra(*extra);
        transport.host = host;
        transport.path = path;
        transport.mode = param(link, {u"mode"_s});
    } else if (type == u"kcp") {
        transport.headerType = headerType;
        transport.seed = param(link, {u"seed"_s});
    } else if (type == u"quic") {
        transport.headerType = headerType;
    } else {
        // "ws", "http" and "httpupgrade"
        transport.host = host;
        transport.path = path;
    }
    return transport;
}

std::optional<TlsOptions> parseTls(const ParsedLink &link, const QString &defaultSecurity)
{
    // An empty "security" parameter also falls back to defaultSecurity, since the lookup treats it
    // as absent.
    const QString security =
        toLowerInvariant(param(link, {u"security"_s}).value_or(defaultSecurity));
    const bool reality = security == u"reality";
    // "xtls" is read like "tls", while "none" or an unknown word gives no TLS settings rather than
    // an error.
    if (!reality && security != u"tls" && security != u"xtls")
        return std::nullopt;

    TlsOptions tls;
    tls.sni = param(link, {u"sni"_s, u"peer"_s, u"serverName"_s, u"servername"_s});
    tls.alpn = splitCommaList(param(link, {u"alpn"_s}));
    tls.fp = param(link, {u"fp"_s, u"fingerprint"_s});
    // Only the first of these keys with a value is judged: allowInsecure=0 settles the flag even
    // if insecure=1 is also present.
    tls.insecure = queryFlag(
        link, {u"allowInsecure"_s, u"insecure"_s, u"allow_insecure"_s, u"skip-cert-verify"_s});
    tls.pin = param(link, {u"pinSHA256"_s, u"pcs"_s});
    if (reality) {
        tls.pbk = param(link, {u"pbk"_s, u"publicKey"_s});
        // REALITY cannot work without the server's public key, so the link fails here instead of
        // yielding partly filled settings.
        if (!tls.pbk)
            throw FormatError(u"Reality без публичного ключа (pbk)"_s);
        tls.sid = param(link, {u"sid"_s, u"shortId"_s});
        tls.spx = param(link, {u"spx"_s});
        // Only REALITY gets a default fingerprint; plain TLS leaves fp unset.
        if (!tls.fp)
            tls.fp = u"chrome"_s;
    }
    return tls;
}

} // namespace zorta
