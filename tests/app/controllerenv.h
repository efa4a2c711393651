#pragma once

// A controller in a test process: its own data directory, no service socket, and the desktop
// proxy left alone, so a test never touches the machine's settings or a running service.

#include "app/appcontroller.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>

namespace zorta::test {

class ControllerEnv
{
public:
    ControllerEnv()
    {
        qputenv("ZORTA_DATA_DIR", m_dir.path().toUtf8());
        qputenv("ZORTA_SERVICE_PIPE", m_dir.filePath(QStringLiteral("no-service.sock")).toUtf8());
        qputenv("ZORTA_NO_SYSTEM_PROXY", "1");
    }

    QString dataDir() const { return m_dir.path(); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    std::unique_ptr<AppController> make() const { return std::make_unique<AppController>(); }

private:
    QTemporaryDir m_dir;
};

} // namespace zorta::test
