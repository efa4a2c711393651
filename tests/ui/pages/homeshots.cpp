// Writes PNG pictures of the home page against a real controller in a temporary data directory:
// every connection state in the narrow, wide and very wide layouts, the page without servers,
// in the green and the black theme, with and without Liquid Glass.

#include "../../app/controllerenv.h"
#include "ui/pages/homepage.h"
#include "ui/theme.h"
#include "ui/uisettings.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QSettings>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace zorta;

int main(int argc, char **argv)
{
    test::ControllerEnv env;
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"home-shots"_s;
    QDir().mkpath(out);

    struct Look
    {
        QString name;
        QString theme;
        bool liquid;
    };
    const QList<Look> looks = {{u"green"_s, u"green"_s, false},
                               {u"black"_s, u"black"_s, false},
                               {u"green-glass"_s, u"green"_s, true},
                               {u"black-glass"_s, u"black"_s, true}};
    const QList<QSize> sizes = {{600, 820}, {1000, 760}, {1400, 880}};
    const QStringList states = {u"disconnected"_s, u"connecting"_s, u"connected"_s,
                                u"disconnecting"_s, u"failed"_s};

    for (const Look &look : looks) {
        ui::uiSettings()->setValue(u"appearance/theme"_s, look.theme);
        ui::uiSettings()->setValue(u"appearance/liquid"_s, look.liquid);
        ui::applyTheme(&app);
        ui::resetThemeCaches();
        auto controller = env.make();
        AppController *c = controller.get();
        for (bool servers : {false, true}) {
            c->profiles.clear();
            c->subscriptions.clear();
            if (servers) {
                Subscription s;
                s.id = u"s1"_s;
                s.name = u"Мой провайдер"_s;
                s.upload = qint64(3) << 30;
                s.download = qint64(9) << 30;
                s.total = qint64(50) << 30;
                s.expire = QDateTime::currentSecsSinceEpoch() + 3 * 86400 + 60;
                s.updatedAt = QDateTime::currentMSecsSinceEpoch() - 25 * 60000;
                s.updateInterval = 12;
                s.supportUrl = u"https://t.example.org/help"_s;
                s.webPageUrl = u"https://example.org/cabinet"_s;
                s.announce = u"Плановые работы 20 мая с 02:00 до 04:00 МСК. Серверы в "
                             u"Амстердаме могут быть недоступны."_s;
                c->subscriptions = {s};
                Profile p;
                p.id = u"p1"_s;
                p.groupId = u"s1"_s;
                p.name = u"🇳🇱 Амстердам — Premium"_s;
                p.protocol = u"vless"_s;
                p.server = u"nl.example.org"_s;
                p.port = 443;
                c->profiles = {p};
                c->latencies.insert(u"p1"_s, 84);
            }
            c->profileIndexValid = false;
            c->selectedId = servers ? u"p1"_s : QString();
            const QStringList shown = servers ? states : QStringList{u"disconnected"_s};
            for (const QSize &size : sizes) {
                for (const QString &state : shown) {
                    c->state = qint32(states.indexOf(state));
                    const bool active = c->state == Connecting || c->state == Connected;
                    c->activeCore = active ? u"sing-box"_s : QString();
                    c->activeMode = active ? u"tun"_s : QString();
                    c->statusText = c->state == Failed
                                        ? u"Ядро sing-box завершилось: порт 2080 занят"_s
                                        : QString();
                    c->since = QDateTime::currentDateTime().addSecs(-(2 * 3600 + 5 * 60 + 9));
                    QWidget window;
                    window.setObjectName(u"root"_s);
                    window.resize(size);
                    auto *page = new ui::HomePage(c, &window);
                    page->resize(size);
                    window.show();
                    Q_EMIT c->connectionChanged();
                    if (c->state == Connected) {
                        for (int i = 0; i < 60; ++i) {
                            Q_EMIT c->traffic(40000 + (i * 7919) % 90000,
                                              900000 + (i * 104729) % 2500000, 5000000 + i,
                                              80000000 + i);
                        }
                        for (int ms : {84, 90, 120, 77, -3, 95, 88})
                            Q_EMIT c->activeLatencyChanged(ms);
                    }
                    QApplication::processEvents();
                    const QString file = u"%1/%2-%3x%4-%5%6.png"_s.arg(out, look.name)
                                             .arg(size.width())
                                             .arg(size.height())
                                             .arg(servers ? state : u"empty"_s, QString());
                    window.grab().save(file);
                }
            }
        }
    }
    std::printf("written to %s\n", qPrintable(out));
    return 0;
}
