#include "model/importtext.h"

#include "model/base64.h"
#include "model/casemap.h"
#include "model/lines.h"
#include "model/logging.h"
#include "model/percentdecode.h"
#include "records/whitespace.h"

#include <QList>
#include <QStringView>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

// The application-link schemes, the longer one first.
const QStringList &appSchemes()
{
    static const QStringList schemes = {u"rirevizo://"_s, u"zorta://"_s};
    return schemes;
}

// Tried in this order as a prefix of what follows "://".
const QStringList &appActions()
{
    static const QStringList actions = {u"import"_s, u"add"_s, u"install-config"_s, u"subscribe"_s};
    return actions;
}

// The characters at `at` equal the lower-case word once lower-cased.
bool startsWithNoCase(const QString &text, qsizetype at, const QString &word)
{
    if (text.size() - at < word.size())
        return false;
    return toLowerInvariant(text.mid(at, word.size())) == word;
}

bool holdsLineBreak(QStringView text)
{
    for (QChar c : text) {
        if (isLineBreak(c))
            return true;
    }
    return false;
}

// The payload of an application link, or none when the line is no application link or has no
// usable payload.
std::optional<QString> appLinkPayload(const QString &line)
{
    qsizetype afterScheme = -1;
    for (const QString &scheme : appSchemes()) {
        if (startsWithNoCase(line, 0, scheme)) {
            afterScheme = scheme.size();
            break;
        }
    }
    if (afterScheme < 0)
        return std::nullopt;

    qsizetype p = -1;
    for (const QString &action : appActions()) {
        if (startsWithNoCase(line, afterScheme, action)) {
            p = afterScheme + action.size();
            break;
        }
    }
    if (p < 0)
        return std::nullopt;

    // Where the payload may start, the latest find first: after the action, after a "/", after
    // a "?", after "url=".
    const qsizetype n = line.size();
    QList<qsizetype> candidates = {p};
    if (p < n && line.at(p) == u'/') {
        candidates.prepend(++p);
        if (p < n && line.at(p) == u'?')
            candidates.prepend(++p);
    } else if (p < n && line.at(p) == u'?') {
        candidates.prepend(++p);
    }
    if (n - p >= 4 && startsWithNoCase(line, p, u"url="_s))
        candidates.prepend(p + 4);

    for (qsizetype start : std::as_const(candidates)) {
        if (start >= n)
            continue;
        const QStringView rest = QStringView(line).mid(start);
        if (holdsLineBreak(rest))
            return std::nullopt;
        return rest.toString();
    }
    return std::nullopt;
}

QString decodePayload(const QString &payload)
{
    QString text = percentDecode(payload);
    if (!text.contains(u"://")) {
        if (std::optional<QString> decoded = base64Decode(text))
            text = std::move(*decoded);
    }
    return text;
}

// Sorts the text: onUrl(line) for each subscription URL, onItem(line) for each other item, in
// input order. A blank text has no item and a JSON text is one; any other is sorted line by line
// and the sorting is logged.
template<typename OnUrl, typename OnItem>
void sortLines(const QString &text, const OnUrl &onUrl, const OnItem &onItem)
{
    const QString trimmed = trimWhitespace(text);
    if (trimmed.isEmpty())
        return;
    if (trimmed.startsWith(u'{') || trimmed.startsWith(u'[')) {
        onItem(trimmed);
        return;
    }

    qsizetype urls = 0;
    qsizetype items = 0;
    // Views into the text: each line is copied only for the time it is looked at.
    for (const QStringView rawLine : splitLineViews(trimmed)) {
        QString line = trimWhitespace(rawLine.toString());
        if (line.isEmpty())
            continue;
        if (const std::optional<QString> payload = appLinkPayload(line))
            line = decodePayload(*payload);
        if (line.isEmpty())
            continue;
        const QString lower = toLowerInvariant(line);
        if (lower.startsWith(u"https://") || lower.startsWith(u"http://")) {
            onUrl(std::move(line));
            ++urls;
        } else {
            onItem(std::move(line));
            ++items;
        }
    }
    qCDebug(lcModel) << "import text:" << urls << "subscription URL(s)," << items << "item(s)";
}

} // namespace

ImportText classifyImportText(const QString &text)
{
    ImportText result;
    sortLines(
        text, [&](QString line) { result.subscriptionUrls.append(std::move(line)); },
        [&](QString line) { result.items.append(std::move(line)); });
    return result;
}

JoinedImportText classifyImportTextJoined(const QString &text)
{
    JoinedImportText result;
    bool first = true;
    sortLines(
        text, [&](QString line) { result.subscriptionUrls.append(std::move(line)); },
        [&](const QString &line) {
            // One item alone is kept as it is, shared with the text when it is the whole text.
            if (first)
                result.items = line;
            else
                result.items.append(u'\n').append(line);
            first = false;
        });
    return result;
}

} // namespace zorta
