// Draws the servers page in the green and the black theme (and the green one with Liquid Glass):
// empty, a few servers with flags, latencies, a selection and a connection, and a long list,
// side by side into one PNG, to look at by hand:
//   zorta-servers-sheet out.png

#include "app/appcontroller.h"
#include "ui/fonts.h"
#include "ui/pages/serverlist.h"
#include "ui/pages/serverspage.h"
#include "ui/theme.h"
#include "ui/uisettings.h"

#include <QApplication>
#include <QDateTime>
#include <QListView>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>

using namespace zorta;
using namespace zorta::ui;

namespace {

Profile server(const QString &id, const QString &group, const QString &name,
               const QString &protocol, bool reality, const QString &transport = {})
{
    Profile p;
    p.id = id;
    p.groupId = group;
    p.name = name;
    p.protocol = protocol;
    p.server = id + QStringLiteral(".example.net");
    p.port = 443;
    p.tls = TlsOptions{};
    if (reality)
        p.tls->pbk = QStringLiteral("key");
    if (!transport.isEmpty()) {
        p.transport = TransportOptions{};
        p.transport->type = transport;
    }
    return p;
}

void fill(AppController &c, int kind)
{
    c.profiles.clear();
    c.subscriptions.clear();
    c.latencies.clear();
    c.state = Disconnected;
    c.activeProfileId.clear();
    if (kind == 0)
        return;
    Subscription sub;
    sub.id = QStringLiteral("s1");
    sub.name = QStringLiteral("Мой провайдер");
    sub.updatedAt = QDateTime::currentMSecsSinceEpoch() - 25 * 60000;
    c.subscriptions.append(sub);
    Subscription broken;
    broken.id = QStringLiteral("s2");
    broken.name = QStringLiteral("Запасная подписка с очень длинным названием для проверки");
    broken.lastError = QStringLiteral("Сервер подписки ответил 403");
    c.subscriptions.append(broken);
    c.profiles = {
        server(QStringLiteral("de"), QStringLiteral("s1"), QStringLiteral("🇩🇪 Германия, Франкфурт"),
               ProtocolId::Vless, true),
        server(QStringLiteral("nl"), QStringLiteral("s1"), QStringLiteral("🇳🇱 Нидерланды"),
               ProtocolId::Vless, false, QStringLiteral("ws")),
        server(QStringLiteral("fi"), QStringLiteral("s1"), QStringLiteral("🇫🇮 Финляндия"),
               ProtocolId::Hysteria2, false),
        server(QStringLiteral("xx"), QStringLiteral("s1"),
               QStringLiteral("Сервер без флага с очень длинным названием, которое не влезает"),
               ProtocolId::Trojan, false, QStringLiteral("grpc")),
        server(QStringLiteral("us"), QStringLiteral("s1"), QStringLiteral("🇺🇸 США"),
               ProtocolId::Shadowsocks, false),
        server(QStringLiteral("home"), ManualGroup, QStringLiteral("Домашний"), ProtocolId::Tuic,
               false),
    };
    c.latencies = {{QStringLiteral("de"), 48},
                   {QStringLiteral("nl"), 212},
                   {QStringLiteral("fi"), LatencyMeasuring},
                   {QStringLiteral("xx"), LatencyFailed},
                   {QStringLiteral("us"), 640}};
    c.selectedId = QStringLiteral("nl");
    c.activeProfileId = QStringLiteral("de");
    c.state = Connected;
    if (kind == 2) {
        for (int i = 0; i < 300; ++i) {
            c.profiles.append(server(QStringLiteral("n%1").arg(i), QStringLiteral("s1"),
                                     QStringLiteral("🇫🇷 Франция %1").arg(i), ProtocolId::Vless,
                                     i % 2));
            c.latencies.insert(QStringLiteral("n%1").arg(i), 30 + (i * 53) % 700);
        }
    }
    c.profileIndexValid = false;
    Q_EMIT c.subscriptionsChanged();
    Q_EMIT c.profilesChanged();
}

QImage shot(QApplication &app, AppController &c, const QString &theme, bool liquid, int kind)
{
    uiSettings()->setValue(QStringLiteral("appearance/theme"), theme);
    uiSettings()->setValue(QStringLiteral("appearance/liquid"), liquid);
    applyTheme(&app);
    resetThemeCaches();
    fill(c, kind);

    QWidget root;
    root.setObjectName(QStringLiteral("root"));
    root.setAttribute(Qt::WA_StyledBackground);
    root.resize(430, 700);
    auto *page = new ServersPage(&c, &root);
    page->autoPingDone = true;
    page->resize(root.size());
    root.show();
    QApplication::processEvents();
    if (kind == 2)
        page->view->scrollTo(page->model->index(page->model->rowCount() - 1));
    QApplication::processEvents();
    return root.grab().toImage();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        QTextStream(stderr) << "usage: zorta-servers-sheet OUT.png\n";
        return 2;
    }
    QTemporaryDir dataDir;
    qputenv("ZORTA_DATA_DIR", dataDir.path().toUtf8());
    qputenv("ZORTA_SERVICE_PIPE", dataDir.filePath(QStringLiteral("none.sock")).toUtf8());
    qputenv("ZORTA_NO_SYSTEM_PROXY", "1");
    loadAppFont();
    app.setFont(uiFont(13, 400));
    AppController controller;

    QList<QImage> shots;
    for (const auto &[theme, liquid] :
         {std::pair{QStringLiteral("green"), false}, std::pair{QStringLiteral("black"), false},
          std::pair{QStringLiteral("green"), true}})
        for (int kind : {0, 1, 2})
            shots << shot(app, controller, theme, liquid, kind);
    const QSize size = shots.first().size();
    QImage sheet(size.width() * 3, size.height() * 3, QImage::Format_ARGB32);
    sheet.fill(Qt::black);
    QPainter p(&sheet);
    for (int i = 0; i < shots.size(); ++i)
        p.drawImage((i % 3) * size.width(), (i / 3) * size.height(), shots[i]);
    p.end();
    fill(controller, 0);
    return sheet.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
