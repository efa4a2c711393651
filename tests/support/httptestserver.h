#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QSslConfiguration>
#include <QUrl>

#include <memory>

class QThread;

namespace zorta::test {

// How the server answers one path.
struct HttpTestResponse
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0; // before the answer; negative: never answer (the connection stays open)

    static HttpTestResponse redirect(const QByteArray &location, int status = 302);
};

// One request the server received.
struct HttpTestRequest
{
    QByteArray method;
    QByteArray target; // as sent: "/path?query"
    QByteArray path;   // without the query
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool tls = false;

    // The value of the first header with that name (case-insensitive); null when absent.
    QByteArray header(const QByteArray &name) const;
};

class HttpTestWorker;

// A small HTTP/1.1 server on 127.0.0.1 (port chosen by the system) running on its own thread, so
// that it answers while the test thread blocks. Answers are set per path (without the query);
// paths without an answer get 404. Every answer closes the connection.
class HttpTestServer
{
public:
    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer &) = delete;
    HttpTestServer &operator=(const HttpTestServer &) = delete;

    // Plain HTTP when tls is null; HTTPS with that server configuration otherwise (TestCa).
    bool start(const QSslConfiguration &tls = QSslConfiguration());
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:PORT/path" (https for a TLS server); host overrides the address.
    QUrl url(const QString &path = QStringLiteral("/"), const QString &host = {}) const;

    void setResponse(const QByteArray &path, const HttpTestResponse &response);
    QList<HttpTestRequest> requests() const;
    void clearRequests();

private:
    friend class HttpTestWorker;
    struct Shared
    {
        mutable QMutex mutex;
        QHash<QByteArray, HttpTestResponse> responses;
        QList<HttpTestRequest> requests;
    };
    std::shared_ptr<Shared> m_shared;
    QThread *m_thread = nullptr;
    HttpTestWorker *m_worker = nullptr;
    quint16 m_port = 0;
    bool m_tls = false;
};

} // namespace zorta::test
