#pragma once

// The server search's texts: each stored profile's name and server address lower-cased, and its
// badge text lower-cased, kept by the profile's place in the list so that a keystroke reads a
// few small arrays instead of every record's texts again.
//
// An entry holds the very texts and parts it was made from. Qt's strings and the record's parts
// share their memory between copies until one of them is changed, and a change to a shared one
// always gives it memory of its own, so while an entry holds them a profile still pointing at
// the same memory provably has the same texts: each pass checks every entry that way and makes
// it anew where anything differs.

#include "records/records.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

namespace zorta::ui {

// Appends `text` lower-cased to `out`: exactly what QString::toLower() gives for it, each
// character looked up on its own and written in place; only texts with a lone surrogate or a
// character whose lower case has another length take the general way.
void appendLowerCased(QString &out, QStringView text);

class ServerSearch
{
public:
    // Starts a pass over a list of `places` profiles for `filter` (trimmed and lower-cased, not
    // empty).
    void begin(const QString &filter, qsizetype places);
    // Whether the profile at `place` matches: its lower-cased name, server address or badge text
    // contains the filter.
    bool matches(qsizetype place, const Profile &profile);
    // Ends the pass: sheds the texts of entries made anew once they outweigh the rest.
    void end();
    // Drops the entries of places past a list of `places` profiles.
    void fit(qsizetype places);
    // Makes the entries of the places from `from` up to `until` that a pass would make anew,
    // ahead of the next pass, for a list of `profiles`; sheds texts as end() does once the list's
    // last place is reached. The entries stay checked by every pass all the same.
    void prepare(const QList<Profile> &profiles, qsizetype from, qsizetype until);

private:
    struct Entry
    {
        QString name;
        QString server;
        QString protocol;
        SharedOptional<TlsOptions> tls;
        SharedOptional<TransportOptions> transport;
        SharedOptional<CustomConfig> custom;
        qsizetype text = 0; // the lower-cased name and then address in m_text
        qsizetype nameLength = 0;
        qsizetype serverLength = 0;
        int badge = -1; // in m_badges; -1 for an entry not made yet
    };

    static bool isCurrent(const Entry &entry, const Profile &profile);
    void make(Entry &entry, const Profile &profile);

    std::vector<Entry> m_entries;
    QString m_text;
    qsizetype m_unused = 0; // of m_text, left by entries made anew or dropped
    QStringList m_badges;   // lower-cased, each once
    QHash<QString, int> m_badgeIndex;
    std::vector<bool> m_badgeMatches; // for the current filter
    QString m_filter;
    QString m_scratch;
    QString m_badgeText; // the scratch lower-cased
};

} // namespace zorta::ui
