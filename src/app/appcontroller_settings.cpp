/*
 * Applies changes to the settings and works out the login of the local proxy. The stored settings
 * and the ones in effect can differ: effectiveSettings derives the latter, and localProxy reads
 * the login through it. A change that matters to a running connection starts settingsTimer instead
 * of reconnecting on the spot.
 */
#include "app/appcontroller.h"

#include "model/identifiers.h"
#include "platform/desktopentries.h"
#include "records/corenames.h"

#include <algorithm>
#include <iterator>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

// Whether a change between the two restarts a connection that is being made or is up; tun tells
// whether that connection runs in TUN mode.
bool changeReconnects(const QJsonObject &before, const QJsonObject &after, bool tun)
{
    // A setting marked InTunMode counts only with tun true: changed during a proxy connection, it
    // causes no restart.
    return std::any_of(
        std::begin(kSettingSpecs), std::end(kSettingSpecs), [&](const SettingSpec &spec) {
            const bool counts = spec.reconnect == SettingReconnect::Always ||
                                (tun && spec.reconnect == SettingReconnect::InTunMode);
            return counts && before.value(spec.key) != after.value(spec.key);
        });
}

const QString kGeneratedProxyUser = u"zorta"_s;
constexpr int kGeneratedPasswordBytes = 12;

} // namespace

void AppController::updateSettings(const QJsonObject &patch)
{
    const QJsonObject before = settingsToJson(settings);
    settings = applySettingsPatch(settings, patch);
    const QJsonObject after = settingsToJson(settings);
    // A patch that leaves every value as it was causes no save, signal or reconnect.
    if (before == after)
        return;

    auto changed = [&](const QString &key) { return before.value(key) != after.value(key); };
    // Once the login is edited it is the user's own, and effectiveSettings stops removing it in
    // proxy mode.
    if (changed(SettingKey::ProxyUser) || changed(SettingKey::ProxyPass))
        localAuthAuto = false;
    if (changed(SettingKey::AutoStart))
        platform::setAutostart(settings.autoStart);
    scheduleSave();
    Q_EMIT settingsChanged();

    // The mode is that of the connection, not the one just set, as the two can differ after this
    // patch.
    if (changeReconnects(before, after, activeMode == ConnectionMode::Tun) &&
        (state == Connecting || state == Connected))
        settingsTimer->start();
}

AppSettings AppController::effectiveSettings() const
{
    AppSettings copy = settings;
    // A generated login is left out in proxy mode and used in the others. Only the copy is
    // changed, so it returns when the mode does.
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
    // The flag is saved with the store, so a login the user later clears is not generated again.
    if (localAuthInit)
        return;
    localAuthInit = true;
    // A login with just one half filled in is left as it is.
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
    // Half a login counts as none, the same test that effectiveSettings applies to allowLan.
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
    // NoProxy asks for a direct connection, whereas a default QNetworkProxy would follow the
    // application's proxy.
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

} // namespace zorta
