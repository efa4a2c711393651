#pragma once

// Varied, real-looking servers for the benchmarks, the same on every run: share links of every
// scheme as providers publish them (names with flag emoji and Cyrillic, percent-encoded; IPv4,
// IPv6 and domain hosts; every transport and TLS form; a few malformed and unsupported lines),
// and a fleet of parsed profiles spread over subscriptions, as a store holds them.

#include "model/formaterror.h"
#include "model/sharelink.h"
#include "records/records.h"
#include "records/subscription.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRandomGenerator>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <map>
#include <memory>

namespace zorta::bench {

using namespace Qt::StringLiterals;

// Deterministic choices, so every run measures the same body.
class Picker
{
public:
    explicit Picker(quint32 seed)
        : m_random(seed)
    {}
    int below(int n) { return int(m_random.bounded(n)); }
    template<typename T, std::size_t N> const T &from(const T (&items)[N])
    {
        return items[below(int(N))];
    }
    QString hex(int digits)
    {
        QString text;
        for (int i = 0; i < digits; ++i)
            text.append(QLatin1Char("0123456789abcdef"[below(16)]));
        return text;
    }
    QString uuid()
    {
        return hex(8) + u'-' + hex(4) + u'-' + hex(4) + u'-' + hex(4) + u'-' + hex(12);
    }
    QString token(int length)
    {
        static const char alphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        QString text;
        for (int i = 0; i < length; ++i)
            text.append(QLatin1Char(alphabet[below(64)]));
        return text;
    }
    QString host()
    {
        switch (below(4)) {
        case 0:
            return u"%1.%2.%3.%4"_s.arg(below(223) + 1)
                .arg(below(256))
                .arg(below(256))
                .arg(below(254) + 1);
        case 1:
            return u"[2a01:4f8:%1:%2::%3]"_s.arg(hex(4), hex(4), hex(2));
        default: {
            static const char *zones[] = {"com", "net", "org", "ru", "de", "nl", "io", "xyz"};
            return u"%1-%2.%3.%4"_s.arg(token(3 + below(6)).toLower(), QString::number(below(999)),
                                        QString::fromLatin1(from(zones)),
                                        QString::fromLatin1(from(zones)));
        }
        }
    }
    int port() { return below(4) == 0 ? 443 : 1024 + below(64000); }
    QString name()
    {
        static const char16_t *flags[] = {u"🇩🇪", u"🇳🇱", u"🇫🇮", u"🇷🇺", u"🇺🇸", u"🇹🇷", u"🇰🇿", u"🇯🇵"};
        static const char16_t *words[] = {u"Германия", u"Нидерланды", u"Финляндия", u"Москва",
                                          u"США",      u"Турция",     u"Быстрый",   u"Резерв"};
        QString text = QString::fromUtf16(from(flags)) + u' ' + QString::fromUtf16(from(words)) +
                       u' ' + QString::number(below(100)) + u" | VIP"_s;
        return QString::fromLatin1(QUrl::toPercentEncoding(text));
    }

private:
    QRandomGenerator m_random;
};

inline QString realityQuery(Picker &p)
{
    return u"security=reality&sni=%1&fp=%2&pbk=%3&sid=%4&spx=%2F&type=tcp"
           "&flow=xtls-rprx-vision&encryption=none"_s.arg(u"www.microsoft.com"_s, u"chrome"_s,
                                                          p.token(43), p.hex(8));
}

// One share link, or now and then a line that is not one.
inline QString link(Picker &p)
{
    const QString host = p.host();
    const int port = p.port();
    const QString at = host + u':' + QString::number(port);
    switch (p.below(20)) {
    case 0:
    case 1:
    case 2:
    case 3:
        return u"vless://"_s + p.uuid() + u'@' + at + u'?' + realityQuery(p) + u'#' + p.name();
    case 4:
    case 5:
        return u"vless://"_s + p.uuid() + u'@' + at +
               u"?encryption=none&security=tls&sni=cdn.%1.com&alpn=h2%2Chttp%2F1.1"
               "&fp=firefox&type=ws&host=cdn.%1.com&path=%2F%2%3Fed%3D2048#"_s.arg(
                   p.token(6).toLower(), p.token(10)) +
               p.name();
    case 6:
        return u"vless://"_s + p.uuid() + u'@' + at +
               u"?security=tls&sni=%1.example.com&type=grpc&serviceName=%2"
               "&mode=multi#"_s.arg(p.token(5).toLower(), p.token(8)) +
               p.name();
    case 7: {
        // VMess in its base64 JSON form, as most panels export it.
        const QJsonObject object{
            {u"v"_s, u"2"_s},
            {u"ps"_s, QUrl::fromPercentEncoding(p.name().toLatin1())},
            {u"add"_s, host.startsWith(u'[') ? host.mid(1, host.size() - 2) : host},
            {u"port"_s, QString::number(port)},
            {u"id"_s, p.uuid()},
            {u"aid"_s, u"0"_s},
            {u"scy"_s, u"auto"_s},
            {u"net"_s, u"ws"_s},
            {u"type"_s, u"none"_s},
            {u"host"_s, u"cdn.example.com"_s},
            {u"path"_s, QString(u"/" + p.token(8))},
            {u"tls"_s, u"tls"_s},
            {u"sni"_s, u"cdn.example.com"_s}};
        return u"vmess://"_s +
               QString::fromLatin1(QJsonDocument(object).toJson(QJsonDocument::Compact).toBase64());
    }
    case 8:
        return u"vmess://"_s + p.uuid() + u'@' + at +
               u"?encryption=auto&security=tls&type=httpupgrade&host=h.example.net&path=%2Fup#"_s +
               p.name();
    case 9:
    case 10:
        return u"trojan://"_s + p.token(16) + u'@' + at +
               u"?security=tls&sni=t.example.org&type=tcp&headerType=none&allowInsecure=0#"_s +
               p.name();
    case 11:
    case 12: {
        static const char *methods[] = {"aes-256-gcm", "chacha20-ietf-poly1305", "aes-128-gcm",
                                        "aes-256-cfb"};
        const QByteArray credentials = QByteArray(p.from(methods)) + ':' + p.token(22).toLatin1();
        return u"ss://"_s +
               QString::fromLatin1(credentials.toBase64(QByteArray::Base64UrlEncoding |
                                                        QByteArray::OmitTrailingEquals)) +
               u'@' + at + u'#' + p.name();
    }
    case 13:
        return u"ss://2022-blake3-aes-256-gcm:"_s +
               QString::fromLatin1(QUrl::toPercentEncoding(
                   QString::fromLatin1(p.token(32).toLatin1().toBase64()))) +
               u'@' + at + u'#' + p.name();
    case 14:
        return u"hysteria2://"_s + p.token(20) + u'@' + host + u':' + QString::number(port) +
               u"?sni=hy.example.com&obfs=salamander&obfs-password="_s + p.token(12) +
               u"&insecure=0#"_s + p.name();
    case 15:
        return u"tuic://"_s + p.uuid() + u':' + p.token(12) + u'@' + at +
               u"?congestion_control=bbr&udp_relay_mode=native&alpn=h3&sni=tuic.example.com#"_s +
               p.name();
    case 16:
        return u"wireguard://"_s +
               QString::fromLatin1(QUrl::toPercentEncoding(
                   QString::fromLatin1(p.token(32).toLatin1().toBase64()))) +
               u'@' + at + u"?publickey="_s +
               QString::fromLatin1(QUrl::toPercentEncoding(
                   QString::fromLatin1(p.token(32).toLatin1().toBase64()))) +
               u"&address=172.16.0.2%2F32&mtu=1280&reserved=1,2,3#"_s + p.name();
    case 17:
        return u"socks://"_s +
               QString::fromLatin1(
                   QByteArray(p.token(6).toLatin1() + ':' + p.token(10).toLatin1()).toBase64()) +
               u'@' + at + u'#' + p.name();
    case 18:
        return u"anytls://"_s + p.token(16) + u'@' + at + u"?sni=a.example.com#"_s + p.name();
    default:
        // What real subscriptions also carry: a bad port, an unsupported scheme, a comment.
        switch (p.below(3)) {
        case 0:
            return u"trojan://"_s + p.token(10) + u'@' + host + u":99999#"_s + p.name();
        case 1:
            return u"ssr://"_s + p.token(60);
        default:
            return u"# "_s + p.name();
        }
    }
}

// `count` lines of a subscription body, the same for the same seed.
inline QStringList fleetLinks(int count, quint32 seed)
{
    Picker picker(seed);
    QStringList lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i)
        lines.append(link(picker));
    return lines;
}

