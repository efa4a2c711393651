#include "app/appcontroller.h"

#include "model/identifiers.h"
#include "platform/desktopentries.h"
#include "records/corenames.h"

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

// A change of one of these while a connection is being made or is up restarts it.
const QStringList &connectionKeys()
{
    static const QStringList keys{
        u"preferredCore"_s, u"mode"_s,        u"mixedPort"_s,  u"allowLan"_s,
        u"routing"_s,       u"rulesDirect"_s, u"rulesProxy"_s, u"rulesBlock"_s,
        u"dnsRemote"_s,     u"dnsDirect"_s,   u"ipv6"_s,       u"tunStack"_s,
        u"tunMtu"_s,        u"logLevel"_s,    u"proxyUser"_s,  u"proxyPass"_s,
    };
    return keys;
}

// Per-application routing exists only in TUN mode, so only a TUN connection restarts for these.
const QStringList &appRoutingKeys()
{
    static const QStringList keys{u"appMode"_s, u"apps"_s};
    return keys;
}

bool anyDiffers(const QStringList &keys, const QJsonObject &before, const QJsonObject &after)
{
    return std::any_of(keys.cbegin(), keys.cend(),
                       [&](const QString &key) { return before.value(key) != after.value(key); });
}

const QString kGeneratedProxyUser = u"zorta"_s;
constexpr int kGeneratedPasswordBytes = 12;

} // namespace

void AppController::updateSettings(const QJsonObject &patch)
{
    const QJsonObject before = settingsToJson(settings);
    settings = applySettingsPatch(settings, patch);
    const QJsonObject after = settingsToJson(settings);
    if (before == after)
        return;

    const QString user = u"proxyUser"_s;
    const QString pass = u"proxyPass"_s;
    if (before.value(user) != after.value(user) || before.value(pass) != after.value(pass))
        localAuthAuto = false;
    const QString autoStart = u"autoStart"_s;
    if (before.value(autoStart) != after.value(autoStart))
        platform::setAutostart(settings.autoStart);
    scheduleSave();
    Q_EMIT settingsChanged();

    const bool changed =
        anyDiffers(connectionKeys(), before, after) ||
        (activeMode == ConnectionMode::Tun && anyDiffers(appRoutingKeys(), before, after));
    if (changed && (state == Connecting || state == Connected))
        settingsTimer->start();
}

AppSettings AppController::effectiveSettings() const
{
    AppSettings copy = settings;
    if (localAuthAuto && copy.mode == ConnectionMode::Proxy) {
        copy.proxyUser.clear();
        copy.proxyPass.clear();
        copy.allowLan = false;
    }
    // The local network never reaches a port without a login.
    if (copy.proxyUser.isEmpty() || copy.proxyPass.isEmpty())
        copy.allowLan = false;
    return copy;
}

void AppController::initLocalAuth()
{
    if (localAuthInit)
        return;
    localAuthInit = true;
    if (settings.proxyUser.isEmpty() && settings.proxyPass.isEmpty()) {
        settings.proxyUser = kGeneratedProxyUser;
        settings.proxyPass = randomHex(kGeneratedPasswordBytes);
        localAuthAuto = true;
    }
    scheduleSave();
}

QNetworkProxy AppController::localProxy(int port) const
{
    QNetworkProxy proxy(QNetworkProxy::Socks5Proxy, kLoopbackAddress, static_cast<quint16>(port));
    const AppSettings effective = effectiveSettings();
    if (!effective.proxyUser.isEmpty() && !effective.proxyPass.isEmpty()) {
        proxy.setUser(effective.proxyUser);
        proxy.setPassword(effective.proxyPass);
    }
    return proxy;
}

QNetworkProxy AppController::appProxy() const
{
    const QString mixedPort = u"mixedPort"_s;
    if (state == Connected && connectionInfo.contains(mixedPort))
        return localProxy(connectionInfo.value(mixedPort).toInt());
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

} // namespace zorta
