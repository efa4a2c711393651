#include "app/delaytester.h"

#include "app/connectivityrequest.h"
#include "app/probebinding.h"
#include "records/corenames.h"
#include "runtime/checkedprocesses.h"

#include <QDir>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

// Below this many ids waiting or running, only `concurrency` slots take new probes.
constexpr int kLargeBatch = 12;
constexpr qsizetype kIdsAhead = 8;
constexpr int kMaxSlots = 8;
constexpr int kPortAttempts = 32;
// A probe ends after this many successful requests.
constexpr int kSamplesPerProbe = 2;
// What one pass of the slots may do before it leaves the rest to the next turn of the event
// loop. A core start forks the program, which with tens of thousands of servers in memory takes
// milliseconds apiece: a large batch filling all its slots at once, on top of queueing every
// server, held the event loop for a tenth of a second. Two starts fill the smallest pool, so a
// small batch still starts at once; ids refused without a core are cheaper, but a long run of
// them would hold the loop just the same.
constexpr int kStartsPerPass = 2;
constexpr int kTriesPerPass = 16;

} // namespace

DelayTester::DelayTester(const QString &coreDir, const QString &runDir, ProbeBuilder probeBuilder,
                         QObject *parent)
    : DelayTester(coreDir, runDir, std::move(probeBuilder), DelayTesterTuning{}, parent)
{}

DelayTester::DelayTester(const QString &coreDir, const QString &runDir, ProbeBuilder probeBuilder,
                         const DelayTesterTuning &tuning, QObject *parent)
    : QObject(parent)
    , m_coreDir(coreDir)
    , m_runDir(runDir)
    , m_probeBuilder(std::move(probeBuilder))
    , m_tuning(tuning)
{
    const int threads =
        m_tuning.hardwareThreads > 0 ? m_tuning.hardwareThreads : QThread::idealThreadCount();
    m_concurrency = threads <= 3 ? 2 : threads >= 10 ? 4 : threads / 2;
    const int slotCount = qMax(m_concurrency, qMin(threads, kMaxSlots));

    m_slots.resize(slotCount);
    for (int i = 0; i < slotCount; ++i) {
        CoreRunnerConfig config;
        config.coreDir = m_coreDir;
        config.workDir = QDir(m_runDir).filePath(u"probe-%1"_s.arg(i));
        config.startTimeoutMs = m_tuning.startTimeoutMs;
        config.verifyDigests = false;

        ProbeSlot &slot = m_slots[i];
        slot.runner = new CoreRunner(config, this);
        slot.watchdog = new QTimer(this);
        slot.watchdog->setSingleShot(true);

        // Probe cores write nothing to the program's log, so log lines and `stopped` stay
        // unconnected. The runner's signals are handled later, outside its own emission (see
        // onCoreStarted).
        connect(slot.runner, &CoreRunner::started, this, [this, i] {
            QTimer::singleShot(0, this,
                               [this, i, probe = m_slots.at(i).probe] { onCoreStarted(i, probe); });
        });
        connect(slot.runner, &CoreRunner::failed, this, [this, i] {
            QTimer::singleShot(0, this,
                               [this, i, probe = m_slots.at(i).probe] { onCoreFailed(i, probe); });
        });
        connect(slot.watchdog, &QTimer::timeout, this, [this, i] {
            if (m_slots.at(i).busy)
                finish(i, m_slots.at(i).bestMs);
        });
    }

    m_nextPass = new QTimer(this);
    m_nextPass->setSingleShot(true);
    m_nextPass->setInterval(0);
    connect(m_nextPass, &QTimer::timeout, this, &DelayTester::pump);
}

DelayTester::~DelayTester()
{
    cancelAll();
}

void DelayTester::enqueue(const QStringList &ids)
{
    if (m_runningCount == 0 && m_pendingIds.isEmpty())
        m_bindInterface = interfaceProvider ? interfaceProvider() : QString();

    makePendingSet();
    m_pendingSet.reserve(m_pendingSet.size() + ids.size());
    if (m_pendingIds.isEmpty())
        m_pendingIds.reserve(ids.size());
    for (qsizetype i = 0; i < ids.size(); ++i) {
        // The ids' texts lie all over memory: asked for some ahead, they arrive while the ones
        // between are queued.
        if (i + kIdsAhead < ids.size())
            __builtin_prefetch(ids.at(i + kIdsAhead).constData());
        const QString &id = ids.at(i);
        // One lookup that also adds the id; a running one is taken out again.
        const qsizetype waiting = m_pendingSet.size();
        m_pendingSet.insert(id);
        if (m_pendingSet.size() == waiting)
            continue;
        const bool running =
            std::any_of(m_slots.cbegin(), m_slots.cend(),
                        [&id](const ProbeSlot &s) { return s.busy && s.id == id; });
        if (running)
            m_pendingSet.remove(id);
        else
            m_pendingIds.append(id);
    }
    pump();
}

