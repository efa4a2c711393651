#include "mixedproxy.h"

#include "recorder.h"

#include <QHostAddress>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace zorta::test {

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kMaxHeader = 64 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

QString hostPort(const QString &host, quint16 port)
{
    return (host.contains(u':') ? u"[%1]:%2"_s : u"%1:%2"_s).arg(host).arg(port);
}

// Splits "host:port" or "[v6]:port".
bool splitAuthority(const QString &authority, QString *host, quint16 *port)
{
    QString h;
    QString p;
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0 || authority.mid(close + 1, 1) != u":")
            return false;
        h = authority.mid(1, close - 1);
        p = authority.mid(close + 2);
    } else {
        const qsizetype colon = authority.lastIndexOf(u':');
        if (colon <= 0)
            return false;
        h = authority.left(colon);
        p = authority.mid(colon + 1);
    }
    bool ok = false;
    const uint n = p.toUInt(&ok);
    if (!ok || n == 0 || n > 65535 || h.isEmpty())
        return false;
    *host = h;
    *port = quint16(n);
    return true;
}

} // namespace

MixedProxy::MixedProxy(const ProxyOptions &options, TrafficCounters *counters, QObject *parent)
    : QTcpServer(parent)
    , m_options(options)
    , m_counters(counters)
{}

void MixedProxy::incomingConnection(qintptr descriptor)
{
    // Every connection starts as plain TCP; an answered tunnel may switch it to TLS later.
    auto *socket = new QSslSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    new ProxyConnection(socket, m_options, m_counters, this);
}

