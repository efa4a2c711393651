#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslConfiguration>
#include <QStringList>
#include <QTcpServer>

#include <functional>
#include <memory>

class QSslSocket;
class QTcpSocket;

namespace zorta::test {

// What the local mixed inbound does with the connections it accepts.
struct ProxyOptions
{
    enum class Upstream { Direct, Refuse, Blackhole };

    QList<QPair<QString, QString>> accounts; // user, password; empty: no authentication
    Upstream upstream = Upstream::Direct;
    // The nth answer of the process uses the nth status and delay, the last one repeating; no
    // status: requests go out instead of being answered.
    QList<int> answerStatuses;
    QStringList answerHosts; // empty: answer for every destination
    QList<int> answerDelaysMs;
    // > 0: after that many answers, answer nothing more and call onAnswerLimit.
    int exitAfterAnswers = 0;
    std::function<void()> onAnswerLimit;
    std::shared_ptr<int> answersGiven = std::make_shared<int>(0); // shared by every connection
    QSslConfiguration tls; // server side of answered tunnels; null: plain HTTP in the tunnel
    bool hasTls = false;
};

// Bytes carried through the inbound: up from the clients, down to them.
struct TrafficCounters
{
    qint64 up = 0;
    qint64 down = 0;
};

// A SOCKS5 and HTTP proxy on one port, as the cores' "mixed" inbound.
class MixedProxy : public QTcpServer
{
    Q_OBJECT
public:
    MixedProxy(const ProxyOptions &options, TrafficCounters *counters, QObject *parent = nullptr);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    ProxyOptions m_options;
    TrafficCounters *m_counters;
};

// One client connection of the mixed inbound.
class ProxyConnection : public QObject
{
    Q_OBJECT
public:
    ProxyConnection(QSslSocket *client, const ProxyOptions &options, TrafficCounters *counters,
                    QObject *parent);

private:
    enum class State {
        Start,
        SocksGreeting,
        SocksAuth,
        SocksRequest,
        HttpHeader,
        Connecting,
        Relay,
        Blackhole,
        Tunnel, // answered tunnel: HTTP requests inside, answered here
        Closing,
    };
    enum class Kind { Socks, Connect, Http };

    void onClientData();
    void process();
    void handleSocksGreeting();
    void handleSocksAuth();
    void handleSocksRequest();
    void handleHttpHeader();
    void handleTunnel();
    void proceed(const QString &host, quint16 port);
    void replySuccess();
    void replyFailure(quint8 socksCode, const QByteArray &httpStatus);
    void onUpstreamConnected();
    void onUpstreamError();
    void relayFromUpstream();
    void recordOutcome(const QString &outcome);
    void closeAfterWrite();
    void writeAnswer(bool close);
    bool wantsAnswer(const QString &host) const;

    QSslSocket *m_client;
    QPointer<QTcpSocket> m_upstream;
    ProxyOptions m_options;
    TrafficCounters *m_counters;
    State m_state = State::Start;
    Kind m_kind = Kind::Socks;
    QByteArray m_in;
    QByteArray m_pendingRequest; // rewritten absolute-form request for the destination
    QString m_user;
    QString m_target;
    bool m_answerScheduled = false;
};

} // namespace zorta::test
