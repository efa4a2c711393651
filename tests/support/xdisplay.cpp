#include "xdisplay.h"

#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>

using namespace Qt::StringLiterals;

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
    const QString xvfb = QStandardPaths::findExecutable(u"Xvfb"_s);
    if (xvfb.isEmpty()) {
        m_error = u"Xvfb is not installed"_s;
        return false;
    }
    QString trayer;
    if (withTray) {
        trayer = QStandardPaths::findExecutable(u"trayer"_s);
        if (trayer.isEmpty()) {
            m_error = u"trayer is not installed (scripts/setup-deps.sh --tests)"_s;
            return false;
        }
    }

    // The server picks a free display number itself and writes it to our standard output once
    // it accepts connections.
    m_server = std::make_unique<QProcess>();
    m_server->setProcessChannelMode(QProcess::SeparateChannels);
    m_server->start(xvfb, {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1280x800x24"_s,
                           u"-nolisten"_s, u"tcp"_s});
    QByteArray number;
    while (!number.contains('\n') && m_server->waitForReadyRead(10000))
        number += m_server->readAllStandardOutput();
    number = number.trimmed();
    if (number.isEmpty()) {
        m_error = u"Xvfb did not start: "_s +
                  QString::fromLocal8Bit(m_server->readAllStandardError().right(300));
        stop(m_server);
        return false;
    }
    m_display = u":"_s + QString::fromLatin1(number);
    qputenv("DISPLAY", m_display.toLatin1());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("WAYLAND_DISPLAY");

    if (withTray) {
        m_trayHost = std::make_unique<QProcess>();
        m_trayHost->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_trayHost->setStandardOutputFile(QProcess::nullDevice());
        m_trayHost->start(trayer, {u"--edge"_s, u"top"_s, u"--align"_s, u"right"_s,
                                   u"--widthtype"_s, u"request"_s, u"--height"_s, u"24"_s});
        if (!m_trayHost->waitForStarted(5000)) {
            m_error = u"trayer did not start"_s;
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
