#pragma once

// The one walk that removes object members by key from a JSON value at any depth, and the ways a
// key can be matched. The cores read keys without regard to case, each in its own way, so every
// caller states how its names are compared: as the gate reads keys (lower-cased) or as the cores
// fold them (ASCII case plus KELVIN SIGN and LONG S).

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>

#include <span>
#include <utility>

namespace zorta {

// The key as the cores compare it: ASCII letters in lower case, KELVIN SIGN as 'k' and LONG S as
// 's'; every other character as it is.
inline QString foldKey(QStringView key)
{
    QString folded;
    folded.reserve(key.size());
    for (QChar c : key) {
        const char16_t u = c.unicode();
        if (u >= u'A' && u <= u'Z')
            folded.append(QChar(u + (u'a' - u'A')));
        else if (u == 0x212A)
            folded.append(u'k');
        else if (u == 0x017F)
            folded.append(u's');
        else
            folded.append(c);
    }
    return folded;
}

// foldKey() into a buffer of the caller, for a key that is only compared.
inline void foldInto(QStringView key, QVarLengthArray<char16_t, 64> &out)
{
    out.resize(key.size());
    for (qsizetype i = 0; i < key.size(); ++i) {
        const char16_t u = key.at(i).unicode();
        if (u >= u'A' && u <= u'Z')
            out[i] = char16_t(u + (u'a' - u'A'));
        else if (u == 0x212A)
            out[i] = u'k';
        else if (u == 0x017F)
            out[i] = u's';
        else
            out[i] = u;
    }
}

// The lower-case form of an ASCII key into a buffer of the caller; false (buffer unspecified) for
// a key beyond ASCII, whose lower-case form QString::toLower() must give.
inline bool lowerAsciiInto(QStringView key, QVarLengthArray<char16_t, 64> &out)
{
    out.resize(key.size());
    for (qsizetype i = 0; i < key.size(); ++i) {
        const char16_t u = key.at(i).unicode();
        if (u > 0x7F)
            return false;
        out[i] = (u >= u'A' && u <= u'Z') ? char16_t(u + (u'a' - u'A')) : u;
    }
    return true;
}

// The lower-case form of a key (QString::toLower()), built in place for an ASCII key.
class LoweredKey
{
public:
    explicit LoweredKey(QStringView key)
    {
        if (!lowerAsciiInto(key, m_buffer))
            m_beyondAscii = key.toString().toLower();
    }
    QStringView view() const
    {
        return m_beyondAscii.isNull() ? QStringView(m_buffer.constData(), m_buffer.size())
                                      : QStringView(m_beyondAscii);
    }

private:
    QVarLengthArray<char16_t, 64> m_buffer;
    QString m_beyondAscii;
};

// Whether text ends in ending, compared in line (asked for every key of a configuration).
inline bool endsWithLatin1(QStringView text, QLatin1String ending)
{
    const qsizetype offset = text.size() - ending.size();
    if (offset < 0)
        return false;
    for (qsizetype i = 0; i < ending.size(); ++i) {
        if (text.at(offset + i).unicode() != char16_t(uchar(ending.at(i).toLatin1())))
            return false;
    }
    return true;
}

// Edits to the members of one object, noted by position (in the object's key order) while the
// object is read, then applied at once. A QJsonObject keeps its members in one sorted array, so
// each removal moves every later member: removing many members one by one would take time
// quadratic in the object's size (an object of 640,000 members kept a core's gate busy for
// minutes). Many drops therefore build the object anew, which takes time linear in its size.
class MemberEdits
{
public:
    // Positions are noted in ascending order, each at most once.
    void drop(qsizetype position) { m_drops.append(position); }
    void replace(qsizetype position, const QJsonValue &value)
    {
        m_replacements.append({position, value});
    }
    bool isEmpty() const { return m_drops.isEmpty() && m_replacements.isEmpty(); }

