/*
 * Swaps repeated values of a profile for the equal ones seen first, so that both use one block of
 * memory. share() drives it: single texts and boxes go through m_texts and m_boxes, then the TLS
 * and transport parts are looked up whole, and only a part not seen before has its texts shared
 * and is stored. The qHash overloads let the sets find parts by content.
 */
#include "records/repeatedparts.h"

#include <QHash>
#include <QJsonValue>

namespace zorta {

namespace {

// An absent text hashes to the seed itself. Callers pass a different seed per field, so the same
// text in sni and in fp feeds different hashes.
size_t hashOptional(const std::optional<QString> &text, size_t seed)
{
    return text ? qHash(*text, seed) : seed;
}

size_t combine(size_t seed, size_t hash)
{
    return seed ^ (hash + 0x9e3779b9 + (seed << 6) + (seed >> 2));
}

} // namespace

// Found by the sets through argument-dependent lookup. Equal parts hash equally: every member that
// operator== compares goes in.
static size_t qHash(const TlsOptions &tls, size_t seed = 0)
{
    seed = combine(seed, hashOptional(tls.sni, 1));
    // An empty list hashes to its seed 2 and an absent one to 3, as operator== tells them apart.
    seed = combine(seed, tls.alpn ? qHashRange(tls.alpn->cbegin(), tls.alpn->cend(), 2) : 3);
    seed = combine(seed, hashOptional(tls.fp, 4));
    // Both flags fit one number: insecure alone gives 1, disableSni alone 2, both 3.
    seed = combine(seed, size_t(tls.insecure) | size_t(tls.disableSni) << 1);
    seed = combine(seed, hashOptional(tls.pbk, 5));
    seed = combine(seed, hashOptional(tls.sid, 6));
    seed = combine(seed, hashOptional(tls.spx, 7));
    return combine(seed, hashOptional(tls.pin, 8));
}

static size_t qHash(const TransportOptions &transport, size_t seed = 0)
{
    seed = combine(seed, qHash(transport.type));
    seed = combine(seed, hashOptional(transport.host, 1));
    seed = combine(seed, hashOptional(transport.path, 2));
    seed = combine(seed, hashOptional(transport.serviceName, 3));
    seed = combine(seed, hashOptional(transport.authority, 4));
    seed = combine(seed, hashOptional(transport.mode, 5));
    seed = combine(seed, hashOptional(transport.headerType, 6));
    seed = combine(seed, hashOptional(transport.seed, 7));
    return combine(seed, qHash(transport.extra, 8));
}

// Hashes the content, not the pointer, so equal values in separate blocks meet in the set.
template<typename T> static size_t qHash(const SharedOptional<T> &box, size_t seed = 0)
{
    return box ? qHash(*box, seed) : seed;
}

void RepeatedParts::shareText(QString &text)
{
    // When an equal text is already there, insert keeps and returns that one, and the assignment
    // drops this text's own buffer.
    text = *m_texts.insert(text);
}

template<typename Text> void RepeatedParts::shareOptionalText(Text &text)
{
    if (text)
        shareText(*text);
}

// The whole box is swapped, since reaching the text through a non-const *box would copy a shared
// block.
void RepeatedParts::shareBox(SharedOptional<QString> &box)
{
    if (box)
        box = *m_boxes.insert(box);
}

void RepeatedParts::share(Profile &profile)
{
    shareText(profile.groupId);
    shareText(profile.protocol);
    shareOptionalText(profile.uuid);
    shareOptionalText(profile.password);
    shareBox(profile.username);
    shareBox(profile.method);
    shareBox(profile.flow);
    shareBox(profile.encryption);
    shareBox(profile.packetEncoding);
    shareBox(profile.pluginName);
    shareBox(profile.pluginOpts);
    // The texts first, while the part is the profile's own: a shared one would be copied.
    if (profile.tls) {
        const auto found = m_tls.constFind(profile.tls);
        if (found != m_tls.cend()) {
            profile.tls = *found;
        } else {
            TlsOptions &tls = *profile.tls;
            shareOptionalText(tls.sni);
            shareOptionalText(tls.fp);
            shareOptionalText(tls.pbk);
            shareOptionalText(tls.sid);
            shareOptionalText(tls.spx);
            if (tls.alpn) {
                for (QString &protocol : *tls.alpn)
                    shareText(protocol);
            }
            m_tls.insert(profile.tls);
        }
    }
    if (profile.transport) {
        const auto found = m_transports.constFind(profile.transport);
        if (found != m_transports.cend()) {
            profile.transport = *found;
        } else {
            // Two transports that differ only in path do not match as a whole, yet the second
            // still takes its type and host from the first.
            TransportOptions &transport = *profile.transport;
            shareText(transport.type);
            shareOptionalText(transport.host);
            shareOptionalText(transport.path);
            shareOptionalText(transport.serviceName);
            shareOptionalText(transport.headerType);
            shareOptionalText(transport.mode);
            m_transports.insert(profile.transport);
        }
    }
}

} // namespace zorta
