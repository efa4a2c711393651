#include "model/urlpolicy.h"

#include "records/publichost.h"
#include "trusteddomains.h"

namespace zorta {

namespace {

bool isStrictUrlChar(QChar c)
{
    const char16_t u = c.unicode();
    return u >= 0x21 && u <= 0x7e && u != u'\\';
}

bool isHostChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-' || u == u'.';
}

bool isPortText(QStringView port)
{
    if (port.isEmpty() || port.size() > 5)
        return false;
    for (QChar c : port) {
        if (c < u'0' || c > u'9')
            return false;
    }
    const int value = port.toInt();
    return value >= 1 && value <= 65535;
}

} // namespace

QString strictHttpsHost(const QString &text)
{
    static const QLatin1String prefix("https://");
    for (QChar c : text) {
        if (!isStrictUrlChar(c))
            return {};
    }
    if (!text.startsWith(prefix, Qt::CaseInsensitive) || text.size() <= prefix.size())
        return {};

    const QStringView rest = QStringView(text).mid(prefix.size());
    qsizetype end = 0;
    while (end < rest.size() && rest[end] != u'/' && rest[end] != u'?' && rest[end] != u'#')
        ++end;
    const QStringView authority = rest.left(end);
    if (authority.isEmpty() || authority.contains(u'@') || authority.count(u':') > 1)
        return {};

    const qsizetype colon = authority.indexOf(u':');
    const QString host = (colon < 0 ? authority : authority.left(colon)).toString().toLower();
    if (colon >= 0 && !isPortText(authority.mid(colon + 1)))
        return {};
    if (host.isEmpty() || host.startsWith(u'.') || host.endsWith(u'.') ||
        host.contains(QLatin1String("..")))
        return {};
    for (QChar c : host) {
        if (!isHostChar(c))
            return {};
    }

    // The platform's parser must read the same host: anything it would rewrite is refused, so the
    // host checked here is the host a request would go to.
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 ||
        !url.userInfo().isEmpty() || url.host(QUrl::FullyDecoded).toLower() != host)
        return {};
    return host;
}

bool isDeviceIdHeader(const QString &name)
{
    const QString n = name.toLower();
    return n == u"x-hwid" || n == u"x-ver-os" || n.startsWith(QLatin1String("x-device-"));
}

bool isPublicHttpsUrl(const QUrl &url)
{
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return false;
    return isPublicHost(url.host(QUrl::FullyDecoded));
}

const QStringList &trustedDomains()
{
    static const QStringList domains = [] {
        QStringList list;
        for (const char *domain : kTrustedDomains)
            list.append(QString::fromLatin1(domain));
        return list;
    }();
    return domains;
}

bool isTrustedHost(const QString &host)
{
    const QString h = host.toLower();
    for (const QString &domain : trustedDomains()) {
        if (h == domain || (h.size() > domain.size() && h.endsWith(domain) &&
                            h.at(h.size() - domain.size() - 1) == u'.'))
            return true;
    }
    return false;
}

bool isTrustedHttpsUrl(const QString &text)
{
    const QString host = strictHttpsHost(text);
    return !host.isEmpty() && isTrustedHost(host);
}

} // namespace zorta
