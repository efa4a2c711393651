/*
 * Turns protocol messages into bytes and back for both ends of the service socket. Outgoing, a
 * builder makes an object and serviceLine() frames it; incoming, bytes pass through
 * ServiceLineBuffer, then parseServiceLine(), then a reader. The readers mostly replace a bad
 * field by a default instead of failing, so a limit such as the tag size is a separate call that
 * the receiver has to make. Only the buffer keeps state between calls.
 */
#include "runtime/serviceprotocol.h"

#include "version.h"

#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

// Shared by the builders and the readers, so both sides look under the same key.
const QString kCmd = u"cmd"_s;
const QString kEvent = u"event"_s;

QJsonObject eventObject(const QString &name)
{
    return QJsonObject{{kEvent, name}};
}

} // namespace

QString defaultPipePath()
{
    const QString fromEnv = qEnvironmentVariable("ZORTA_SERVICE_PIPE");
    return fromEnv.isEmpty() ? u"/run/zorta-vpn/service.sock"_s : fromEnv;
}

QString serviceVersion()
{
    return QString::fromLatin1(kAppVersion);
}

bool ServiceLineBuffer::append(const QByteArray &data)
{
    // Lines already taken are cut off here, once per append and not once per line. m_scanned
    // counts from m_start, so it stays right after the shift.
    if (m_start > 0) {
        m_data.remove(0, m_start);
        m_start = 0;
    }
    m_data.append(data);
    // The bytes are stored even when the result is false. Complete lines not yet taken count too,
    // so a receiver has to drain takeLine() between appends.
    return size() <= kServiceMaxInputBytes;
}

bool ServiceLineBuffer::takeLine(QByteArray *line)
{
    // The search resumes behind the bytes already searched. With "abc" searched and "d\n" appended
    // it starts at offset 3 and finds the line feed at 4, so a long line arriving in small pieces
    // is not searched again from its start.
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
    // Compact JSON escapes line feeds inside strings, so the one added here is the only one in the
    // message and takeLine() can cut at it.
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

QJsonObject parseServiceLine(const QByteArray &line)
{
    return QJsonDocument::fromJson(line).object();
}

QJsonObject helloCommand()
{
    return QJsonObject{{kCmd, u"hello"_s}};
}

QJsonObject stopCommand()
{
    return QJsonObject{{kCmd, u"stop"_s}};
}

QJsonObject processSpecToJson(const CoreProcessSpec &spec)
{
    // These keys are the ones readProcessSpec() looks up; renamed on one side only, a field would
    // silently read as its default.
    return QJsonObject{{u"core"_s, coreName(spec.core)},
                       {u"role"_s, spec.role},
                       {u"config"_s, spec.config},
                       {u"readyPort"_s, spec.readyPort}};
}

QJsonObject startCommand(const QList<CoreProcessSpec> &processes, const QJsonObject &tag)
{
    QJsonArray array;
    for (const CoreProcessSpec &spec : processes)
        array.append(processSpecToJson(spec));
    return QJsonObject{{kCmd, u"start"_s}, {u"processes"_s, array}, {u"tag"_s, tag}};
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
    return ServiceStartRequest{message.value(u"processes"_s).toArray(),
                               message.value(u"tag"_s).toObject()};
}

bool serviceTagWithinLimit(const QJsonObject &tag)
{
    // Measures the tag written anew as UTF-8, so spaces in the received line do not count and a
    // Cyrillic letter counts as two bytes.
    return QJsonDocument(tag).toJson(QJsonDocument::Compact).size() <= kServiceMaxTagBytes;
}

std::optional<CoreProcessSpec> readProcessSpec(const QJsonValue &element)
{
    const QJsonObject object = element.toObject();
    // The exact names are compared before parseCoreKind() is called, so the result does not depend
    // on how that function treats an unknown name.
    const QString core = object.value(u"core"_s).toString();
    if (core != QLatin1String("sing-box") && core != QLatin1String("xray"))
        return std::nullopt;

    CoreProcessSpec spec;
    spec.core = parseCoreKind(core);
    spec.role =
        object.value(u"role"_s).toString() == QLatin1String("front") ? u"front"_s : u"main"_s;
    spec.config = object.value(u"config"_s).toObject();
    // Only a JSON number that is a whole port number counts; 1.5, "443" or 1e10 read as no port.
    const QJsonValue port = object.value(u"readyPort"_s);
    const double value = port.isDouble() ? port.toDouble() : 0;
    // The range is tested before the cast, because casting a double that does not fit qint64 is
    // undefined. 443.0 passes as 443, while 1.5 is cut to 1 and fails the comparison.
    spec.readyPort = (value >= 1 && value <= 65535 && value == qint64(value)) ? qint32(value) : 0;
    return spec;
}

QJsonObject helloEvent(const ServiceHello &hello)
{
    QJsonObject event = eventObject(u"hello"_s);
    event.insert(u"version"_s, hello.version);
    event.insert(u"running"_s, hello.running);
    event.insert(u"ready"_s, hello.ready);
    event.insert(u"busy"_s, hello.busy);
    event.insert(u"cores"_s, hello.cores);
    // Without a tag the key is left out, not written as null.
    if (hello.tag)
        event.insert(u"tag"_s, *hello.tag);
    return event;
}

QJsonObject startedEvent()
{
    return eventObject(u"started"_s);
}

QJsonObject stoppedEvent()
{
    return eventObject(u"stopped"_s);
}

QJsonObject failedEvent(const QString &error)
{
    QJsonObject event = eventObject(u"failed"_s);
    event.insert(u"error"_s, error);
    return event;
}

QJsonObject logEvent(const QString &source, const QString &text)
{
    QJsonObject event = eventObject(u"log"_s);
    event.insert(u"source"_s, source);
    event.insert(u"text"_s, text);
    return event;
}

ServiceEvent readServiceEvent(const QJsonObject &message)
{
    ServiceEvent event;
    const QString name = message.value(kEvent).toString();
    if (name == QLatin1String("hello")) {
        event.type = ServiceEventType::Hello;
        event.hello.version = message.value(u"version"_s).toString();
        event.hello.running = message.value(u"running"_s).toBool(false);
        event.hello.ready = message.value(u"ready"_s).toBool(false);
        event.hello.busy = message.value(u"busy"_s).toBool(false);
        event.hello.cores = message.value(u"cores"_s).toObject();
        // This sets the optional even when the message has no tag, so after a hello event an
        // absent tag and an empty one look the same.
        event.hello.tag = message.value(u"tag"_s).toObject();
    } else if (name == QLatin1String("started")) {
        event.type = ServiceEventType::Started;
    } else if (name == QLatin1String("stopped")) {
        event.type = ServiceEventType::Stopped;
    } else if (name == QLatin1String("failed")) {
        event.type = ServiceEventType::Failed;
        event.error = message.value(u"error"_s).toString();
    } else if (name == QLatin1String("log")) {
        event.type = ServiceEventType::Log;
        event.source = message.value(u"source"_s).toString();
        event.text = message.value(u"text"_s).toString();
    }
    // An event name that matched no branch leaves the type Unknown and the other fields at their
    // defaults.
    return event;
}

} // namespace zorta
