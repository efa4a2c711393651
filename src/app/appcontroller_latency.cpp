#include "app/appcontroller.h"

#include "app/connectivityrequest.h"
#include "config/corechoice.h"
#include "config/launchplan.h"
#include "config/unsupportedprofile.h"
#include "platform/systemqueries.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

constexpr int kActiveLatencyTimeoutMs = 6000;
constexpr int kActiveLatencySamples = 2;
constexpr int kFirstActiveMeasurementMs = 700;
constexpr qsizetype kIdsAhead = 8;

} // namespace

void AppController::pingProfiles(const QStringList &ids)
{
    queueLatencyTests(ids.size(), [this, &ids](qsizetype i) { return profileById(ids.at(i)); });
}

void AppController::pingAll()
{
    // The stored list itself, in its order: a test of every server needs no lookup by id.
    queueLatencyTests(profiles.size(), [this](qsizetype i) {
        // Each id is read where it lies, a cache miss apiece at tens of thousands of servers
        // that the processor does not start early on its own: asked for some ahead, they arrive
        // while the ones between are queued.
        if (i + kIdsAhead < profiles.size()) {
            const QString &ahead = profiles.at(i + kIdsAhead).id;
            // The text and the count of its copies just before it.
            __builtin_prefetch(ahead.constData());
            __builtin_prefetch(reinterpret_cast<const char *>(ahead.constData()) - 16);
        }
        return i < profiles.size() ? &profiles.at(i) : nullptr;
    });
}

void AppController::queueLatencyTests(qsizetype count,
                                      const std::function<const Profile *(qsizetype)> &profileAt)
{
    const QString iface = platform::physicalInterfaceIfTunDefault();
    QStringList batch;
    batch.reserve(count);
    // A test of every server marks thousands at once: grow the table once, not step by step.
    latencies.reserve(latencies.size() + count);
    bool refused = false;
    for (qsizetype i = 0; i < count; ++i) {
        const Profile *profile = profileAt(i);
        if (!profile)
            continue;
        // Read where it lies: a copy would cost two atomic count changes per server, and the
        // signal below carries the batch's own copy.
        const QString &id = profile->id;
        // One lookup that also makes the entry; a profile skipped below loses it again.
        const qsizetype entries = latencies.size();
        qint32 &latency = latencies[id];
        const bool added = latencies.size() != entries;
        if (!added && latency == LatencyMeasuring)
            continue;
        // The running connection is measured through its own proxy instead.
        bool skip = state == Connected && id == activeProfileId;
        if (!skip && !canMeasureLatency(*profile, iface)) {
            refused = true;
            skip = true;
        }
        if (skip) {
            if (added)
                latencies.remove(id);
            continue;
        }
        latency = LatencyMeasuring;
        batch.append(id);
        // The batch was given room for every id up front, so its last one stays where it is
        // whatever the signal's receivers do to the stored list.
        Q_EMIT latencyChanged(batch.constLast());
    }
    if (batch.isEmpty()) {
        if (refused) {
            Q_EMIT notice(u"В режиме «Весь трафик» задержку этих серверов можно "
                          "измерить только при отключённом VPN"_s,
                          false);
        }
        return;
    }
    // An id is added only while it is not marked as being measured, and marked as it is added:
    // the batch holds each id once.
    delayTester->enqueueDistinct(std::move(batch));
    Q_EMIT pingingChanged();
}

void AppController::pingAllAndSelectFastest()
{
    const bool measured = std::any_of(profiles.cbegin(), profiles.cend(), [this](const Profile &p) {
        return latencies.value(p.id, LatencyNone) >= 0;
    });
    if (measured && !isPinging()) {
        selectFastest();
        return;
    }
    if (profiles.isEmpty()) {
        Q_EMIT notice(u"Сначала добавьте подписку"_s, false);
        return;
    }
    selectFastestWhenIdle = true;
    Q_EMIT notice(u"Проверяем серверы…"_s, false);
    pingAll();
    // Nothing could be queued, or every probe ended while being queued. In the second case the
    // idle handler has already selected and cleared the flag; selecting again would repeat the
    // notice.
    if (selectFastestWhenIdle && !isPinging()) {
        selectFastestWhenIdle = false;
        selectFastest();
    }
}

void AppController::selectFastest()
{
    const Profile *fastest = nullptr;
    qint32 best = 0;
    for (const Profile &profile : std::as_const(profiles)) {
        const qint32 value = latencies.value(profile.id, LatencyNone);
        if (value >= 0 && (!fastest || value < best)) {
            fastest = &profile;
            best = value;
        }
    }
    if (!fastest) {
        Q_EMIT notice(u"Ни один сервер не ответил"_s, true);
        return;
    }
    const QString id = fastest->id;
    Q_EMIT notice(u"Самый быстрый: %1 · %2 мс"_s.arg(fastest->name).arg(best), false);
    selectProfile(id);
}

bool AppController::isPinging() const
{
    return delayTester->runningCount() > 0 || !delayTester->pendingIds().isEmpty();
}