void DelayTester::enqueueDistinct(QStringList ids)
{
    if (m_runningCount > 0 || !m_pendingIds.isEmpty()) {
        enqueue(ids);
        return;
    }
    // Nothing waits or runs, and the ids are all different: each is queued, in this order, with
    // no look at a single one. Their set is made only when something asks whether an id waits.
    m_bindInterface = interfaceProvider ? interfaceProvider() : QString();
    const bool large = ids.size() >= kLargeBatch;
    m_pendingIds = std::move(ids);
    m_pendingSet = QSet<QString>();
    m_pendingSetMade = false;
    // A large batch comes from marking as many servers, which has just taken its turn of the
    // event loop: its first cores, a fork of the whole program apiece, start on the next one.
    if (large) {
        m_nextPass->start();
        return;
    }
    pump();
}

void DelayTester::makePendingSet()
{
    if (m_pendingSetMade)
        return;
    m_pendingSet = QSet<QString>(m_pendingIds.cbegin(), m_pendingIds.cend());
    m_pendingSetMade = true;
}

void DelayTester::cancelAll()
{
    m_nextPass->stop();
    m_pendingIds.clear();
    m_pendingSet.clear();
    m_pendingSetMade = true;
    for (int i = 0; i < m_slots.size(); ++i)
        endProbe(i);
    m_runningCount = 0;
}

void DelayTester::dropWaiting(const std::function<bool(const QString &)> &gone)
{
    // Left waiting, each would reach a slot only to be refused by the builder, one after the
    // other within a single pass: a removed list of tens of thousands held the event loop for
    // seconds.
    m_pendingIds.removeIf([this, &gone](const QString &id) {
        if (!gone(id))
            return false;
        if (m_pendingSetMade)
            m_pendingSet.remove(id);
        return true;
    });
    if (m_pendingIds.isEmpty()) {
        m_pendingIds = QStringList();
        m_pendingSet = QSet<QString>();
        m_pendingSetMade = true;
    }
}

void DelayTester::pump()
{
    // A result handler that enqueues more ids lands here while the outer run is still walking
    // the slots; that run sees the new ids.
    if (m_pumping)
        return;
    m_pumping = true;

    int limit = int(m_slots.size());
    if (m_pendingIds.size() + m_runningCount < kLargeBatch)
        limit = qMin(m_concurrency, limit);

    int starts = 0;
    int tries = 0;
    bool spent = false;
    for (int i = 0; i < limit && !m_pendingIds.isEmpty(); ++i) {
        if (m_slots.at(i).busy)
            continue;
        if (starts == kStartsPerPass || tries == kTriesPerPass) {
            spent = true;
            break;
        }
        // A probe that cannot even start leaves the slot free for the next id.
        while (!m_pendingIds.isEmpty() && tries < kTriesPerPass) {
            ++tries;
            if (startProbe(i, takeFirstPending())) {
                ++starts;
                break;
            }
        }
        if (!m_slots.at(i).busy)
            --i; // the slot is still free: try it again, or find the pass spent
    }

    m_pumping = false;
    if (m_runningCount == 0 && m_pendingIds.isEmpty()) {
        m_nextPass->stop(); // nothing left for it, and idle is reported once
        Q_EMIT idle();
    } else if (spent) {
        m_nextPass->start();
    }
}

QString DelayTester::takeFirstPending()
{
    const QString id = m_pendingIds.takeFirst();
    if (m_pendingSetMade)
        m_pendingSet.remove(id);
    // Both keep the room of the largest batch until they are replaced.
    if (m_pendingIds.isEmpty()) {
        m_pendingIds = QStringList();
        m_pendingSet = QSet<QString>();
        m_pendingSetMade = true;
    }
    return id;
}

