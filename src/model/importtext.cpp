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

} // namespace

ImportText classifyImportText(const QString &text)
{
    ImportText result;
    const QString trimmed = trimWhitespace(text);
    if (trimmed.isEmpty())
        return result;
    if (trimmed.startsWith(u'{') || trimmed.startsWith(u'[')) {
        result.items.append(trimmed);
        return result;
    }

    for (const QString &rawLine : splitLines(trimmed)) {
        QString line = trimWhitespace(rawLine);
        if (line.isEmpty())
            continue;
        if (const std::optional<QString> payload = appLinkPayload(line))
            line = decodePayload(*payload);
        if (line.isEmpty())
            continue;
        const QString lower = toLowerInvariant(line);
        if (lower.startsWith(u"https://") || lower.startsWith(u"http://"))
            result.subscriptionUrls.append(line);
        else
            result.items.append(line);
    }
    qCDebug(lcModel) << "import text:" << result.subscriptionUrls.size() << "subscription URL(s),"
                     << result.items.size() << "item(s)";
    return result;
}

} // namespace zorta
