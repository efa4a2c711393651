#include "privatebus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QUuid>

namespace zorta::test {

using namespace Qt::StringLiterals;

PrivateBus::PrivateBus(Kind kind)
    : m_kind(kind)
{}

PrivateBus::~PrivateBus()
{
    if (m_exported) {
        const char *var =
            m_kind == Kind::Session ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SYSTEM_BUS_ADDRESS";
        if (m_wasSet)
            qputenv(var, m_savedAddress);
        else
            qunsetenv(var);
    }
    if (m_daemon && m_daemon->state() != QProcess::NotRunning) {
        m_daemon->terminate();
        if (!m_daemon->waitForFinished(3000)) {
            m_daemon->kill();
            m_daemon->waitForFinished(3000);
        }
    }
}

bool PrivateBus::start()
{
    if (!m_dir.isValid()) {
        m_error = m_dir.errorString();
        return false;
    }
    const QString config =
        u"<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>%1</type>\n"
        "  <listen>unix:path=%2/bus</listen>\n"
        "  <auth>EXTERNAL</auth>\n"
        "  <policy context=\"default\">\n"
        "    <allow user=\"*\"/>\n"
        "    <allow own=\"*\"/>\n"
        "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
        "    <allow receive_sender=\"*\"/>\n"
        "    <allow eavesdrop=\"true\"/>\n"
        "  </policy>\n"
        "</busconfig>\n"_s.arg(m_kind == Kind::Session ? u"session"_s : u"system"_s,
                               m_dir.path().toHtmlEscaped());
    const QString configPath = m_dir.filePath(u"bus.conf"_s);
    QFile file(configPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0) {
        m_error = file.errorString();
        return false;
    }
    file.close();
    m_daemon = std::make_unique<QProcess>();
    m_daemon->setProcessChannelMode(QProcess::SeparateChannels);
    m_daemon->start(u"dbus-daemon"_s, {u"--config-file="_s + configPath, u"--nofork"_s,
                                       u"--print-address=1"_s, u"--nopidfile"_s});
    if (!m_daemon->waitForStarted(5000)) {
        m_error = m_daemon->errorString();
        return false;
    }
    QByteArray line;
    while (!line.contains('\n') && m_daemon->waitForReadyRead(5000))
        line += m_daemon->readAllStandardOutput();
    m_address = QString::fromUtf8(line).trimmed();
    if (m_address.isEmpty()) {
        m_error = u"dbus-daemon printed no address: "_s +
                  QString::fromLocal8Bit(m_daemon->readAllStandardError());
        return false;
    }
    return true;
}

void PrivateBus::exportAddress()
{
    const char *var =
        m_kind == Kind::Session ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SYSTEM_BUS_ADDRESS";
    if (!m_exported) {
        m_wasSet = qEnvironmentVariableIsSet(var);
        m_savedAddress = qgetenv(var);
        m_exported = true;
    }
    qputenv(var, m_address.toUtf8());
}

FakeLogind::FakeLogind(const QString &busAddress)
    : m_connectionName(u"zorta-fake-logind-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress, m_connectionName);
    if (!bus.isConnected()) {
        m_error = bus.lastError().message();
        return;
    }
    if (!bus.registerService(u"org.freedesktop.login1"_s)) {
        m_error = bus.lastError().message();
        return;
    }
    m_valid = true;
}

FakeLogind::~FakeLogind()
{
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool FakeLogind::emitPrepareForSleep(bool start)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        u"/org/freedesktop/login1"_s, u"org.freedesktop.login1.Manager"_s, u"PrepareForSleep"_s);
    signal << start;
    return QDBusConnection(m_connectionName).send(signal);
}

} // namespace zorta::test
