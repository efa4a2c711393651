/*
 * Answers HTTP requests from a worker that lives on its own thread, while the test thread sets
 * answers and reads back requests. The two sides meet in one Shared object, guarded by its mutex.
 * The worker collects a connection's bytes until the request is complete, records it, looks up the
 * answer by path and sends it after the delay. start() and the destructor run their work on the
 * worker's thread and block until it is done.
 */
#include "httptestserver.h"

#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

namespace zorta::test {

using namespace Qt::StringLiterals;

HttpTestResponse HttpTestResponse::redirect(const QByteArray &location, int status)
{
    HttpTestResponse r;
    r.status = status;
    r.headers.append({"Location", location});
    return r;
}

QByteArray HttpTestRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

namespace {

QByteArray reason(int status)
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
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

// Accepts connections and handles one request on each. Its sockets are its children and live on
// its thread, so m_buffers needs no lock; only m_shared is touched from both threads.
class HttpTestWorker : public QTcpServer
{
public:
    HttpTestWorker(std::shared_ptr<HttpTestServer::Shared> shared, const QSslConfiguration &tls)
        : m_shared(std::move(shared))
        , m_tlsConfig(tls)
        , m_tls(!tls.isNull())
    {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // A QSslSocket that never starts encryption acts as a plain TCP socket, so HTTP and HTTPS
        // share onData(), which sees decrypted bytes.
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        // A connection can end in the middle of a request. Its buffer must go with it, since a
        // later socket may get the same address as key.
        connect(socket, &QObject::destroyed, this, [this, socket] { m_buffers.remove(socket); });
        connect(socket, &QSslSocket::readyRead, socket, [this, socket] { onData(socket); });
        if (m_tls) {
            socket->setSslConfiguration(m_tlsConfig);
            socket->startServerEncryption();
        }
    }

private:
    void onData(QSslSocket *socket)
    {
        // Requests may arrive in pieces, so bytes gather here across calls. The reference is valid
        // until the entry is removed below, after the body has been copied out.
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            // Limits a header block that never ends to 1 MiB; the size of a body is not checked
            // here.
            if (buffer.size() > 1024 * 1024)
                socket->abort();
            return;
        }
        HttpTestRequest request;
        request.tls = m_tls;
        QList<QByteArray> lines = buffer.left(end).split('\n');
        for (QByteArray &line : lines)
            line = line.trimmed();
        const QList<QByteArray> first = lines.value(0).split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        const qsizetype q = request.target.indexOf('?');
        request.path = q < 0 ? request.target : request.target.left(q);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // Splits at the first colon, so "Host: localhost:80" keeps "localhost:80" as its
            // value. Lines without a name before the colon are skipped.
            const qsizetype colon = lines.at(i).indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = lines.at(i).left(colon).trimmed();
            const QByteArray value = lines.at(i).mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("content-length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        // The 4 is the blank line's "\r\n\r\n": with `end` at 100 and a length of 5, 109 bytes are
        // needed. Until then the headers are parsed again at each arrival. Without a
        // Content-Length the body counts as empty.
        if (buffer.size() < end + 4 + length)
            return; // the body is still coming
        request.body = buffer.mid(end + 4, length);
        m_buffers.remove(socket);
        // One request per connection: later bytes on this socket are no longer looked at.
        disconnect(socket, &QSslSocket::readyRead, socket, nullptr);

        HttpTestResponse response;
        {
            // The request is recorded before its answer goes out, so a client that has the answer
            // also finds the request in requests(). The answer is copied here, so a setResponse()
            // during the delay affects later requests only.
            QMutexLocker lock(&m_shared->mutex);
            m_shared->requests.append(request);
            response = m_shared->responses.value(request.path,
                                                 HttpTestResponse{404, {}, "not found\n", 0});
        }
        if (response.delayMs < 0)
            return;
        // The client may hang up during the delay, which deletes the socket; the guard is then
        // null.
        QPointer<QSslSocket> guard(socket);
        const bool head = request.method == "HEAD";
        QTimer::singleShot(response.delayMs, this, [guard, response, head] {
            if (!guard)
                return;
            QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                             reason(response.status) + "\r\n";
            bool hasLength = false;
            for (const auto &h : response.headers) {
                out += h.first + ": " + h.second + "\r\n";
                // A Content-Length set by the test is kept, even if it differs from the size of
                // the body.
                hasLength =
                    hasLength || h.first.compare("content-length", Qt::CaseInsensitive) == 0;
            }
            if (!hasLength)
                out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
            out += "Connection: close\r\n\r\n";
            // An answer to HEAD still gives the body's length but leaves out the body.
            if (!head)
                out += response.body;
            guard->write(out);
            // Closes only after the bytes still waiting have been written.
            guard->disconnectFromHost();
        });
    }

    std::shared_ptr<HttpTestServer::Shared> m_shared;
    QSslConfiguration m_tlsConfig;
    bool m_tls;
    QHash<QSslSocket *, QByteArray> m_buffers;
};

HttpTestServer::HttpTestServer()
    : m_shared(std::make_shared<Shared>())
{}

HttpTestServer::~HttpTestServer()
{
    if (m_thread) {
        // The worker and its sockets must be deleted on their own thread, and while its event loop
        // still runs, so this comes before quit(). Destroying the server from that same thread
        // would deadlock.
        QMetaObject::invokeMethod(
            m_worker, [worker = m_worker] { delete worker; }, Qt::BlockingQueuedConnection);
        m_thread->quit();
        m_thread->wait();
        delete m_thread;
    }
}

bool HttpTestServer::start(const QSslConfiguration &tls)
{
    // A second call changes nothing, not even the TLS setting, and reports the first call's
    // result, so a failed start is not tried again.
    if (m_thread)
        return m_port != 0;
    m_tls = !tls.isNull();
    m_thread = new QThread;
    m_thread->setObjectName(u"HttpTestServer"_s);
    // Has no parent, because moveToThread() refuses an object that has one.
    m_worker = new HttpTestWorker(m_shared, tls);
    m_worker->moveToThread(m_thread);
    m_thread->start();
    quint16 port = 0;
    // Listening has to happen on the worker's thread, which will handle its socket events. The
    // blocking call also keeps the local `port` alive while the lambda writes to it.
    QMetaObject::invokeMethod(
        m_worker,
        [this, &port] {
            if (m_worker->listen(QHostAddress::LocalHost, 0))
                port = m_worker->serverPort();
        },
        Qt::BlockingQueuedConnection);
    m_port = port;
    return m_port != 0;
}

QUrl HttpTestServer::url(const QString &path, const QString &host) const
{
    QUrl u;
    u.setScheme(m_tls ? u"https"_s : u"http"_s);
    u.setHost(host.isEmpty() ? u"127.0.0.1"_s : host);
    u.setPort(m_port);
    // setPath() would encode a '?' as part of the path, so "/a?b=1" is split into path "/a" and
    // query "b=1".
    const qsizetype q = path.indexOf(u'?');
    u.setPath(q < 0 ? path : path.left(q));
    if (q >= 0)
        u.setQuery(path.mid(q + 1));
    return u;
}

void HttpTestServer::setResponse(const QByteArray &path, const HttpTestResponse &response)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->responses.insert(path, response);
}

QList<HttpTestRequest> HttpTestServer::requests() const
{
    QMutexLocker lock(&m_shared->mutex);
    // Returns a copy taken under the lock; requests that arrive later do not show up in it.
    return m_shared->requests;
}

void HttpTestServer::clearRequests()
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->requests.clear();
}

} // namespace zorta::test
