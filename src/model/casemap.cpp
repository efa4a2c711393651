#include "model/casemap.h"

#include <QChar>

#include <algorithm>

namespace zorta {

namespace {

// Appends one code point, as a surrogate pair where it needs one.
void appendCodePoint(QString &out, char32_t cp)
{
    if (QChar::requiresSurrogates(cp)) {
        out.append(QChar(QChar::highSurrogate(cp)));
        out.append(QChar(QChar::lowSurrogate(cp)));
    } else {
        out.append(QChar(char16_t(cp)));
    }
}

template<typename Map> QString mapCodePoints(const QString &text, Map map)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            appendCodePoint(out, map(QChar::surrogateToUcs4(c, text.at(i + 1))));
            ++i;
        } else if (c.isSurrogate()) {
            out.append(c);
        } else {
            appendCodePoint(out, map(char32_t(c.unicode())));
        }
    }
    return out;
}

} // namespace

QString toUpperInvariant(const QString &text)
{
    return mapCodePoints(text, [](char32_t c) { return QChar::toUpper(c); });
}

QString toLowerInvariant(const QString &text)
{
    // ASCII text, the usual case (schemes, parameters, methods), needs no code point walk; text
    // without capitals comes back shared.
    const auto isAscii = [](QChar c) { return c.unicode() < 0x80; };
    if (!text.isEmpty() && std::all_of(text.begin(), text.end(), isAscii)) {
        const auto isCapital = [](QChar c) { return c >= u'A' && c <= u'Z'; };
        if (std::none_of(text.begin(), text.end(), isCapital))
            return text;
        QString lower = text;
        for (QChar &c : lower) {
            if (isCapital(c))
                c = QChar(c.unicode() + (u'a' - u'A'));
        }
        return lower;
    }
    return mapCodePoints(text, [](char32_t c) -> char32_t {
        // The one-to-one mapping of capital I with dot above; the platform leaves it unchanged.
        if (c == 0x0130)
            return u'i';
        return QChar::toLower(c);
    });
}

} // namespace zorta
