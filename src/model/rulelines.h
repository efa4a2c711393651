#pragma once

#include <QStringList>

namespace zorta {

// The user's routing-rule lines of one list, sorted by kind of match. Each list keeps the order
// of the input lines; duplicates stay.
struct RuleSet
{
    QStringList domain;  // domain suffixes, lower case
    QStringList full;    // exact domain names, lower case
    QStringList keyword; // substrings of domain names, lower case
    QStringList regexp;  // regular expressions over domain names, as written
    QStringList ip;      // IP addresses and networks, as written
    QStringList geosite; // geosite category names, lower case
    QStringList geoip;   // geoip country codes, lower case
};

// Sorts rule lines into a RuleSet. Blank lines and lines starting with "#" are skipped; nothing
// fails.
RuleSet parseRuleList(const QStringList &lines);

} // namespace zorta
