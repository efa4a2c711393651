#pragma once

// The share link a record was made from, held in half the memory of a QString: a list of a
// hundred thousand servers keeps every link, and links are ASCII but for the odd name, so UTF-8
// takes one byte a character where UTF-16 takes two.
//
// The text is kept exactly: one that UTF-8 cannot carry unchanged (a lone surrogate, from a
// clipboard or a stored file) is kept as its UTF-16 units instead, after a byte no UTF-8 text
// holds. toString() gives back the very text that was put in; equal texts are equal bytes, so a
// set of links compares and hashes bytes.

#include <QByteArray>
#include <QHashFunctions>
#include <QString>

namespace zorta {

class LinkText
{
public:
    LinkText() = default;
    // Implicit, as the link was a QString before.
    LinkText(const QString &text);

    QString toString() const;
    bool isEmpty() const { return m_bytes.isEmpty(); }

    friend bool operator==(const LinkText &a, const LinkText &b) { return a.m_bytes == b.m_bytes; }
    friend bool operator==(const LinkText &a, const QString &b) { return a.toString() == b; }
    friend size_t qHash(const LinkText &text, size_t seed = 0) noexcept
    {
        return qHash(text.m_bytes, seed);
    }

private:
    QByteArray m_bytes;
};

} // namespace zorta
