#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <optional>

namespace zorta {

// A share link cut into its raw parts; the protocol parsers judge the content.
struct ParsedLink
{
    QString scheme;               // lower case
    QString userinfo;             // text before the last '@', not decoded
    QString host;                 // without brackets, not decoded
    QString portText;             // raw text after the host's ':'
    QString path;                 // from the first '/' after the host, up to '?' or '#'
    QMap<QString, QString> query; // keys and values percent-decoded, last duplicate wins
    QString fragment;             // percent-decoded and trimmed

    // The first port of portText (a list "443,8443" or range "20000-30000" gives its first
    // number), 1 to 65535. Throws FormatError otherwise.
    int port() const;
};

// Splits a share link; throws FormatError for a text without a scheme or with an unclosed
// bracketed host.
ParsedLink parseLinkUrl(const QString &text);

// Length of a leading scheme (letter, then letters, digits, '+', '-', '.') that is directly
// followed by "://"; 0 when the text does not start that way.
qsizetype schemeLength(QStringView text);

// The value of the first key in keys that is present in the query with a non-empty value.
// Keys are passed as a braced list of literals: no list is built for a lookup.
using QueryKeys = std::initializer_list<QString>;

std::optional<QString> firstQueryValue(const ParsedLink &link, QueryKeys keys);

// firstQueryValue is present and accepted by isTruthy.
bool queryFlag(const ParsedLink &link, QueryKeys keys);

} // namespace zorta