struct Fleet
{
    QList<Subscription> subscriptions;
    QList<Profile> profiles; // in stored order: subscription by subscription, then hand-added
};

// `servers` parsed profiles with distinct ids over `subscriptions` subscriptions (of unequal
// sizes, as real providers' are), every tenth server added by hand. Lines that are not links or
// that the parser refuses are skipped, so the fleet has exactly `servers` profiles.
inline Fleet makeFleet(int servers, int subscriptions, quint32 seed = 20261217)
{
    Fleet fleet;
    for (int s = 0; s < subscriptions; ++s) {
        Subscription sub;
        sub.id = u"sub-%1"_s.arg(s);
        sub.name = u"Провайдер %1"_s.arg(s + 1);
        sub.url = u"https://provider%1.example.com/api/v1/sub/%2"_s.arg(s).arg(seed + s, 0, 16);
        sub.updatedAt = 1765000000000 + s * 60000;
        sub.total = 107374182400;
        sub.expire = 1767225600;
        fleet.subscriptions.append(sub);
    }
    Picker picker(seed);
    QList<QList<Profile>> groups(subscriptions + 1);
    QSet<QString> ids;
    ids.reserve(servers);
    int made = 0;
    while (made < servers) {
        const QString line = link(picker);
        // Unequal groups: the first subscriptions are the large ones.
        const int group = subscriptions == 0 || picker.below(10) == 0
                              ? subscriptions
                              : picker.below(picker.below(subscriptions) + 1);
        const QString groupId =
            group == subscriptions ? ManualGroup : fleet.subscriptions.at(group).id;
        std::optional<Profile> profile;
        try {
            profile = parseLink(line, groupId);
        } catch (const FormatError &) {
            continue;
        }
        if (!profile || ids.contains(profile->id))
            continue;
        ids.insert(profile->id);
        groups[group].append(*profile);
        ++made;
    }
    fleet.profiles.reserve(servers);
    for (const QList<Profile> &group : std::as_const(groups))
        fleet.profiles.append(group);
    return fleet;
}

template<typename Fixture> std::map<int, std::unique_ptr<Fixture>> &fixturesMade()
{
    static std::map<int, std::unique_ptr<Fixture>> made;
    return made;
}

template<typename Fixture> void releaseFixtures()
{
    fixturesMade<Fixture>().clear();
}

// One fixture per fleet size, made on first use and kept for the rest of the run. They go while
// the application object is still there: what they hold may need it on the way out.
template<typename Fixture> Fixture &fixtureOfSize(int servers)
{
    std::map<int, std::unique_ptr<Fixture>> &made = fixturesMade<Fixture>();
    if (made.empty())
        qAddPostRoutine(&releaseFixtures<Fixture>);
    std::unique_ptr<Fixture> &fixture = made[servers];
    if (!fixture)
        fixture = std::make_unique<Fixture>(servers);
    return *fixture;
}

} // namespace zorta::bench
