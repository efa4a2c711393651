#include "model/lines.h"

namespace zorta {

QStringList splitLines(const QString &text)
{
    QStringList lines;
    const qsizetype n = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

QList<QStringView> splitLineViews(const QString &text)
{
    QList<QStringView> lines;
    const QStringView all(text);
    qsizetype start = 0;
    while (start < all.size()) {
        // A line ends at the next LF, found by the fast one-character search, or at a CR before
        // it.
        qsizetype end = all.indexOf(u'\n', start);
        if (end < 0)
            end = all.size();
        const qsizetype cr = all.sliced(start, end - start).indexOf(u'\r');
        if (cr >= 0) {
            const qsizetype at = start + cr;
            lines.append(all.sliced(start, cr));
            start = at + 1 < all.size() && all[at + 1] == u'\n' ? at + 2 : at + 1;
            continue;
        }
        lines.append(all.sliced(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace zorta
