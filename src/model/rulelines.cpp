#include "model/rulelines.h"

#include "model/casemap.h"
#include "model/ipliteral.h"
#include "records/whitespace.h"

namespace zorta {

namespace {

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Length of a leading "letters://" scheme including the "://", or 0. A scheme with digits or
// other characters is deliberately not recognised.
qsizetype letterSchemeLength(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && isAsciiLetter(text.at(i)))
        ++i;
    if (i == 0 || !QStringView(text).sliced(i).startsWith(u"://"))
        return 0;
    return i + 3;
}

// The value behind a prefixed rule, trimmed. An empty value must not become a rule: an empty
// keyword, suffix or expression matches every domain.
void appendValue(QStringList &list, const QString &value)
{
    const QString trimmed = trimWhitespace(value);
    if (!trimmed.isEmpty())
        list << trimmed;
}

QString domainOf(QString text, const QString &lower)
{
    if (lower.startsWith(u"domain:")) {
        text = trimWhitespace(text.sliced(7));
        if (text.isEmpty())
            return {};
    }
    if (const qsizetype scheme = letterSchemeLength(text))
        text = text.sliced(scheme);
    if (const qsizetype slash = text.indexOf(u'/'); slash >= 0)
        text.truncate(slash);
    if (const qsizetype colon = text.indexOf(u':'); colon >= 0)
        text.truncate(colon);
    if (text.startsWith(u"*."))
        text = text.sliced(2);
    else if (text.startsWith(u'.'))
        text = text.sliced(1);
    return toLowerInvariant(text);
}

} // namespace

RuleSet parseRuleList(const QStringList &lines)
{
    RuleSet rules;
    for (const QString &raw : lines) {
        const QString line = trimWhitespace(raw);
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const QString lower = toLowerInvariant(line);
        if (lower.startsWith(u"geosite:")) {
            rules.geosite << lower.sliced(8);
        } else if (lower.startsWith(u"geoip:")) {
            rules.geoip << lower.sliced(6);
        } else if (lower.startsWith(u"full:")) {
            appendValue(rules.full, lower.sliced(5));
        } else if (lower.startsWith(u"keyword:")) {
            appendValue(rules.keyword, lower.sliced(8));
        } else if (lower.startsWith(u"regexp:")) {
            appendValue(rules.regexp, line.sliced(7));
        } else if (isIpOrCidr(line)) {
            rules.ip << line;
        } else if (const QString domain = domainOf(line, lower); !domain.isEmpty()) {
            rules.domain << domain;
        }
    }
    return rules;
}

} // namespace zorta
