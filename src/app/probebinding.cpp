#include "app/probebinding.h"

#include "runtime/sanitizerchecks.h"

#include <QHostAddress>

namespace zorta {

using namespace Qt::StringLiterals;

namespace {

// The outbounds that open no connection of their own.
bool opensNoConnection(const QString &protocol)
{
    return protocol == u"blackhole" || protocol == u"dns" || protocol == u"loopback";
}

// The key under which `lowerName` is found in `object`, or `fallback` when it is absent.
QString keyOr(const QJsonObject &object, const QString &lowerName, const QString &fallback)
{
    const QString found = findKeyCi(object, lowerName);
    return found.isNull() ? fallback : found;
}

// Sets `exactKey` to `value` after removing the members that name the same key in another case.
void setExactKey(QJsonObject &object, const QString &exactKey, const QString &value)
{
    const QString lower = exactKey.toLower();
    const QStringList keys = object.keys();
    for (const QString &key : keys) {
        if (key != exactKey && key.toLower() == lower)
            object.remove(key);
    }
    object.insert(exactKey, value);
}

QJsonObject bindOutbound(QJsonObject outbound, const QString &interfaceName)
{
    const QString protocol = valueCi(outbound, u"protocol"_s).toString().toLower();
    if (opensNoConnection(protocol))
        return outbound;

    const QString streamKey = keyOr(outbound, u"streamsettings"_s, u"streamSettings"_s);
    QJsonObject stream = outbound.value(streamKey).toObject();
    const QString sockoptKey = keyOr(stream, u"sockopt"_s, u"sockopt"_s);
    QJsonObject sockopt = stream.value(sockoptKey).toObject();

    setExactKey(sockopt, u"interface"_s, interfaceName);
    setExactKey(sockopt, u"domainStrategy"_s, u"UseIPv4"_s);

    stream.insert(sockoptKey, sockopt);
    outbound.insert(streamKey, stream);
    return outbound;
}

// A server host as written in a configuration, reduced to a name that needs resolving; empty
// for IP literals and blank values.
QString resolvableHost(const QString &candidate)
{
    QString host = candidate.trimmed();
    if (host.startsWith(u'['))
        return {};
    if (host.count(u':') == 1)
        host.truncate(host.indexOf(u':'));
    if (host.isEmpty() || QHostAddress().setAddress(host))
        return {};
    return host;
}

} // namespace

void bindXrayToInterface(CoreKind core, QJsonObject &config, const QString &interfaceName)
{
    if (core != CoreXray || interfaceName.isEmpty())
        return;
    const QString outboundsKey = findKeyCi(config, u"outbounds"_s);
    if (outboundsKey.isNull() || !config.value(outboundsKey).isArray())
        return;

    QJsonArray outbounds = config.value(outboundsKey).toArray();
    for (qsizetype i = 0; i < outbounds.size(); ++i) {
        if (outbounds.at(i).isObject())
            outbounds.replace(i, bindOutbound(outbounds.at(i).toObject(), interfaceName));
    }
    config.insert(outboundsKey, outbounds);

    const QString dnsKey = findKeyCi(config, u"dns"_s);
    if (dnsKey.isNull() || !config.value(dnsKey).isObject())
        return;
    QJsonObject dns = config.value(dnsKey).toObject();
    const QString serversKey = findKeyCi(dns, u"servers"_s);
    if (serversKey.isNull() || !dns.value(serversKey).isArray())
        return;
    QJsonArray servers = dns.value(serversKey).toArray();
    if (servers.isEmpty())
        return;

    QJsonArray domains;
    for (const QString &host : outboundServerHosts(outbounds))
        domains.append(QString(u"full:"_s + host));
    if (domains.isEmpty())
        return;
    servers.prepend(QJsonObject{{u"address"_s, u"localhost"_s},
                                {u"domains"_s, domains},
                                {u"queryStrategy"_s, u"UseIPv4"_s},
                                {u"skipFallback"_s, true}});
    dns.insert(serversKey, servers);
    config.insert(dnsKey, dns);
}

QStringList outboundServerHosts(const QJsonArray &outbounds)
{
    QStringList hosts;
    const auto add = [&hosts](const QJsonValue &value) {
        const QString host = resolvableHost(value.toString());
        if (!host.isEmpty() && !hosts.contains(host))
            hosts.append(host);
    };
    for (const QJsonValue &element : outbounds) {
        const QJsonObject settings = element.toObject().value(u"settings"_s).toObject();
        add(settings.value(u"address"_s));
        for (const QJsonValue &server : settings.value(u"vnext"_s).toArray())
            add(server.toObject().value(u"address"_s));
        for (const QJsonValue &server : settings.value(u"servers"_s).toArray())
            add(server.toObject().value(u"address"_s));
        for (const QJsonValue &peer : settings.value(u"peers"_s).toArray())
            add(peer.toObject().value(u"endpoint"_s));
    }
    return hosts;
}

} // namespace zorta