    // Applies the edits to the object they were noted in (unchanged since). True when any.
    bool applyTo(QJsonObject &object) const
    {
        if (isEmpty())
            return false;
        if (m_drops.size() <= kFewDrops) {
            for (const auto &[position, value] : m_replacements)
                *(object.begin() + position) = value;
            // From the back: each removal moves only the members behind it.
            for (auto it = m_drops.crbegin(); it != m_drops.crend(); ++it)
                object.erase(object.begin() + *it);
            return true;
        }
        QJsonObject rebuilt;
        qsizetype drop = 0;
        qsizetype replacement = 0;
        qsizetype position = 0;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it, ++position) {
            if (drop < m_drops.size() && m_drops.at(drop) == position) {
                ++drop;
                continue;
            }
            // In key order, each member lands at the end of the new object.
            if (replacement < m_replacements.size() &&
                m_replacements.at(replacement).first == position) {
                rebuilt.insert(it.key(), m_replacements.at(replacement).second);
                ++replacement;
            } else {
                rebuilt.insert(it.key(), it.value());
            }
        }
        object = rebuilt;
        return true;
    }

private:
    // Up to this many drops are removed in place, so that an object that loses a key or two is
    // not copied member by member.
    static constexpr qsizetype kFewDrops = 8;

    QVarLengthArray<qsizetype, 4> m_drops;
    QVarLengthArray<std::pair<qsizetype, QJsonValue>, 4> m_replacements;
};

// How a key is brought into the form its names are written in (lower case) before comparing.
enum class KeyMatch {
    Lower,  // QString::toLower(): Unicode lower case, as the gate compares keys
    Folded, // ASCII letters to lower case, KELVIN SIGN to 'k', LONG S to 's', as the cores fold
};

// Key names and name endings, all written in lower case, compared in one mode. A key matches when
// its compared form equals a name or ends in an ending.
struct KeyNames
{
    KeyMatch match;
    std::span<const QLatin1String> names;
    std::span<const QLatin1String> endings = {};

    // Whether a key already brought into the compared form matches.
    bool matchesCompared(QStringView compared) const
    {
        // Asked for every key of every configuration: compared by length first, no hashing, no
        // call out of line until the lengths agree.
        for (const QLatin1String name : names) {
            if (compared.size() == name.size() && endsWithLatin1(compared, name))
                return true;
        }
        for (const QLatin1String ending : endings) {
            if (endsWithLatin1(compared, ending))
                return true;
        }
        return false;
    }

    bool matches(QStringView key) const
    {
        if (match == KeyMatch::Lower)
            return matchesCompared(LoweredKey(key).view());
        QVarLengthArray<char16_t, 64> folded;
        foldInto(key, folded);
        return matchesCompared(QStringView(folded.constData(), folded.size()));
    }
};

// What the key-stripping walk does with one object member.
enum class MemberVerdict {
    Keep,    // left as it is, not walked into
    Drop,    // removed (and recorded)
    Refuse,  // the whole walk stops: the value may not be used
    Descend, // kept, and walked into when it is an object or an array
};

enum class WalkResult { Unchanged, Changed, Refused };

// Walks the object and array elements of the array that value holds with
// `walk(element, elementPath)`, which changes an element in place and says whether it did (or
// refuses, which ends the walk at once); changed elements are stored back and the array is
// written only then. elementPath is null when path is, else path followed by "[i]".
template<typename Walk>
WalkResult walkArrayInPlace(QJsonValue &value, const QString *path, const Walk &walk)
{
    QJsonArray array = value.toArray();
    bool changed = false;
    for (qsizetype i = 0; i < array.size(); ++i) {
        QJsonValue element = array.at(i);
        if (!element.isObject() && !element.isArray())
            continue;
        const QString elementPath = path ? *path + u'[' + QString::number(i) + u']' : QString();
        const WalkResult result = walk(element, path ? &elementPath : nullptr);
        if (result == WalkResult::Refused)
            return result;
        if (result == WalkResult::Changed) {
            array.replace(i, element);
            changed = true;
        }
    }
    if (changed)
        value = array;
    return changed ? WalkResult::Changed : WalkResult::Unchanged;
}

