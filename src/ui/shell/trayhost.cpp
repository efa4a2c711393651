#include "ui/shell/trayhost.h"

#include "ui/icons.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace zorta::ui {

TrayHost::TrayHost(AppController *controller, QObject *parent)
    : QObject(parent)
    , controller(controller)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    tray = new QSystemTrayIcon(trayIcon(true), this);
    menu = new QMenu;
    connect(menu->addAction(QStringLiteral("Открыть Zorta VPN")), &QAction::triggered, this,
            &TrayHost::showRequested);
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Выход")), &QAction::triggered, this,
            &TrayHost::quitRequested);
    tray->setContextMenu(menu);
    connect(tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick)
            Q_EMIT showRequested();
        else if (r == QSystemTrayIcon::Trigger) {
            if (windowVisible && windowVisible())
                Q_EMIT hideRequested();
            else
                Q_EMIT showRequested();
        }
    });
    tray->setToolTip(QStringLiteral("Zorta VPN"));
    tray->show();
}

TrayHost::~TrayHost()
{
    delete menu;
}

void TrayHost::showTrayHint()
{
    if (!tray || hintShown)
        return;
    hintShown = true;
    tray->showMessage(QStringLiteral("Zorta VPN"),
                      QStringLiteral("Приложение работает в трее. Выход — в меню значка."),
                      trayIcon(false), 4000);
}

void TrayHost::notifyError(const QString &text)
{
    if (tray)
        tray->showMessage(QStringLiteral("Zorta VPN"), text.left(200), trayIcon(false), 5000);
}

} // namespace zorta::ui
