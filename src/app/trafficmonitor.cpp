#include "app/trafficmonitor.h"

#include "records/corenames.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QtNumeric>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

constexpr int kIntervalMs = 1000;
constexpr int kPollTimeoutMs = 900;
constexpr qsizetype kMaxBufferedBytes = 1048576;

// Cut before aborting: an abort finishes the reply at once.
void discardReply(QNetworkReply *reply, QObject *receiver)
{
    reply->disconnect(receiver);
    reply->abort();
    reply->deleteLater();
}

QUrl statsUrl(qint32 port, const QString &path)
{
    QUrl url;
    url.setScheme(u"http"_s);
    url.setHost(kLoopbackAddress);
    url.setPort(port);
    url.setPath(path);
    return url;
}

// A JSON number as a byte count, the fraction dropped: anything else is 0, and numbers beyond
// the 64-bit range are held at its ends rather than wrapped.
qint64 byteCount(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    if (std::isnan(number))
        return 0;
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (number >= kTwoTo63)
        return std::numeric_limits<qint64>::max();
    if (number < -kTwoTo63)
        return std::numeric_limits<qint64>::min();
    // Integers stored as such keep every digit; a double loses its fraction.
    return value.toInteger(qint64(number));
}

qint64 addHeld(qint64 total, qint64 amount)
{
    qint64 sum = 0;
    if (!qAddOverflow(total, amount, &sum))
        return sum;
    return amount > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

} // namespace

TrafficMonitor::TrafficMonitor(QObject *parent)
    : QObject(parent)
    , m_nam(new QNetworkAccessManager(this))
{
    // The desktop proxy may point at the very core being measured.
    m_nam->setProxy(QNetworkProxy::NoProxy);
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &TrafficMonitor::tick);
}

void TrafficMonitor::startSingbox(qint32 port, const QString &secret)
{
    stop();
    m_port = port;
    m_mode = SingboxStream;
    m_secret = secret;
    openStream();
    m_timer.start();
}

void TrafficMonitor::startXray(qint32 port)
{
    stop();
    m_port = port;
    m_mode = XrayPoll;
    m_timer.start();
}

void TrafficMonitor::stop()
{
    m_mode = Off;
    m_timer.stop();
    if (m_stream) {
        discardReply(m_stream, this);
        m_stream = nullptr;
    }
    if (m_pollReply) {
        discardReply(m_pollReply, this);
        m_pollReply = nullptr;
    }
    m_buffer.clear();
    m_totalUp = 0;
    m_totalDown = 0;
    m_lastUp = -1;
    m_lastDown = -1;
}

void TrafficMonitor::openStream()
{
    QNetworkRequest request(statsUrl(m_port, u"/traffic"_s));
    request.setRawHeader("Authorization", "Bearer " + m_secret.toUtf8());
    QNetworkReply *reply = m_nam->get(request);
    m_stream = reply;
    m_buffer.clear();
    connect(reply, &QIODevice::readyRead, this, [this, reply] { readStream(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        if (m_stream == reply)
            m_stream = nullptr;
        reply->deleteLater();
    });
}

void TrafficMonitor::readStream(QNetworkReply *reply)
{
    if (reply != m_stream)
        return;
    // An error answer (a wrong secret: 401) carries no rates, whatever its body says.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299) {
        reply->readAll();
        return;
    }

    m_buffer += reply->readAll();
    if (m_buffer.size() > kMaxBufferedBytes) {
        m_buffer.clear();
        return;
    }
    for (qsizetype newline = m_buffer.indexOf('\n'); newline >= 0;
         newline = m_buffer.indexOf('\n')) {
        const QJsonObject rates = QJsonDocument::fromJson(m_buffer.left(newline)).object();
        m_buffer.remove(0, newline + 1);
        if (rates.isEmpty())
            continue;
        const qint64 up = byteCount(rates.value(QLatin1String("up")));
        const qint64 down = byteCount(rates.value(QLatin1String("down")));
        m_totalUp = addHeld(m_totalUp, up);
        m_totalDown = addHeld(m_totalDown, down);
        Q_EMIT sample(up, down, m_totalUp, m_totalDown);
        if (reply != m_stream)
            return; // a handler stopped or restarted the monitor
    }
}

void TrafficMonitor::tick()
{
    if (m_mode == XrayPoll)
        poll();
    else if (m_mode == SingboxStream && !m_stream)
        openStream();
}

void TrafficMonitor::poll()
{
    if (m_pollReply)
        return;
    QNetworkRequest request(statsUrl(m_port, u"/debug/vars"_s));
    request.setTransferTimeout(kPollTimeoutMs);
    QNetworkReply *reply = m_nam->get(request);
    m_pollReply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { pollFinished(reply); });
}

void TrafficMonitor::pollFinished(QNetworkReply *reply)
{
    if (m_pollReply == reply)
        m_pollReply = nullptr;
    reply->deleteLater();
    if (m_mode != XrayPoll || reply->error() != QNetworkReply::NoError)
        return; // a failed poll keeps the previous counters

    const QJsonObject mixed = QJsonDocument::fromJson(reply->readAll())
                                  .object()
                                  .value(QLatin1String("stats"))
                                  .toObject()
                                  .value(QLatin1String("inbound"))
                                  .toObject()
                                  .value(CoreTag::MixedIn)
                                  .toObject();
    const qint64 curUp = byteCount(mixed.value(QLatin1String("uplink")));
    const qint64 curDown = byteCount(mixed.value(QLatin1String("downlink")));
    // No previous poll, or a counter that went back (the core restarted): nothing to count yet.
    const qint64 up = m_lastUp < 0 || curUp < m_lastUp ? 0 : curUp - m_lastUp;
    const qint64 down = m_lastDown < 0 || curDown < m_lastDown ? 0 : curDown - m_lastDown;
    m_totalUp = m_lastUp = curUp;
    m_totalDown = m_lastDown = curDown;
    Q_EMIT sample(up, down, curUp, curDown);
}

} // namespace zorta