// The one recursive key-stripping walk. Walks value in place, depth first in key order, asking
// `policy` about every member of every object; containers are written back only where something
// below them changed, so an untouched value is only read, never copied. A policy that needs to
// know where it is carries a context from parent to child:
//   std::pair<MemberVerdict, Context> member(Context, const QString &key, const QJsonValue &)
//       (the verdict and, for Descend, the context of the member's value)
//   Context element(Context arrayContext, const QJsonValue &element)
// Arrays are walked element by element (objects and arrays only). With `path` given, each
// dropped member is recorded in `removed` as its path (".key" for members, "[i]" for array
// elements). On Refused the value may be partly rewritten.
template<typename Policy, typename Context>
WalkResult walkMembersInPlace(QJsonValue &value, const Policy &policy, Context context,
                              const QString *path = nullptr, QStringList *removed = nullptr)
{
    if (value.isArray()) {
        return walkArrayInPlace(value, path, [&](QJsonValue &element, const QString *elementPath) {
            return walkMembersInPlace(element, policy, policy.element(context, element),
                                      elementPath, removed);
        });
    }
    if (!value.isObject())
        return WalkResult::Unchanged;
    QJsonObject object = value.toObject();
    MemberEdits edits;
    qsizetype position = 0;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it, ++position) {
        const QString key = it.key();
        QJsonValue child = it.value();
        const auto [verdict, childContext] = policy.member(context, key, child);
        if (verdict == MemberVerdict::Keep)
            continue;
        if (verdict == MemberVerdict::Refuse)
            return WalkResult::Refused;
        const QString childPath = path ? *path + u'.' + key : QString();
        if (verdict == MemberVerdict::Drop) {
            if (path && removed)
                removed->append(childPath);
            edits.drop(position);
            continue;
        }
        if (!child.isObject() && !child.isArray())
            continue;
        const WalkResult result =
            walkMembersInPlace(child, policy, childContext, path ? &childPath : nullptr, removed);
        if (result == WalkResult::Refused)
            return result;
        if (result == WalkResult::Changed)
            edits.replace(position, child);
    }
    if (!edits.applyTo(object))
        return WalkResult::Unchanged;
    value = object;
    return WalkResult::Changed;
}

// The walk above dropping, at any depth, every member whose key `drop` accepts. True when
// anything changed.
template<typename Drop>
bool stripKeysInPlace(QJsonValue &value, const Drop &drop, const QString *path = nullptr,
                      QStringList *removed = nullptr)
{
    struct DropWhere
    {
        const Drop &drop;
        std::pair<MemberVerdict, bool> member(bool, const QString &key, const QJsonValue &) const
        {
            return {drop(key) ? MemberVerdict::Drop : MemberVerdict::Descend, false};
        }
        bool element(bool, const QJsonValue &) const { return false; }
    };
    return walkMembersInPlace(value, DropWhere{drop}, false, path, removed) == WalkResult::Changed;
}

// The walk above for the members whose key matches `names`.
inline bool stripKeysInPlace(QJsonValue &value, const KeyNames &names,
                             const QString *path = nullptr, QStringList *removed = nullptr)
{
    return stripKeysInPlace(
        value, [&](const QString &key) { return names.matches(key); }, path, removed);
}

// A copy of value without the members, at any depth, whose key matches `names`.
inline QJsonValue stripKeys(const QJsonValue &value, const KeyNames &names)
{
    QJsonValue out = value;
    stripKeysInPlace(out, names);
    return out;
}

// A copy of value without "masterKeyLog", "certificateFile" and "keyFile" (any spelling that
// folds to them) at any depth: TLS settings through which Xray would read or write local files.
inline QJsonValue stripTlsFileKeys(const QJsonValue &value)
{
    static constexpr QLatin1String names[] = {
        QLatin1String("masterkeylog"), QLatin1String("certificatefile"), QLatin1String("keyfile")};
    static const KeyNames tlsFileKeys{KeyMatch::Folded, names};
    return stripKeys(value, tlsFileKeys);
}

} // namespace zorta