int DelayTester::choosePort() const
{
    QSet<int> busyPorts;
    for (const ProbeSlot &slot : m_slots) {
        if (slot.busy)
            busyPorts.insert(slot.port);
    }
    // A port that is refused stays held open, so that the system hands out another one next.
    std::vector<std::unique_ptr<QTcpServer>> held;
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        auto server = std::make_unique<QTcpServer>();
        const int wanted = m_tuning.listenPort ? m_tuning.listenPort() : 0;
        // A wanted port can be taken by another program between its choice and this listen;
        // the next attempt asks again.
        if (!server->listen(QHostAddress::LocalHost, quint16(wanted)))
            continue;
        const int port = server->serverPort();
        if (port != 0 && !busyPorts.contains(port))
            return port; // every server is closed on the way out
        held.push_back(std::move(server));
    }
    return 0;
}

bool DelayTester::startProbe(int index, const QString &id)
{
    const int port = choosePort();
    if (port == 0) {
        Q_EMIT result(id, -1);
        return false;
    }
    ProbeConfig probe = m_probeBuilder ? m_probeBuilder(id, port) : ProbeConfig{};
    if (!probe.ok) {
        Q_EMIT result(id, -1);
        return false;
    }

    // The binding goes in before the gate, so that what the core runs is exactly what the gate
    // passed.
    CoreProcessSpec spec = probe.spec;
    spec.readyPort = port;
    bindXrayToInterface(spec.core, spec.config, m_bindInterface);
    CheckedProcessList checked(m_coreDir);
    if (!checked.add(spec, nullptr)) {
        Q_EMIT result(id, -1);
        return false;
    }

    ProbeSlot &slot = m_slots[index];
    slot.busy = true;
    slot.id = id;
    ++slot.probe;
    slot.port = port;
    slot.samples = 0;
    slot.bestMs = -1;
    slot.retried = false;
    ++m_runningCount;
    slot.watchdog->start(m_tuning.watchdogMs);

    startChecked(*slot.runner, checked);
    return true;
}

void DelayTester::onCoreStarted(int index, quint64 probe)
{
    const ProbeSlot &slot = m_slots.at(index);
    if (slot.busy && slot.probe == probe && !slot.reply)
        sendRequest(index);
}

void DelayTester::onCoreFailed(int index, quint64 probe)
{
    const ProbeSlot &slot = m_slots.at(index);
    if (slot.busy && slot.probe == probe)
        finish(index, -1);
}

void DelayTester::sendRequest(int index)
{
    ProbeSlot &slot = m_slots[index];
    if (!slot.network) {
        slot.network = new QNetworkAccessManager(this);
        slot.network->setProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, kLoopbackAddress, quint16(slot.port)));
    }

    const bool first = slot.samples == 0 && !slot.retried;
    const QNetworkRequest request = connectivityRequest(first ? m_tuning.firstRequestTimeoutMs
                                                              : m_tuning.laterRequestTimeoutMs);

    slot.clock.start();
    QNetworkReply *reply = slot.network->head(request);
    slot.reply = reply;
    connect(reply, &QNetworkReply::finished, this,
            [this, index, id = slot.id, reply] { onReplyFinished(index, id, reply); });
}

void DelayTester::onReplyFinished(int index, const QString &id, QNetworkReply *reply)
{
    ProbeSlot &slot = m_slots[index];
    if (!slot.busy || slot.id != id || slot.reply != reply)
        return;
    slot.reply = nullptr;
    reply->deleteLater();

    // An unfollowed redirect answers as well as a 204 does.
    if (!connectivityAnswered(reply)) {
        if (slot.bestMs >= 0 || slot.retried) {
            finish(index, slot.bestMs);
            return;
        }
        // One retry, on fresh connections and with the longer time-out.
        slot.retried = true;
        slot.network->deleteLater();
        slot.network = nullptr;
        sendRequest(index);
        return;
    }

    const int sample = int(qMax<qint64>(1, slot.clock.elapsed()));
    if (slot.bestMs < 0 || sample < slot.bestMs)
        slot.bestMs = sample;
    if (++slot.samples >= kSamplesPerProbe) {
        finish(index, slot.bestMs);
        return;
    }
    sendRequest(index);
}

bool DelayTester::endProbe(int index)
{
    ProbeSlot &slot = m_slots[index];
    if (!slot.busy)
        return false;
    slot.busy = false;
    slot.id.clear();
    slot.watchdog->stop();
    if (slot.reply) {
        QNetworkReply *reply = slot.reply;
        slot.reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    if (slot.network) {
        slot.network->deleteLater();
        slot.network = nullptr;
    }
    slot.runner->stop();
    return true;
}

void DelayTester::finish(int index, int value)
{
    const QString id = m_slots.at(index).id;
    if (!endProbe(index))
        return;
    --m_runningCount;
    Q_EMIT result(id, value);
    pump();
}

} // namespace zorta
