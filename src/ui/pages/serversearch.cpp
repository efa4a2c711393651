#include "ui/pages/serversearch.h"

#include "model/displaynames.h"

#include <algorithm>

namespace zorta::ui {

namespace {

constexpr qsizetype kRecordsAhead = 8;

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

void appendLowerCased(QString &out, QStringView text)
{
    const qsizetype start = out.size();
    const qsizetype length = text.size();
    out.resize(start + length);
    char16_t *to = reinterpret_cast<char16_t *>(out.data()) + start;
    const char16_t *from = text.utf16();
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = from[i];
        if (c < 0x80) {
            to[i] = c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
            continue;
        }
        char32_t lower = 0;
        if (QChar::isHighSurrogate(c) && i + 1 < length && QChar::isLowSurrogate(from[i + 1])) {
            lower = QChar::toLower(QChar::surrogateToUcs4(c, from[i + 1]));
            if (QChar::requiresSurrogates(lower)) {
                to[i] = QChar::highSurrogate(lower);
                to[++i] = QChar::lowSurrogate(lower);
                continue;
            }
        } else if (!QChar::isSurrogate(c) && c != 0x130) {
            lower = QChar::toLower(char32_t(c));
            if (!QChar::requiresSurrogates(lower)) {
                to[i] = char16_t(lower);
                continue;
            }
        }
        // A lone surrogate (which QString::toLower() turns into U+FFFD or keeps, by where it
        // stands), İ (whose lower case is two characters) or a case that changes a character's
        // length: the whole text the general way. A const copy takes the same way as a record's
        // text does; a temporary would be changed in place, which treats lone surrogates
        // otherwise.
        out.resize(start);
        const QString whole = text.toString();
        out.append(whole.toLower());
        return;
    }
}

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

void ServerSearch::prepare(const QList<Profile> &profiles, qsizetype from, qsizetype until)
{
    const qsizetype places = profiles.size();
    fit(places);
    until = qMin(until, places);
    // Room for the whole list at once, but entries made only as far as this call goes: made all
    // at once, the first slice would spend its time on memory the next ones fill.
    m_entries.reserve(size_t(places));
    if (m_entries.size() < size_t(until))
        m_entries.resize(size_t(until));
    for (qsizetype place = from; place < until; ++place) {
        // As in a pass, the records' lines are cache misses unless asked for ahead.
        if (place + kRecordsAhead < until) {
            const Profile &ahead = profiles.at(place + kRecordsAhead);
            __builtin_prefetch(&ahead.name);
            __builtin_prefetch(&ahead.server);
            __builtin_prefetch(&ahead.tls);
            __builtin_prefetch(&ahead.custom);
            __builtin_prefetch(&m_entries[size_t(place + kRecordsAhead)]);
        }
        Entry &entry = m_entries[size_t(place)];
        const Profile &profile = profiles.at(place);
        if (!isCurrent(entry, profile))
            make(entry, profile);
    }
    if (until == places)
        end();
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

    entry.text = m_text.size();
    appendLowerCased(m_text, profile.name);
    entry.nameLength = m_text.size() - entry.text;
    appendLowerCased(m_text, profile.server);
    entry.serverLength = m_text.size() - entry.text - entry.nameLength;

    writeProfileBadges(profile, m_scratch);
    m_badgeText.resize(0); // keeps its memory
    appendLowerCased(m_badgeText, m_scratch);
    const QString &badges = m_badgeText;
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
