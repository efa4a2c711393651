#include "runtime/serviceprotocol.h"

#include "version.h"

#include <QJsonDocument>

namespace zorta {

namespace {

const QString kCmd = QStringLiteral("cmd");
const QString kEvent = QStringLiteral("event");

QJsonObject eventObject(const QString &name)
{
    return QJsonObject{{kEvent, name}};
}

} // namespace

QString defaultPipePath()
{
    const QString fromEnv = qEnvironmentVariable("ZORTA_SERVICE_PIPE");
    return fromEnv.isEmpty() ? QStringLiteral("/run/zorta-vpn/service.sock") : fromEnv;
}

QString serviceVersion()
{
    return QString::fromLatin1(kAppVersion);
}

bool ServiceLineBuffer::append(const QByteArray &data)
{
    if (m_start > 0) {
        m_data.remove(0, m_start);
        m_start = 0;
    }
    m_data.append(data);
    return size() <= kServiceMaxInputBytes;
}

bool ServiceLineBuffer::takeLine(QByteArray *line)
{
    const qsizetype end = m_data.indexOf('\n', m_start + m_scanned);
    if (end < 0) {
        m_scanned = size();
        return false;
    }
    *line = m_data.mid(m_start, end - m_start);
    m_start = end + 1;
    m_scanned = 0;
    if (m_start == m_data.size())
        clear();
    return true;
}

void ServiceLineBuffer::clear()
{
    m_data.clear();
    m_start = 0;
    m_scanned = 0;
}

QByteArray serviceLine(const QJsonObject &message)
{
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

QJsonObject parseServiceLine(const QByteArray &line)
{
    return QJsonDocument::fromJson(line).object();
}

QJsonObject helloCommand()
{
    return QJsonObject{{kCmd, QStringLiteral("hello")}};
}

QJsonObject stopCommand()
{
    return QJsonObject{{kCmd, QStringLiteral("stop")}};
}

QJsonObject processSpecToJson(const CoreProcessSpec &spec)
{
    return QJsonObject{{QStringLiteral("core"), coreName(spec.core)},
                       {QStringLiteral("role"), spec.role},
                       {QStringLiteral("config"), spec.config},
                       {QStringLiteral("readyPort"), spec.readyPort}};
}

QJsonObject startCommand(const QList<CoreProcessSpec> &processes, const QJsonObject &tag)
{
    QJsonArray array;
    for (const CoreProcessSpec &spec : processes)
        array.append(processSpecToJson(spec));
    return QJsonObject{{kCmd, QStringLiteral("start")},
                       {QStringLiteral("processes"), array},
                       {QStringLiteral("tag"), tag}};
}

ServiceCommandType serviceCommandType(const QJsonObject &message)
{
    const QString cmd = message.value(kCmd).toString();
    if (cmd == QLatin1String("hello"))
        return ServiceCommandType::Hello;
    if (cmd == QLatin1String("start"))
        return ServiceCommandType::Start;
    if (cmd == QLatin1String("stop"))
        return ServiceCommandType::Stop;
    return ServiceCommandType::Unknown;
}

ServiceStartRequest readStartCommand(const QJsonObject &message)
{
    return ServiceStartRequest{message.value(QStringLiteral("processes")).toArray(),
                               message.value(QStringLiteral("tag")).toObject()};
}

bool serviceTagWithinLimit(const QJsonObject &tag)
{
    return QJsonDocument(tag).toJson(QJsonDocument::Compact).size() <= kServiceMaxTagBytes;
}

std::optional<CoreProcessSpec> readProcessSpec(const QJsonValue &element)
{
    const QJsonObject object = element.toObject();
    const QString core = object.value(QStringLiteral("core")).toString();
    if (core != QLatin1String("sing-box") && core != QLatin1String("xray"))
        return std::nullopt;

    CoreProcessSpec spec;
    spec.core = parseCoreKind(core);
    spec.role = object.value(QStringLiteral("role")).toString() == QLatin1String("front")
                    ? QStringLiteral("front")
                    : QStringLiteral("main");
    spec.config = object.value(QStringLiteral("config")).toObject();
    // Only a JSON number that is a whole port number counts; 1.5, "443" or 1e10 read as no port.
    const QJsonValue port = object.value(QStringLiteral("readyPort"));
    const double value = port.isDouble() ? port.toDouble() : 0;
    spec.readyPort = (value >= 1 && value <= 65535 && value == qint64(value)) ? qint32(value) : 0;
    return spec;
}

QJsonObject helloEvent(const ServiceHello &hello)
{
    QJsonObject event = eventObject(QStringLiteral("hello"));
    event.insert(QStringLiteral("version"), hello.version);
    event.insert(QStringLiteral("running"), hello.running);
    event.insert(QStringLiteral("ready"), hello.ready);
    event.insert(QStringLiteral("busy"), hello.busy);
    event.insert(QStringLiteral("cores"), hello.cores);
    if (hello.tag)
        event.insert(QStringLiteral("tag"), *hello.tag);
    return event;
}

QJsonObject startedEvent()
{
    return eventObject(QStringLiteral("started"));
}

QJsonObject stoppedEvent()
{
    return eventObject(QStringLiteral("stopped"));
}

QJsonObject failedEvent(const QString &error)
{
    QJsonObject event = eventObject(QStringLiteral("failed"));
    event.insert(QStringLiteral("error"), error);
    return event;
}

QJsonObject logEvent(const QString &source, const QString &text)
{
    QJsonObject event = eventObject(QStringLiteral("log"));
    event.insert(QStringLiteral("source"), source);
    event.insert(QStringLiteral("text"), text);
    return event;
}

ServiceEvent readServiceEvent(const QJsonObject &message)
{
    ServiceEvent event;
    const QString name = message.value(kEvent).toString();
    if (name == QLatin1String("hello")) {
        event.type = ServiceEventType::Hello;
        event.hello.version = message.value(QStringLiteral("version")).toString();
        event.hello.running = message.value(QStringLiteral("running")).toBool(false);
        event.hello.ready = message.value(QStringLiteral("ready")).toBool(false);
        event.hello.busy = message.value(QStringLiteral("busy")).toBool(false);
        event.hello.cores = message.value(QStringLiteral("cores")).toObject();
        event.hello.tag = message.value(QStringLiteral("tag")).toObject();
    } else if (name == QLatin1String("started")) {
        event.type = ServiceEventType::Started;
    } else if (name == QLatin1String("stopped")) {
        event.type = ServiceEventType::Stopped;
    } else if (name == QLatin1String("failed")) {
        event.type = ServiceEventType::Failed;
        event.error = message.value(QStringLiteral("error")).toString();
    } else if (name == QLatin1String("log")) {
        event.type = ServiceEventType::Log;
        event.source = message.value(QStringLiteral("source")).toString();
        event.text = message.value(QStringLiteral("text")).toString();
    }
    return event;
}

} // namespace zorta
