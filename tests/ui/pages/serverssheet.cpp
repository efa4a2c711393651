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

using namespace Qt::StringLiterals;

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
    p.server = id + u".example.net"_s;
    p.port = 443;
    p.tls = TlsOptions{};
    if (reality)
        p.tls->pbk = u"key"_s;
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
    sub.id = u"s1"_s;
    sub.name = u"Мой провайдер"_s;
    sub.updatedAt = QDateTime::currentMSecsSinceEpoch() - 25 * 60000;
    c.subscriptions.append(sub);
    Subscription broken;
    broken.id = u"s2"_s;
    broken.name = u"Запасная подписка с очень длинным названием для проверки"_s;
    broken.lastError = u"Сервер подписки ответил 403"_s;
    c.subscriptions.append(broken);
    c.profiles = {
        server(u"de"_s, u"s1"_s, u"🇩🇪 Германия, Франкфурт"_s, ProtocolId::Vless, true),
        server(u"nl"_s, u"s1"_s, u"🇳🇱 Нидерланды"_s, ProtocolId::Vless, false, u"ws"_s),
        server(u"fi"_s, u"s1"_s, u"🇫🇮 Финляндия"_s, ProtocolId::Hysteria2, false),
        server(u"xx"_s, u"s1"_s,
               u"Сервер без флага с очень длинным названием, которое не влезает"_s,
               ProtocolId::Trojan, false, u"grpc"_s),
        server(u"us"_s, u"s1"_s, u"🇺🇸 США"_s, ProtocolId::Shadowsocks, false),
        server(u"home"_s, ManualGroup, u"Домашний"_s, ProtocolId::Tuic, false),
    };
    c.latencies = {{u"de"_s, 48},
                   {u"nl"_s, 212},
                   {u"fi"_s, LatencyMeasuring},
                   {u"xx"_s, LatencyFailed},
                   {u"us"_s, 640}};
    c.selectedId = u"nl"_s;
    c.activeProfileId = u"de"_s;
    c.state = Connected;
    if (kind == 2) {
        for (int i = 0; i < 300; ++i) {
            c.profiles.append(server(u"n%1"_s.arg(i), u"s1"_s, u"🇫🇷 Франция %1"_s.arg(i),
                                     ProtocolId::Vless, i % 2));
            c.latencies.insert(u"n%1"_s.arg(i), 30 + (i * 53) % 700);
        }
    }
    c.profileIndexValid = false;
    Q_EMIT c.subscriptionsChanged();
    Q_EMIT c.profilesChanged();
}

QImage shot(QApplication &app, AppController &c, const QString &theme, bool liquid, int kind)
{
    uiSettings()->setValue(u"appearance/theme"_s, theme);
    uiSettings()->setValue(u"appearance/liquid"_s, liquid);
    applyTheme(&app);
    resetThemeCaches();
    fill(c, kind);

    QWidget root;
    root.setObjectName(u"root"_s);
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
    qputenv("ZORTA_SERVICE_PIPE", dataDir.filePath(u"none.sock"_s).toUtf8());
    qputenv("ZORTA_NO_SYSTEM_PROXY", "1");
    loadAppFont();
    app.setFont(uiFont(13, 400));
    AppController controller;

    QList<QImage> shots;
    for (const auto &[theme, liquid] :
         {std::pair{u"green"_s, false}, std::pair{u"black"_s, false}, std::pair{u"green"_s, true}})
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
