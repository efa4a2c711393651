#include "ui/shell/instanceguard.h"

#include "model/identifiers.h"
#include "records/records.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>

using namespace Qt::StringLiterals;

namespace zorta::ui {

QString newInstanceServerName()
{
    return ProductName + u".Gui."_s + randomHex(16);
}

bool writeInstancePipe(const QString &pipePath, const QString &serverName)
{
    QFile file(pipePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    // A file left by an older run keeps its own mode through open(); tighten it before the name
    // goes in.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = serverName.toLatin1();
    return file.write(bytes) == bytes.size();
}

QByteArray instanceMessage(bool quit, const QString &link)
{
    if (quit)
        return QByteArrayLiteral("quit\n");
    return QByteArrayLiteral("show\n") + link.toUtf8();
}

bool sendToRunningInstance(const QString &pipePath, const QByteArray &message)
{
    QFile file(pipePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QString serverName = QString::fromLatin1(file.readAll()).trimmed();
    if (serverName.isEmpty())
        return false;

    QLocalSocket socket;
    socket.connectToServer(serverName, QIODevice::ReadWrite);
    if (!socket.waitForConnected(kInstanceClientWaitMs))
        return false;
    socket.write(message);
    const QDeadlineTimer deadline(kInstanceClientWaitMs);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
            break;
    }
    const bool written = socket.bytesToWrite() == 0;
    socket.close();
    return written;
}

InstanceMessage parseInstanceMessage(const QByteArray &bytes)
{
    const QStringList parts = QString::fromUtf8(bytes).split(u'\n');
    InstanceMessage message;
    if (!parts.isEmpty())
        message.command = parts.at(0).trimmed();
    if (parts.size() >= 2)
        message.link = parts.at(1).trimmed();
    return message;
}

InstanceLockTry::InstanceLockTry(const QString &dataDirectory)
    : m_dataDirectory(dataDirectory)
    , m_lock(std::make_unique<QLockFile>(QDir(dataDirectory).filePath(u"instance.lock"_s)))
{
    m_lock->setStaleLockTime(0);
    m_thread = std::thread([this] { m_locked = m_lock->tryLock(0); });
}

InstanceLockTry::~InstanceLockTry()
{
    if (m_thread.joinable())
        m_thread.join();
}

bool InstanceLockTry::locked()
{
    if (m_thread.joinable())
        m_thread.join();
    return m_locked;
}

std::unique_ptr<QLockFile> InstanceLockTry::take()
{
    locked();
    return std::move(m_lock);
}

} // namespace zorta::ui
