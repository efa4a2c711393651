#include "ui/pages/serversearch.h"

#include "model/displaynames.h"

#include <algorithm>

namespace zorta::ui {

namespace {

bool sameMemory(const QString &a, const QString &b)
{
    return a.constData() == b.constData() && a.size() == b.size();
}

template<typename T> const T *blockOf(const SharedOptional<T> &part)
{
    return part ? &*part : nullptr;
}

// Whether `needle` lies wholly in `text` before `split` or wholly from `split` on: what searching
// a record's name and its address, kept side by side, each alone finds, in one pass. On texts
// this short a plain scan for the first character costs a fraction of a call to the general
// search, which each record made twice.
bool inEitherPart(QStringView text, qsizetype split, QStringView needle)
{
    const qsizetype length = needle.size();
    if (length == 0)
        return true;
    const char16_t *at = text.utf16();
    const char16_t *wanted = needle.utf16();
    const char16_t first = wanted[0];
    const qsizetype last = text.size() - length;
    for (qsizetype i = 0; i <= last; ++i) {
        if (at[i] != first || (i < split && i + length > split))
            continue;
        if (std::equal(wanted + 1, wanted + length, at + i + 1))
            return true;
    }
    return false;
}

} // namespace

void ServerSearch::begin(const QString &filter, qsizetype places)
{
    m_filter = filter;
    fit(places);
    m_entries.resize(size_t(places));
    m_badgeMatches.resize(size_t(m_badges.size()));
    for (qsizetype b = 0; b < m_badges.size(); ++b)
        m_badgeMatches[size_t(b)] = m_badges.at(b).contains(m_filter);
}

bool ServerSearch::matches(qsizetype place, const Profile &profile)
{
    Entry &entry = m_entries[size_t(place)];
    if (!isCurrent(entry, profile))
        make(entry, profile);
    if (m_badgeMatches[size_t(entry.badge)])
        return true;
    return inEitherPart(
        QStringView(m_text).sliced(entry.text, entry.nameLength + entry.serverLength),
        entry.nameLength, m_filter);
}

void ServerSearch::end()
{
    if (m_unused < 4096 || m_unused < m_text.size() / 2)
        return;
    QString kept;
    kept.reserve(m_text.size() - m_unused);
    for (Entry &entry : m_entries) {
        if (entry.badge < 0)
            continue;
        const qsizetype length = entry.nameLength + entry.serverLength;
        const qsizetype at = kept.size();
        kept.append(QStringView(m_text).sliced(entry.text, length));
        entry.text = at;
    }
    m_text = std::move(kept);
    m_unused = 0;
}

void ServerSearch::fit(qsizetype places)
{
    if (size_t(places) >= m_entries.size())
        return;
    for (size_t i = size_t(places); i < m_entries.size(); ++i)
        m_unused += m_entries[i].nameLength + m_entries[i].serverLength;
    m_entries.resize(size_t(places));
}

bool ServerSearch::isCurrent(const Entry &entry, const Profile &profile)
{
    return entry.badge >= 0 && sameMemory(entry.name, profile.name) &&
           sameMemory(entry.server, profile.server) &&
           sameMemory(entry.protocol, profile.protocol) &&
           blockOf(entry.tls) == blockOf(profile.tls) &&
           blockOf(entry.transport) == blockOf(profile.transport) &&
           blockOf(entry.custom) == blockOf(profile.custom);
}

void ServerSearch::make(Entry &entry, const Profile &profile)
{
    m_unused += entry.nameLength + entry.serverLength;
    entry.name = profile.name;
    entry.server = profile.server;
    entry.protocol = profile.protocol;
    entry.tls = profile.tls;
    entry.transport = profile.transport;
    entry.custom = profile.custom;

    const QString name = profile.name.toLower();
    const QString server = profile.server.toLower();
    entry.text = m_text.size();
    entry.nameLength = name.size();
    entry.serverLength = server.size();
    m_text.append(name).append(server);

    writeProfileBadges(profile, m_scratch);
    const QString badges = m_scratch.toLower();
    const auto known = m_badgeIndex.constFind(badges);
    if (known != m_badgeIndex.cend()) {
        entry.badge = *known;
        return;
    }
    entry.badge = int(m_badges.size());
    m_badges.append(badges);
    m_badgeIndex.insert(badges, entry.badge);
    m_badgeMatches.push_back(badges.contains(m_filter));
}

} // namespace zorta::ui
