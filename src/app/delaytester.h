#pragma once

// Measures how fast servers answer without touching the running connection: each probe starts a
// throw-away core of its own on a free local port and times HEAD requests to the connectivity
// check through that core's HTTP proxy. A fixed pool of slots, each owning one reused core
// runner, measures several profiles at once.

#include "runtime/corerunner.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace zorta {

// The probe builder's answer for one profile and port: when `ok`, a core whose configuration
// listens on that port as a local mixed proxy on 127.0.0.1. Its ready port is ignored.
struct ProbeConfig
{
    bool ok = false;
    CoreProcessSpec spec;
};

using ProbeBuilder = std::function<ProbeConfig(const QString &id, int port)>;

// One place for one probe at a time.
struct ProbeSlot
{
    CoreRunner *runner = nullptr;             // reused from probe to probe
    QNetworkAccessManager *network = nullptr; // per probe (and again for its retry)
    QNetworkReply *reply = nullptr;           // the request in flight
    QTimer *watchdog = nullptr;               // bounds a whole probe, core start included
    QElapsedTimer clock;                      // started just before each request
    QString id;                               // empty while free
    // Counts the probes begun in this slot: a core's report that is handled late names the probe
    // it belongs to, since the same id may be measured again in the same slot by then.
    quint64 probe = 0;
    int port = 0;
    int samples = 0;
    int bestMs = -1;
    bool retried = false;
    bool busy = false;
};

// Limits and sizes the tester uses; the defaults are the program's, tests shorten them.
struct DelayTesterTuning
{
    int hardwareThreads = 0; // <= 0: as the system reports
    int startTimeoutMs = 8000;
    int firstRequestTimeoutMs = 3000;
    int laterRequestTimeoutMs = 4500; // a second sample or the retry
    int watchdogMs = 22000;
    // The port each listening attempt of the port choice asks for; unset: system-chosen (0).
    std::function<int()> listenPort;
};

class DelayTester : public QObject
{
    Q_OBJECT

public:
    DelayTester(const QString &coreDir, const QString &runDir, ProbeBuilder probeBuilder,
                QObject *parent = nullptr);
    DelayTester(const QString &coreDir, const QString &runDir, ProbeBuilder probeBuilder,
                const DelayTesterTuning &tuning, QObject *parent = nullptr);
    // Cancels everything first: no signal is emitted from here on.
    ~DelayTester() override;

    // Names the physical interface Xray probes must bind to, or gives an empty string. Read once
    // at the start of each batch; unset means no binding.
    std::function<QString()> interfaceProvider;

    // Queues the ids that are neither waiting nor being measured and fills free slots: two core
    // starts a pass, the rest on the next turns of the event loop. With nothing to do and
    // nothing running, emits idle() at once.
    void enqueue(const QStringList &ids);
    // The same for ids that are all different from each other (not checked), such as a batch
    // that skipped every id already being measured: taken over as they are when nothing waits
    // or runs, so queueing tens of thousands costs nothing per id. A batch so taken over that is
    // large (a dozen ids or more) starts its first cores on the next turn of the event loop.
    void enqueueDistinct(QStringList ids);
    // Drops every waiting id and stops every probe; reports nothing.
    void cancelAll();
    // Drops the waiting ids `gone` picks (servers removed since they were queued) without
    // reporting them; probes under way go on.
    void dropWaiting(const std::function<bool(const QString &)> &gone);

    int runningCount() const { return m_runningCount; }
    const QStringList &pendingIds() const { return m_pendingIds; }
    int concurrency() const { return m_concurrency; }
    const QList<ProbeSlot> &probeSlots() const { return m_slots; }

Q_SIGNALS:
    // One per enqueued id that was not cancelled: the latency in milliseconds (at least 1), or
    // -1 when the profile could not be measured.
    void result(const QString &id, int ms);
    // The slots are all free and nothing waits.
    void idle();

private:
    void pump();
    QString takeFirstPending();
    void makePendingSet();
    bool startProbe(int index, const QString &id);
    int choosePort() const;
    void onCoreStarted(int index, quint64 probe);
    void onCoreFailed(int index, quint64 probe);
    void sendRequest(int index);
    void onReplyFinished(int index, const QString &id, QNetworkReply *reply);
    void finish(int index, int value);
    bool endProbe(int index); // steps shared by finish and cancelAll; false when not busy

    QString m_coreDir;
    QString m_runDir;
    ProbeBuilder m_probeBuilder;
    DelayTesterTuning m_tuning;
    QString m_bindInterface;
    QList<ProbeSlot> m_slots;
    QStringList m_pendingIds;
    // The same ids, for the duplicate check of a large batch: a walk of the list per queued id
    // made queueing every server quadratic. Made from the list when first needed after a batch
    // of different ids was taken over whole (then false).
    QSet<QString> m_pendingSet;
    bool m_pendingSetMade = true;
    int m_runningCount = 0;
    int m_concurrency = 2;
    bool m_pumping = false;
    // Goes on with a pass that left free slots to the next turn of the event loop.
    QTimer *m_nextPass = nullptr;
};

} // namespace zorta