ProxyConnection::ProxyConnection(QSslSocket *client, const ProxyOptions &options,
                                 TrafficCounters *counters, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_options(options)
    , m_counters(counters)
{
    m_client->setParent(this);
    connect(m_client, &QIODevice::readyRead, this, &ProxyConnection::onClientData);
    connect(m_client, &QAbstractSocket::disconnected, this, [this] {
        if (m_upstream)
            m_upstream->disconnectFromHost();
        deleteLater();
    });
    connect(m_client, &QAbstractSocket::errorOccurred, this, [this] {
        if (m_client->state() == QAbstractSocket::UnconnectedState)
            deleteLater();
    });
    connect(m_client, &QSslSocket::encrypted, this, &ProxyConnection::process);
}

void ProxyConnection::onClientData()
{
    const QByteArray data = m_client->readAll();
    if (m_state == State::Relay) {
        m_counters->up += data.size();
        if (m_upstream)
            m_upstream->write(data);
        return;
    }
    if (m_state == State::Blackhole || m_state == State::Closing)
        return;
    m_in += data;
    process();
}

void ProxyConnection::process()
{
    switch (m_state) {
    case State::Start:
        if (m_in.isEmpty())
            return;
        if (quint8(m_in.at(0)) == 5) {
            m_kind = Kind::Socks;
            m_state = State::SocksGreeting;
        } else {
            m_state = State::HttpHeader;
        }
        process();
        return;
    case State::SocksGreeting:
        handleSocksGreeting();
        return;
    case State::SocksAuth:
        handleSocksAuth();
        return;
    case State::SocksRequest:
        handleSocksRequest();
        return;
    case State::HttpHeader:
        handleHttpHeader();
        return;
    case State::Tunnel:
        handleTunnel();
        return;
    case State::Connecting:
        // Bytes sent before the upstream is up wait in m_in.
        return;
    case State::Relay:
    case State::Blackhole:
    case State::Closing:
        return;
    }
}

void ProxyConnection::handleSocksGreeting()
{
    if (m_in.size() < 2)
        return;
    const int count = quint8(m_in.at(1));
    if (m_in.size() < 2 + count)
        return;
    const QByteArray methods = m_in.mid(2, count);
    m_in.remove(0, 2 + count);
    const char wanted = m_options.accounts.isEmpty() ? 0x00 : 0x02;
    if (!methods.contains(wanted)) {
        m_client->write(QByteArray("\x05\xff", 2));
        recordOutcome(u"auth-failed"_s);
        closeAfterWrite();
        return;
    }
    m_client->write(QByteArray("\x05", 1) + wanted);
    m_state = wanted == 0x02 ? State::SocksAuth : State::SocksRequest;
    process();
}

void ProxyConnection::handleSocksAuth()
{
    if (m_in.size() < 2)
        return;
    const int userLen = quint8(m_in.at(1));
    if (m_in.size() < 3 + userLen)
        return;
    const int passLen = quint8(m_in.at(2 + userLen));
    if (m_in.size() < 3 + userLen + passLen)
        return;
    const QString user = QString::fromUtf8(m_in.mid(2, userLen));
    const QString pass = QString::fromUtf8(m_in.mid(3 + userLen, passLen));
    m_in.remove(0, 3 + userLen + passLen);
    m_user = user;
    if (!m_options.accounts.contains(qMakePair(user, pass))) {
        m_client->write(QByteArray("\x01\x01", 2));
        recordOutcome(u"auth-failed"_s);
        closeAfterWrite();
        return;
    }
    m_client->write(QByteArray("\x01\x00", 2));
    m_state = State::SocksRequest;
    process();
}

void ProxyConnection::handleSocksRequest()
{
    if (m_in.size() < 5)
        return;
    const quint8 command = quint8(m_in.at(1));
    const quint8 type = quint8(m_in.at(3));
    QString host;
    qsizetype at = 4;
    if (type == 1) {
        if (m_in.size() < 4 + 4 + 2)
            return;
        quint32 v4 = 0;
        for (int i = 0; i < 4; ++i)
            v4 = (v4 << 8) | quint8(m_in.at(4 + i));
        host = QHostAddress(v4).toString();
        at = 8;
    } else if (type == 3) {
        const int len = quint8(m_in.at(4));
        if (m_in.size() < 5 + len + 2)
            return;
        host = QString::fromUtf8(m_in.mid(5, len));
        at = 5 + len;
    } else if (type == 4) {
        if (m_in.size() < 4 + 16 + 2)
            return;
        Q_IPV6ADDR v6;
        for (int i = 0; i < 16; ++i)
            v6[i] = quint8(m_in.at(4 + i));
        host = QHostAddress(v6).toString();
        at = 20;
    } else {
        m_client->write(QByteArray("\x05\x08\x00\x01\0\0\0\0\0\0", 10));
        closeAfterWrite();
        return;
    }
    const quint16 port = quint16((quint8(m_in.at(at)) << 8) | quint8(m_in.at(at + 1)));
    m_in.remove(0, at + 2);
    if (command != 1) {
        m_client->write(QByteArray("\x05\x07\x00\x01\0\0\0\0\0\0", 10));
        closeAfterWrite();
        return;
    }
    m_kind = Kind::Socks;
    proceed(host, port);
}

void ProxyConnection::handleHttpHeader()
{
    const qsizetype end = m_in.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_in.size() > kMaxHeader) {
            m_client->write(
                "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            closeAfterWrite();
        }
        return;
    }
    const QByteArray head = m_in.left(end);
    m_in.remove(0, end + 4);
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    const QList<QByteArray> requestLine = lines.value(0).split(' ');
    if (requestLine.size() != 3) {
        m_client->write(
            "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        closeAfterWrite();
        return;
    }
    const QByteArray method = requestLine.at(0);
    const QByteArray target = requestLine.at(1);
    const QByteArray version = requestLine.at(2);

    QList<QByteArray> kept;
    QByteArray authorization;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.left(colon).trimmed().toLower();
        if (name == "proxy-authorization") {
            authorization = line.mid(colon + 1).trimmed();
            continue;
        }
        if (name == "proxy-connection" || name == "connection" || name == "keep-alive")
            continue;
        kept.append(line);
    }

    if (!m_options.accounts.isEmpty()) {
        bool ok = false;
        if (authorization.toLower().startsWith("basic ")) {
            const QByteArray decoded = QByteArray::fromBase64(authorization.mid(6).trimmed());
            const qsizetype colon = decoded.indexOf(':');
            if (colon >= 0) {
                m_user = QString::fromUtf8(decoded.left(colon));
                ok = m_options.accounts.contains(
                    qMakePair(m_user, QString::fromUtf8(decoded.mid(colon + 1))));
            }
        }
        if (!ok) {
            m_target = QString::fromUtf8(target);
            m_kind = method == "CONNECT" ? Kind::Connect : Kind::Http;
            recordOutcome(u"auth-failed"_s);
            m_client->write("HTTP/1.1 407 Proxy Authentication Required\r\n"
                            "Proxy-Authenticate: Basic realm=\"proxy\"\r\n"
                            "Content-Length: 0\r\nConnection: close\r\n\r\n");
            closeAfterWrite();
            return;
        }
    }

    if (method == "CONNECT") {
        QString host;
        quint16 port = 0;
        if (!splitAuthority(QString::fromUtf8(target), &host, &port)) {
            m_client->write(
                "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            closeAfterWrite();
            return;
        }
        m_kind = Kind::Connect;
        proceed(host, port);
        return;
    }

    const QUrl url(QString::fromUtf8(target));
    if (!url.isValid() || url.scheme() != u"http" || url.host().isEmpty()) {
        m_client->write(
            "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        closeAfterWrite();
        return;
    }
    QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    if (path.isEmpty())
        path = "/";
    if (url.hasQuery())
        path += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    m_pendingRequest = method + ' ' + path + ' ' + version + "\r\n";
    for (const QByteArray &line : std::as_const(kept))
        m_pendingRequest += line + "\r\n";
    m_pendingRequest += "Connection: close\r\n\r\n";
    m_kind = Kind::Http;
    proceed(url.host(), quint16(url.port(80)));
}

bool ProxyConnection::wantsAnswer(const QString &host) const
{
    if (m_options.answerStatuses.isEmpty())
        return false;
    return m_options.answerHosts.isEmpty() || m_options.answerHosts.contains(host);
}

void ProxyConnection::proceed(const QString &host, quint16 port)
{
    m_target = hostPort(host, port);
    if (wantsAnswer(host)) {
        recordOutcome(u"answered"_s);
        if (m_kind == Kind::Http) {
            // The request itself is the one to answer.
            m_state = State::Closing;
            writeAnswer(true);
            return;
        }
        replySuccess();
        m_state = State::Tunnel;
        if (m_options.hasTls) {
            m_client->flush();
            m_client->setSslConfiguration(m_options.tls);
            m_client->startServerEncryption();
            return; // encrypted -> process()
        }
        process();
        return;
    }
    switch (m_options.upstream) {
    case ProxyOptions::Upstream::Refuse:
        recordOutcome(u"refused"_s);
        replyFailure(0x05, "502 Bad Gateway");
        return;
    case ProxyOptions::Upstream::Blackhole:
        recordOutcome(u"blackhole"_s);
        if (m_kind != Kind::Http)
            replySuccess();
        m_state = State::Blackhole;
        m_in.clear();
        return;
    case ProxyOptions::Upstream::Direct:
        break;
    }
    m_state = State::Connecting;
    m_upstream = new QTcpSocket(this);
    connect(m_upstream, &QTcpSocket::connected, this, &ProxyConnection::onUpstreamConnected);
    connect(m_upstream, &QTcpSocket::errorOccurred, this, &ProxyConnection::onUpstreamError);
    connect(m_upstream, &QTcpSocket::readyRead, this, &ProxyConnection::relayFromUpstream);
    connect(m_upstream, &QTcpSocket::disconnected, this, [this] {
        relayFromUpstream();
        m_client->disconnectFromHost();
    });
    m_upstream->connectToHost(host, port);
}

void ProxyConnection::replySuccess()
{
    if (m_kind == Kind::Socks)
        m_client->write(QByteArray("\x05\x00\x00\x01\0\0\0\0\0\0", 10));
    else if (m_kind == Kind::Connect)
        m_client->write("HTTP/1.1 200 Connection established\r\n\r\n");
}

void ProxyConnection::replyFailure(quint8 socksCode, const QByteArray &httpStatus)
{
    if (m_kind == Kind::Socks) {
        QByteArray reply("\x05\x00\x00\x01\0\0\0\0\0\0", 10);
        reply[1] = char(socksCode);
        m_client->write(reply);
    } else {
        m_client->write("HTTP/1.1 " + httpStatus +
                        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    closeAfterWrite();
}

void ProxyConnection::onUpstreamConnected()
{
    recordOutcome(u"direct"_s);
    m_state = State::Relay;
    if (m_kind == Kind::Http) {
        m_counters->up += m_pendingRequest.size();
        m_upstream->write(m_pendingRequest);
    } else {
        replySuccess();
    }
    if (!m_in.isEmpty()) {
        m_counters->up += m_in.size();
        m_upstream->write(m_in);
        m_in.clear();
    }
}

void ProxyConnection::onUpstreamError()
{
    if (m_state != State::Connecting)
        return;
    recordOutcome(u"connect-failed"_s);
    replyFailure(m_upstream->error() == QAbstractSocket::HostNotFoundError ? 0x04 : 0x05,
                 "502 Bad Gateway");
}

void ProxyConnection::relayFromUpstream()
{
    if (!m_upstream || m_state != State::Relay)
        return;
    const QByteArray data = m_upstream->readAll();
    if (data.isEmpty())
        return;
    m_counters->down += data.size();
    m_client->write(data);
}

void ProxyConnection::handleTunnel()
{
    if (m_answerScheduled)
        return;
    const qsizetype end = m_in.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_in.size() > kMaxHeader)
            closeAfterWrite();
        return;
    }
    m_in.remove(0, end + 4);
    writeAnswer(false);
}

void ProxyConnection::writeAnswer(bool close)
{
    m_answerScheduled = true;
    const int n = (*m_options.answersGiven)++;
    if (m_options.exitAfterAnswers > 0 && n >= m_options.exitAfterAnswers)
        return; // past the limit: the request stays unanswered until the process exits
    const auto nth = [n](const QList<int> &list) {
        return list.isEmpty() ? 0 : list.at(qMin<qsizetype>(n, list.size() - 1));
    };
    QTimer::singleShot(nth(m_options.answerDelaysMs), this, [this, close, n, nth] {
        m_answerScheduled = false;
        const int status = nth(m_options.answerStatuses);
        QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                            "\r\nContent-Length: 0\r\n";
        if (status >= 300 && status < 400)
            answer += "Location: http://127.0.0.1/\r\n";
        answer += close ? "Connection: close\r\n\r\n" : "\r\n";
        m_client->write(answer);
        if (n + 1 == m_options.exitAfterAnswers && m_options.onAnswerLimit) {
            m_client->flush();
            m_options.onAnswerLimit();
            return;
        }
        if (close)
            closeAfterWrite();
        else
            process(); // a pipelined request may already wait
    });
}

void ProxyConnection::recordOutcome(const QString &outcome)
{
    static const char *names[] = {"socks5", "http-connect", "http"};
    Recorder::record(u"proxy"_s, {{u"protocol"_s, QString::fromLatin1(names[int(m_kind)])},
                                  {u"target"_s, m_target},
                                  {u"user"_s, m_user},
                                  {u"outcome"_s, outcome}});
}

void ProxyConnection::closeAfterWrite()
{
    m_state = State::Closing;
    if (m_upstream)
        m_upstream->abort();
    m_client->disconnectFromHost();
}

} // namespace zorta::test
