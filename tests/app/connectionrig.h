#pragma once

// A controller that makes real connections in a test: its own data directory, the stand-in core
// as both cores in a core directory of its own (scripted through the fixture's control file), no
// service unless a test points ZORTA_SERVICE_PIPE at one, and the desktop proxy left alone unless
// a test brings a private desktop of its own.

#include "app/appcontroller.h"
#include "app/servicebackend.h"
#include "model/sharelink.h"

#include "coredir.h"
#include "freeport.h"

#include <QDir>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>
#include <signal.h>

namespace zorta::test {

// A plain VLESS over WebSocket goes to sing-box; XHTTP needs Xray.
inline const QString kSingBoxLink =
    QStringLiteral("vless://b831381d-6324-4d53-ad4f-8cda48b30811@plain.example:8080"
                   "?type=ws&path=%2Fws&host=plain.example#Plain");
inline const QString kXrayLink =
    QStringLiteral("vless://b831381d-6324-4d53-ad4f-8cda48b30811@edge.example:443"
                   "?security=tls&sni=edge.example&type=xhttp&path=%2Fx#Edge");

inline constexpr int kRigWaitMs = 20000;

class ConnectionRig
{
public:
    ConnectionRig()
    {
        qputenv("ZORTA_DATA_DIR", m_data.path().toUtf8());
        qputenv("ZORTA_SERVICE_PIPE", m_data.filePath(QStringLiteral("no-service.sock")).toUtf8());
        qputenv("ZORTA_NO_SYSTEM_PROXY", "1");
        m_cores.exportEnvironment();
    }

    CoreDirFixture &cores() { return m_cores; }
    QString dataDir() const { return m_data.path(); }

    // A controller on the fixture's cores, with `link` as its selected profile and the mode and a
    // free mixed port set.
    std::unique_ptr<AppController> make(const QString &link, const QString &mode)
    {
        auto controller = std::make_unique<AppController>(nullptr, m_cores.coreDir());
        controller->serviceBackend->setReconnectIntervalMs(100);
        if (!link.isEmpty()) {
            Profile profile = parseLink(link, QStringLiteral("manual")).value();
            controller->profiles.append(profile);
            controller->profileIndexValid = false;
            controller->selectedId = profile.id;
        }
        controller->settings.mode = mode;
        controller->settings.mixedPort = freeLocalPort();
        return controller;
    }

    // Pids of stand-ins that still run.
    QList<qint64> running() const { return m_cores.runningPids(); }

    // SIGKILL for the core started last (a connection's core, not a version probe).
    bool killLastCore() const
    {
        const QList<QJsonObject> starts = m_cores.records(QStringLiteral("start"));
        if (starts.isEmpty())
            return false;
        const qint64 pid = starts.constLast().value(QStringLiteral("pid")).toInteger();
        return pid > 0 && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
    }

private:
    QTemporaryDir m_data;
    CoreDirFixture m_cores;
};

// The controller's own log lines (source "app") without time and source, from `from` on.
inline QStringList logTexts(const AppController &controller, qsizetype from = 0)
{
    static const QRegularExpression prefix(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  app       "));
    QStringList texts;
    for (qsizetype i = from; i < controller.logLines.size(); ++i) {
        const QString &line = controller.logLines.at(i);
        const auto match = prefix.match(line);
        if (match.hasMatch())
            texts << line.mid(match.capturedLength());
    }
    return texts;
}

struct Fetched
{
    int status = 0; // 0: no answer
    QByteArray body;
};

// A GET of url through the proxy.
inline Fetched fetchThrough(const QNetworkProxy &proxy, const QUrl &url)
{
    QNetworkAccessManager manager;
    manager.setProxy(proxy);
    QNetworkRequest request(url);
    request.setTransferTimeout(10000);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    Fetched fetched;
    if (!QTest::qWaitFor([&reply] { return reply->isFinished(); }, 15000))
        return fetched;
    fetched.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    fetched.body = reply->readAll();
    return fetched;
}

// The core configuration files in the controller's run directory.
inline QStringList configFiles(const AppController &controller)
{
    return QDir(QDir(controller.dataDir).filePath(QStringLiteral("run")))
        .entryList({QStringLiteral("*.json")}, QDir::Files);
}

inline bool waitForState(const AppController &controller, qint32 state, int timeoutMs = kRigWaitMs)
{
    return QTest::qWaitFor([&] { return controller.state == state; }, timeoutMs);
}

} // namespace zorta::test