bool AppController::canMeasureLatency(const Profile &profile,
                                      const QString &physicalInterface) const
{
    // A probe core must not send its traffic into the running tunnel: without a physical
    // interface to bind to, only Xray probes under an Xray tunnel stay out of it.
    if (activeMode != ConnectionMode::Tun)
        return true;
    if (state != Connecting && state != Connected && state != Disconnecting)
        return true;
    if (!physicalInterface.isEmpty())
        return true;
    if (activeCore != coreName(CoreXray))
        return false;
    try {
        return chooseCore(profile, settings.preferredCore) == CoreXray;
    } catch (const UnsupportedProfile &) {
        return true; // the probe fails on its own
    }
}

void AppController::onProbeResult(const QString &id, int ms)
{
    if (!profileById(id)) {
        // Gone while it was measured: its mark goes too, so that it is measured again should it
        // come back under the same id.
        latencies.remove(id);
        return;
    }
    latencies.insert(id, ms < 0 ? LatencyFailed : ms);
    Q_EMIT latencyChanged(id);
}

void AppController::onTesterIdle()
{
    Q_EMIT pingingChanged();
    if (selectFastestWhenIdle) {
        selectFastestWhenIdle = false;
        selectFastest();
    }
}

ProbeConfig AppController::buildProbeConfig(const QString &id, int port)
{
    ProbeConfig probe;
    const Profile *profile = profileById(id);
    if (!profile)
        return probe;
    // The user's core, DNS, IPv6 and TUN choices, but a bare local proxy on the probe's port
    // without rules, login or statistics.
    AppSettings s = settings;
    s.mode = ConnectionMode::Proxy;
    s.mixedPort = port;
    s.allowLan = false;
    s.routing = RoutingMode::Global;
    s.rulesDirect.clear();
    s.rulesProxy.clear();
    s.rulesBlock.clear();
    s.appMode = AppRoutingMode::All;
    s.apps.clear();
    s.proxyUser.clear();
    s.proxyPass.clear();
    s.logLevel = LogLevel::Error;
    LaunchEnvironment env = makeLaunchEnvironment(0, QString(), 0);
    env.clashPort.reset();
    env.clashSecret.reset();
    env.metricsPort.reset();
    LaunchPlan plan;
    try {
        plan = buildLaunchPlan(*profile, s, env);
    } catch (const UnsupportedProfile &) {
        return probe;
    }
    if (plan.items.size() != 1)
        return probe;
    probe.ok = true;
    probe.spec.core = plan.items.first().core;
    probe.spec.role = u"main"_s;
    probe.spec.config = plan.items.first().config;
    probe.spec.readyPort = 0;
    return probe;
}

void AppController::resetActiveLatency()
{
    ++probeGeneration;
    activeLatencyBusy = false;
    activeLatencyTimer->stop();
    if (activeLatencyManager) {
        activeLatencyManager->deleteLater();
        activeLatencyManager = nullptr;
    }
    if (activeLatency != LatencyNone) {
        activeLatency = LatencyNone;
        Q_EMIT activeLatencyChanged(LatencyNone);
    }
    if (state == Connected) {
        if (latencyMonitoring)
            activeLatencyTimer->start();
        QTimer::singleShot(kFirstActiveMeasurementMs, Qt::PreciseTimer, this,
                           &AppController::measureActiveLatency);
    }
}

void AppController::setLatencyMonitoring(bool visible)
{
    if (visible == latencyMonitoring)
        return;
    latencyMonitoring = visible;
    if (visible && state == Connected) {
        activeLatencyTimer->start();
        measureActiveLatency();
    } else {
        activeLatencyTimer->stop();
    }
}

void AppController::measureActiveLatency()
{
    if (state != Connected || activeLatencyBusy)
        return;
    const int port = connectionInfo.value(u"mixedPort"_s).toInt();
    if (port <= 0)
        return;
    if (!activeLatencyManager) {
        activeLatencyManager = new QNetworkAccessManager(this);
        activeLatencyManager->setProxy(localProxy(port));
    }
    activeLatencyBusy = true;
    probeActiveLatency(probeGeneration, kActiveLatencySamples, LatencyFailed);
}

void AppController::probeActiveLatency(qint32 generation, int left, int best)
{
    if (generation != probeGeneration || !activeLatencyManager)
        return;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QNetworkReply *reply = activeLatencyManager->head(connectivityRequest(kActiveLatencyTimeoutMs));
    connect(reply, &QNetworkReply::finished, this, [=, this] {
        reply->deleteLater();
        if (generation != probeGeneration)
            return;
        // The smaller of the samples; a failed first sample gives the failure at once, a failed
        // later one keeps what the earlier ones measured.
        int value = best;
        if (connectivityAnswered(reply)) {
            const int elapsed = int(qMax<qint64>(1, clock->elapsed()));
            value = best < 0 || elapsed <= best ? elapsed : best;
            if (left > 1) {
                probeActiveLatency(generation, left - 1, value);
                return;
            }
        }
        activeLatencyBusy = false;
        activeLatency = value;
        if (profileById(activeProfileId)) {
            latencies.insert(activeProfileId, value);
            Q_EMIT latencyChanged(activeProfileId);
        }
        Q_EMIT activeLatencyChanged(value);
    });
}

} // namespace zorta
