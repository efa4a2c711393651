#include "xdisplay.h"

#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>

namespace zorta::test {

namespace {

void stop(std::unique_ptr<QProcess> &process)
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    if (!process->waitForFinished(5000)) {
        process->kill();
        process->waitForFinished(5000);
    }
}

} // namespace

XDisplay::~XDisplay()
{
    stop(m_trayHost);
    stop(m_server);
}

bool XDisplay::start(bool withTray)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        m_error = QStringLiteral("Xvfb is not installed");
        return false;
    }
    QString trayer;
    if (withTray) {
        trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
        if (trayer.isEmpty()) {
            m_error = QStringLiteral("trayer is not installed (scripts/setup-deps.sh --tests)");
            return false;
        }
    }

    // The server picks a free display number itself and writes it to our standard output once
    // it accepts connections.
    m_server = std::make_unique<QProcess>();
    m_server->setProcessChannelMode(QProcess::SeparateChannels);
    m_server->start(xvfb,
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                     QStringLiteral("0"), QStringLiteral("1280x800x24"),
                     QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QByteArray number;
    while (!number.contains('\n') && m_server->waitForReadyRead(10000))
        number += m_server->readAllStandardOutput();
    number = number.trimmed();
    if (number.isEmpty()) {
        m_error = QStringLiteral("Xvfb did not start: ") +
                  QString::fromLocal8Bit(m_server->readAllStandardError().right(300));
        stop(m_server);
        return false;
    }
    m_display = QStringLiteral(":") + QString::fromLatin1(number);
    qputenv("DISPLAY", m_display.toLatin1());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("WAYLAND_DISPLAY");

    if (withTray) {
        m_trayHost = std::make_unique<QProcess>();
        m_trayHost->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_trayHost->setStandardOutputFile(QProcess::nullDevice());
        m_trayHost->start(trayer, {QStringLiteral("--edge"), QStringLiteral("top"),
                                   QStringLiteral("--align"), QStringLiteral("right"),
                                   QStringLiteral("--widthtype"), QStringLiteral("request"),
                                   QStringLiteral("--height"), QStringLiteral("24")});
        if (!m_trayHost->waitForStarted(5000)) {
            m_error = QStringLiteral("trayer did not start");
            return false;
        }
    }
    return true;
}

bool waitForSystemTray(int timeoutMs)
{
    return QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, timeoutMs);
}

} // namespace zorta::test
