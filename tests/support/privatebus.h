#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace zorta::test {

// A private D-Bus daemon for one test, of session or system type, that lets every client own
// any name and send anything. exportAddress() points this process's DBUS_SESSION_BUS_ADDRESS or
// DBUS_SYSTEM_BUS_ADDRESS at it (restored by the destructor, which also stops the daemon).
// Connect Qt with QDBusConnection::connectToBus(address(), name) or through the exported
// variable before the first use of sessionBus()/systemBus().
class PrivateBus
{
public:
    enum class Kind { Session, System };

    explicit PrivateBus(Kind kind = Kind::Session);
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool start();
    QString error() const { return m_error; }
    QString address() const { return m_address; }
    void exportAddress();

private:
    Kind m_kind;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_daemon;
    QString m_address;
    QString m_error;
    QByteArray m_savedAddress;
    bool m_exported = false;
    bool m_wasSet = false;
};

// Owns "org.freedesktop.login1" on a bus and emits the manager's PrepareForSleep signal, as the
// login manager does around suspend.
class FakeLogind
{
public:
    explicit FakeLogind(const QString &busAddress);
    ~FakeLogind();
    bool isValid() const { return m_valid; }
    QString error() const { return m_error; }
    bool emitPrepareForSleep(bool start);

private:
    QString m_connectionName;
    bool m_valid = false;
    QString m_error;
};

} // namespace zorta::test
