#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <memory>

namespace zorta::test {

// A private X server (Xvfb) for one test process, optionally with a system tray host (trayer) on
// it. start() runs before the application object exists: it points DISPLAY at the new server and
// selects Qt's xcb platform, and clears the session bus address so that the tray icon and its
// balloons are Qt's own X11 widgets, which a test can read. The destructor stops both programs.
class XDisplay
{
public:
    XDisplay() = default;
    ~XDisplay();
    XDisplay(const XDisplay &) = delete;
    XDisplay &operator=(const XDisplay &) = delete;

    bool start(bool withTray);
    QString error() const { return m_error; }
    QString display() const { return m_display; }

private:
    std::unique_ptr<QProcess> m_server;
    std::unique_ptr<QProcess> m_trayHost;
    QString m_display;
    QString m_error;
};

// Waits (processing events) until the desktop reports a system tray; false after timeoutMs.
bool waitForSystemTray(int timeoutMs = 10000);

} // namespace zorta::test
